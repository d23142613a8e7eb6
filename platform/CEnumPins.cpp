#include "CEnumPins.h"

#include <new>

#include "CBaseFilter.h"
#include "CBasePin.h"

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* cloneOf)
    : CUnknown(L"CEnumPins", nullptr),
      m_pFilter(filter),
      m_Position(cloneOf != nullptr ? cloneOf->m_Position : 0),
      m_Version(cloneOf != nullptr ? cloneOf->m_Version : filter->GetPinVersion()) {
    static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}

CEnumPins::~CEnumPins() { static_cast<IBaseFilter*>(m_pFilter)->Release(); }

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumPins)) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::OutOfSync() const { return m_Version != m_pFilter->GetPinVersion(); }

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (pins == nullptr) return E_POINTER;
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    if (fetched != nullptr) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG done = 0;
    int total = m_pFilter->GetPinCount();
    while (done < count && m_Position < total) {
        CBasePin* pin = m_pFilter->GetPin(m_Position);
        if (pin == nullptr) break;
        ++m_Position;
        pins[done] = pin;
        pin->AddRef();
        ++done;
    }
    if (fetched != nullptr) *fetched = done;
    return done == count ? S_OK : S_FALSE;
}

// Past the end: S_FALSE, and the position stays where it was.
STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    int left = m_pFilter->GetPinCount() - m_Position;
    if (left < 0 || count > static_cast<ULONG>(left)) return S_FALSE;
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    CEnumPins* copy = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (copy == nullptr) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumPins*>(copy), reinterpret_cast<void**>(ppEnum));
}
