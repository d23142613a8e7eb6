#include "CSourceStream.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "CFramePacer.h"
#include "CSource.h"
#include "LastError.h"

// Shared by the pin and one streaming thread, so that a thread left behind by a stop keeps what
// it still touches (this, the allocator, the filter through keepAlive) while a new run starts.
struct CSourceStream::StreamRun {
    std::atomic<bool> stop{false};
    HANDLE stopEvent = nullptr;   // manual reset, set with stop
    HANDLE retryTimer = nullptr;  // the wait while every buffer is out
    std::mutex mutex;             // guards the fields below; `changed` tells of each change
    std::condition_variable changed;
    bool inAllocator = false;     // the thread is inside GetBuffer
    bool ended = false;           // the thread has left its loop and let go of the pin
    IMemAllocator* allocator = nullptr;  // counted until the thread ends
    IUnknown* keepAlive = nullptr;       // the filter, counted once the thread is left behind

    ~StreamRun() {
        if (stopEvent != nullptr) CloseHandle(stopEvent);
        if (retryTimer != nullptr) CloseHandle(retryTimer);
        if (allocator != nullptr) allocator->Release();
    }
};

CSourceStream::CSourceStream(const wchar_t* objectName, HRESULT* phr, CSource* filter, const wchar_t* pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName), m_pSourceFilter(filter) {
    HRESULT hr = filter->AddPin(this);
    if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() {
    if (m_Thread.joinable()) {
        m_pRun->stop = true;
        SetEvent(m_pRun->stopEvent);
        if (m_pAllocator != nullptr) m_pAllocator->Decommit();
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            m_Thread.detach();
        } else {
            m_Thread.join();
        }
    }
    m_pSourceFilter->RemovePin(this);
}

bool CSourceStream::StopRequested() const { return m_pRun != nullptr && m_pRun->stop.load(); }

HANDLE CSourceStream::StopEvent() const { return m_pRun != nullptr ? m_pRun->stopEvent : nullptr; }

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) { return CBaseOutputPin::GetMediaType(position, mt); }

HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
    for (int i = 0;; ++i) {
        CMediaType offered;
        if (GetMediaType(i, &offered) != S_OK) return S_FALSE;
        if (offered == *mt) return S_OK;
    }
}

HRESULT CSourceStream::Active() {
    if (m_Thread.joinable()) return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    std::shared_ptr<StreamRun> run;
    try {
        run = std::make_shared<StreamRun>();
    } catch (const std::bad_alloc&) {
        CBaseOutputPin::Inactive();
        return E_OUTOFMEMORY;
    }
    if ((run->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr)) == nullptr ||
        (run->retryTimer = CreatePreciseTimer()) == nullptr) {
        hr = HResultFromLastError();
        CBaseOutputPin::Inactive();
        return hr;
    }
    run->allocator = m_pAllocator;
    run->allocator->AddRef();
    hr = OnThreadCreate();
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }
    m_pRun = run;
    try {
        m_Thread = std::thread(&CSourceStream::ThreadProc, this, std::move(run));
    } catch (const std::system_error&) {
        CBaseOutputPin::Inactive();
        OnThreadDestroy();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Runs under the filter's lock, which the thread never takes. Decommitting ends a GetBuffer
// that waits (one asked without AM_GBF_NOWAIT by an allocator that ignores the flag) and fails
// every later one; a thread that stays inside the allocator anyway is left behind.
HRESULT CSourceStream::Inactive() {
    if (m_pRun != nullptr) {
        m_pRun->stop = true;
        SetEvent(m_pRun->stopEvent);
    }
    HRESULT hr = CBaseOutputPin::Inactive();
    if (m_Thread.joinable()) {
        if (m_Thread.get_id() == std::this_thread::get_id() || !WaitForThreadEnd(*m_pRun)) {
            m_Thread.detach();
        } else {
            m_Thread.join();
        }
        OnThreadDestroy();
    }
    return hr;
}

bool CSourceStream::WaitForThreadEnd(StreamRun& run) {
    std::unique_lock<std::mutex> hold(run.mutex);
    auto graceEnds = std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (run.ended) return true;
        if (!run.inAllocator) {
            run.changed.wait(hold);  // filling or delivering: its own code or the downstream pin's
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (graceEnds == std::chrono::steady_clock::time_point::max()) graceEnds = now + kAllocatorGrace;
        if (now >= graceEnds) {
            // The thread releases this reference when GetBuffer lets it go; till then the filter,
            // and the code of its module, stay.
            run.keepAlive = static_cast<IBaseFilter*>(m_pFilter);
            run.keepAlive->AddRef();
            return false;
        }
        run.changed.wait_until(hold, graceEnds);
    }
}

HRESULT CSourceStream::GetBufferUnlessStopping(IMediaSample** sample) {
    StreamRun& run = *m_pRun;  // read before the allocator is entered: the pin may start a new run once we are left behind
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(run.mutex);
            run.inAllocator = true;
        }
        HRESULT hr = GetDeliveryBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
        {
            std::lock_guard<std::mutex> hold(run.mutex);
            run.inAllocator = false;
        }
        run.changed.notify_all();
        if (run.stop) {
            if (SUCCEEDED(hr) && *sample != nullptr) (*sample)->Release();
            *sample = nullptr;
            return VFW_E_WRONG_STATE;
        }
        if (hr != VFW_E_TIMEOUT) return hr;
        hr = WaitForTimerOrStop(run.retryTimer, kBufferRetry, run.stopEvent);
        if (hr == S_FALSE) return VFW_E_WRONG_STATE;
        if (FAILED(hr)) return hr;
    }
}

HRESULT CSourceStream::AbortStream(HRESULT hr) {
    DeliverEndOfStream();
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

void CSourceStream::ThreadProc(std::shared_ptr<StreamRun> run) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(OnThreadStartPlay())) DoBufferProcessingLoop();
    IMemAllocator* allocator = nullptr;
    IUnknown* keepAlive = nullptr;
    {
        std::lock_guard<std::mutex> hold(run->mutex);
        run->ended = true;
        std::swap(allocator, run->allocator);
        std::swap(keepAlive, run->keepAlive);
        run->changed.notify_all();
    }
    // From here nothing of the pin: once left behind, its last reference may be the one below.
    if (allocator != nullptr) allocator->Release();
    if (keepAlive != nullptr) keepAlive->Release();
    if (SUCCEEDED(com)) CoUninitialize();
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    const StreamRun& run = *m_pRun;
    while (!run.stop) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetBufferUnlessStopping(&sample);
        if (run.stop) {
            if (sample != nullptr) sample->Release();
            return FAILED(hr) ? hr : VFW_E_WRONG_STATE;
        }
        // Decommitted under us: the downstream pin is stopping, and the graph stops us next.
        if (hr == VFW_E_NOT_COMMITTED) return hr;
        if (FAILED(hr)) return AbortStream(hr);

        hr = FillBuffer(sample);
        if (hr == S_OK) {
            hr = Deliver(sample);
            sample->Release();
            // Downstream is flushing, stopping or failed: nothing more to push this run.
            if (hr != S_OK) return hr;
            continue;
        }
        sample->Release();
        if (run.stop) return hr;  // a stop is under way: no end of stream to announce
        if (hr == S_FALSE) {
            DeliverEndOfStream();
            return hr;
        }
        return AbortStream(hr);
    }
    return S_OK;
}
