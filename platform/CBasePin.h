// IPin and IQualityControl shared by input and output pins: the connection protocol with its
// media-type trial, and the pin's part in the filter's state changes. A pin lives inside its
// filter: its AddRef/Release count the filter's owner.
#pragma once

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "CMediaType.h"
#include "CUnknown.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
             const wchar_t* pinName, PIN_DIRECTION dir);
    virtual ~CBasePin();

    // IUnknown of every interface of the pin.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;   // the filter's owner
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;  // the filter's owner

    virtual LONG GetMediaTypeVersion();
    virtual HRESULT Active();                    // the filter leaves Stopped (connected pins)
    virtual HRESULT Inactive();                  // the filter stops (connected pins)
    // The filter starts running: every pin, connected or not, once the run is published.
    virtual HRESULT Run(REFERENCE_TIME tStart);
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;  // S_OK accepts; anything else refuses
    virtual HRESULT SetMediaType(const CMediaType* mt);        // copies into m_mt
    virtual HRESULT CheckConnect(IPin* pin);                   // refuses a pin of our own direction
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT GetMediaType(int position, CMediaType* mt);  // VFW_S_NO_MORE_ITEMS: proposes none

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    const wchar_t* Name() const { return m_pName; }
    CBaseFilter* Filter() const { return m_pFilter; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* self, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

protected:
    void IncrementTypeVersion();

    wchar_t* m_pName;           // pin name and id (new[])
    IPin* m_Connected;          // counted
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    CBaseFilter* m_pFilter;
    CMediaType m_mt;            // the connection's type
    REFERENCE_TIME m_tStart, m_tStop;
    double m_dRate;
    IQualityControl* m_pQSink;  // not counted
    volatile LONG m_TypeVersion;

private:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* pmt);
};
