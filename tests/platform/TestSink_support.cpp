/*
 * Turns what an upstream filter and the graph do to a sink into records that a test can read from
 * its own thread. Receive and EndOfStream on the input pin append to vectors in the filter under
 * m_RecordMutex and then signal m_Arrived, while the test copies those vectors or waits for them
 * to reach a length. The pins share the filter's m_StateLock, and Receive takes it before the
 * record mutex, an order that new code must keep. State changes go into the journal first and then
 * on to the base classes.
 */
#include "TestSink.h"

#include <chrono>
#include <new>

namespace fktest {

TestSinkPin::TestSinkPin(TestSink* filter, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"TestSinkPin", filter, lock, phr, filter->m_Config.pinName.c_str()), m_pSink(filter) {}

HRESULT TestSinkPin::CheckMediaType(const CMediaType* mt) {
    {
        // The type is recorded even if it is then refused. The mutex is released before the
        // configured check runs, so that callback may call CheckedTypes without deadlocking.
        std::lock_guard<std::mutex> hold(m_pSink->m_RecordMutex);
        m_pSink->m_Checked.push_back(*mt);
    }
    if (m_pSink->m_Config.check) return m_pSink->m_Config.check(mt);
    return IsEqualGUID(*mt->Type(), MEDIATYPE_Video) ? S_OK : E_INVALIDARG;
}

HRESULT TestSinkPin::SetMediaType(const CMediaType* mt) {
    {
        std::lock_guard<std::mutex> hold(m_pSink->m_RecordMutex);
        ++m_pSink->m_SetMediaTypes;
    }
    return CRenderedInputPin::SetMediaType(mt);
}

HRESULT TestSinkPin::GetMediaType(int position, CMediaType* mt) {
    const auto& proposed = m_pSink->m_Config.proposed;
    if (position < 0) return E_INVALIDARG;
    // With two proposed types, positions 0 and 1 return them and 2 ends the enumeration. An empty
    // list ends it at 0.
    if (position >= static_cast<int>(proposed.size())) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(proposed[position]);
}

HRESULT TestSinkPin::BreakConnect() {
    {
        std::lock_guard<std::mutex> hold(m_pSink->m_RecordMutex);
        ++m_pSink->m_BreakConnects;
    }
    return CRenderedInputPin::BreakConnect();
}

HRESULT TestSinkPin::CompleteConnect(IPin* receivePin) {
    m_pSink->Note("pin.CompleteConnect");
    return CRenderedInputPin::CompleteConnect(receivePin);
}

HRESULT TestSinkPin::Active() {
    m_pSink->Note("pin.Active");
    return CRenderedInputPin::Active();
}

HRESULT TestSinkPin::Inactive() {
    m_pSink->Note("pin.Inactive");
    // Held samples are given back before the base class takes the pin inactive, so their buffers
    // are free again by then.
    ReleaseHeld();
    return CRenderedInputPin::Inactive();
}

void TestSinkPin::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> hold(m_pSink->m_RecordMutex);
        // The swap empties m_Held, so a later call, such as the destructor's, releases nothing
        // twice. The releases happen outside the mutex because they run code of the samples'
        // owner.
        held.swap(m_pSink->m_Held);
    }
    for (IMediaSample* sample : held) sample->Release();
}

HRESULT TestSinkPin::Run(REFERENCE_TIME tStart) {
    m_pSink->Note("pin.Run");
    return CRenderedInputPin::Run(tStart);
}

// Holds the filter's lock while it records, as a real sink does while it renders.
STDMETHODIMP TestSinkPin::Receive(IMediaSample* sample) {
    CAutoLock lock(m_pLock);
    HRESULT hr = CRenderedInputPin::Receive(sample);
    // Anything but a plain S_OK from the base class goes straight back to the caller, and the
    // sample is neither recorded nor counted.
    if (hr != S_OK) return hr;
    ReceivedSample got = {};
    got.timeResult = sample->GetTime(&got.start, &got.stop);
    got.length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    // firstByte keeps its zero from the initializer when the sample is empty or has no pointer, so
    // check length before relying on it.
    if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && got.length > 0) got.firstByte = data[0];
    size_t received;
    {
        std::lock_guard<std::mutex> hold(m_pSink->m_RecordMutex);
        m_pSink->m_Samples.push_back(got);
        received = m_pSink->m_Samples.size();
        if (m_pSink->m_Config.holdSamples) {
            // The extra reference outlives this call and keeps the buffer from its allocator until
            // ReleaseHeld drops it.
            sample->AddRef();
            m_pSink->m_Held.push_back(sample);
        }
    }
    m_pSink->m_Arrived.notify_all();
    // received already includes this sample. With okSamples at 2, the first two get S_OK and the
    // third gets laterResult, though it is recorded like the others.
    return received <= m_pSink->m_Config.okSamples ? S_OK : m_pSink->m_Config.laterResult;
}

