// A filter module that crashes its host, as a faulty driver or codec in the process can: it
// serves the real filter from the module FRAMEKEEP_CRASH_FORWARD names, and a thread of its own
// writes through a null pointer once the file FRAMEKEEP_CRASH_TRIGGER names exists (at once when
// it is not set). framekeep --module takes it; the test makes the trigger file when it has seen
// the run list a still, so the crash meets a run part way.
#include <windows.h>

namespace {

wchar_t g_Trigger[MAX_PATH];

DWORD WINAPI CrashWhenTriggered(void*) {
    while (g_Trigger[0] != L'\0' && GetFileAttributesW(g_Trigger) == INVALID_FILE_ATTRIBUTES) Sleep(5);
    static const char kSaid[] = "crash module: crashing\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSaid, sizeof kSaid - 1, &written, nullptr);
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (ppv) *ppv = nullptr;
    static bool started = false;
    if (!started) {
        started = true;
        if (GetEnvironmentVariableW(L"FRAMEKEEP_CRASH_TRIGGER", g_Trigger, MAX_PATH) >= MAX_PATH) g_Trigger[0] = L'\0';
        HANDLE thread = CreateThread(nullptr, 0, CrashWhenTriggered, nullptr, 0, nullptr);
        if (thread) CloseHandle(thread);
    }
    wchar_t forward[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"FRAMEKEEP_CRASH_FORWARD", forward, MAX_PATH);
    HMODULE real = length > 0 && length < MAX_PATH ? LoadLibraryW(forward) : nullptr;
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    GetClassObject get = real ? reinterpret_cast<GetClassObject>(
                                    reinterpret_cast<void*>(GetProcAddress(real, "DllGetClassObject")))
                              : nullptr;
    if (!get) {
        // Nothing to serve: the crash comes while the graph is built.
        Sleep(INFINITE);
    }
    return get(clsid, iid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
