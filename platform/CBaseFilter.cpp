#include "CBaseFilter.h"

#include <cwchar>
#include <new>

#include "CBasePin.h"
#include "CEnumPins.h"

namespace {

wchar_t* CopyString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    size_t length = wcslen(text);
    wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
    if (copy != nullptr) wmemcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

CBaseFilter::CBaseFilter(const wchar_t* objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(objectName, outer),
      m_State(State_Stopped),
      m_RunNumber(0),
      m_RunsStarted(0),
      m_tStart(0),
      m_pClock(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_nSinkGeneration(0),
      m_nNotices(0),
      m_nEarlierNotices(0),
      m_hNoEarlierNotices(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_pName(nullptr),
      m_pLock(lock),
      m_clsid(clsid),
      m_PinVersion(1) {}

CBaseFilter::CBaseFilter(const wchar_t* objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* /*phr*/)
    : CBaseFilter(objectName, outer, lock, clsid) {}

CBaseFilter::~CBaseFilter() {
    if (m_hNoEarlierNotices != nullptr) CloseHandle(m_hNoEarlierNotices);
    delete[] m_pName;
    if (m_pClock != nullptr) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist)) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* t) {
    if (t == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    *t = now - m_tStart;
    return S_OK;
}

namespace {

// The notices under way on this thread, innermost first: a graph whose Notify makes the filter
// leave (JoinFilterGraph from inside the call) must not wait for its own notice to end.
// A Win32 TLS slot rather than thread_local: the compiler's thread_local goes through
// winpthreads, which gives each foreign thread (the graph's, the application's) that touches it
// a thread record of its own, handles included.
struct NoticeUnderWay {
    const CBaseFilter* filter;
    const NoticeUnderWay* outer;
};

class NoticeSlot {
public:
    NoticeSlot() : m_Index(TlsAlloc()) {}
    ~NoticeSlot() {
        if (m_Index != TLS_OUT_OF_INDEXES) TlsFree(m_Index);
    }
    const NoticeUnderWay* Get() const {
        return m_Index == TLS_OUT_OF_INDEXES ? nullptr : static_cast<const NoticeUnderWay*>(TlsGetValue(m_Index));
    }
    void Set(const NoticeUnderWay* notice) const {
        if (m_Index != TLS_OUT_OF_INDEXES) TlsSetValue(m_Index, const_cast<NoticeUnderWay*>(notice));
    }

private:
    const DWORD m_Index;
};
const NoticeSlot g_Notices;

LONG NoticesOnThisThread(const CBaseFilter* filter) {
    LONG count = 0;
    for (const NoticeUnderWay* n = g_Notices.Get(); n != nullptr; n = n->outer) count += n->filter == filter;
    return count;
}

}  // namespace

// We hold no reference on the sink (a filter must not keep its graph alive, least of all from a
// streaming thread, whose Release could destroy it). The call is counted instead, and
// JoinFilterGraph waits for the count before it returns: the graph may be going away then. No
// lock is held across the call, so a graph that calls back into the filter (which takes the
// state lock) cannot meet a notice sent under the state lock (a pin's Run announcing an ended
// stream) waiting for this one.
HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = nullptr;
    ULONG generation = 0;
    {
        CAutoLock lock(&m_SinkLock);
        if ((sink = m_pSink) == nullptr) return E_NOTIMPL;
        generation = m_nSinkGeneration;
        ++m_nNotices;
    }
    const NoticeUnderWay notice{this, g_Notices.Get()};
    g_Notices.Set(&notice);
    const HRESULT hr = sink->Notify(code, param1, param2);
    g_Notices.Set(notice.outer);
    CAutoLock lock(&m_SinkLock);
    if (generation == m_nSinkGeneration) {
        --m_nNotices;
    } else if (--m_nEarlierNotices == 0) {
        SetEvent(m_hNoEarlierNotices);
    }
    return hr;
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (pClsID == nullptr) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    m_RunNumber = 0;
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    m_State = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    m_RunNumber = 0;  // from here an end of stream is announced at the next Run
    if (m_State == State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Through the interface, so a derived filter's own Pause runs.
        HRESULT hr = static_cast<IBaseFilter*>(this)->Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State == State_Running) return S_OK;

    // The run is published before the pins hear of it. An end of stream on a streaming thread
    // then either finds this run's number or sets its flag before the pin's Run looks at it
    // (both sides use sequentially consistent atomics): it cannot fall between the two.
    if (++m_RunsStarted == 0) ++m_RunsStarted;
    m_State = State_Running;
    m_RunNumber = m_RunsStarted;
    // Unconnected pins too: a renderer's unconnected input completes at once.
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin == nullptr) continue;
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) {
            m_RunNumber = 0;
            m_State = State_Paused;
            return hr;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD /*msTimeout*/, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = m_State.load();
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    if (clock != nullptr) clock->AddRef();
    if (m_pClock != nullptr) m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock != nullptr) m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    CEnumPins* pins = new (std::nothrow) CEnumPins(this, nullptr);
    if (pins == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(pins), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    if (id == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin == nullptr) continue;
        LPWSTR pinId = nullptr;
        if (FAILED(pin->QueryId(&pinId))) continue;
        bool same = wcscmp(pinId, id) == 0;
        CoTaskMemFree(pinId);
        if (same) return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    info->achName[0] = L'\0';
    if (m_pName != nullptr) {
        wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    info->pGraph = m_pGraph;
    if (m_pGraph != nullptr) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    wchar_t* newName = nullptr;
    if (name != nullptr) {
        newName = CopyString(name);
        if (newName == nullptr) return E_OUTOFMEMORY;
    }
    // Kept without a reference: the graph holds us, a counted pointer back would be a cycle.
    IMediaEventSink* sink = nullptr;
    if (graph != nullptr) {
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))))
            sink->Release();
        else
            sink = nullptr;
    }
    // No notice starts to the graph we leave after this; those under way on other threads are
    // waited for, with no lock held (their graph may call back into us). Those on this thread
    // (the graph removing us from inside Notify) end after we return, in the graph that asked.
    LONG own = 0;
    {
        CAutoLock sinkLock(&m_SinkLock);
        m_pSink = sink;
        ++m_nSinkGeneration;
        m_nEarlierNotices += m_nNotices;
        m_nNotices = 0;
        if (m_nEarlierNotices > 0) ResetEvent(m_hNoEarlierNotices);
        own = NoticesOnThisThread(this);
    }
    for (;;) {
        {
            CAutoLock sinkLock(&m_SinkLock);
            if (m_nEarlierNotices <= own) break;
        }
        // With a notice of our own under way the count cannot reach 0: look again shortly.
        if (own == 0 && m_hNoEarlierNotices != nullptr) {
            WaitForSingleObject(m_hNoEarlierNotices, INFINITE);
        } else {
            Sleep(1);
        }
    }
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    delete[] m_pName;
    m_pName = newName;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*vendorInfo*/) { return E_NOTIMPL; }
