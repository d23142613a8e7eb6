#include "CSnapshotSink.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "CSnapshotFilter.h"
#include "CSnapshotInputPin.h"
#include "StillName.h"

CSnapshotSink::CSnapshotSink(LPUNKNOWN outer, HRESULT* phr)
    : CUnknown(nullptr, outer),
      m_pFilter(nullptr),
      m_pPin(nullptr),
      m_pSeekingPassThru(nullptr),
      m_hOutputFile(INVALID_HANDLE_VALUE),
      m_pwszFileName(nullptr),
      m_pCallback(nullptr),
      m_dwCallbackCookie(0),
      m_dwCallbackThread(0),
      m_pInterfaceTable(nullptr),
      m_lCallbackFlags(FRAMEKEEP_CALLBACK_FILES),
      m_lStillEvents(FRAMEKEEP_EVENTS_OFF),
      m_RendererFlags(GetOwner()),
      m_Persist(this, GetOwner()),
      m_Pages(GetOwner()) {
    HRESULT unused = S_OK;
    if (phr == nullptr) phr = &unused;

    m_pFilter = TryNew<CSnapshotFilter>(SinkAllocation::Filter, this, GetOwner(), &m_StateLock, phr);
    if (m_pFilter == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    // A failure the filter reported does not keep the pin from being made: the factory
    // deletes the whole sink in either case.
    m_pPin = TryNew<CSnapshotInputPin>(SinkAllocation::Pin, this, GetOwner(), m_pFilter, &m_StateLock, &m_ReceiveLock,
                                       phr);
    if (m_pPin == nullptr) *phr = E_OUTOFMEMORY;
}

CSnapshotSink::~CSnapshotSink() {
    CloseOutputFile();
    delete m_pPin;
    delete m_pFilter;
    delete m_pSeekingPassThru;
    delete[] m_pwszFileName;
    if (m_dwCallbackCookie != 0) m_pInterfaceTable->RevokeInterfaceFromGlobal(m_dwCallbackCookie);
    if (m_pCallback != nullptr) m_pCallback->Release();
    if (m_pInterfaceTable != nullptr) m_pInterfaceTable->Release();
}

STDMETHODIMP CSnapshotSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CAutoLock lock(&m_StateLock);

    if (riid == IID_ISnapshotControl) return GetInterface(static_cast<ISnapshotControl*>(this), ppv);
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_ISnapshotColourSpace) return GetInterface(static_cast<ISnapshotColourSpace*>(this), ppv);
    if (riid == IID_ISnapshotDelivery) return GetInterface(static_cast<ISnapshotDelivery*>(this), ppv);
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        if (m_pFilter == nullptr) return E_NOINTERFACE;
        return m_pFilter->NonDelegatingQueryInterface(riid, ppv);
    }
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        if (m_pSeekingPassThru == nullptr) {
            HRESULT hr = S_OK;
            CPosPassThru* passThru = TryNew<CPosPassThru>(SinkAllocation::PassThrough, nullptr, GetOwner(), &hr,
                                                          m_pPin ? static_cast<IPin*>(m_pPin) : nullptr);
            if (passThru == nullptr) return E_OUTOFMEMORY;
            if (FAILED(hr)) {
                delete passThru;
                return hr;
            }
            m_pSeekingPassThru = passThru;
        }
        return m_pSeekingPassThru->NonDelegatingQueryInterface(riid, ppv);
    }
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(&m_RendererFlags), ppv);
    // A graph editor's: the settings saved with a graph, and the property page.
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(&m_Persist), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(&m_Pages), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// --- IFileSinkFilter ---

