// IAMFilterMiscFlags saying "renderer", as a member object of a filter's owner: Wine's graph
// passes a sink's EC_COMPLETE to the application only for filters that say so.
#pragma once

#include "WinDShow.h"

class CRendererMiscFlags : public IAMFilterMiscFlags {
public:
    explicit CRendererMiscFlags(LPUNKNOWN owner) : m_pOwner(owner) {}
    CRendererMiscFlags(const CRendererMiscFlags&) = delete;
    CRendererMiscFlags& operator=(const CRendererMiscFlags&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_pOwner->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pOwner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pOwner->Release(); }

    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

private:
    LPUNKNOWN const m_pOwner;  // not counted: the owner holds us
};
