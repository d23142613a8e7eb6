// Fixtures of the reliability tests: the shared test source set to stream uniform frames as fast
// as it can (optionally through an allocator whose Commit fails), a graph around it and the sink,
// bitmap checks and process measures. The watchdog is the shared one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "TestHarness.h"
#include "TestSource.h"

using fktest::TestSourceConfig;
using fktest::Watchdog;

// --- Run parameters ------------------------------------------------------------------------------

// FK_SEED repeats a run's random choices (the threads' interleaving is the system's); otherwise
// a fresh seed. Printed by the caller.
uint32_t RunSeed();
// FK_STRESS_SECONDS lengthens the concurrency runs into a soak; a couple of seconds by default.
double StressSeconds();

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

// The test source of these runs: one pin "Output" that sends uniform frames of the format
// stamped 1, 2, 3 ... ms (all due), endlessly and without pacing. ownAllocator: the pin settles
// an allocator of its own, whose Commit or Decommit fails on demand (TestSource::FailCommit).
TestSourceConfig StreamingSourceConfig(const FrameFormat& format, bool ownAllocator = false);
// Another format for the source, while its pin is unconnected.
void SetFormat(TestSource& source, const FrameFormat& format);

// --- Graph ---------------------------------------------------------------------------------------

// The system's filter graph with a test source and a fresh sink, connected directly and
// running without a clock (as fast as the source can push). ownAllocator: the source settles
// its own allocator (see TestSource::FailCommit) instead of the sink's.
struct TestGraph {
    explicit TestGraph(const FrameFormat& format, bool ownAllocator = false);
    ~TestGraph();
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

    HRESULT Connect();     // source output to the sink's input
    HRESULT Disconnect();  // both pins, through the graph

    SinkObject sink;
    TestSource* source = nullptr;  // one reference held by the graph, one by us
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
