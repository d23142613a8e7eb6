#include "TestGraph.h"

namespace fktest {

Graph::Graph() {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&builder)))) {
        builder = nullptr;
        return;
    }
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    builder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
}

Graph::~Graph() { Release(); }

void Graph::Release() {
    if (control != nullptr) control->Stop();
    // Each pointer is cleared once released, so an explicit Release followed by the destructor's
    // does no harm.
    for (IUnknown** unk : {reinterpret_cast<IUnknown**>(&mediaFilter), reinterpret_cast<IUnknown**>(&events),
                           reinterpret_cast<IUnknown**>(&control), reinterpret_cast<IUnknown**>(&builder)}) {
        if (*unk != nullptr) (*unk)->Release();
        *unk = nullptr;
    }
}

int Graph::DrainEvents(long code) {
    int count = 0;
    long got = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 makes GetEvent return at once when the queue is empty, which ends the loop.
    while (events->GetEvent(&got, &p1, &p2, 0) == S_OK) {
        if (got == code) ++count;
        // Some events carry strings or references that must be freed, whether or not the code
        // matched.
        events->FreeEventParams(got, p1, p2);
    }
    return count;
}

std::vector<RecordingGraph::Event> RecordingGraph::Events() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    // The copy is made under the lock, so the caller can go through it while filters still notify.
    return m_events;
}

int RecordingGraph::Count(long code) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    int count = 0;
    for (const Event& e : m_events) count += e.code == code;
    return count;
}

STDMETHODIMP RecordingGraph::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Both bases contain IUnknown; answering through IFilterGraph each time keeps the object's COM
    // identity to one pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
        *ppv = static_cast<IFilterGraph*>(this);
    } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) RecordingGraph::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) RecordingGraph::Release() { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }

STDMETHODIMP RecordingGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_events.push_back({code, param1, param2});
    return S_OK;
}

std::wstring PinId(IPin* pin) {
    LPWSTR id = nullptr;
    if (FAILED(pin->QueryId(&id)) || id == nullptr) return L"";
    std::wstring copy(id);
    CoTaskMemFree(id);
    return copy;
}

}  // namespace fktest
