/*
 * Supplies the reliability tests with frames, a running graph and checks on what came out.
 * StreamingSourceConfig describes a source whose frames FillUniformFrame paints in one value each;
 * TestGraph joins that source directly to the sink and runs without a clock. Since a frame is
 * uniform, BitmapProblem can tell a still mixed from two frames by comparing pixel bytes.
 * MeasureProcess takes the figures a test compares before and after its load, and the fixture and
 * a global environment check that the module's object count is back at zero.
 */
#include "ReliabilitySupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <psapi.h>

// --- Run parameters ------------------------------------------------------------------------------

uint32_t RunSeed() {
    // Base 0 lets FK_SEED be decimal, 0x hex or octal with a leading 0; text that is no number
    // gives seed 0, not the fallback below.
    if (const char* text = std::getenv("FK_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    // The multiplication spreads neighbouring tick counts over all 32 bits, and the process id
    // separates runs begun in the same tick.
    return static_cast<uint32_t>(GetTickCount() * 2654435761u) ^ GetCurrentProcessId();
}

double StressSeconds() {
    if (const char* text = std::getenv("FK_STRESS_SECONDS")) {
        const double seconds = std::atof(text);
        // atof gives 0 for text that is no number, so such text, zero and negative values end at
        // the default.
        if (seconds > 0) return seconds;
    }
    return 2.0;
}

// --- Frames --------------------------------------------------------------------------------------

uint32_t FrameFormat::RowBytes() const {
    const uint32_t bytesPerPixel = pixels == FramePixels::RGB24 ? 3 : 2;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of RGB24 take 15 bytes and become 16,
    // while 64 pixels of YUY2 stay at 128.
    return (static_cast<uint32_t>(width) * bytesPerPixel + 3) & ~3u;
}

uint32_t FrameFormat::ImageBytes() const { return RowBytes() * static_cast<uint32_t>(height); }

// Goes by the depth of the still, which may differ from the frame's: at 24 bits a 64x48 still
// takes 192 * 48 = 9216 bytes, while the YUY2 frame has 128 * 48 = 6144.
uint32_t FrameFormat::StillImageBytes() const {
    const uint32_t bytesPerPixel = StillBitCount() == 24 ? 3 : 2;
    return ((static_cast<uint32_t>(width) * bytesPerPixel + 3) & ~3u) * static_cast<uint32_t>(height);
}

CMediaType FrameFormat::MediaType() const {
    const GUID& subtype = pixels == FramePixels::YUY2    ? MEDIASUBTYPE_YUY2
                          : pixels == FramePixels::RGB24 ? MEDIASUBTYPE_RGB24
                                                         : MEDIASUBTYPE_RGB555;
    CMediaType type = VideoType(subtype, width, height, static_cast<WORD>(BitCount()));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    if (info != nullptr) {
        // In units of 100 ns, so 1 ms a frame; it agrees with frameDuration in
        // StreamingSourceConfig.
        info->AvgTimePerFrame = 10000;
        info->bmiHeader.biSizeImage = ImageBytes();
    }
    type.SetTemporalCompression(FALSE);
    type.SetSampleSize(ImageBytes());
    return type;
}

void FillUniformFrame(const FrameFormat& format, uint32_t frameNumber, BYTE* out) {
    const uint32_t bytes = format.ImageBytes();
    if (format.pixels == FramePixels::YUY2) {
        // Keeps luma in the video range 16 to 235; the values repeat after 220 frames, so frame
        // 220 looks like frame 0.
        const BYTE luma = static_cast<BYTE>(16 + frameNumber % 220);
        // YUY2 alternates luma and chroma bytes. Chroma 128 is neutral, so the frame is grey, and
        // grey has equal blue, green and red: a 24-bit still of it can be compared byte by byte
        // too.
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            out[i] = luma;
            out[i + 1] = 128;
        }
    } else {
        // Here the values repeat after 256 frames.
        std::memset(out, static_cast<int>(frameNumber & 0xff), bytes);
    }
}

// --- Test source ---------------------------------------------------------------------------------

TestSourceConfig StreamingSourceConfig(const FrameFormat& format, bool ownAllocator) {
    TestSourceConfig config;
    config.types = {format.MediaType()};
    config.frameCount = -1;
    config.firstStart = 10000;  // every frame is due
    config.frameDuration = 10000;
    // Captures the format by value, because the function stays in the configuration after the
    // reference parameter has gone.
    config.fill = [format](BYTE* data, long, int frame) {
        FillUniformFrame(format, static_cast<uint32_t>(frame), data);
    };
    config.ownAllocator = ownAllocator;
    return config;
}

void SetFormat(TestSource& source, const FrameFormat& format) {
    // Replaces the whole configuration; only the choice of allocator is carried over.
    source.Reconfigure(StreamingSourceConfig(format, source.Config().ownAllocator));
}

// --- Graph ---------------------------------------------------------------------------------------

TestGraph::TestGraph(const FrameFormat& format, bool ownAllocator) {
    // A constructor cannot return the failure, so a test has to check control before it drives the
    // graph.
    if (FAILED(TestSource::Create(StreamingSourceConfig(format, ownAllocator), &source))) {
        ADD_FAILURE() << "cannot make the test source";
        return;
    }
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        ADD_FAILURE() << "cannot make the filter graph";
        graph = nullptr;
        return;
    }
    EXPECT_EQ(S_OK, graph->AddFilter(source->AsFilter(), L"Source"));
    EXPECT_EQ(S_OK, graph->AddFilter(sink.filter, L"FrameKeep"));
    EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    IMediaFilter* timing = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing)))) {
        // With no clock nothing waits for a sample's time, and the stream runs as fast as the
        // filters can pass it.
        EXPECT_EQ(S_OK, timing->SetSyncSource(nullptr));
        timing->Release();
    }
    // Comes after both AddFilter calls, since ConnectDirect needs both pins' filters in the graph.
    EXPECT_EQ(S_OK, Connect());
    EXPECT_EQ(S_OK, sink.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)));
}

