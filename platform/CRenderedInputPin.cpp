#include "CRenderedInputPin.h"

CRenderedInputPin::CRenderedInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                                     const wchar_t* pinName)
    : CBaseInputPin(objectName, filter, lock, phr, pinName), m_bAtEndOfStream(FALSE), m_bCompleteNotified(FALSE) {}

// Comes on the streaming thread and takes no lock of the filter's: a state change holding it may
// be waiting for that thread.
STDMETHODIMP CRenderedInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr == S_OK && !m_bAtEndOfStream) {
        m_bAtEndOfStream = TRUE;
        FILTER_STATE state = State_Stopped;
        static_cast<IBaseFilter*>(m_pFilter)->GetState(0, &state);
        if (state == State_Running) DoCompleteHandling();
    }
    return hr;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
    {
        CAutoLock lock(m_pLock);
        m_bAtEndOfStream = FALSE;
        m_bCompleteNotified = FALSE;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
    m_bAtEndOfStream = FALSE;
    m_bCompleteNotified = FALSE;
    return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME tStart) {
    m_bCompleteNotified = FALSE;
    if (m_bAtEndOfStream) DoCompleteHandling();
    return CBaseInputPin::Run(tStart);
}

static_assert(sizeof(BOOL) == sizeof(LONG), "the flag is exchanged as a LONG");

// Run (graph thread) and EndOfStream (streaming thread) may both get here: one notice only.
void CRenderedInputPin::DoCompleteHandling() {
    if (InterlockedExchange(reinterpret_cast<volatile LONG*>(&m_bCompleteNotified), TRUE) != FALSE) return;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
}
