// An output pin that delivers samples through the downstream pin's IMemInputPin, with the
// allocator settled at connection: the downstream pin's if it offers one, else ours.
#pragma once

#include "CBasePin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   const wchar_t* pinName);
    virtual ~CBaseOutputPin();

    HRESULT CheckConnect(IPin* pin) override;  // the peer must be an IMemInputPin
    HRESULT CompleteConnect(IPin* receivePin) override;  // DecideAllocator
    HRESULT BreakConnect() override;  // decommits and releases the allocator and the peer's IMemInputPin
    HRESULT Active() override;        // commits the allocator
    HRESULT Inactive() override;      // decommits it (which releases a thread blocked in GetBuffer)

    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator);
    virtual HRESULT InitAllocator(IMemAllocator** ppAllocator);  // our own CLSID_MemoryAllocator
    // Sets the allocator's properties; request holds the downstream pin's requirements (or zeroes).
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* PeekAllocator() const { return m_pAllocator; }  // no reference added

    // IPin: an output pin receives no stream notifications.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    IMemAllocator* m_pAllocator;  // counted
    IMemInputPin* m_pInputPin;    // counted; the connected pin's IMemInputPin
};
