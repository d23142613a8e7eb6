#include "CEnumMediaTypes.h"

#include <new>

#include "CBasePin.h"
#include "CMediaType.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* cloneOf)
    : CUnknown(L"CEnumMediaTypes", nullptr),
      m_pPin(pin),
      m_Position(cloneOf != nullptr ? cloneOf->m_Position : 0),
      m_Version(cloneOf != nullptr ? cloneOf->m_Version : pin->GetMediaTypeVersion()) {
    static_cast<IPin*>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { static_cast<IPin*>(m_pPin)->Release(); }

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumMediaTypes)) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumMediaTypes::OutOfSync() const { return m_Version != m_pPin->GetMediaTypeVersion(); }

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (types == nullptr) return E_POINTER;
    if (count > 1 && fetched == nullptr) return E_INVALIDARG;
    if (fetched != nullptr) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG done = 0;
    HRESULT result = S_OK;
    while (done < count) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (copy == nullptr) {
            result = E_OUTOFMEMORY;
            break;
        }
        ++m_Position;
        types[done++] = copy;
    }
    if (fetched != nullptr) *fetched = done;
    if (FAILED(result) && done == 0) return result;
    return done == count ? S_OK : S_FALSE;
}

// Past the end: S_FALSE, and the position stays where it was.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    for (ULONG i = 0; i < count; ++i) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position + static_cast<int>(i), &mt) != S_OK) return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    CEnumMediaTypes* copy = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (copy == nullptr) return E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(copy), reinterpret_cast<void**>(ppEnum));
}
