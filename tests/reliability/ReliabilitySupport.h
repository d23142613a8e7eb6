// Fixtures of the reliability tests: a watchdog that ends a hung program with a report, a push
// source that streams uniform frames as fast as it can (optionally through an allocator whose
// Commit fails), a graph around it and the sink, bitmap checks and process measures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FilterTestSupport.h"

// --- Run parameters ------------------------------------------------------------------------------

// FK_SEED repeats a run's random choices (the threads' interleaving is the system's); otherwise
// a fresh seed. Printed by the caller.
uint32_t RunSeed();
// FK_STRESS_SECONDS lengthens the concurrency runs into a soak; a couple of seconds by default.
double StressSeconds();

// --- Watchdog ------------------------------------------------------------------------------------

// Every worker thread owns a slot and says what it is about to wait for. Should the test not
// finish in time, the watchdog prints every slot and ends the process: a hang becomes a failure
// with a diagnosis instead of a CTest timeout.
class Watchdog {
public:
    struct Slot {
        const char* name = "";
        std::atomic<const char*> doing{"starting"};
        std::atomic<uint64_t> count{0};
        void Doing(const char* what) { doing.store(what); }
        void Done() { count.fetch_add(1); }
    };

    Watchdog(const char* test, double seconds);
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

// --- Test source ---------------------------------------------------------------------------------

enum class FramePixels { YUY2, RGB24, RGB555 };

struct FrameFormat {
    FramePixels pixels = FramePixels::YUY2;
    int width = 64;
    int height = 48;
    int BitCount() const { return pixels == FramePixels::RGB24 ? 24 : 16; }
    uint32_t RowBytes() const;
    uint32_t ImageBytes() const;
    // What the sink writes: YUY2 becomes 24-bit RGB.
    int StillBitCount() const { return pixels == FramePixels::YUY2 ? 24 : BitCount(); }
    uint32_t StillImageBytes() const;
    CMediaType MediaType() const;
};

// Fills a frame of the format with one grey (YUY2) or one byte value (RGB): the still of such a
// frame is uniform, so a still made of two frames, or of a frame being overwritten, shows.
void FillUniformFrame(const FrameFormat& format, uint32_t frameNumber, BYTE* out);

class CTestSourceStream;

// A push source with one output pin "Output" that sends uniform frames stamped 1, 2, 3 ... (all
// due) without pacing. Its format can change while the pin is unconnected.
class CTestSource : public CSource {
public:
    static CTestSource* Create(const FrameFormat& format);  // with no reference yet

    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
    IPin* OutputPin();  // no reference added
    void SetFormat(const FrameFormat& format);
    // When set, the pin settles an allocator of its own, whose Commit or Decommit fails on demand.
    void UseOwnAllocator(bool own);
    void FailCommit(bool fail);
    void FailDecommit(bool fail);
    uint64_t FramesDelivered() const;
    static constexpr HRESULT kCommitFailure = E_OUTOFMEMORY;
    static constexpr HRESULT kDecommitFailure = VFW_E_BUFFERS_OUTSTANDING;

private:
    explicit CTestSource(HRESULT* phr);
    CTestSourceStream* m_pStream = nullptr;
};

// --- Graph ---------------------------------------------------------------------------------------

// The system's filter graph with a test source and a fresh sink, connected directly and
// running without a clock (as fast as the source can push). ownAllocator: the source settles
// its own allocator (see CTestSource::FailCommit) instead of the sink's.
struct TestGraph {
    explicit TestGraph(const FrameFormat& format, bool ownAllocator = false);
    ~TestGraph();
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

    HRESULT Connect();     // source output to the sink's input
    HRESULT Disconnect();  // both pins, through the graph

    SinkObject sink;
    CTestSource* source = nullptr;  // one reference held by the graph, one by us
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMemInputPin* input = nullptr;  // the sink's pin, for direct Receive calls
};

// Waits (yielding) until the sink reports no stills pending; false after timeoutMs.
bool WaitForNoPending(SinkObject& sink, DWORD timeoutMs);

// --- Files ---------------------------------------------------------------------------------------

// "" when bytes are one complete bitmap of the given geometry (header fields consistent with
// each other and with the file size); else what is wrong. uniform: every pixel byte equal.
std::string BitmapProblem(const std::vector<BYTE>& bytes, int width, int height, int bitCount, bool uniform);

// Names of the files directly in folder (absolute, ends with a backslash), sorted.
std::vector<std::string> FilesIn(const std::string& folder);

// A Windows path for a Unix one, through Wine's Z: drive.
std::string WindowsPathOfUnix(const std::string& unixPath);

// Starts a Unix program under Wine with one option and a file (given by its Windows path);
// false when this is not Wine or the program could not be started. Does not wait for it.
bool RunUnixProgram(const char* program, const char* option, const std::string& windowsPath);

// --- Process measures ----------------------------------------------------------------------------

struct ProcessMeasure {
    uint64_t pagefileBytes = 0;  // committed private memory
    uint64_t workingSetBytes = 0;
    uint64_t heapBusyBytes = 0;  // the blocks in use on every heap of the process
    uint32_t handles = 0;          // handle values that name an object, counted one by one
    uint32_t reportedHandles = 0;  // GetProcessHandleCount (Wine 8 reports 0)
};
ProcessMeasure MeasureProcess();

// --- Fixture -------------------------------------------------------------------------------------

// Every test ends with no object of the module alive: a leaked sink, pin, allocator or source
// shows here, test by test (and once more when the program ends).
class ReliabilityTest : public ::testing::Test {
protected:
    void TearDown() override;
};
