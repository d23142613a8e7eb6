#include "module_support.h"

#include <type_traits>

namespace fktest {

ComApartment::ComApartment(DWORD model) : hr(CoInitializeEx(nullptr, model)) {}

ComApartment::~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
}

std::wstring ModulePath() {
    // The build passes the Linux path; Wine's Z: drive is the Linux root.
    const char* linuxPath = FK_AX_PATH;
    std::wstring path = L"Z:";
    for (const char* c = linuxPath; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

std::wstring FilterClassKey() {
    wchar_t guid[40];
    StringFromGUID2(CLSID_FrameKeep, guid, 40);
    return std::wstring(L"CLSID\\") + guid;
}

int RunRegsvr32(const wchar_t* switches, const std::wstring& modulePath) {
    std::wstring command = std::wstring(L"regsvr32.exe ") + switches + L" \"" + modulePath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool CopyModuleTo(const std::wstring& path) {
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    return CopyFileW(ModulePath().c_str(), path.c_str(), FALSE) != 0;
}

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring leaf = entry.cFileName;
            if (leaf == L"." || leaf == L"..") continue;
            const std::wstring child = folder + L"\\" + leaf;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

bool ReadClassesString(const std::wstring& key, const wchar_t* valueName, std::wstring* value) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
    wchar_t data[1024] = {};
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    LONG error = RegQueryValueExW(handle, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (error != ERROR_SUCCESS || type != REG_SZ) return false;
    *value = data;
    return true;
}

bool ClassesKeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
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
    if (hr == S_FALSE || monikers == nullptr) return 0;  // the category is empty
    int count = CountFrameKeep(monikers);
    monikers->Release();
    return count;
}

}  // namespace fktest
