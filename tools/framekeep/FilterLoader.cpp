#include "FilterLoader.h"

#include <FrameKeep.h>

#include "ToolError.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectProc)(REFCLSID, REFIID, void**);

// The full path of a name as given (a relative one from the current folder), or empty.
std::wstring FullPath(const std::wstring& path) {
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return std::wstring();
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
    if (length == 0 || length >= full.size()) return std::wstring();
    full.resize(length);
    return full;
}

ComPtr<IBaseFilter> CreateFromModule(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(kExitNoFilter, L"cannot load the filter module " + path + L": no such file");
    // Exactly the file named: LoadLibrary given a bare or relative name searches the program's
    // folder first, where another BrFrameKeep.ax may lie. A full path loads that file, and the
    // altered search path finds the module's own imports from its folder too.
    const std::wstring full = FullPath(path);
    if (full.empty()) FailWith(kExitNoFilter, L"cannot load the filter module " + path, HRESULT_FROM_WIN32(GetLastError()));
    // The module stays loaded until the process ends: objects made from it may outlive any
    // point at which unloading would be safe to decide here.
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        FailWith(kExitNoFilter, L"cannot load the filter module " + path, HRESULT_FROM_WIN32(GetLastError()));
    auto getClassObject = reinterpret_cast<GetClassObjectProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject)
        Fail(kExitNoFilter, L"cannot load the filter module " + path + L": it exports no DllGetClassObject");
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_FrameKeep, IID_IClassFactory, factory.OutVoid());
    if (FAILED(hr)) FailWith(kExitNoFilter, L"the module " + path + L" does not serve the FrameKeep filter", hr);
    ComPtr<IBaseFilter> filter;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot create the FrameKeep filter from " + path, hr);
    return filter;
}

}  // namespace

ComPtr<IBaseFilter> CreateFrameKeep(const std::wstring& modulePath) {
    if (!modulePath.empty()) return CreateFromModule(modulePath);
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_FrameKeep, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid());
    if (hr == REGDB_E_CLASSNOTREG)
        Fail(kExitNoFilter, L"filter not registered: register BrFrameKeep.ax with regsvr32, or pass --module PATH");
    if (FAILED(hr)) FailWith(kExitNoFilter, L"cannot create the registered FrameKeep filter", hr);
    return filter;
}
