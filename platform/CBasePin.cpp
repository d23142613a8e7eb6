/*
 * Makes and breaks the connection between two pins and answers questions about it. Connect checks
 * the peer, AgreeMediaType and TryMediaTypes pick candidate types, and AttemptConnection offers
 * one to the peer's ReceiveConnection, which runs the same checks and hooks on its side.
 * m_Connected and m_mt describe the connection and are set and cleared together with it, under the
 * pin's lock and only while the filter is stopped. Derived pins take part through CheckMediaType,
 * SetMediaType, CompleteConnect and BreakConnect.
 */
#include "CBasePin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "CEnumMediaTypes.h"

namespace {

// CheckMediaType decides with S_OK alone; the usual refusals are reported as one code.
HRESULT RefusalResult(HRESULT hr) {
    // Success codes other than S_OK must become failures here, or callers testing SUCCEEDED would
    // take a refusal for a connection. S_FALSE turns into VFW_E_TYPE_NOT_ACCEPTED, while
    // E_OUTOFMEMORY passes unchanged.
    if (hr == S_FALSE || hr == E_FAIL || hr == E_INVALIDARG || SUCCEEDED(hr)) return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

}  // namespace

// Without a lock of its own the pin shares the filter's state lock, so the filter must be given
// and already have that lock. phr is written only on failure; the caller sets it to a success code
// beforehand.
CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   const wchar_t* pinName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(lock != nullptr ? lock : filter->pStateLock()),
      m_pFilter(filter),
      m_tStart(0),
      m_tStop(MAXLONGLONG),
      m_dRate(1.0),
      m_pQSink(nullptr),
      m_TypeVersion(1) {
    if (pinName != nullptr) {
        size_t length = wcslen(pinName);
        m_pName = new (std::nothrow) wchar_t[length + 1];
        if (m_pName != nullptr) {
            wmemcpy(m_pName, pinName, length + 1);
        } else if (phr != nullptr) {
            *phr = E_OUTOFMEMORY;
        }
    }
}

CBasePin::~CBasePin() {
    if (m_Connected != nullptr) m_Connected->Release();
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to the pin are counted on the filter's owner, so holding a pin keeps the whole filter
// alive. Releasing a pin therefore never destroys the pin alone; whoever created it has to.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->GetOwner()->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->GetOwner()->Release(); }

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

void CBasePin::IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

// Called by CBaseFilter::Pause when leaving the stopped state, for connected pins only; a failure
// makes Pause fail.
HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

// Unlike Active and Inactive, called for unconnected pins as well.
HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    if (FAILED(m_mt.Set(*mt))) return E_OUTOFMEMORY;
    return S_OK;
}

// Two inputs or two outputs cannot be joined. A derived check should keep this one.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    if (dir == m_dir) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) { return S_OK; }

// The base pin proposes no types. VFW_S_NO_MORE_ITEMS is a success code, so SUCCEEDED does not
// tell that a type was filled in.
HRESULT CBasePin::GetMediaType(int position, CMediaType* /*mt*/) {
    if (position < 0) return E_INVALIDARG;
    return VFW_S_NO_MORE_ITEMS;
}

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
    if (receivePin == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    // These two refusals return without BreakConnect, which would otherwise tear down resources of
    // a connection that still stands.
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // BreakConnect follows each failure from here on, even when nothing was set up, so an
        // override must cope with a connection that was never completed.
        BreakConnect();
        return hr;
    }
    CMediaType wanted;
    if (pmt != nullptr && FAILED(wanted.Set(*pmt))) {
        BreakConnect();
        return E_OUTOFMEMORY;
    }
    hr = AgreeMediaType(receivePin, pmt != nullptr ? &wanted : nullptr);
    if (FAILED(hr)) BreakConnect();
    return hr;
}

