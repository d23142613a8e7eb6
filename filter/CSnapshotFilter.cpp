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
    CAutoLock lock(m_pLock);
    // Every Stop cancels the request, also on a filter already stopped: after it nothing is
    // captured until the application asks again.
    m_pSnapshotSink->Request().Cancel();
    return CBaseFilter::Stop();
}

STDMETHODIMP CSnapshotFilter::Pause() {
    CAutoLock lock(m_pLock);
    return CBaseFilter::Pause();
}

STDMETHODIMP CSnapshotFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    return CBaseFilter::Run(start);
}