TestGraph::~TestGraph() {
    if (control != nullptr) {
        // Stopping comes first, so that streaming has ended before the pointers below are given
        // back.
        control->Stop();
        control->Release();
    }
    if (input != nullptr) input->Release();
    if (graph != nullptr) graph->Release();
    if (source != nullptr) source->AsFilter()->Release();
}

HRESULT TestGraph::Connect() { return graph->ConnectDirect(source->OutputPin(), sink.ipin, nullptr); }

// The graph's Disconnect breaks one pin only, so each end needs its own call; if the first fails,
// the sink's end is left as it was.
HRESULT TestGraph::Disconnect() {
    HRESULT hr;
    if (FAILED(hr = graph->Disconnect(source->OutputPin()))) return hr;
    return graph->Disconnect(sink.ipin);
}

bool WaitForNoPending(SinkObject& sink, DWORD timeoutMs) {
    const DWORD started = GetTickCount();
    while (sink.Pending() > 0) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (GetTickCount() - started > timeoutMs) return false;
        // Gives up the time slice without a fixed delay, so the wait ends soon after the last
        // still is done.
        Sleep(0);
    }
    return true;
}

// --- Files ---------------------------------------------------------------------------------------

std::string BitmapProblem(const std::vector<BYTE>& bytes, int width, int height, int bitCount, bool uniform) {
    // Returns the first problem found, or an empty string when the file is as wanted.
    char text[160];
    // The file header has 14 bytes and the info header 40; from here on the header reads below
    // stay inside the data.
    if (bytes.size() < 54) {
        std::snprintf(text, sizeof text, "%u bytes: shorter than the two headers", static_cast<unsigned>(bytes.size()));
        return text;
    }
    const uint32_t bytesPerPixel = bitCount == 24 ? 3 : 2;
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * bytesPerPixel + 3) & ~3u;
    // A negative height marks a top-down image: the size needs its magnitude, while biHeight is
    // compared with its sign kept.
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height < 0 ? -height : height);
    struct Field {
        const char* name;
        uint32_t found, wanted;
    } fields[] = {
        {"bfType", Read16(bytes, 0), 0x4D42},
        {"bfSize", Read32(bytes, 2), static_cast<uint32_t>(bytes.size())},
        {"bfSize", Read32(bytes, 2), 54 + imageBytes},
        {"bfOffBits", Read32(bytes, 10), 54},
        {"biSize", Read32(bytes, 14), 40},
        {"biWidth", Read32(bytes, 18), static_cast<uint32_t>(width)},
        {"biHeight", Read32(bytes, 22), static_cast<uint32_t>(height)},
        {"biPlanes", Read16(bytes, 26), 1},
        {"biBitCount", Read16(bytes, 28), static_cast<uint32_t>(bitCount)},
        {"biCompression", Read32(bytes, 30), 0},
        {"biSizeImage", Read32(bytes, 34), imageBytes},
    };
    // bfSize is compared with both the real length and the computed one, so passing proves the two
    // equal: 54 + 9216 = 9270 bytes for 64x48 at 24 bits. The pixel loop relies on this to stay
    // within the data.
    for (const Field& field : fields) {
        if (field.found != field.wanted) {
            std::snprintf(text, sizeof text, "%s is %u, not %u (file of %u bytes)", field.name, field.found,
                          field.wanted, static_cast<unsigned>(bytes.size()));
            return text;
        }
    }
    if (uniform) {
        const uint32_t pixelBytes = static_cast<uint32_t>(width) * bytesPerPixel;
        const BYTE first = bytes[54];
        for (uint32_t at = 0; at < imageBytes; ++at) {
            // At 5 pixels of 24 bits, pixelBytes is 15 and rowBytes 16, so byte 15 of each row is
            // passed over.
            if (at % rowBytes >= pixelBytes) continue;  // row padding
            if (bytes[54 + at] != first) {
                std::snprintf(text, sizeof text, "pixel byte %u is %u, byte 0 is %u: not one frame", at,
                              bytes[54 + at], first);
                return text;
            }
        }
    }
    return "";
}

