#include "ConsoleInterrupt.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "Console.h"
#include "ToolError.h"

namespace {

std::atomic<DWORD> g_raised{0};  // the event's type + 1; 0: none
std::atomic<const wchar_t*> g_phase{L"starting"};
HANDLE g_finished = nullptr;     // the run is over (Finished)
HANDLE g_wake = nullptr;         // the watch: an interrupt came, or the run is over
HANDLE g_rearm = nullptr;        // the watch: the deadline changed
std::atomic<ULONGLONG> g_deadline{0};  // GetTickCount64 at which a stalled step ends the run; 0: none
std::atomic<double> g_deadlineSeconds{0};
std::atomic<bool> g_deadlineByTimeout{false};

// The system gives a close handler 5 s before it ends the process anyway.
constexpr DWORD kCloseGraceMs = 4500;
// How long an interrupted run may take to stop and list what it wrote (AllowGrace lengthens it
// while a still may be in progress).
std::atomic<DWORD> g_honourMs{1000};

const wchar_t* EventName(DWORD raised) {
    switch (raised) {
    case CTRL_C_EVENT + 1: return L"Ctrl-C";
    case CTRL_BREAK_EVENT + 1: return L"Ctrl-Break";
    case 0: return L"nothing";
    default: return L"the console closing";
    }
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        DWORD none = 0;
        if (!g_raised.compare_exchange_strong(none, type + 1))
            EndProcessWith(std::wstring(L"framekeep: interrupted again by ") + EventName(type + 1) + L": ended at once",
                           kExitInterrupted);
        if (g_wake) SetEvent(g_wake);
        return TRUE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_raised.store(type + 1);
        if (g_wake) SetEvent(g_wake);
        if (g_finished) WaitForSingleObject(g_finished, kCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
    g_raised.store(0);
    g_phase.store(L"starting");
    g_honourMs.store(1000);
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_rearm = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_deadline.store(0);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    m_Watch = std::thread([this]() { Watch(); });
}

ConsoleInterrupt::~ConsoleInterrupt() {
    Finished();
    if (m_Watch.joinable()) m_Watch.join();
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // Left open: a close handler may still be returning from its wait.
}

void ConsoleInterrupt::Watch() {
    for (;;) {
        const ULONGLONG deadline = g_deadline.load();
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = deadline == 0 ? INFINITE : deadline > now ? static_cast<DWORD>(deadline - now) : 0;
        const HANDLE events[] = {g_wake, g_rearm};
        const DWORD woken = WaitForMultipleObjects(g_rearm ? 2 : 1, events, FALSE, wait);
        if (woken == WAIT_OBJECT_0 + 1) continue;  // a new deadline, or none
        if (woken != WAIT_TIMEOUT) break;
        if (g_deadline.load() == 0 || GetTickCount64() < g_deadline.load()) continue;
        wchar_t seconds[32];
        swprintf(seconds, 32, L"%g", g_deadlineSeconds.load());
        // The tool's own bound is far above what any step takes: then something hangs. The
        // user's --timeout may just be shorter than the step.
        const wchar_t* why = g_deadlineByTimeout.load()
                                 ? L" (--timeout: a splitter, decoder, device or module that hangs, or a step slower than that)"
                                 : L" (the system's splitter, decoder or device did not answer)";
        EndProcessWith(std::wstring(L"framekeep: timed out after ") + seconds + L" s while " + g_phase.load() + why +
                           L": ended without waiting for it",
                       kExitTimeout);
    }
    if (WaitForSingleObject(g_finished, 0) == WAIT_OBJECT_0) return;
    // The honour is counted from the interrupt; the run may lengthen it meanwhile (AllowGrace).
    const ULONGLONG raisedAt = GetTickCount64();
    DWORD honour = g_honourMs.load();
    for (;;) {
        honour = g_honourMs.load();
        const ULONGLONG now = GetTickCount64();
        if (now >= raisedAt + honour) break;
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(raisedAt + honour - now, 100));
        if (WaitForSingleObject(g_finished, wait) == WAIT_OBJECT_0) return;
    }
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%g", honour / 1000.0);
    EndProcessWith(std::wstring(L"framekeep: interrupted by ") + What() + L" while " + g_phase.load() +
                       L": ended after " + seconds +
                       L" s without waiting for it; the stills listed are the ones written",
                   kExitInterrupted);
}

bool ConsoleInterrupt::Raised() const { return g_raised.load() != 0; }

bool ConsoleInterrupt::Closing() const { return g_raised.load() > CTRL_BREAK_EVENT + 1; }

const wchar_t* ConsoleInterrupt::What() const { return EventName(g_raised.load()); }

void ConsoleInterrupt::SetPhase(const wchar_t* phase) { g_phase.store(phase); }

void ConsoleInterrupt::AllowGrace(double seconds) { g_honourMs.store(static_cast<DWORD>(seconds * 1000.0)); }

void ConsoleInterrupt::SetDeadline(double seconds, bool byTimeout) {
    g_deadlineSeconds.store(seconds);
    g_deadlineByTimeout.store(byTimeout);
    g_deadline.store(GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0));
    if (g_rearm) SetEvent(g_rearm);
}

void ConsoleInterrupt::ClearDeadline() {
    g_deadline.store(0);
    if (g_rearm) SetEvent(g_rearm);
}

void ConsoleInterrupt::Finished() {
    if (g_finished) SetEvent(g_finished);
    if (g_wake) SetEvent(g_wake);
}