STDMETHODIMP TestSinkPin::EndOfStream() {
    HRESULT hr = CRenderedInputPin::EndOfStream();
    {
        std::lock_guard<std::mutex> hold(m_pSink->m_RecordMutex);
        // Failed calls are recorded too, so WaitForEndOfStream counts calls, not successes.
        m_pSink->m_EndOfStream.push_back(hr);
    }
    m_pSink->m_Arrived.notify_all();
    return hr;
}

TestWindowPin::TestWindowPin(TestSink* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"TestWindowPin", filter, lock, phr, L"Window", PINDIR_INPUT), m_pSink(filter) {}

HRESULT TestWindowPin::Run(REFERENCE_TIME tStart) {
    m_pSink->Note("window.Run");
    // Runs on the thread that is inside the filter's Run and holds it up until the callback
    // returns. Create makes this pin only when duringRun is set, so the function is not empty
    // here.
    m_pSink->m_Config.duringRun();
    return CBasePin::Run(tStart);
}

TestSink::TestSink(const TestSinkConfig& config)
    : CBaseFilter(L"TestSink", nullptr, &m_StateLock, CLSID_NULL), m_Config(config), m_MiscFlags(GetOwner()) {}

TestSink::~TestSink() {
    m_pPin->ReleaseHeld();
    delete m_pWindowPin;
    delete m_pPin;
    delete m_pPassThru;
}

HRESULT TestSink::Create(const TestSinkConfig& config, TestSink** sink) {
    if (sink == nullptr) return E_POINTER;
    *sink = nullptr;
    TestSink* created = new (std::nothrow) TestSink(config);
    if (created == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    created->m_pPin = new (std::nothrow) TestSinkPin(created, &created->m_StateLock, &hr);
    if (created->m_pPin == nullptr) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr) && config.duringRun) {
        created->m_pWindowPin = new (std::nothrow) TestWindowPin(created, &created->m_StateLock, &hr);
        if (created->m_pWindowPin == nullptr) hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete created;
        return hr;
    }
    // A new object starts with a count of zero. This is the caller's reference, and releasing it
    // destroys the filter if nobody else holds one.
    created->AsFilter()->AddRef();
    *sink = created;
    return S_OK;
}

CBasePin* TestSink::GetPin(int n) {
    if (n == 0) return m_pPin;
    return n == 1 ? m_pWindowPin : nullptr;
}

STDMETHODIMP TestSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (m_Config.renderer && IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(&m_MiscFlags), ppv);
    }
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition)) {
        CAutoLock lock(&m_StateLock);
        // The helper is built on the first request and kept until the filter dies. The lock stops
        // two threads from each building one.
        if (m_pPassThru == nullptr) {
            HRESULT hr = S_OK;
            m_pPassThru = new (std::nothrow) CPosPassThru(L"TestSinkSeeking", GetOwner(), &hr, InputPin());
            if (m_pPassThru == nullptr) return E_OUTOFMEMORY;
            if (FAILED(hr)) {
                delete m_pPassThru;
                m_pPassThru = nullptr;
                return hr;
            }
        }
        // The helper has the filter as its owner, so its ordinary QueryInterface would lead back
        // to this method without end. The non-delegating one answers by itself.
        return m_pPassThru->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP TestSink::Stop() {
    // Noted before the base class acts, so with the default name "sink.Stop" comes ahead of the
    // "sink.pin.Inactive" it brings about.
    Note("Stop");
    return CBaseFilter::Stop();
}

STDMETHODIMP TestSink::Pause() {
    Note("Pause");
    return CBaseFilter::Pause();
}

STDMETHODIMP TestSink::Run(REFERENCE_TIME tStart) {
    Note("Run");
    return CBaseFilter::Run(tStart);
}

std::vector<ReceivedSample> TestSink::Samples() {
    std::lock_guard<std::mutex> hold(m_RecordMutex);
    return m_Samples;
}

std::vector<CMediaType> TestSink::CheckedTypes() {
    std::lock_guard<std::mutex> hold(m_RecordMutex);
    return m_Checked;
}

std::vector<HRESULT> TestSink::EndOfStreamResults() {
    std::lock_guard<std::mutex> hold(m_RecordMutex);
    return m_EndOfStream;
}

int TestSink::BreakConnectCount() {
    std::lock_guard<std::mutex> hold(m_RecordMutex);
    return m_BreakConnects;
}

int TestSink::SetMediaTypeCount() {
    std::lock_guard<std::mutex> hold(m_RecordMutex);
    return m_SetMediaTypes;
}

bool TestSink::WaitForSamples(size_t count, DWORD waitMs) {
    std::unique_lock<std::mutex> hold(m_RecordMutex);
    // count is the total since the sink was created, not the number of new arrivals. The condition
    // is tested before waiting, so samples already there satisfy it at once, and after a timeout
    // its final value is returned.
    return m_Arrived.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return m_Samples.size() >= count; });
}

bool TestSink::WaitForEndOfStream(size_t count, DWORD waitMs) {
    std::unique_lock<std::mutex> hold(m_RecordMutex);
    return m_Arrived.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return m_EndOfStream.size() >= count; });
}

}  // namespace fktest