std::string WindowsPathOfUnix(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.back() != '\\') path += '\\';
    return path;
}

bool RunUnixProgram(const char* program, const char* option, const std::string& windowsPath) {
    typedef char*(CDECL * UnixName)(LPCWSTR);
    // Looked up at run time because only Wine's kernel32 exports it; on Windows the function
    // returns false here.
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    char* path = unixName(Widen(windowsPath).c_str());
    if (path == nullptr) return false;
    std::string command = std::string("Z:") + program + " " + option + " \"" + path + "\"";
    // Wine allocates the name on the process heap and leaves the caller to free it; command
    // already holds a copy.
    HeapFree(GetProcessHeap(), 0, path);
    // Turns only the drive and program part, 2 + strlen(program) characters, to backslashes; the
    // quoted argument must stay a Unix path for the native program.
    std::replace(command.begin(), command.begin() + 2 + std::strlen(program), '/', '\\');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Nothing waits for the program: true means it was started, not that it has finished. Closing
    // both handles keeps them out of later handle counts.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// --- Process measures ----------------------------------------------------------------------------

namespace {

// Wine hands out the lowest free handle value, so the table is dense: stop after a long gap.
uint32_t CountHandles() {
    uint32_t count = 0, misses = 0;
    // Handle values are multiples of 4. The count of misses restarts at each handle found, so the
    // scan ends 4096 empty slots after the last one.
    for (ULONG_PTR value = 4; misses < 4096; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            misses = 0;
        } else {
            ++misses;
        }
    }
    return count;
}

}  // namespace

ProcessMeasure MeasureProcess() {
    ProcessMeasure measure;
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    // If this call fails, both memory figures keep their initial values.
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory)) {
        measure.pagefileBytes = memory.PagefileUsage;
        measure.workingSetBytes = memory.WorkingSetSize;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) measure.reportedHandles = handles;
    measure.handles = CountHandles();

    // The first call only asks for the number of heaps; the 8 spare places allow for heaps made
    // before the second call.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    const DWORD heapCount = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // GetProcessHeaps returns the full number even when the array is too small, hence the limit.
    heaps.resize(std::min<size_t>(heapCount, heaps.size()));
    for (HANDLE heap : heaps) {
        // The lock keeps other threads from changing the heap between the steps of the walk.
        if (!HeapLock(heap)) continue;
        // A zeroed entry makes HeapWalk begin at the heap's first element.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            // Only allocated blocks count; free blocks and region records are left out.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) measure.heapBusyBytes += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return measure;
}

// --- Fixture -------------------------------------------------------------------------------------

void ReliabilityTest::TearDown() { EXPECT_EQ(0, CUnknown::ObjectsActive()) << "objects of the module still alive"; }

namespace {

// Checks once more after all tests have run, which also covers tests that do not use the
// ReliabilityTest fixture. It is registered during static initialisation, and googletest owns and
// deletes it.
class NoObjectsAtExit : public ::testing::Environment {
public:
    void TearDown() override {
        const LONG alive = CUnknown::ObjectsActive();
        std::printf("objects of the module alive at the end: %ld\n", static_cast<long>(alive));
        EXPECT_EQ(0, alive);
    }
};

::testing::Environment* const g_noObjectsAtExit = ::testing::AddGlobalTestEnvironment(new NoObjectsAtExit);

}  // namespace
