// The outer COM object of the filter: its identity, the application interfaces and the state
// that the filter object and the input pin share (file name, output file, still request, colour
// setting, the application's still callback, locks).
#pragma once

#include "Platform.h"

#include "CSnapshotPersist.h"
#include "CSnapshotPropertyPage.h"
#include "ColourChoice.h"
#include "FrameKeep.h"
#include "SettingsRecord.h"
#include "SinkAllocation.h"
#include "StillRequest.h"

class CSnapshotFilter;
class CSnapshotInputPin;

class CSnapshotSink : public CUnknown,
                      public IFileSinkFilter,
                      public ISnapshotControl,
                      public ISnapshotColourSpace,
                      public ISnapshotDelivery {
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

    // ISnapshotColourSpace
    STDMETHODIMP SetColourSpace(LONG matrix, LONG range) override;
    STDMETHODIMP GetColourSpace(LONG* matrix, LONG* range) override;
    STDMETHODIMP GetStillColourSpace(LONG* matrix, LONG* range) override;

    // ISnapshotDelivery
    STDMETHODIMP SetCallback(ISnapshotCallback* callback, LONG flags) override;
    STDMETHODIMP GetCallback(ISnapshotCallback** callback, LONG* flags) override;
    STDMETHODIMP SetStillEvents(LONG events) override;
    STDMETHODIMP GetStillEvents(LONG* events) override;

    // The output file. No lock of their own: every caller but the destructor holds m_StateLock.
    HRESULT OpenOutputFile();
    // The count written, when asked for, is not looked at here (a short write is S_OK).
    HRESULT WriteOutputFile(const void* bytes, DWORD byteCount, DWORD* written = nullptr);
    HRESULT CloseOutputFile();

    // What the filter object and the pin share with the sink. The request and the colour setting
    // are read and changed only under StateLock(), which every caller holds.
    CCritSec* StateLock() { return &m_StateLock; }
    StillRequest& Request() { return m_Request; }
    const ColourSetting& Colour() const { return m_ColourSetting; }
    // The callback set, AddRef'd for one delivery (or NULL), and whether the still's file is
    // wanted as well: always without a callback, with one only where a name is set and its
    // flags allow.
    // cookie: its entry in the Global Interface Table, 0 when it has none; apartmentThread: then
    // the thread of the single-threaded apartment that set it, where OnStill runs (else 0).
    ISnapshotCallback* StillCallback(bool* writeFile, DWORD* cookie, DWORD* apartmentThread) const;
    // The callback of a cookie from StillCallback as this thread may call it (AddRef'd), or NULL
    // when the table cannot give it here (COM not initialised, the entry revoked meanwhile).
    ISnapshotCallback* CallbackForThisThread(DWORD cookie) const;
    bool StillEvents() const { return m_lStillEvents == FRAMEKEEP_EVENTS_ON; }
    // The settings IPersistStream saves (the file name, the colour setting), read and set under
    // StateLock(), which the caller holds. Restoring allocates the name: E_OUTOFMEMORY, and
    // nothing changes, when it cannot.
    void GetSavedSettings(SettingsRecord* record) const;
    HRESULT RestoreSettings(const SettingsRecord& record);
    CBasePin* Pin() const;  // fixed from construction to destruction
    CSnapshotInputPin* InputPin() const { return m_pPin; }
    void RefreshSeeking();  // the pass-through's ForceRefresh, once it exists

private:
    IGlobalInterfaceTable* InterfaceTable();  // NULL when COM gives none on this thread

    CSnapshotFilter* m_pFilter;
    CSnapshotInputPin* m_pPin;
    CCritSec m_StateLock;    // the filter's and the pin's object lock, held by Receive throughout
    CCritSec m_ReceiveLock;  // held by the pin's EndOfStream alone
    CPosPassThru* m_pSeekingPassThru;
    HANDLE m_hOutputFile;
    WCHAR* m_pwszFileName;
    StillRequest m_Request;
    ColourSetting m_ColourSetting;
    ISnapshotCallback* m_pCallback;  // counted; NULL when none is set
    // The callback as the setter's apartment had it, kept in the process's table so that the
    // streaming thread gets a pointer of its own apartment: a proxy is valid only where it was
    // unmarshaled. 0 when the table was not to be had; then only the direct pointer is called.
    DWORD m_dwCallbackCookie;
    DWORD m_dwCallbackThread;  // the setter's thread, with a cookie; else 0
    IGlobalInterfaceTable* m_pInterfaceTable;  // free-threaded; made once, on the first SetCallback
    LONG m_lCallbackFlags;
    LONG m_lStillEvents;
    // Wine's graph passes EC_COMPLETE on only from filters that declare themselves renderers.
    CRendererMiscFlags m_RendererFlags;
    CSnapshotPersist m_Persist;
    CSnapshotPages m_Pages;
};

// The creation function of the filter's class factory entry.
CUnknown* CreateSnapshotSink(LPUNKNOWN outer, HRESULT* phr);
