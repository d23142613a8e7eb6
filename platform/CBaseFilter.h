// A filter's IBaseFilter (with IMediaFilter and IPersist): states, clock, graph membership and
// pin lookup. Derived filters provide their pins through GetPinCount/GetPin. Registration is the
// module's (DllRegisterServer over the factory table), not the filter object's.
#pragma once

#include <atomic>

#include "CCritSec.h"
#include "CUnknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    // lock: the filter's object lock, owned by the caller and outliving the filter.
    CBaseFilter(const wchar_t* objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    CBaseFilter(const wchar_t* objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
    virtual ~CBaseFilter();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;  // no reference added; NULL out of range
    virtual LONG GetPinVersion();         // changes when the set of pins changes
    virtual HRESULT StreamTime(REFERENCE_TIME* t);  // clock time - m_tStart; VFW_E_NO_CLOCK without one

    // To the graph's IMediaEventSink; E_NOTIMPL when the filter is in no graph. Any thread, any
    // lock held: no lock of ours is held across the graph's Notify, which may call back into the
    // filter. Once JoinFilterGraph has returned, no notice reaches the graph the filter was in
    // before.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    // Read without the lock, from any thread (the streaming thread asks while a state change
    // may hold the lock): each answers for one moment, which may have passed when it returns.
    bool IsStopped() const { return m_State.load() == State_Stopped; }
    bool IsActive() const { return m_State.load() != State_Stopped; }
    // The number of the run under way, 0 while paused or stopped. Every Run from another state
    // starts a new number (never 0), published before any pin hears of the run.
    ULONG RunNumber() const { return m_RunNumber.load(); }
    CCritSec* pStateLock() const { return m_pLock; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    const wchar_t* FilterName() const { return m_pName; }

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD msTimeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;

protected:
    void IncrementPinVersion();

    // Written under m_pLock; read from any thread.
    std::atomic<FILTER_STATE> m_State;
    std::atomic<ULONG> m_RunNumber;
    ULONG m_RunsStarted;  // under m_pLock
    REFERENCE_TIME m_tStart;
    IReferenceClock* m_pClock;   // counted
    IFilterGraph* m_pGraph;      // not counted: the graph owns us
    IMediaEventSink* m_pSink;    // not counted, for the same reason; under m_SinkLock
    // Guards m_pSink and m_nNotices, never held across a call out. Not m_pLock: a state change
    // may hold that while it waits for a streaming thread that is sending a notice.
    CCritSec m_SinkLock;
    // Calls under way, under m_SinkLock: to the sink set now, and to sinks set before it, which
    // JoinFilterGraph waits for. Only the second count must fall to 0, and no call joins it once
    // the sink has changed, so a stream of notices to the new graph cannot hold a join up.
    ULONG m_nSinkGeneration;     // raised at each JoinFilterGraph
    LONG m_nNotices;
    LONG m_nEarlierNotices;
    HANDLE m_hNoEarlierNotices;  // manual reset; set while m_nEarlierNotices is 0
    wchar_t* m_pName;            // the name the graph knows us by (new[])
    CCritSec* m_pLock;
    CLSID m_clsid;
    volatile LONG m_PinVersion;
};
