/*
 * Writes and removes the registry entries that let COM and the filter graph find the module's
 * classes, walking the factory table for both. Registering writes the server keys first and then
 * tells the filter mapper; unregistering goes the other way round, so the keys disappear only
 * after the mapper step has succeeded. The first failure ends the work, and entries handled before
 * it stay as they are.
 */
#include "DllSetup.h"

#include "CFactoryTemplate.h"
#include "DllEntry.h"
#include "LastError.h"

namespace {

// Unregistering a filter the mapper has never seen.
const HRESULT kMapperNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The COM server entries of one class, relative to HKCR\CLSID\{clsid}. Every string is written
// wide: the module path must reach the registry as the system named the module, whatever the
// code page can represent.
struct ServerValue {
    enum Source { EntryName, ModulePath, Text };
    const WCHAR* subKey;     // nullptr: the class key itself
    const WCHAR* valueName;  // nullptr: the default value
    Source source;
    const WCHAR* text;       // for Source::Text
};

// Each row is written once per class. The first has no sub-key and so creates the class key
// itself; the other two share InprocServer32, one as its default value and one as a named value.
const ServerValue kServerValues[] = {
    {nullptr, nullptr, ServerValue::EntryName, nullptr},
    {L"InprocServer32", nullptr, ServerValue::ModulePath, nullptr},
    {L"InprocServer32", L"ThreadingModel", ServerValue::Text, L"Both"},
};

// "CLSID\{...}" of a class, 38 characters of braced GUID after the prefix.
bool ClassKeyName(const CLSID& clsid, WCHAR (&name)[64]) {
    lstrcpynW(name, L"CLSID\\", 64);
    // Writing starts at index 6, over the terminator of the prefix. The whole takes 6 + 38
    // characters and a terminator, 45 of the 64; a result of 0 would mean the GUID did not fit.
    return StringFromGUID2(clsid, name + 6, 64 - 6) != 0;
}

// Closes its key when it goes out of scope. It cannot be copied, since two owners would close one
// handle twice, and Out is meant for an object still empty: a handle already held would be
// overwritten unclosed.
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

HRESULT WriteServerValue(const WCHAR* classKey, const ServerValue& row, const CFactoryTemplate& entry,
                         const WCHAR* modulePath) {
    // lstrcatW does not check the size. The longest name now is 44 + 1 + 14 = 59 characters plus
    // the terminator; a longer sub-key added to the table must still fit in 128.
    WCHAR keyName[128];
    lstrcpynW(keyName, classKey, 128);
    if (row.subKey != nullptr) {
        lstrcatW(keyName, L"\\");
        lstrcatW(keyName, row.subKey);
    }
    RegKey key;
    // Opens the key if it exists already, so registering again simply overwrites the values.
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, key.Out(), nullptr);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

    const WCHAR* data = row.source == ServerValue::EntryName    ? (entry.m_Name != nullptr ? entry.m_Name : L"")
                        : row.source == ServerValue::ModulePath ? modulePath
                                                                : row.text;
    // The size is in bytes and includes the terminator: "Both" gives (4 + 1) * 2 = 10.
    error = RegSetValueExW(key.Get(), row.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                           static_cast<DWORD>((lstrlenW(data) + 1) * sizeof(WCHAR)));
    // ERROR_SUCCESS maps to S_OK, so success needs no case of its own.
    return HRESULT_FROM_WIN32(error);
}

