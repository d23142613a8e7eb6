// The outer COM object of the filter: its identity, the application interfaces and the state
// that the filter object and the input pin share (file name, output file, still counters, locks).
#pragma once

#include "Platform.h"

#include "FrameKeep.h"

class CSnapshotFilter;
class CSnapshotInputPin;

// The allocations the sink and its pin make, named so that a test can make one of them fail.
enum class SinkAllocation { Sink, Filter, Pin, PassThrough, FileName, FileNameCopy, StripBuffer };

// Test seam: while a hook is set, an allocation for which it answers true fails as if memory were
// exhausted. Process-wide; never set outside tests.
typedef bool (*SinkAllocationHook)(SinkAllocation what);
void SetSinkAllocationHook(SinkAllocationHook hook);
bool SinkAllocationRefused(SinkAllocation what);

// HRESULT_FROM_WIN32(GetLastError()) for a Win32 call that has just failed; E_FAIL when the
// last error reads 0, so that a failure is never reported as S_OK.
HRESULT HResultFromLastError();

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
    // Wine's graph passes EC_COMPLETE on only from filters that declare themselves renderers.
    CRendererMiscFlags m_RendererFlags;
};

// The creation function of the filter's class factory entry.
CUnknown* CreateSnapshotSink(LPUNKNOWN outer, HRESULT* phr);
