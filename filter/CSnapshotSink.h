// The outer COM object of the filter: its identity, the application interfaces and the state
// that the filter object and the input pin share (file name, output file, still counters, locks).
#pragma once

#include "Platform.h"

#include "FrameKeep.h"
#include "SinkAllocation.h"

class CSnapshotFilter;
class CSnapshotInputPin;

class CSnapshotSink : public CUnknown, public IFileSinkFilter, public ISnapshotControl {
public:
    CSnapshotSink(LPUNKNOWN outer, HRESULT* phr);
    ~CSnapshotSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override;
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override;

    // ISnapshotControl
    STDMETHODIMP SnapOne() override;
    STDMETHODIMP SnapMultiple(LONG count) override;
    STDMETHODIMP GetPendingSnaps(LONG* pending) override;

    // The output file. No lock of their own: every caller but the destructor holds m_StateLock.
    HRESULT OpenOutputFile();
    HRESULT WriteOutputFile(const void* bytes, DWORD byteCount);
    HRESULT CloseOutputFile();

private:
    friend class CSnapshotFilter;
    friend class CSnapshotInputPin;

    CSnapshotFilter* m_pFilter;
    CSnapshotInputPin* m_pPin;
    CCritSec m_StateLock;    // the filter's and the pin's object lock, held by Receive throughout
    CCritSec m_ReceiveLock;  // held by the pin's EndOfStream alone
    CPosPassThru* m_pSeekingPassThru;
    HANDLE m_hOutputFile;
    WCHAR* m_pwszFileName;
    LONG m_nSnapsRequested;
    LONG m_nSnapsLeft;
    ULONG m_nRequestNumber;  // raised by every SnapOne and SnapMultiple: which request is pending
    // Wine's graph passes EC_COMPLETE on only from filters that declare themselves renderers.
    CRendererMiscFlags m_RendererFlags;
};

// The creation function of the filter's class factory entry.
CUnknown* CreateSnapshotSink(LPUNKNOWN outer, HRESULT* phr);
