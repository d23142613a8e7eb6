// The input pin of a filter that ends a stream: it owes the graph one EC_COMPLETE for each run
// during which its stream has ended (a stream that ends while paused is announced at the next
// Run, and again at every later Run until a flush or a Stop and restart forgets it). A pin with
// no connection counts as ended at every Run.
#pragma once

#include <atomic>

#include "CBaseInputPin.h"

class CRenderedInputPin : public CBaseInputPin {
public:
    CRenderedInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                      const wchar_t* pinName);

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP EndFlush() override;
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    bool AtEndOfStream() const { return m_bAtEndOfStream.load(); }
    // The run (CBaseFilter::RunNumber) whose EC_COMPLETE has been sent; 0: none since the
    // flags were last cleared.
    ULONG CompletedRun() const { return m_CompletedRun.load(); }

protected:
    // EC_COMPLETE for this run, unless it (or a later run's) has been sent already.
    void DoCompleteHandling(ULONG run);

    // Written on the streaming thread (EndOfStream) and the graph's (state changes, flushes)
    // without a common lock, hence atomic. Active and EndFlush clear both; they come while no
    // EndOfStream is under way (the upstream pin has stopped streaming before the filter starts
    // again, and before it ends a flush).
    std::atomic<bool> m_bAtEndOfStream;
    std::atomic<ULONG> m_CompletedRun;
};
