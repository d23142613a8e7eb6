// What the module tests share: the built BrFrameKeep.ax (its Wine path, loading it, regsvr32 of
// this build's bitness), and the registry reads of TestRegistry.h.
#pragma once

#include "platform/WinDShow.h"

#include <string>

#include "TestFiles.h"
#include "TestRegistry.h"
#include "include/FrameKeep.h"

namespace fktest {

struct ComApartment {
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED);
    ~ComApartment();
    HRESULT hr;
};

// Z:\... path of the BrFrameKeep.ax that this build made.
std::wstring ModulePath();

// Runs the regsvr32 of this build's bitness with the given switches and the module path (this
// build's module unless another is named); its exit code, or -1 when it did not start.
int RunRegsvr32(const wchar_t* switches, const std::wstring& modulePath = ModulePath());

// A copy of this build's module at path, the folders on the way made; false when it could not be made.
bool CopyModuleTo(const std::wstring& path);

// BrFrameKeep.ax (this build's, unless another path is named) loaded into this process, its four
// exports resolved by name.
class LoadedModule {
public:
    explicit LoadedModule(const std::wstring& path = ModulePath());
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Loaded() const;
    HMODULE Handle() const { return m_hModule; }

    HRESULT (STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (STDAPICALLTYPE* CanUnloadNow)() = nullptr;
    HRESULT (STDAPICALLTYPE* RegisterServer)() = nullptr;
    HRESULT (STDAPICALLTYPE* UnregisterServer)() = nullptr;

private:
    HMODULE m_hModule;
};

// Puts the system back to "not registered" when a test ends, however it ends.
struct UnregisterOnExit {
    ~UnregisterOnExit();
};

// Is CLSID_FrameKeep among what IFilterMapper2::EnumMatchingFilters lists for these needs?
// Counts the matching monikers (a double registration would show twice).
int CountMatching(IFilterMapper2* mapper, DWORD merit, BOOL inputNeeded, const GUID* inputTypes,
                  BOOL render, BOOL outputNeeded);

// Monikers of the DirectShow filter category that name CLSID_FrameKeep.
int CountInFilterCategory();

// A reference the test holds to a COM object, released when it goes.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    T** Out() {
        Reset();
        return &p;
    }
    void** Void() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return p; }
};

}  // namespace fktest