HRESULT RegisterServers(const WCHAR* modulePath) {
    for (int i = 0; i < g_cTemplates; ++i) {
        WCHAR classKey[64];
        if (!ClassKeyName(*g_Templates[i].m_ClsID, classKey)) return E_INVALIDARG;
        for (const ServerValue& row : kServerValues) {
            HRESULT hr = WriteServerValue(classKey, row, g_Templates[i], modulePath);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// Depth first: each sub-key is taken at index 0 until none is left, then the key itself goes.
void DeleteKeyTree(HKEY parent, const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &key) != ERROR_SUCCESS)
        return;
    WCHAR child[MAX_PATH + 1];
    WCHAR previous[MAX_PATH + 1] = {};
    for (;;) {
        // Set anew on each pass, because RegEnumKeyExW replaces it with the length of the name
        // found.
        DWORD length = MAX_PATH + 1;  // in characters, the terminator included
        if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // A sub-key that could not be deleted comes back at index 0: stop rather than loop forever.
        if (lstrcmpiW(child, previous) == 0) break;
        DeleteKeyTree(key, child);
        lstrcpynW(previous, child, MAX_PATH + 1);
    }
    // Our handle is closed first, since a deleted key lingers until its last handle is closed. The
    // result of the deletion is not looked at here; the caller one level up notices a surviving
    // key by meeting its name again.
    RegCloseKey(key);
    RegDeleteKeyW(parent, name);
}

void UnregisterServers() {
    for (int i = 0; i < g_cTemplates; ++i) {
        WCHAR classKey[64];
        if (ClassKeyName(*g_Templates[i].m_ClsID, classKey)) DeleteKeyTree(HKEY_CLASSES_ROOT, classKey);
    }
}

HRESULT RegisterWithMapper2(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& filter, BOOL bRegister) {
    // Done when registering too, so that an old registration is replaced. The null category
    // selects the mapper's default one, as it does in RegisterFilter below, so both calls address
    // the same entry.
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *filter.clsID);
    if (hr == kMapperNotFound) hr = S_OK;
    if (FAILED(hr) || !bRegister) return hr;

    REGFILTER2 data = {};
    // Version 1 says that the cPins and rgPins members of the structure's union are the ones
    // filled in.
    data.dwVersion = 1;
    data.dwMerit = filter.dwMerit;
    data.cPins = filter.nPins;
    data.rgPins = filter.lpPin;
    return mapper->RegisterFilter(*filter.clsID, filter.strName, nullptr, nullptr, nullptr, &data);
}

// The older interface takes the description piece by piece, and in this order: the filter, then
// each pin under the filter's CLSID, then that pin's types under its name. One pin with two types
// makes one RegisterFilter, one RegisterPin and two RegisterPinType calls.
HRESULT RegisterWithMapper(IFilterMapper* mapper, const AMOVIESETUP_FILTER& filter, BOOL bRegister) {
    HRESULT hr = mapper->UnregisterFilter(*filter.clsID);
    if (hr == kMapperNotFound) hr = S_OK;
    if (FAILED(hr) || !bRegister) return hr;

    if (FAILED(hr = mapper->RegisterFilter(*filter.clsID, filter.strName, filter.dwMerit))) return hr;
    for (UINT p = 0; p < filter.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[p];
        // This interface takes GUIDs by value, so an absent pointer becomes the null GUID instead
        // of being dereferenced.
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

    // If neither mapper could be created, hr still holds that failure: the loop does not start and
    // the error is returned.
    for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
        const AMOVIESETUP_FILTER* filter = g_Templates[i].m_pAMovieSetup_Filter;
        // An entry without filter data is a COM class only and has nothing for the mapper.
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
    WCHAR modulePath[MAX_PATH + 1] = {};
    // When the path does not fit, the return value equals the size passed in, which is what the
    // length check below relies on.
    DWORD length = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    // A cut-off path would register a server that does not exist.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    HRESULT hr = S_OK;
    if (bRegister && FAILED(hr = RegisterServers(modulePath))) return hr;

    // S_FALSE, for a thread already initialized, counts as success and must be balanced as well.
    // If the thread uses another threading model the call fails, yet COM is usable there: the work
    // goes on and CoUninitialize is left out.
    HRESULT init = CoInitialize(nullptr);
    hr = RegisterFilters(bRegister);
    CoFreeUnusedLibraries();
    if (SUCCEEDED(init)) CoUninitialize();
    if (FAILED(hr)) return hr;

    if (!bRegister) UnregisterServers();
    return S_OK;
}
