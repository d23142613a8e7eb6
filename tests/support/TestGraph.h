// Test scaffolding for graphs: Wine's filter graph manager with its control and event
// interfaces, and a stand-in graph that records the events filters send (COM and the watchdog
// come with TestHarness.h).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "TestHarness.h"
#include "WinDShow.h"

namespace fktest {

// Wine's CLSID_FilterGraph and the interfaces tests drive it through.
struct Graph {
    Graph();  // check ok() before use
    ~Graph();
    bool ok() const { return builder && control && events && mediaFilter; }
    HRESULT Add(IBaseFilter* filter, const wchar_t* name) { return builder->AddFilter(filter, name); }
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) { return builder->ConnectDirect(out, in, mt); }
    HRESULT NoClock() { return mediaFilter->SetSyncSource(nullptr); }  // stream as fast as possible
    // Takes every queued event; returns how many had the code.
    int DrainEvents(long code);
    void Release();

    IGraphBuilder* builder = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaFilter* mediaFilter = nullptr;
};

// A stand-in filter graph for calling filters directly: JoinFilterGraph with it gives the filter
// an IMediaEventSink whose notifications are recorded.
class RecordingGraph : public IFilterGraph, public IMediaEventSink {
public:
    struct Event {
        long code;
        LONG_PTR param1, param2;
    };

    RecordingGraph() = default;
    virtual ~RecordingGraph() = default;

    std::vector<Event> Events() const;
    int Count(long code) const;
    LONG References() const { return m_cRef; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;  // never deletes: tests own it on the stack

    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

private:
    volatile LONG m_cRef = 0;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// The pin's id, as QueryId gives it.
std::wstring PinId(IPin* pin);

}  // namespace fktest
