// IEnumPins over a filter's GetPinCount/GetPin; out of sync once the filter's pin set changes.
#pragma once

#include "CEnumList.h"

class CBaseFilter;

class CEnumPins : public CEnumList<CEnumPins, IEnumPins, IPin*, &IID_IEnumPins> {
public:
    CEnumPins(CBaseFilter* filter, const CEnumPins* cloneOf);  // holds a reference on the filter
    ~CEnumPins() override;

private:
    friend class CEnumList<CEnumPins, IEnumPins, IPin*, &IID_IEnumPins>;
    LONG ListVersion() const;
    bool HasItem(int position);
    HRESULT CopyItem(int position, IPin** pin);
    CEnumPins* NewClone() const;

    CBaseFilter* const m_pFilter;
};
