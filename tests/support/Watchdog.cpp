#include "Watchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "WinDShow.h"

namespace fktest {

Watchdog::Watchdog(const char* test, double seconds) : m_test(test), m_seconds(seconds) {
    m_thread = std::thread(&Watchdog::Watch, this);
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_finished = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

Watchdog::Slot* Watchdog::Add(const char* name) {
    const int index = m_used.fetch_add(1);
    if (index >= kSlots) {
        std::fprintf(stderr, "watchdog: no slot left for %s\n", name);
        std::abort();
    }
    m_slots[index].name = name;
    return &m_slots[index];
}

void Watchdog::Watch() {
    std::unique_lock<std::mutex> hold(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_seconds);
    if (m_wake.wait_until(hold, deadline, [this] { return m_finished; })) return;

    std::fprintf(stderr, "\nWATCHDOG: %s did not finish within %.0f s (deadlock?); what each thread was doing:\n",
                 m_test, m_seconds);
    for (int i = 0; i < std::min(m_used.load(), kSlots); ++i) {
        std::fprintf(stderr, "  %-12s %-40s (%llu done)\n", m_slots[i].name, m_slots[i].doing.load(),
                     static_cast<unsigned long long>(m_slots[i].count.load()));
    }
    std::fflush(stderr);
    std::fflush(stdout);
    // Not ExitProcess: with a thread stuck in a lock, detaching the DLLs could hang as well.
    TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace fktest
