// The filter object the graph drives: one input pin, state changes under the sink's state lock,
// and a Stop that cancels the pending stills.
#pragma once

#include "Platform.h"

class CSnapshotSink;

class CSnapshotFilter : public CBaseFilter {
public:
    // Aggregated into the sink: outer is the sink's owner, lock its m_StateLock. Cannot fail.
    CSnapshotFilter(CSnapshotSink* sink, LPUNKNOWN outer, CCritSec* lock, HRESULT* phr);

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

private:
    CSnapshotSink* const m_pSnapshotSink;  // the owner; not a counted reference
};
