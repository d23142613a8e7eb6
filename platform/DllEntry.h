// The module-wide state of a filter module and the exports that COM calls to load and unload it.
#pragma once

#include "WinDShow.h"

// The module's instance handle, recorded at process attach (NULL in a program that links the
// module code statically: GetModuleFileName then names the program).
extern HINSTANCE g_hInst;

// Adds (TRUE) or removes (FALSE) one server lock.
void DllLockServer(BOOL lock);
LONG DllServerLocks();

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