STDMETHODIMP CSnapshotSink::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* /*mediaType*/) {
    CAutoLock lock(&m_StateLock);
    if (fileName == nullptr) return E_POINTER;
    // Read no further than one character past the limit: the name need not be terminated there.
    const size_t length = wcsnlen(fileName, MAX_PATH + 1);
    if (length > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    // An empty name would make a run write _0.bmp into whatever folder is current.
    if (length == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

    delete[] m_pwszFileName;
    m_pwszFileName = TryNewArray<WCHAR>(SinkAllocation::FileName, length + 1);
    if (m_pwszFileName == nullptr) return E_OUTOFMEMORY;
    std::memcpy(m_pwszFileName, fileName, (length + 1) * sizeof(WCHAR));

    // The trial open makes the file (empty) at once, so that a bad name shows here and not as
    // stills that silently go nowhere. A name it fails for stays set all the same (GetCurFile
    // reads it back): the caller has the failure and decides.
    const HRESULT hr = OpenOutputFile();
    CloseOutputFile();
    return hr;
}

STDMETHODIMP CSnapshotSink::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) {
    CAutoLock lock(&m_StateLock);
    if (fileName == nullptr) return E_POINTER;
    *fileName = nullptr;

    HRESULT hr = S_OK;
    if (m_pwszFileName != nullptr) {
        const size_t bytes = (wcslen(m_pwszFileName) + 1) * sizeof(WCHAR);
        void* copy = TryCoTaskMemAlloc(SinkAllocation::FileNameCopy, bytes);
        if (copy != nullptr) {
            std::memcpy(copy, m_pwszFileName, bytes);
            *fileName = static_cast<LPOLESTR>(copy);
        } else {
            hr = E_OUTOFMEMORY;
        }
    }
    // The sink writes bitmaps whatever it is connected with: it reports no media type
    // (GUID_NULL major type and subtype, no format block).
    if (mediaType != nullptr) std::memset(mediaType, 0, sizeof *mediaType);
    return hr;
}

// --- ISnapshotControl ---

STDMETHODIMP CSnapshotSink::SnapOne() {
    CAutoLock lock(&m_StateLock);
    m_Request.Ask(1);
    return S_OK;
}

STDMETHODIMP CSnapshotSink::SnapMultiple(LONG count) {
    CAutoLock lock(&m_StateLock);
    m_Request.Ask(count);
    return S_OK;
}

STDMETHODIMP CSnapshotSink::GetPendingSnaps(LONG* pending) {
    CAutoLock lock(&m_StateLock);
    if (pending == nullptr) return S_FALSE;
    *pending = m_Request.Left();
    return S_OK;
}

// --- ISnapshotColourSpace ---

STDMETHODIMP CSnapshotSink::SetColourSpace(LONG matrix, LONG range) {
    CAutoLock lock(&m_StateLock);
    return ColourSettingFrom(matrix, range, &m_ColourSetting) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSnapshotSink::GetColourSpace(LONG* matrix, LONG* range) {
    CAutoLock lock(&m_StateLock);
    if (matrix == nullptr || range == nullptr) return E_POINTER;
    *matrix = static_cast<LONG>(m_ColourSetting.Matrix);
    *range = static_cast<LONG>(m_ColourSetting.Range);
    return S_OK;
}

STDMETHODIMP CSnapshotSink::GetStillColourSpace(LONG* matrix, LONG* range) {
    CAutoLock lock(&m_StateLock);
    if (matrix == nullptr || range == nullptr) return E_POINTER;
    *matrix = 0;
    *range = 0;
    if (m_pPin == nullptr || !m_pPin->IsConnected()) return VFW_E_NOT_CONNECTED;
    const ColourSpace still = m_pPin->StillColourSpace(m_ColourSetting);
    *matrix = still.Matrix == Yuy2Matrix::BT601    ? FRAMEKEEP_MATRIX_BT601
              : still.Matrix == Yuy2Matrix::BT2020 ? FRAMEKEEP_MATRIX_BT2020
                                                   : FRAMEKEEP_MATRIX_BT709;
    *range = still.Range == Yuy2Range::Full ? FRAMEKEEP_RANGE_FULL : FRAMEKEEP_RANGE_LIMITED;
    return S_OK;
}

// --- ISnapshotDelivery ---

STDMETHODIMP CSnapshotSink::SetCallback(ISnapshotCallback* callback, LONG flags) {
    if (flags != FRAMEKEEP_CALLBACK_FILES && flags != FRAMEKEEP_CALLBACK_NO_FILES) return E_INVALIDARG;
    if (callback == nullptr && flags != FRAMEKEEP_CALLBACK_FILES) return E_INVALIDARG;
    DWORD cookie = 0;
    if (callback != nullptr) {
        callback->AddRef();
        // A pointer set from an STA (an object of it, or a proxy only it may call) goes through
        // the table, registered here where it is valid. An MTA's pointer is valid on any MTA
        // thread, the streaming thread included, and a thread without COM has no apartment to
        // marshal from: both keep the direct pointer alone, as does a table that cannot be had.
        APTTYPE apartment = APTTYPE_MTA;
        APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
        if (SUCCEEDED(CoGetApartmentType(&apartment, &qualifier)) && apartment != APTTYPE_MTA) {
            IGlobalInterfaceTable* table = InterfaceTable();
            if (table != nullptr &&
                FAILED(table->RegisterInterfaceInGlobal(callback, IID_ISnapshotCallback, &cookie)))
                cookie = 0;
        }
    }
    ISnapshotCallback* previous = nullptr;
    DWORD previousCookie = 0;
    {
        CAutoLock lock(&m_StateLock);
        previous = m_pCallback;
        previousCookie = m_dwCallbackCookie;
        m_pCallback = callback;
        m_dwCallbackCookie = cookie;
        m_dwCallbackThread = cookie != 0 ? GetCurrentThreadId() : 0;
        m_lCallbackFlags = flags;
    }
    // The application's Release runs with no lock of ours held: it may do anything.
    if (previousCookie != 0) m_pInterfaceTable->RevokeInterfaceFromGlobal(previousCookie);
    if (previous != nullptr) previous->Release();
    return S_OK;
}

IGlobalInterfaceTable* CSnapshotSink::InterfaceTable() {
    CAutoLock lock(&m_StateLock);
    if (m_pInterfaceTable == nullptr &&
        FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pInterfaceTable))))
        m_pInterfaceTable = nullptr;
    return m_pInterfaceTable;
}

