// The input pin of a filter that ends a stream: it owes the graph one EC_COMPLETE per stream,
// sent while running (a stream that ends while paused is announced at the next Run).
#pragma once

#include "CBaseInputPin.h"

class CRenderedInputPin : public CBaseInputPin {
public:
    CRenderedInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                      const wchar_t* pinName);

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP EndFlush() override;
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

protected:
    void DoCompleteHandling();

    BOOL m_bAtEndOfStream;
    BOOL m_bCompleteNotified;
};
