#include "DllSetup.h"

#include "CFactoryTemplate.h"
#include "DllEntry.h"
#include "LastError.h"

namespace {

// Unregistering a filter the mapper has never seen.
const HRESULT kMapperNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The COM server entries of one class, relative to HKCR\CLSID\{clsid}.
struct ServerValue {
    enum Source { EntryName, ModulePath, Text };
    const char* subKey;     // nullptr: the class key itself
    const char* valueName;  // nullptr: the default value
    Source source;
    const char* text;       // for Source::Text
};

const ServerValue kServerValues[] = {
    {nullptr, nullptr, ServerValue::EntryName, nullptr},
    {"InprocServer32", nullptr, ServerValue::ModulePath, nullptr},
    {"InprocServer32", "ThreadingModel", ServerValue::Text, "Both"},
};

// Registry strings go through the system code page, as the module path does.
class AnsiString {
public:
    explicit AnsiString(const WCHAR* text) {
        if (WideCharToMultiByte(CP_ACP, 0, text, -1, m_szText, sizeof m_szText, nullptr, nullptr) == 0)
            m_szText[0] = '\0';
    }
    const char* c_str() const { return m_szText; }

private:
    char m_szText[MAX_PATH * 2];
};

// "CLSID\{...}" of a class, 38 characters of braced GUID after the prefix.
bool ClassKeyName(const CLSID& clsid, char (&name)[64]) {
    WCHAR guid[40];
    if (StringFromGUID2(clsid, guid, 40) == 0) return false;
    lstrcpynA(name, "CLSID\\", sizeof name);
    return WideCharToMultiByte(CP_ACP, 0, guid, -1, name + 6, sizeof name - 6, nullptr, nullptr) != 0;
}

class RegKey {
public:
    RegKey() = default;
    ~RegKey() {
        if (m_hKey != nullptr) RegCloseKey(m_hKey);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

HRESULT WriteServerValue(const char* classKey, const ServerValue& row, const CFactoryTemplate& entry,
                         const char* modulePath) {
    char keyName[128];
    lstrcpynA(keyName, classKey, sizeof keyName);
    if (row.subKey != nullptr) {
        lstrcatA(keyName, "\\");
        lstrcatA(keyName, row.subKey);
    }
    RegKey key;
    LONG error = RegCreateKeyExA(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, key.Out(), nullptr);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

    AnsiString name(entry.m_Name != nullptr ? entry.m_Name : L"");
    const char* data = row.source == ServerValue::EntryName  ? name.c_str()
                       : row.source == ServerValue::ModulePath ? modulePath
                                                               : row.text;
    error = RegSetValueExA(key.Get(), row.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                           static_cast<DWORD>(lstrlenA(data) + 1));
    return HRESULT_FROM_WIN32(error);
}

HRESULT RegisterServers(const char* modulePath) {
    for (int i = 0; i < g_cTemplates; ++i) {
        char classKey[64];
        if (!ClassKeyName(*g_Templates[i].m_ClsID, classKey)) return E_INVALIDARG;
        for (const ServerValue& row : kServerValues) {
            HRESULT hr = WriteServerValue(classKey, row, g_Templates[i], modulePath);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// Depth first: each sub-key is taken at index 0 until none is left, then the key itself goes.
void DeleteKeyTree(HKEY parent, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &key) != ERROR_SUCCESS)
        return;
    char child[MAX_PATH + 1];
    char previous[MAX_PATH + 1] = {};
    for (;;) {
        DWORD length = sizeof child;
        if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // A sub-key that could not be deleted comes back at index 0: stop rather than loop forever.
        if (lstrcmpiA(child, previous) == 0) break;
        DeleteKeyTree(key, child);
        lstrcpynA(previous, child, sizeof previous);
    }
    RegCloseKey(key);
    RegDeleteKeyA(parent, name);
}

void UnregisterServers() {
    for (int i = 0; i < g_cTemplates; ++i) {
        char classKey[64];
        if (ClassKeyName(*g_Templates[i].m_ClsID, classKey)) DeleteKeyTree(HKEY_CLASSES_ROOT, classKey);
    }
}

HRESULT RegisterWithMapper2(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& filter, BOOL bRegister) {
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *filter.clsID);
    if (hr == kMapperNotFound) hr = S_OK;
    if (FAILED(hr) || !bRegister) return hr;

    REGFILTER2 data = {};
    data.dwVersion = 1;
    data.dwMerit = filter.dwMerit;
    data.cPins = filter.nPins;
    data.rgPins = filter.lpPin;
    return mapper->RegisterFilter(*filter.clsID, filter.strName, nullptr, nullptr, nullptr, &data);
}

HRESULT RegisterWithMapper(IFilterMapper* mapper, const AMOVIESETUP_FILTER& filter, BOOL bRegister) {
    HRESULT hr = mapper->UnregisterFilter(*filter.clsID);
    if (hr == kMapperNotFound) hr = S_OK;
    if (FAILED(hr) || !bRegister) return hr;

    if (FAILED(hr = mapper->RegisterFilter(*filter.clsID, filter.strName, filter.dwMerit))) return hr;
    for (UINT p = 0; p < filter.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[p];
        const CLSID connectsTo = pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL;
        hr = mapper->RegisterPin(*filter.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                 connectsTo, pin.strConnectsToPin);
        if (FAILED(hr)) return hr;
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = mapper->RegisterPinType(*filter.clsID, pin.strName,
                                         type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// Registers or unregisters every entry's filter, through whichever mapper the system provides.
HRESULT RegisterFilters(BOOL bRegister) {
    IFilterMapper2* mapper2 = nullptr;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper2));
    if (FAILED(hr))
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              reinterpret_cast<void**>(&mapper));

    for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
        const AMOVIESETUP_FILTER* filter = g_Templates[i].m_pAMovieSetup_Filter;
        if (filter == nullptr) continue;
        hr = mapper2 != nullptr ? RegisterWithMapper2(mapper2, *filter, bRegister)
                                : RegisterWithMapper(mapper, *filter, bRegister);
        if (hr == kMapperNotFound) hr = S_OK;
    }

    if (mapper2 != nullptr) mapper2->Release();
    if (mapper != nullptr) mapper->Release();
    return hr;
}

}  // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    char modulePath[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(g_hInst, modulePath, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    // A cut-off path would register a server that does not exist.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    HRESULT hr = S_OK;
    if (bRegister && FAILED(hr = RegisterServers(modulePath))) return hr;

    HRESULT init = CoInitialize(nullptr);
    hr = RegisterFilters(bRegister);
    CoFreeUnusedLibraries();
    if (SUCCEEDED(init)) CoUninitialize();
    if (FAILED(hr)) return hr;

    if (!bRegister) UnregisterServers();
    return S_OK;
}
