#include "DllEntry.h"

#include <new>

#include "CClassFactory.h"
#include "CFactoryTemplate.h"
#include "CUnknown.h"

HINSTANCE g_hInst = nullptr;

namespace {
// Interlocked although a plain count would do for one thread: LockServer may come from any
// thread of a free-threaded client.
LONG g_cServerLocks = 0;
}  // namespace

void DllLockServer(BOOL lock) {
    if (lock)
        InterlockedIncrement(&g_cServerLocks);
    else
        InterlockedDecrement(&g_cServerLocks);
}

LONG DllServerLocks() { return g_cServerLocks; }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;

    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate* entry = &g_Templates[i];
        if (!entry->IsClassID(rclsid)) continue;

        CClassFactory* factory = new (std::nothrow) CClassFactory(entry);
        if (factory == nullptr) {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return (g_cServerLocks > 0 || CUnknown::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Thread notifications stay on: the module links the C and C++ runtimes statically
        // (with winpthreads), which want them, and its TLS directory would make
        // DisableThreadLibraryCalls fail in any case.
        g_hInst = instance;
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    }
    return TRUE;
}
