// The IClassFactory that DllGetClassObject hands out, one per call, bound to one table entry.
#pragma once

#include "CFactoryTemplate.h"
#include "CUnknown.h"
#include "WinDShow.h"

// Built on CUnknown so that a live factory counts against DllCanUnloadNow. A factory is never
// aggregated: its IUnknown is its own, counted by CUnknown.
class CClassFactory : public CUnknown, public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* entry);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    const CFactoryTemplate* m_pTemplate;
};
