// Frame pacing of push sources (CFramePacer): on the graph's reference clock when there is one,
// asked through AdviseTime for each frame's time from the run's first moment; on a precise timer
// without one; never before a frame is due; and a stop ends any wait.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CFramePacer.h"
#include "TestHarness.h"

using namespace fktest;

namespace {

// Records what the pacer asks; signals each advise at once unless told to hold it.
class StandInClock : public IReferenceClock {
public:
    // One request to the clock: the frame is due at base plus offset.
    struct Advise {
        REFERENCE_TIME base, offset;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IReferenceClock)) {
            *ppv = static_cast<IReferenceClock*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at zero because the clock is a stack object, so References() gives just
    // what the pacer holds.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }

    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        *time = now;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override {
        advises.push_back({base, offset});
        *cookie = advises.size();
        // A held advise reports success but leaves its event unset, so the waiting pacer can only
        // be ended by the stop event.
        if (hold) return S_OK;
        // The time moves on before the event is set, so a pacer that reads the clock after waking
        // finds the frame due.
        now = base + offset;  // the time comes
        SetEvent(reinterpret_cast<HANDLE>(event));
        return S_OK;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
        unadvised.push_back(cookie);
        return S_OK;
    }

    LONG References() const { return m_cRef; }

    REFERENCE_TIME now = 0;
    bool hold = false;
    std::vector<Advise> advises;
    std::vector<DWORD_PTR> unadvised;

private:
    volatile LONG m_cRef = 0;
};

struct Event {
    // Manual reset and initially unset: once set, a stop stays visible to every later wait.
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle); }
    HANDLE handle;
};

// The performance counter in units of 100 ns, the unit of REFERENCE_TIME. At 1000000 counts a
// second, a count of 3000000 is 3 s and gives 30000000.
REFERENCE_TIME Counter100ns() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<REFERENCE_TIME>(static_cast<double>(count.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart));
}

TEST(Pacing, WithAClockEachFrameIsAskedOfTheClockFromTheFirstMoment) {
    StandInClock clock;
    // A start value other than zero shows that the base is really read from the clock.
    clock.now = 123456789;
    Event stop;
    {
        CFramePacer pacer;
        pacer.UseClock(&clock);
        EXPECT_EQ(1, clock.References()) << "the pacer keeps the clock";
        ASSERT_EQ(S_OK, pacer.Start());
        // The clock moves on after Start, yet the bases checked below must still be the 123456789
        // read there.
        clock.now += 777;  // later readings do not move the frames
        ASSERT_EQ(S_OK, pacer.WaitUntil(0, stop.handle)) << "due at once: no advise";
        // Frames are 5 ms apart, with offsets of 50000, 100000, 150000 and 200000 from the one
        // base, so errors do not add up from frame to frame.
        for (REFERENCE_TIME frame = 1; frame <= 4; ++frame) ASSERT_EQ(S_OK, pacer.WaitUntil(frame * 50000, stop.handle));
        pacer.UseClock(nullptr);
        EXPECT_EQ(0, clock.References());
    }
    // Four advises for five waits, since the frame at time 0 was already due and asked nothing of
    // the clock.
    ASSERT_EQ(4u, clock.advises.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(123456789, clock.advises[i].base) << i;
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i + 1) * 50000, clock.advises[i].offset) << i;
    }
    EXPECT_TRUE(clock.unadvised.empty()) << "an advise that fired needs no Unadvise";
}

TEST(Pacing, AStopEndsAWaitOnTheClockAndCancelsTheAdvise) {
    Watchdog watchdog("a stop during a wait on the clock", 20);
    StandInClock clock;
    // The advise will not fire, so only the stopper thread can end the wait.
    clock.hold = true;
    Event stop;
    CFramePacer pacer;
    pacer.UseClock(&clock);
    ASSERT_EQ(S_OK, pacer.Start());
    std::thread stopper([&] {
        Sleep(20);
        SetEvent(stop.handle);
    });
    // S_FALSE tells the caller that the wait ended by a stop and not because the frame came due.
    EXPECT_EQ(S_FALSE, pacer.WaitUntil(50000, stop.handle));
    stopper.join();
    // The first advise got cookie 1. It was still pending when the stop came, so it has to be
    // withdrawn, or the clock could signal an event nobody waits for.
    EXPECT_EQ(std::vector<DWORD_PTR>{1}, clock.unadvised);
    pacer.UseClock(nullptr);
}

TEST(Pacing, AStopEndsAWaitOnTheTimer) {
    Watchdog watchdog("a stop during a wait on the timer", 20);
    Event stop;
    CFramePacer pacer;
    // Start without UseClock puts the pacer on its timer.
    ASSERT_EQ(S_OK, pacer.Start());
    std::thread stopper([&] {
        Sleep(20);
        SetEvent(stop.handle);
    });
    // 600000000 units of 100 ns are 60 s, far longer than the stopper's 20 ms.
    EXPECT_EQ(S_FALSE, pacer.WaitUntil(600000000, stop.handle)) << "a minute away: only the stop ends it";
    stopper.join();
}

// The system's own clock and the timer: a frame never goes out before its time, and a time
// already past is no wait at all.
TEST(Pacing, NoFrameIsEarlyOnTheSystemClockNorOnTheTimer) {
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.hr));
    IReferenceClock* system = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     reinterpret_cast<void**>(&system)));
    Watchdog watchdog("frames paced on the system clock and the timer", 30);
    Event stop;
    // The same frames run on both time sources, each with a new pacer.
    for (bool useClock : {true, false}) {
        SCOPED_TRACE(useClock ? "system clock" : "timer");
        CFramePacer pacer;
        pacer.UseClock(useClock ? system : nullptr);
        // Both reference readings are taken before Start, so they are no later than the pacer's
        // own first moment, and a frame sent exactly on time cannot look early.
        const REFERENCE_TIME before = useClock ? 0 : Counter100ns();
        REFERENCE_TIME base = 0;
        if (useClock) system->GetTime(&base);
        ASSERT_EQ(S_OK, pacer.Start());
        if (!useClock) base = before;
        for (REFERENCE_TIME frame = 1; frame <= 10; ++frame) {
            // Frames are 2 ms apart, so the tenth is due 20 ms after the start.
            ASSERT_EQ(S_OK, pacer.WaitUntil(frame * 20000, stop.handle));
            REFERENCE_TIME now = 0;
            if (useClock) {
                system->GetTime(&now);
            } else {
                now = Counter100ns();
            }
            EXPECT_GE(now - base, frame * 20000) << "frame " << frame << " came early";
        }
        // Time 0 is about 20 ms in the past by now, and the wait still reports S_OK, as for a
        // frame that came due.
        EXPECT_EQ(S_OK, pacer.WaitUntil(0, stop.handle)) << "past";
    }
    // Both pacers have gone out of scope, and COM is still initialized because com is destroyed
    // later.
    system->Release();
}

}  // namespace
