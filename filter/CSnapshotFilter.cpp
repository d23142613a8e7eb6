#include "CSnapshotFilter.h"

#include "CSnapshotInputPin.h"
#include "CSnapshotSink.h"

CSnapshotFilter::CSnapshotFilter(CSnapshotSink* sink, LPUNKNOWN outer, CCritSec* lock, HRESULT* /*phr*/)
    : CBaseFilter(nullptr, outer, lock, CLSID_FrameKeep), m_pSnapshotSink(sink) {}

int CSnapshotFilter::GetPinCount() {
    return 1;
}

// The pin is fixed from the sink's construction to its destruction, so no lock is needed.
CBasePin* CSnapshotFilter::GetPin(int n) {
    return n == 0 ? m_pSnapshotSink->Pin() : nullptr;
}

STDMETHODIMP CSnapshotFilter::Stop() {
    HRESULT hr;
    {
        CAutoLock lock(m_pLock);
        // Every Stop cancels the request, also on a filter already stopped: after it nothing is
        // captured until the application asks again.
        m_pSnapshotSink->Request().Cancel();
        hr = CBaseFilter::Stop();
    }
    // The still under way, if any, is delivered before Stop returns: the application has its
    // OnStill and its event by then. Waited for outside the state lock, which OnStill may take;
    // the graph stops its sinks before their sources, so the source's own Stop, which waits for
    // its streaming thread, then finds that thread out of OnStill.
    m_pSnapshotSink->InputPin()->WaitForDelivery();
    return hr;
}

STDMETHODIMP CSnapshotFilter::Pause() {
    CAutoLock lock(m_pLock);
    return CBaseFilter::Pause();
}

STDMETHODIMP CSnapshotFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    return CBaseFilter::Run(start);
}
