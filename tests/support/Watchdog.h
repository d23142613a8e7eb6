// A watchdog that turns a hang into a failure with a diagnosis instead of a CTest timeout. Apart
// from TestHarness.h, whose ComApartment the module tests declare otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace fktest {

// Should the test not dismiss it (by destruction) in time, the watchdog prints what each worker
// thread said it was doing and ends the process. Every worker owns a slot and says what it is
// about to wait for.
class Watchdog {
public:
    struct Slot {
        const char* name = "";
        std::atomic<const char*> doing{"starting"};
        std::atomic<uint64_t> count{0};
        void Doing(const char* what) { doing.store(what); }
        void Done() { count.fetch_add(1); }
    };

    Watchdog(const char* test, double seconds);  // test: a string that outlives the watchdog
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    Slot* Add(const char* name);  // at most kSlots; never released before the watchdog

private:
    static constexpr int kSlots = 32;
    void Watch();

    const char* m_test;
    double m_seconds;
    Slot m_slots[kSlots];
    std::atomic<int> m_used{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace fktest