// A complete type is tried alone; otherwise the peer's types, then ours, that match it.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* pmt) {
    if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(receivePin, pmt);

    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    IPin* proposers[2] = {receivePin, static_cast<IPin*>(this)};
    for (IPin* proposer : proposers) {
        IEnumMediaTypes* types = nullptr;
        if (FAILED(proposer->EnumMediaTypes(&types)) || types == nullptr) continue;
        HRESULT hr = TryMediaTypes(receivePin, pmt, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // Keeps the more telling failure: if the peer's types were tried and refused and ours
        // yield no candidate, the caller still sees the refusal and not VFW_E_NO_ACCEPTABLE_TYPES.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
    return result;
}

// VFW_E_NO_ACCEPTABLE_TYPES when no candidate was tried; else the last attempt's failure.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types) {
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    if (FAILED(types->Reset())) return result;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1 || next == nullptr) break;
        CMediaType candidate;
        HRESULT copied = candidate.Set(*next);
        // The candidate is our own copy, so the enumerator's block is freed at once and no later
        // exit can leak it.
        DeleteMediaType(next);
        if (FAILED(copied)) return E_OUTOFMEMORY;
        // A skipped candidate leaves the result alone; only attempted ones change it.
        if (pmt != nullptr && !candidate.MatchesPartial(pmt)) continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        result = hr;
    }
    return result;
}

// One candidate type; on failure every step taken is undone (BreakConnect is left to Connect).
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* pmt) {
    HRESULT hr = CheckMediaType(pmt);
    if (hr != S_OK) return RefusalResult(hr);

    // The peer is recorded before SetMediaType and CompleteConnect, so those hooks can already use
    // m_Connected.
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has accepted by now and holds a reference on us, so it must be told. When
            // ReceiveConnection itself fails, undoing its side is the peer's task.
            receivePin->Disconnect();
        }
    }
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
    if (connector == nullptr || pmt == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    // As in Connect, an existing connection is left untouched by a second offer.
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(connector);
    if (SUCCEEDED(hr)) {
        CMediaType offered;
        hr = offered.Set(*pmt);
        if (SUCCEEDED(hr)) {
            hr = CheckMediaType(&offered);
            if (hr != S_OK) {
                hr = RefusalResult(hr);
            } else {
                m_Connected = connector;
                m_Connected->AddRef();
                hr = SetMediaType(&offered);
                if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
                if (SUCCEEDED(hr)) return S_OK;
                // Undone in the same way as in AttemptConnection, leaving the pin ready for the
                // connector's next candidate type.
                m_Connected->Release();
                m_Connected = nullptr;
                m_mt.InitMediaType();
            }
        }
    }
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (m_Connected == nullptr) return S_FALSE;
    // The hook runs while m_Connected and m_mt are still valid, and its failure leaves the pin
    // connected. Only this end is released; the peer needs its own Disconnect.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    return S_OK;
}

// ConnectedTo and ConnectionMediaType take no lock: the connection changes only while the filter
// is stopped, and a pass-through asks from any thread while a sample may hold the lock.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    *pin = m_Connected;
    if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    if (m_Connected == nullptr) {
        *pmt = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives a copy and must free its format block.
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The reference passes to the caller, who must release pFilter.
    if (info->pFilter != nullptr) info->pFilter->AddRef();
    info->achName[0] = L'\0';
    if (m_pName != nullptr) {
        wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        // wcsncpy writes no terminator when the name fills the space, so longer names are cut and
        // ended here.
        info->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (dir == nullptr) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    const wchar_t* name = m_pName != nullptr ? m_pName : L"";
    // Counts the terminator: "Input" takes 6 characters, 12 bytes with Windows' two-byte wchar_t.
    // CBaseFilter::FindPin compares this id and frees it with CoTaskMemFree; of two pins with the
    // same name it finds only the first.
    size_t bytes = (wcslen(name) + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

// No lock: an upstream filter may ask from its streaming thread at any time.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    CMediaType asked;
    // Running out of memory also reads as a refusal, since the answer is only yes or no.
    if (FAILED(asked.Set(*pmt))) return S_FALSE;
    return CheckMediaType(&asked) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    CEnumMediaTypes* types = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (types == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(types), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) { return E_NOTIMPL; }

// Does nothing here; CBaseInputPin::Receive calls it after refusing a type change, so an override
// must expect it from inside Receive.
STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::BeginFlush() { return S_OK; }

STDMETHODIMP CBasePin::EndFlush() { return S_OK; }

// Only records the segment, without the lock; until the first call it is 0 to MAXLONGLONG at rate
// 1.0.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* self, Quality q) {
    if (m_pQSink == nullptr) return E_NOTIMPL;
    return m_pQSink->Notify(self, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    // Kept without a reference, so the sink must stay alive until it is replaced; NULL makes
    // Notify answer E_NOTIMPL again.
    m_pQSink = sink;
    return S_OK;
}
