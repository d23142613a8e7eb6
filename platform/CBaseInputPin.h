// An input pin with IMemInputPin: the allocator the upstream pin chooses (or ours, made on
// request), flushing, and the checks a sample must pass before it is processed.
#pragma once

#include "CBasePin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                  const wchar_t* pinName);
    virtual ~CBaseInputPin();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // adds IMemInputPin

    HRESULT Inactive() override;
    HRESULT BreakConnect() override;
    virtual HRESULT CheckStreaming();  // VFW_E_WRONG_STATE stopped, S_FALSE flushing, VFW_E_RUNTIME_ERROR

    bool IsFlushing() const { return m_bFlushing != FALSE; }
    bool IsReadOnly() const { return m_bReadOnly != FALSE; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }  // no reference added

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

protected:
    IMemAllocator* m_pAllocator;  // counted
    BOOL m_bReadOnly;
    BOOL m_bFlushing;
    BOOL m_bRunTimeError;
};
