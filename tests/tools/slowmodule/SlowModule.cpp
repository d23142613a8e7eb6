// A filter module that is slow to serve its class object, as a module on a slow network share
// or a device driver that hangs can be: DllGetClassObject says so on stderr, then waits a minute
// and serves nothing. framekeep --module takes it while it builds its graph, the window in which
// a Ctrl-C must still be honoured at once.
#include <windows.h>

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    static const char kSaid[] = "slow module: serving the class object\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSaid, sizeof kSaid - 1, &written, nullptr);
    Sleep(60000);
    return CLASS_E_CLASSNOTAVAILABLE;
}