STDMETHODIMP CSnapshotSink::GetCallback(ISnapshotCallback** callback, LONG* flags) {
    if (callback == nullptr || flags == nullptr) return E_POINTER;
    CAutoLock lock(&m_StateLock);
    *callback = m_pCallback;
    if (m_pCallback != nullptr) m_pCallback->AddRef();
    *flags = m_lCallbackFlags;
    return S_OK;
}

STDMETHODIMP CSnapshotSink::SetStillEvents(LONG events) {
    if (events != FRAMEKEEP_EVENTS_OFF && events != FRAMEKEEP_EVENTS_ON) return E_INVALIDARG;
    CAutoLock lock(&m_StateLock);
    m_lStillEvents = events;
    return S_OK;
}

STDMETHODIMP CSnapshotSink::GetStillEvents(LONG* events) {
    if (events == nullptr) return E_POINTER;
    CAutoLock lock(&m_StateLock);
    *events = m_lStillEvents;
    return S_OK;
}

// --- What the filter object and the pin share ---

ISnapshotCallback* CSnapshotSink::StillCallback(bool* writeFile, DWORD* cookie, DWORD* apartmentThread) const {
    *cookie = 0;
    *apartmentThread = 0;
    if (m_pCallback == nullptr) {
        *writeFile = true;
        return nullptr;
    }
    *writeFile = m_lCallbackFlags != FRAMEKEEP_CALLBACK_NO_FILES && m_pwszFileName != nullptr;
    *cookie = m_dwCallbackCookie;
    *apartmentThread = m_dwCallbackThread;
    m_pCallback->AddRef();
    return m_pCallback;
}

