#include "CRenderedInputPin.h"

namespace {

// Run numbers count up and wrap (skipping 0): a is later than b when it is less than half the
// range ahead. 0 is no run, earlier than all.
bool IsLaterRun(ULONG a, ULONG b) {
    return b == 0 || static_cast<LONG>(a - b) > 0;
}

}  // namespace

CRenderedInputPin::CRenderedInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                                     const wchar_t* pinName)
    : CBaseInputPin(objectName, filter, lock, phr, pinName), m_bAtEndOfStream(false), m_CompletedRun(0) {}

// Comes on the streaming thread and takes no lock of the filter's: a state change holding it may
// be waiting for that thread. The filter's Run publishes its run number before it calls our Run,
// which looks at the flag after that: whichever of the two comes second sees the other, so a
// stream that ends while the filter starts running is announced once, by one side or the other.
STDMETHODIMP CRenderedInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr == S_OK && !m_bAtEndOfStream.exchange(true)) {
        const ULONG run = m_pFilter->RunNumber();
        if (run != 0) DoCompleteHandling(run);
    }
    return hr;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
    {
        CAutoLock lock(m_pLock);
        m_bAtEndOfStream = false;
        m_CompletedRun = 0;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
    m_bAtEndOfStream = false;
    m_CompletedRun = 0;
    return CBaseInputPin::Active();
}

// Called by the filter's Run once the run is published (CBaseFilter::RunNumber), connected or
// not. A pin with no connection has no stream to wait for: it counts as ended, so that a graph
// holding it (beside streams that do end) still completes.
HRESULT CRenderedInputPin::Run(REFERENCE_TIME tStart) {
    if (!IsConnected()) m_bAtEndOfStream = true;
    if (m_bAtEndOfStream.load()) DoCompleteHandling(m_pFilter->RunNumber());
    return CBaseInputPin::Run(tStart);
}

// Run (graph thread) and EndOfStream (streaming thread) may both get here for one run: the
// compare-exchange lets one of them through. An EndOfStream that read an older run's number and
// comes late sends that run's notice only if it is still owed.
void CRenderedInputPin::DoCompleteHandling(ULONG run) {
    if (run == 0) return;
    ULONG sent = m_CompletedRun.load();
    do {
        if (!IsLaterRun(run, sent)) return;
    } while (!m_CompletedRun.compare_exchange_weak(sent, run));
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
}
