// IEnumMediaTypes over a pin's GetMediaType list; out of sync once the pin's type version changes.
#pragma once

#include "CEnumList.h"

class CBasePin;

class CEnumMediaTypes : public CEnumList<CEnumMediaTypes, IEnumMediaTypes, AM_MEDIA_TYPE*, &IID_IEnumMediaTypes> {
public:
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* cloneOf);  // holds a reference on the pin
    ~CEnumMediaTypes() override;

private:
    friend class CEnumList<CEnumMediaTypes, IEnumMediaTypes, AM_MEDIA_TYPE*, &IID_IEnumMediaTypes>;
    LONG ListVersion() const;
    bool HasItem(int position);
    HRESULT CopyItem(int position, AM_MEDIA_TYPE** type);  // E_OUTOFMEMORY when the copy cannot be made
    CEnumMediaTypes* NewClone() const;

    CBasePin* const m_pPin;
};