ISnapshotCallback* CSnapshotSink::CallbackForThisThread(DWORD cookie) const {
    // A cookie is given out only once the table exists, and the table lives as long as the sink.
    if (cookie == 0 || m_pInterfaceTable == nullptr) return nullptr;
    ISnapshotCallback* callback = nullptr;
    if (FAILED(m_pInterfaceTable->GetInterfaceFromGlobal(cookie, IID_ISnapshotCallback,
                                                          reinterpret_cast<void**>(&callback))))
        return nullptr;
    return callback;
}

void CSnapshotSink::GetSavedSettings(SettingsRecord* record) const {
    record->Colour = m_ColourSetting;
    record->NameLength = m_pwszFileName != nullptr ? wcsnlen(m_pwszFileName, kSettingsRecordMaxName) : 0;
    std::copy(m_pwszFileName, m_pwszFileName + record->NameLength, record->Name);
}

HRESULT CSnapshotSink::RestoreSettings(const SettingsRecord& record) {
    WCHAR* name = nullptr;
    if (record.NameLength > 0) {
        name = TryNewArray<WCHAR>(SinkAllocation::FileName, record.NameLength + 1);
        if (name == nullptr) return E_OUTOFMEMORY;
        std::copy(record.Name, record.Name + record.NameLength, name);
        name[record.NameLength] = L'\0';
    }
    delete[] m_pwszFileName;
    m_pwszFileName = name;
    m_ColourSetting = record.Colour;
    return S_OK;
}

CBasePin* CSnapshotSink::Pin() const {
    return m_pPin;
}

void CSnapshotSink::RefreshSeeking() {
    if (m_pSeekingPassThru != nullptr) m_pSeekingPassThru->ForceRefresh();
}

// --- The output file ---

HRESULT CSnapshotSink::OpenOutputFile() {
    if (m_hOutputFile != INVALID_HANDLE_VALUE) return S_OK;
    if (m_pwszFileName == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

    // The name goes to CreateFileW as the application wrote it: no code page conversion, whose
    // best-fit mapping would turn a fullwidth solidus into a separator or a name outside the code
    // page into some other file. SetFileName keeps names of at most MAX_PATH characters; WCHAR and
    // char16_t are both UTF-16 code units, copied one for one.
    char16_t name[MAX_PATH + 1];
    const size_t length = wcsnlen(m_pwszFileName, MAX_PATH + 1);
    if (length > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    std::copy(m_pwszFileName, m_pwszFileName + length, name);

    StillName still;
    switch (FormStillName(name, length, m_Request.Requested(), m_Request.NextStill(), &still)) {
    case StillNameResult::Formed: break;
    case StillNameResult::NameTooLong: return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    case StillNameResult::NumberedNameTooLong: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    WCHAR path[MAX_PATH];
    std::copy(still.text, still.text + still.length + 1, path);

    m_hOutputFile = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (m_hOutputFile == INVALID_HANDLE_VALUE) return HResultFromLastError();
    return S_OK;
}

HRESULT CSnapshotSink::WriteOutputFile(const void* bytes, DWORD byteCount, DWORD* written) {
    DWORD count = 0;
    const BOOL wrote = WriteFile(m_hOutputFile, bytes, byteCount, &count, nullptr);
    if (written != nullptr) *written = count;
    if (!wrote) return HResultFromLastError();
    return S_OK;
}

HRESULT CSnapshotSink::CloseOutputFile() {
    if (m_hOutputFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hOutputFile);
        m_hOutputFile = INVALID_HANDLE_VALUE;
    }
    return S_OK;
}

CUnknown* CreateSnapshotSink(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT unused = S_OK;
    if (phr == nullptr) phr = &unused;
    CSnapshotSink* sink = TryNew<CSnapshotSink>(SinkAllocation::Sink, outer, phr);
    if (sink == nullptr) *phr = E_OUTOFMEMORY;
    return sink;
}
