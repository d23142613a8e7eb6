/*
 * Loads the module under test, runs regsvr32 on it and counts how often the system lists its
 * filter. LoadedModule leaves its function pointers null when loading or a lookup fails, so tests
 * check Loaded() before calling through them. Both counting functions obtain a moniker enumerator
 * and pass it to CountFrameKeep; they return -1 when the enumeration itself fails, which keeps
 * that apart from 0, not listed. They need COM initialized on the calling thread, which
 * ComApartment does.
 */
#include "module_support.h"

#include <type_traits>

namespace fktest {

ComApartment::ComApartment(DWORD model) : hr(CoInitializeEx(nullptr, model)) {}

ComApartment::~ComApartment() {
    // S_FALSE, COM already initialized on this thread, is a success and needs its own
    // CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(hr)) CoUninitialize();
}

// The build passes the Linux path.
std::wstring ModulePath() { return WindowsPathOf(FK_AX_PATH); }

int RunRegsvr32(const wchar_t* switches, const std::wstring& modulePath) {
    return fktest::RunRegsvr32(kThisBuild, switches, modulePath);
}

bool CopyModuleTo(const std::wstring& path) {
    // Starting at index 3 skips the drive root: Z:\a\b\x.ax creates Z:\a, then Z:\a\b. Results are
    // ignored because an existing folder also reports failure; a folder really missing makes the
    // copy fail.
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    return CopyFileW(ModulePath().c_str(), path.c_str(), FALSE) != 0;
}

LoadedModule::LoadedModule(const std::wstring& path) : m_hModule(LoadLibraryW(path.c_str())) {
    if (m_hModule == nullptr) return;
    auto resolve = [this](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, name)));
    };
    resolve(GetClassObject, "DllGetClassObject");
    resolve(CanUnloadNow, "DllCanUnloadNow");
    resolve(RegisterServer, "DllRegisterServer");
    resolve(UnregisterServer, "DllUnregisterServer");
}

LoadedModule::~LoadedModule() {
    if (m_hModule != nullptr) FreeLibrary(m_hModule);
}

bool LoadedModule::Loaded() const {
    return m_hModule != nullptr && GetClassObject != nullptr && CanUnloadNow != nullptr &&
           RegisterServer != nullptr && UnregisterServer != nullptr;
}

// Needs no loaded module, so it still works as a fixture's last destructor, after the LoadedModule
// is gone.
UnregisterOnExit::~UnregisterOnExit() { RunRegsvr32(L"/s /u"); }

namespace {

// The "CLSID" entry of a filter moniker's property bag names the filter's class.
bool MonikerNamesFrameKeep(IMoniker* moniker) {
    IPropertyBag* bag = nullptr;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
        return false;
    VARIANT value;
    VariantInit(&value);
    bool match = false;
    // bstrVal is valid only when the type is VT_BSTR.
    if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR) {
        CLSID clsid;
        match = SUCCEEDED(CLSIDFromString(value.bstrVal, &clsid)) && IsEqualCLSID(clsid, CLSID_FrameKeep);
    }
    VariantClear(&value);
    bag->Release();
    return match;
}

int CountFrameKeep(IEnumMoniker* monikers) {
    int count = 0;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        if (MonikerNamesFrameKeep(moniker)) ++count;
        moniker->Release();
    }
    return count;
}

}  // namespace

int CountMatching(IFilterMapper2* mapper, DWORD merit, BOOL inputNeeded, const GUID* inputTypes, BOOL render,
                  BOOL outputNeeded) {
    IEnumMoniker* monikers = nullptr;
    // inputTypes is one pair of major type and subtype, so the count passed is 1, not 2.
    HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, inputNeeded, inputTypes ? 1 : 0,
                                             inputTypes, nullptr, nullptr, render, outputNeeded, 0, nullptr,
                                             nullptr, nullptr);
    if (FAILED(hr) || monikers == nullptr) return -1;
    int count = CountFrameKeep(monikers);
    monikers->Release();
    return count;
}

int CountInFilterCategory() {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return -1;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0);
    devices->Release();
    if (FAILED(hr)) return -1;
    // S_FALSE passes the FAILED test above but comes without an enumerator to walk.
    if (hr == S_FALSE || monikers == nullptr) return 0;  // the category is empty
    int count = CountFrameKeep(monikers);
    monikers->Release();
    return count;
}

}  // namespace fktest
