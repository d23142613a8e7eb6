/*
 * Implements a push source whose output is metered by the test. The streaming thread waits in
 * WaitForWork until Allow has granted frames or EndStream has queued an end of stream, does that
 * one piece of work and reports it through FrameDelivered or EndDelivered. The controlling thread
 * blocks in WaitDelivered or WaitEnded until enough has been reported. Both sides share the
 * counters and flags under m_Mutex, and m_Changed carries the wake-ups in both directions, which
 * is why notify_all is used.
 */
#include "TestSource.h"

#include <chrono>

namespace {

const GUID CLSID_TestSource = {0x6b1f3c2e, 0x7a41, 0x4d55, {0x9b, 0x2e, 0x31, 0x0c, 0x5e, 0x77, 0x12, 0xa9}};

// DecideBufferSize and FillBuffer both take the size from here, so the buffer asked for and the
// bytes written agree, also for a type that gives no sample size.
ULONG ImageBytes(const CMediaType& mt) {
    return mt.lSampleSize != 0 ? mt.lSampleSize : 4096;
}

}  // namespace

TestSourceStream::TestSourceStream(HRESULT* phr, TestSource* source, REFERENCE_TIME duration)
    : CSourceStream(L"TestSource pin", phr, source, L"Out"), CSourceSeeking(&m_SeekLock), m_pSource(source) {
    m_rtDuration = duration;
    m_rtStop = duration;
}

STDMETHODIMP TestSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TestSourceStream::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    // This is a success code, so a caller has to compare with S_OK; SUCCEEDED alone would not end
    // the enumeration.
    if (position >= static_cast<int>(m_pSource->Types().size())) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pSource->Types()[position];
    return S_OK;
}

HRESULT TestSourceStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* /*request*/) {
    ALLOCATOR_PROPERTIES wanted = {2, static_cast<long>(ImageBytes(m_mt)), 1, 0}, actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties may succeed with other values than those asked for, so the granted size is
    // checked too.
    return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

// Frame n (from 0) is stamped (n + 1) x 40 ms, so that every frame may be captured; its bytes
// are n + their position.
HRESULT TestSourceStream::FillBuffer(IMediaSample* sample) {
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const long size = static_cast<long>(ImageBytes(m_mt));
    if (sample->GetSize() < size) return E_FAIL;
    // The cast wraps at 256: with m_nSequence 3, byte 0 is 3 and byte 253 is 0 again.
    for (long i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i + m_nSequence);
    sample->SetActualDataLength(size);
    REFERENCE_TIME start = (m_nSequence + 1) * 400000LL, stop = start + 400000;
    sample->SetTime(&start, &stop);
    ++m_nSequence;
    return S_OK;
}

HRESULT TestSourceStream::DoBufferProcessingLoop() {
    for (;;) {
        switch (m_pSource->WaitForWork(this)) {
        case TestSource::Work::Stop:
            return S_OK;
        case TestSource::Work::End:
            DeliverEndOfStream();
            // Reported after the call returns, so WaitEnded cannot succeed while the end is still
            // being delivered. The break leaves only the switch, so frames granted later are still
            // sent.
            m_pSource->EndDelivered();
            break;
        case TestSource::Work::Frame: {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            hr = FillBuffer(sample);
            if (hr == S_OK) Deliver(sample);
            sample->Release();
            m_pSource->FrameDelivered();
            break;
        }
        }
    }
}

TestSource::TestSource(std::vector<CMediaType> types, REFERENCE_TIME duration)
    : CSource(L"TestSource", nullptr, CLSID_TestSource), m_Types(std::move(types)) {
    HRESULT hr = S_OK;
    m_pStream = new TestSourceStream(&hr, this, duration);
}

void TestSource::Allow(int frames) {
    std::lock_guard<std::mutex> hold(m_Mutex);
    // Grants add up: Allow(2) and Allow(3) before any frame is taken leave 5.
    m_nAllowed += frames;
    m_Changed.notify_all();
}

void TestSource::EndStream() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_bEndPending = true;
    // Cleared under the same lock, so a following WaitEnded waits for this end and not an earlier
    // one.
    m_bEnded = false;
    m_Changed.notify_all();
}

bool TestSource::WaitDelivered(int total) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    // The total counts from the source's creation, not from this call: with 3 delivered, waiting
    // for 2 more takes a total of 5. The result is false if 20 seconds pass first.
    return m_Changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_nDelivered >= total; });
}

bool TestSource::WaitEnded() {
    std::unique_lock<std::mutex> hold(m_Mutex);
    return m_Changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_bEnded; });
}

int TestSource::Delivered() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    return m_nDelivered;
}

// The streaming thread waits here; it polls for Stop, which the base class signals by flag.
TestSource::Work TestSource::WaitForWork(TestSourceStream* stream) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    for (;;) {
        // Stop comes before the grants, so unused ones cannot delay it; grants come before a
        // pending end, so the end follows the last granted frame.
        if (stream->StopRequested()) return Work::Stop;
        if (m_nAllowed > 0) {
            --m_nAllowed;
            return Work::Frame;
        }
        if (m_bEndPending) {
            m_bEndPending = false;
            return Work::End;
        }
        m_Changed.wait_for(hold, std::chrono::milliseconds(5));
    }
}

void TestSource::FrameDelivered() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    ++m_nDelivered;
    m_Changed.notify_all();
}

void TestSource::EndDelivered() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_bEnded = true;
    m_Changed.notify_all();
}
