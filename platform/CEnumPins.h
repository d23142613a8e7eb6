// IEnumPins over a filter's GetPinCount/GetPin; out of sync once the filter's pin set changes.
#pragma once

#include "CUnknown.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    CEnumPins(CBaseFilter* filter, const CEnumPins* cloneOf);  // holds a reference on the filter
    virtual ~CEnumPins();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool OutOfSync() const;

    CBaseFilter* m_pFilter;
    int m_Position;
    LONG m_Version;
};
