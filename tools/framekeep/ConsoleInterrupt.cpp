#include "ConsoleInterrupt.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<DWORD> g_raised{0};  // the event's type + 1; 0: none
HANDLE g_finished = nullptr;

// The system gives a close handler 5 s before it ends the process anyway.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_raised.store(type + 1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_raised.store(type + 1);
        if (g_finished) WaitForSingleObject(g_finished, kCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
    g_raised.store(0);
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt() {
    Finished();
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // Left open: a close handler may still be returning from its wait.
}

bool ConsoleInterrupt::Raised() const { return g_raised.load() != 0; }

const wchar_t* ConsoleInterrupt::What() const {
    switch (g_raised.load()) {
    case CTRL_C_EVENT + 1: return L"Ctrl-C";
    case CTRL_BREAK_EVENT + 1: return L"Ctrl-Break";
    case 0: return L"nothing";
    default: return L"the console closing";
    }
}

void ConsoleInterrupt::Finished() {
    if (g_finished) SetEvent(g_finished);
}
