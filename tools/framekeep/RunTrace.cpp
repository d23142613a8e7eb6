/*
 * Subtracts the process's creation time from the system clock and prints the difference with the
 * step's name.
 */
#include "RunTrace.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "Console.h"

namespace {

bool Enabled() {
    // Asks only for the size, which counts the terminator: any set value, even 0, enables tracing.
    // Read once, at the first call.
    static const bool enabled = GetEnvironmentVariableW(L"FRAMEKEEP_TRACE", nullptr, 0) > 0;
    return enabled;
}

}  // namespace

void TraceStep(const wchar_t* step) {
    if (!Enabled()) return;
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    // Joins the halves into 100 ns units: a difference of 25,000,000 prints as 2.500 s.
    auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    wchar_t text[160];
    swprintf(text, 160, L"framekeep: trace %8.3f s %ls", static_cast<double>(ticks(now) - ticks(created)) / 1e7, step);
    PrintErr(text);
}
