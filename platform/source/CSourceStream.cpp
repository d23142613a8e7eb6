#include "CSourceStream.h"

#include <system_error>

#include "CSource.h"

CSourceStream::CSourceStream(const wchar_t* objectName, HRESULT* phr, CSource* filter, const wchar_t* pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName),
      m_pSourceFilter(filter),
      m_bStopRequested(false) {
    HRESULT hr = filter->AddPin(this);
    if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() {
    if (m_Thread.joinable()) {
        RequestStop();
        if (m_pAllocator != nullptr) m_pAllocator->Decommit();
        m_Thread.join();
    }
    m_pSourceFilter->RemovePin(this);
}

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
    hr = OnThreadCreate();
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }
    m_bStopRequested = false;
    try {
        m_Thread = std::thread(&CSourceStream::ThreadProc, this);
    } catch (const std::system_error&) {
        CBaseOutputPin::Inactive();
        OnThreadDestroy();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Runs under the filter's lock, which the thread never takes. The thread waits for a buffer in
// GetBufferUnlessStopping, which the stop request ends, so the join cannot wait on the allocator;
// decommitting also fails any GetBuffer the thread makes from here on.
HRESULT CSourceStream::Inactive() {
    RequestStop();
    HRESULT hr = CBaseOutputPin::Inactive();
    if (m_Thread.joinable()) {
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            m_Thread.detach();
        } else {
            m_Thread.join();
        }
        OnThreadDestroy();
    }
    return hr;
}

void CSourceStream::RequestStop() {
    {
        std::lock_guard<std::mutex> hold(m_StopMutex);
        m_bStopRequested = true;
    }
    m_StopWake.notify_all();
}

HRESULT CSourceStream::GetBufferUnlessStopping(IMediaSample** sample) {
    for (;;) {
        HRESULT hr = GetDeliveryBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
        if (hr != VFW_E_TIMEOUT) return hr;
        std::unique_lock<std::mutex> hold(m_StopMutex);
        if (m_StopWake.wait_for(hold, kBufferRetry, [this] { return m_bStopRequested.load(); }))
            return VFW_E_WRONG_STATE;
    }
}

void CSourceStream::ThreadProc() {
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(OnThreadStartPlay())) DoBufferProcessingLoop();
    if (SUCCEEDED(com)) CoUninitialize();
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    while (!m_bStopRequested) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetBufferUnlessStopping(&sample);
        if (FAILED(hr)) return hr;  // stopping (or decommitted by the sink's stop)

        hr = FillBuffer(sample);
        if (hr == S_OK) {
            hr = Deliver(sample);
            sample->Release();
            // Downstream is flushing, stopping or failed: nothing more to push this run.
            if (hr != S_OK) return hr;
            continue;
        }
        sample->Release();
        if (m_bStopRequested) return hr;  // a stop is under way: no end of stream to announce
        DeliverEndOfStream();
        if (FAILED(hr)) m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    return S_OK;
}
