// The non-delegating IUnknown every object of the module is built on, with the module-wide
// count of live objects that decides whether the module may be unloaded.
#pragma once

#include "WinDShow.h"

#ifndef INONDELEGATINGUNKNOWN_DEFINED
#define INONDELEGATINGUNKNOWN_DEFINED
// Same slot layout as IUnknown, so a pointer to it can stand in as an object's own IUnknown.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
#endif

class CUnknown : public INonDelegatingUnknown {
public:
    // outer NULL: the object is its own owner (its INonDelegatingUnknown serves as IUnknown).
    CUnknown(const wchar_t* objectName, LPUNKNOWN outer);
    CUnknown(const wchar_t* objectName, LPUNKNOWN outer, HRESULT* phr);  // phr is left alone
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    const wchar_t* ObjectName() const { return m_pObjectName; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    static LONG ObjectsActive();

protected:
    volatile LONG m_cRef;

private:
    const wchar_t* const m_pObjectName;  // not copied: a literal or NULL
    LPUNKNOWN const m_pUnknown;
};

// Hands out unk (already cast to the interface wanted) with a reference added through it.
STDAPI GetInterface(LPUNKNOWN unk, void** ppv);

// The IUnknown methods of a class deriving from CUnknown and COM interfaces: all to the owner.
#define DECLARE_IUNKNOWN                                                                      \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); }                            \
    STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }
