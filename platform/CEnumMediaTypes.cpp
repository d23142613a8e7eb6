/*
 * Feeds the enumerator skeleton from a pin: each position goes to the pin's GetMediaType, and the
 * pin's type version tells whether the enumerator is still in sync.
 */
#include "CEnumMediaTypes.h"

#include "CBasePin.h"
#include "CMediaType.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* cloneOf)
    : CEnumList(L"CEnumMediaTypes", cloneOf, pin->GetMediaTypeVersion()), m_pPin(pin) {
    static_cast<IPin*>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { static_cast<IPin*>(m_pPin)->Release(); }

LONG CEnumMediaTypes::ListVersion() const { return m_pPin->GetMediaTypeVersion(); }

bool CEnumMediaTypes::HasItem(int position) {
    CMediaType mt;
    return m_pPin->GetMediaType(position, &mt) == S_OK;
}

HRESULT CEnumMediaTypes::CopyItem(int position, AM_MEDIA_TYPE** type) {
    CMediaType mt;
    // Any result but S_OK, a failure included, counts as the end of the list.
    if (m_pPin->GetMediaType(position, &mt) != S_OK) return S_FALSE;
    // mt frees its own block on return, so the caller needs a separate deep copy.
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    if (copy == nullptr) return E_OUTOFMEMORY;
    *type = copy;
    return S_OK;
}

CEnumMediaTypes* CEnumMediaTypes::NewClone() const { return new (std::nothrow) CEnumMediaTypes(m_pPin, this); }
