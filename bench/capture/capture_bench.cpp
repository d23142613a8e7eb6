// The whole capture, measured under Wine: the pattern source (replayed, as fast as the graph
// takes frames) into FrameKeep, against what an application would otherwise build, the Sample
// Grabber with a per-pixel BT.709 conversion and WriteFile, followed by the Null Renderer.
// The filter is linked in from fk_filter: the code that BrFrameKeep.ax serves.
//
//   capture_bench [--size WxH] [--frames N] [--seconds S] [--stills N] [--rounds R]
//                 [--memory-stills N] [--dir PATH] [--trace]
//
// Per round: the frame rate each sink sustains with no still pending (the source copying each
// frame, and re-stamping its buffers only), then one run of stills for each method, each still
// timed by watching its file reach full size. Beside them: the limit (the conversion into a
// reused buffer and one WriteFile of the file's bytes), the ways of writing those bytes, and the
// process's memory through one long run of FrameKeep stills. Exit 0 when every graph ran and every
// still was written at the expected size, 1 otherwise. --trace names each step on stderr as it
// starts, so that a run that hangs shows where.

#include <Platform.h>

#include <cpuid.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "AppConversion.h"
#include "BitmapLayout.h"
#include "CGrabberStills.h"
#include "CReplaySource.h"
#include "CSnapshotInputPin.h"
#include "CSnapshotSink.h"
#include "ComPtr.h"
#include "Console.h"
#include "ConvertYUY2ToRGB24.h"
#include "FrameKeep.h"
#include "SampleGrabber.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames the pattern draws before the replay starts: enough that successive stills differ.
constexpr size_t kCachedFrames = 8;
constexpr auto kWaitLimit = std::chrono::seconds(60);

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool g_Trace = false;
const Clock::time_point g_Started = Clock::now();

// One line on stderr (unbuffered), the ms since the start first.
void TraceLine(const wchar_t* text) {
    if (!g_Trace) return;
    std::fwprintf(stderr, L"capture_bench: %9.1f ms  %ls\n", Milliseconds(Clock::now() - g_Started), text);
    std::fflush(stderr);
}

void Trace(const wchar_t* format, ...) {
    if (!g_Trace) return;
    wchar_t text[256];
    va_list args;
    va_start(args, format);
    std::vswprintf(text, sizeof text / sizeof text[0], format, args);
    va_end(args);
    text[sizeof text / sizeof text[0] - 1] = L'\0';  // a longer line is cut, not left unterminated
    TraceLine(text);
}

// Traced as it is thrown: the unwinding stops the graphs, and a graph that cannot stop would
// otherwise hide why the run failed.
struct BenchError {
    BenchError(std::wstring message) : Message(std::move(message)) { TraceLine((L"failed: " + Message).c_str()); }
    std::wstring Message;
};

void Check(HRESULT hr, const std::wstring& what) {
    if (FAILED(hr)) throw BenchError{what + L": " + DescribeHresult(hr)};
}

// Linear between the nearest ranks; q = 0.5 is the median.
double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(position);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

struct Options {
    int Width = 1920;
    int Height = 1080;
    long Frames = 600;     // at least this many frames per frame-rate window
    double Seconds = 0.5;  // and at least this long
    long Stills = 30;
    int Rounds = 7;
    long MemoryStills = 100;  // the long run whose memory is watched; 0: none
    std::wstring Dir;  // empty: capture_bench_tmp beside the program
    bool Trace = false;
};

const wchar_t kUsage[] =
    L"usage: capture_bench [--size WxH] [--frames N] [--seconds S] [--stills N] [--rounds R]\n"
    L"                     [--memory-stills N] [--dir PATH] [--trace]\n";

Options ParseOptions(int argc, wchar_t** argv) {
    Options o;
    auto value = [&](int& i) -> const wchar_t* {
        if (i + 1 >= argc) throw BenchError{std::wstring(L"missing value for ") + argv[i]};
        return argv[++i];
    };
    auto positive = [](const wchar_t* text, const wchar_t* what) {
        wchar_t* end = nullptr;
        long n = std::wcstol(text, &end, 10);
        if (end == text || *end != 0 || n <= 0 || n > 1000000) throw BenchError{std::wstring(L"bad ") + what};
        return n;
    };
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--size") {
            const wchar_t* text = value(i);
            int w = 0, h = 0;
            wchar_t tail = 0;
            if (swscanf(text, L"%dx%d%lc", &w, &h, &tail) != 2 || w < 2 || h < 1 || w % 2 || w > 8192 || h > 8192)
                throw BenchError{L"bad --size (WxH, width even, at most 8192x8192)"};
            o.Width = w;
            o.Height = h;
        } else if (arg == L"--frames") {
            o.Frames = positive(value(i), L"--frames");
        } else if (arg == L"--seconds") {
            const wchar_t* text = value(i);
            wchar_t* end = nullptr;
            o.Seconds = std::wcstod(text, &end);
            if (end == text || *end != 0 || !(o.Seconds >= 0 && o.Seconds <= 60)) throw BenchError{L"bad --seconds"};
        } else if (arg == L"--stills") {
            o.Stills = positive(value(i), L"--stills");
        } else if (arg == L"--rounds") {
            o.Rounds = static_cast<int>(positive(value(i), L"--rounds"));
        } else if (arg == L"--memory-stills") {
            const wchar_t* text = value(i);
            o.MemoryStills = std::wcscmp(text, L"0") == 0 ? 0 : positive(text, L"--memory-stills");
        } else if (arg == L"--dir") {
            o.Dir = value(i);
        } else if (arg == L"--trace") {
            o.Trace = true;
        } else if (arg == L"--help" || arg == L"-h") {
            std::fputws(kUsage, stdout);
            std::exit(0);
        } else {
            throw BenchError{L"unknown option " + arg + L"\n" + kUsage};
        }
    }
    return o;
}

std::wstring DefaultDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) throw BenchError{L"cannot find the program's folder"};
    std::wstring dir(path, n);
    dir.erase(dir.find_last_of(L"\\/") + 1);
    return dir + L"capture_bench_tmp";
}

// The folder the stills go to: made for the run and cleared after it, however the run ends.
class TempFolder {
public:
    explicit TempFolder(std::wstring path) : m_Path(std::move(path)) {
        if (!CreateDirectoryW(m_Path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            Check(HRESULT_FROM_WIN32(GetLastError()), L"cannot create " + m_Path);
    }
    // Only the names this program writes, and the folder only if that leaves it empty: --dir
    // may name a folder that holds other files.
    ~TempFolder() {
        for (const wchar_t* pattern : {L"framekeep*.bmp", L"grabber_*.bmp", L"write_probe.bmp"}) {
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW((m_Path + L"\\" + pattern).c_str(), &found);
            if (search == INVALID_HANDLE_VALUE) continue;
            do {
                DeleteFileW((m_Path + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(m_Path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_Path; }

private:
    std::wstring m_Path;
};

std::string CpuBrand() {
    unsigned regs[12] = {};
    unsigned top = 0, b, c, d;
    if (!__get_cpuid(0x80000000u, &top, &b, &c, &d) || top < 0x80000004u) return "unknown";
    for (unsigned i = 0; i < 3; ++i) __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    std::string brand(reinterpret_cast<const char*>(regs), sizeof(regs));
    brand.erase(brand.find_last_not_of(std::string(" \0", 2)) + 1);
    brand.erase(0, brand.find_first_not_of(' '));
    return brand;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    Check(filter->EnumPins(pins.Out()), L"EnumPins");
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
    }
    throw BenchError{L"a filter has no pin of the needed direction"};
}

ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid, const wchar_t* what) {
    ComPtr<IBaseFilter> filter;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid()), what);
    return filter;
}

// One graph: the replay source into a sink. The graph has no clock, so nothing waits for
// presentation times.
struct Graph {
    const wchar_t* Name = L"";
    ComPtr<IGraphBuilder> Builder;
    ComPtr<IMediaControl> Control;
    ComPtr<IBaseFilter> Source;
    CReplayStream* Stream = nullptr;
    ComPtr<IBaseFilter> Sink;
    ComPtr<ISnapshotControl> Snaps;  // FrameKeep only
    ComPtr<IFileSinkFilter> FileSink;

    Graph() = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph() {
        // Stopped and emptied before release: a graph let go while running can crash on exit.
        Trace(L"%ls: stop and release", Name);
        if (Control) Control->Stop();
    }
};

void StartGraph(Graph& g, const wchar_t* name, const std::shared_ptr<CFrameCache>& cache, const Options& o) {
    g.Name = name;
    Trace(L"%ls: build", name);
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.Builder.OutVoid()),
          L"cannot create the filter graph");
    Check(g.Builder.As(IID_IMediaControl, &g.Control), L"IMediaControl");
    ComPtr<IMediaFilter> timing;
    Check(g.Builder.As(IID_IMediaFilter, &timing), L"IMediaFilter");
    Check(timing->SetSyncSource(nullptr), L"SetSyncSource(NULL)");

    HRESULT hr = S_OK;
    CReplaySource* source = new (std::nothrow) CReplaySource(cache, o.Width, o.Height, &hr);
    if (!source) throw BenchError{L"out of memory for the source"};
    HRESULT qi = source->NonDelegatingQueryInterface(IID_IBaseFilter, g.Source.OutVoid());
    if (FAILED(qi)) {
        delete source;
        Check(qi, L"the source");
    }
    Check(hr, L"cannot make the source");
    g.Stream = source->Stream();
    Check(g.Builder->AddFilter(g.Source.Get(), L"Pattern"), L"AddFilter(pattern)");
}

void Connect(Graph& g, IBaseFilter* from, IBaseFilter* to, const wchar_t* what) {
    ComPtr<IPin> out = FindPin(from, PINDIR_OUTPUT);
    ComPtr<IPin> in = FindPin(to, PINDIR_INPUT);
    Check(g.Builder->ConnectDirect(out.Get(), in.Get(), nullptr), what);
}

void BuildFrameKeep(Graph& g, const std::shared_ptr<CFrameCache>& cache, const Options& o) {
    StartGraph(g, L"FrameKeep", cache, o);
    HRESULT hr = S_OK;
    CUnknown* object = CreateSnapshotSink(nullptr, &hr);
    if (!object) throw BenchError{L"cannot create the FrameKeep sink"};
    ComPtr<IBaseFilter> sink;
    HRESULT qi = object->NonDelegatingQueryInterface(IID_IBaseFilter, sink.OutVoid());
    if (FAILED(qi)) {
        delete object;
        Check(qi, L"the FrameKeep sink");
    }
    Check(hr, L"cannot create the FrameKeep sink");
    Check(sink.As(IID_ISnapshotControl, &g.Snaps), L"ISnapshotControl");
    Check(sink.As(IID_IFileSinkFilter, &g.FileSink), L"IFileSinkFilter");
    Check(g.Builder->AddFilter(sink.Get(), L"FrameKeep"), L"AddFilter(FrameKeep)");
    Connect(g, g.Source.Get(), sink.Get(), L"pattern -> FrameKeep");
    g.Sink = sink;
}

void BuildNullRenderer(Graph& g, const std::shared_ptr<CFrameCache>& cache, const Options& o) {
    StartGraph(g, L"Null Renderer", cache, o);
    ComPtr<IBaseFilter> null = CreateFilter(CLSID_NullRenderer, L"cannot create the Null Renderer");
    Check(g.Builder->AddFilter(null.Get(), L"Null Renderer"), L"AddFilter(Null Renderer)");
    Connect(g, g.Source.Get(), null.Get(), L"pattern -> Null Renderer");
}

void BuildGrabber(Graph& g, const std::shared_ptr<CFrameCache>& cache, const Options& o, CGrabberStills* callback) {
    StartGraph(g, L"Sample Grabber", cache, o);
    ComPtr<IBaseFilter> grabberFilter = CreateFilter(CLSID_SampleGrabber, L"cannot create the Sample Grabber");
    ComPtr<ISampleGrabber> grabber;
    Check(grabberFilter.As(IID_ISampleGrabber, &grabber), L"ISampleGrabber");
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_YUY2;
    type.formattype = FORMAT_VideoInfo;
    Check(grabber->SetMediaType(&type), L"ISampleGrabber::SetMediaType");
    Check(grabber->SetBufferSamples(FALSE), L"ISampleGrabber::SetBufferSamples");
    Check(grabber->SetOneShot(FALSE), L"ISampleGrabber::SetOneShot");
    Check(grabber->SetCallback(callback, 1), L"ISampleGrabber::SetCallback");
    ComPtr<IBaseFilter> null = CreateFilter(CLSID_NullRenderer, L"cannot create the Null Renderer");
    Check(g.Builder->AddFilter(grabberFilter.Get(), L"Sample Grabber"), L"AddFilter(Sample Grabber)");
    Check(g.Builder->AddFilter(null.Get(), L"Null Renderer"), L"AddFilter(Null Renderer)");
    Connect(g, g.Source.Get(), grabberFilter.Get(), L"pattern -> Sample Grabber");
    Connect(g, grabberFilter.Get(), null.Get(), L"Sample Grabber -> Null Renderer");
}

void WaitForFrames(const Graph& g, int64_t target) {
    Trace(L"%ls: wait for frame %lld", g.Name, static_cast<long long>(target));
    const auto deadline = Clock::now() + kWaitLimit;
    while (g.Stream->Filled() < target) {
        if (Clock::now() > deadline) throw BenchError{L"the source stalled"};
        Sleep(1);
    }
}

void Run(Graph& g) {
    Trace(L"%ls: run", g.Name);
    Check(g.Control->Run(), L"IMediaControl::Run");
}

void Stop(Graph& g) {
    Trace(L"%ls: stop", g.Name);
    Check(g.Control->Stop(), L"IMediaControl::Stop");
}

struct RateSample {
    double FramesPerSecond = 0;
    double FillMicroseconds = 0;  // of each frame, spent in the source's FillBuffer
};

// Frames per second with no still pending, over a window after the stream has settled.
RateSample FrameRate(Graph& g, bool copyFrames, const Options& o) {
    g.Stream->SetCopyFrames(copyFrames);
    Run(g);
    WaitForFrames(g, g.Stream->Filled() + std::max<long>(5, o.Frames / 10));
    const int64_t c0 = g.Stream->Filled();
    const int64_t fill0 = g.Stream->FillNanoseconds();
    const auto t0 = Clock::now();
    const auto deadline = t0 + kWaitLimit;
    const auto minimum = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.Seconds));
    int64_t c1 = c0, fill1 = fill0;
    Clock::time_point t1 = t0;
    for (;;) {
        c1 = g.Stream->Filled();
        fill1 = g.Stream->FillNanoseconds();
        t1 = Clock::now();
        if (c1 - c0 >= o.Frames && t1 >= minimum) break;
        if (t1 > deadline) throw BenchError{L"the source stalled"};
        Sleep(1);
    }
    Stop(g);
    RateSample r;
    r.FramesPerSecond = static_cast<double>(c1 - c0) / std::chrono::duration<double>(t1 - t0).count();
    r.FillMicroseconds = c1 > c0 ? static_cast<double>(fill1 - fill0) / 1000.0 / static_cast<double>(c1 - c0) : 0.0;
    return r;
}

struct StillRun {
    std::vector<double> Intervals;  // ms from the request (or the previous still) to each still
    double TotalMs = 0;
};

uint64_t FileBytes(const std::wstring& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return UINT64_MAX;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// arm() asks for count stills. A still counts as taken when its file has its full size, watched
// without sleeping: the same yardstick for both methods, and it takes no lock of the filter's
// (polling GetPendingSnaps would contend for the lock that Receive holds while it writes).
// pending() must reach 0 afterwards.
StillRun TimeStills(long count, const std::function<void()>& arm, const std::function<std::wstring(long)>& nameOf,
                    uint64_t stillBytes, const std::function<long()>& pending,
                    const std::function<void()>& onPoll = nullptr) {
    for (long i = 0; i < count; ++i) DeleteFileW(nameOf(i).c_str());
    std::vector<Clock::time_point> at;
    at.reserve(count);
    Trace(L"ask for %ld stills", count);
    const auto t0 = Clock::now();
    arm();
    const auto deadline = t0 + kWaitLimit;
    for (long i = 0; i < count; ++i) {
        const std::wstring name = nameOf(i);
        if (i == 0 || i + 1 == count) Trace(L"wait for still %ld", i);
        while (FileBytes(name) != stillBytes) {
            if (Clock::now() > deadline) throw BenchError{name + L" was not written in time"};
            if (onPoll) onPoll();
            YieldProcessor();
        }
        at.push_back(Clock::now());
    }
    Trace(L"wait for no still pending");
    while (pending() != 0) {
        if (Clock::now() > deadline) throw BenchError{L"stills still pending after every file was written"};
        Sleep(0);
    }
    StillRun run;
    Clock::time_point previous = t0;
    for (const auto& t : at) {
        run.Intervals.push_back(Milliseconds(t - previous));
        previous = t;
    }
    run.TotalMs = Milliseconds(at.back() - t0);
    return run;
}

std::wstring Numbered(const std::wstring& prefix, long i) { return prefix + L"_" + std::to_wstring(i) + L".bmp"; }

// The process's memory as Windows reports it: the working set, and the bytes committed
// (PagefileUsage; Wine reports no PrivateUsage).
struct Memory {
    double WorkingSetMiB = 0, CommitMiB = 0;
};

Memory ProcessMemory() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    Memory m;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        m.WorkingSetMiB = counters.WorkingSetSize / 1048576.0;
        m.CommitMiB = counters.PagefileUsage / 1048576.0;
    }
    return m;
}

struct MemoryRun {
    Memory Before, Peak, After;
    long Samples = 0;
};

StillRun FrameKeepStills(Graph& g, const Options& o, const std::wstring& dir, uint64_t stillBytes,
                         long stills = 0, MemoryRun* memory = nullptr) {
    if (stills == 0) stills = o.Stills;
    const std::function<void()> sample = [memory] {
        const Memory now = ProcessMemory();
        memory->Peak.WorkingSetMiB = std::max(memory->Peak.WorkingSetMiB, now.WorkingSetMiB);
        memory->Peak.CommitMiB = std::max(memory->Peak.CommitMiB, now.CommitMiB);
        ++memory->Samples;
    };
    const std::wstring name = dir + L"\\framekeep.bmp";
    const std::wstring prefix = dir + L"\\framekeep";
    Check(g.FileSink->SetFileName(name.c_str(), nullptr), L"IFileSinkFilter::SetFileName");
    g.Stream->SetCopyFrames(true);
    Run(g);
    WaitForFrames(g, g.Stream->Filled() + 5);
    if (memory) memory->Before = memory->Peak = ProcessMemory();
    // One still is written under the name as set (SetFileName's empty trial file until then);
    // a run beside it, numbered.
    StillRun run = TimeStills(
        stills, [&] { Check(g.Snaps->SnapMultiple(stills), L"SnapMultiple"); },
        [&](long i) { return stills == 1 ? name : Numbered(prefix, i); }, stillBytes,
        [&] {
            LONG left = -1;
            Check(g.Snaps->GetPendingSnaps(&left), L"GetPendingSnaps");
            return static_cast<long>(left);
        },
        memory ? sample : nullptr);
    if (memory) memory->After = ProcessMemory();
    Stop(g);
    DeleteFileW(name.c_str());
    for (long i = 0; i < stills; ++i) DeleteFileW(Numbered(prefix, i).c_str());
    return run;
}

StillRun GrabberStills(Graph& g, CGrabberStills& callback, CGrabberStills::Conversion conversion, const Options& o,
                       const std::wstring& dir, uint64_t stillBytes) {
    const std::wstring prefix =
        dir + (conversion == CGrabberStills::Conversion::Float ? L"\\grabber_float" : L"\\grabber_integer");
    g.Stream->SetCopyFrames(true);
    Run(g);
    WaitForFrames(g, g.Stream->Filled() + 5);
    StillRun run = TimeStills(
        o.Stills, [&] { callback.Arm(prefix, conversion, o.Stills); }, [&](long i) { return Numbered(prefix, i); },
        stillBytes, [&] { return callback.Pending(); });
    Stop(g);
    for (long i = 0; i < o.Stills; ++i) DeleteFileW(Numbered(prefix, i).c_str());
    return run;
}

// Median of reps timings of one step, in ms; prepare (not timed) runs before each.
double TimeStep(int reps, const std::function<void()>& step, const std::function<void()>& prepare = nullptr) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        if (prepare) prepare();
        const auto t0 = Clock::now();
        step();
        times.push_back(Milliseconds(Clock::now() - t0));
    }
    return Median(times);
}

struct WriteWay {
    const char* Name;
    double Ms;
};

struct Components {
    double Copy = 0, Ours = 0, OursStrips = 0, OursFresh = 0, Float = 0, Integer = 0, Limit = 0;
    std::vector<WriteWay> Writes;
};

// Writes bytes as one file: open (CREATE_ALWAYS, the flags given), an optional size set first,
// then WriteFile calls of at most chunk bytes (0: one call), close.
void WriteAsFile(const std::wstring& name, const uint8_t* bytes, size_t count, size_t chunk, DWORD flags,
                 bool presize) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw BenchError{L"cannot write " + name};
    if (presize) {
        LARGE_INTEGER size, zero;
        size.QuadPart = static_cast<LONGLONG>(count);
        zero.QuadPart = 0;
        SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    }
    size_t done = 0;
    while (done < count) {
        const size_t n = chunk == 0 || count - done < chunk ? count - done : chunk;
        DWORD written = 0;
        WriteFile(file, bytes + done, static_cast<DWORD>(n), &written, nullptr);
        done += n;
    }
    CloseHandle(file);
}

// The parts of one still on their own, on the main thread with the frame cache-warm: what the
// per-still times are made of.
Components TimeComponents(const CFrameCache& cache, const Options& o, const std::wstring& dir) {
    uint32_t imageBytes = 0;
    if (!BitmapImageSize(24, o.Width, o.Height, &imageBytes)) throw BenchError{L"frame too large"};
    const size_t rowBytes = imageBytes / o.Height;
    std::vector<uint8_t> copy(cache.FrameBytes()), rgb(imageBytes);
    const uint8_t* frame = cache.Frame(0);
    const int reps = 15;
    Components c;
    c.Copy = TimeStep(reps, [&] { std::memcpy(copy.data(), frame, copy.size()); });
    c.Ours = TimeStep(reps, [&] { ConvertYUY2ToRGB24(frame, rgb.data(), o.Width, o.Height); });
    // As Receive does it: a strip of rows at a time through the pin's buffer.
    {
        const size_t stripRows = std::max<size_t>(1, CSnapshotInputPin::kStripBytes / rowBytes);
        std::vector<uint8_t> strip(stripRows * rowBytes);
        c.OursStrips = TimeStep(reps, [&] {
            for (int32_t first = 0; first < o.Height; first += static_cast<int32_t>(stripRows)) {
                const int32_t end = std::min<int32_t>(o.Height, first + static_cast<int32_t>(stripRows));
                ConvertYUY2RowsToRGB24(frame, o.Width, o.Height, first, end, strip.data());
            }
        });
    }
    // A buffer made for each capture, its pages new to the process (what Receive did before it
    // converted in strips).
    c.OursFresh = TimeStep(reps, [&] {
        std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[imageBytes]);
        if (fresh) ConvertYUY2ToRGB24(frame, fresh.get(), o.Width, o.Height);
    });
    c.Float = TimeStep(reps, [&] { AppConvertFloat(frame, rgb.data(), o.Width, o.Height, rowBytes); });
    c.Integer = TimeStep(reps, [&] { AppConvertInteger(frame, rgb.data(), o.Width, o.Height, rowBytes); });

    // The file's bytes in one buffer that every still reuses: headers, then the converted rows.
    std::vector<uint8_t> file(kBitmapHeadersBytes + size_t{imageBytes});
    FillBitmapHeaders(file.data(), o.Width, o.Height, 24, imageBytes);
    ConvertYUY2ToRGB24(frame, file.data() + kBitmapHeadersBytes, o.Width, o.Height);
    // Each still of a run is a new file (the runs delete their files first), and so is each
    // file written here: replacing a file of the same size costs more (its old pages go first).
    const std::wstring name = dir + L"\\write_probe.bmp";
    const auto removeProbe = [&] { DeleteFileW(name.c_str()); };
    c.Limit = TimeStep(
        reps,
        [&] {
            ConvertYUY2ToRGB24(frame, file.data() + kBitmapHeadersBytes, o.Width, o.Height);
            WriteAsFile(name, file.data(), file.size(), 0, FILE_ATTRIBUTE_NORMAL, false);
        },
        removeProbe);
    // The same bytes written in other ways, each with its open and close, each a new file.
    const auto way = [&](const char* what, const std::function<void()>& write) {
        c.Writes.push_back({what, TimeStep(reps, write, removeProbe)});
    };
    way("one WriteFile", [&] { WriteAsFile(name, file.data(), file.size(), 0, FILE_ATTRIBUTE_NORMAL, false); });
    c.Writes.push_back({"one WriteFile, replacing the file", TimeStep(reps, [&] {
                            WriteAsFile(name, file.data(), file.size(), 0, FILE_ATTRIBUTE_NORMAL, false);
                        })});
    way("headers, info header, pixels: 3 WriteFile", [&] {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw BenchError{L"cannot write in " + dir};
        DWORD written = 0;
        WriteFile(h, file.data(), kBitmapFileHeaderBytes, &written, nullptr);
        WriteFile(h, file.data() + kBitmapFileHeaderBytes, kBitmapInfoHeaderBytes, &written, nullptr);
        WriteFile(h, file.data() + kBitmapHeadersBytes, imageBytes, &written, nullptr);
        CloseHandle(h);
    });
    for (size_t kib : {64, 128, 256, 1024}) {
        static char names[4][48];
        char* what = names[kib == 64 ? 0 : kib == 128 ? 1 : kib == 256 ? 2 : 3];
        std::snprintf(what, 48, "WriteFile of %zu KiB each", kib);
        way(what, [&, kib] { WriteAsFile(name, file.data(), file.size(), kib << 10, FILE_ATTRIBUTE_NORMAL, false); });
    }
    way("256 KiB each, size set first", [&] {
        WriteAsFile(name, file.data(), file.size(), 256 << 10, FILE_ATTRIBUTE_NORMAL, true);
    });
    way("256 KiB each, FILE_FLAG_SEQUENTIAL_SCAN", [&] {
        WriteAsFile(name, file.data(), file.size(), 256 << 10, FILE_FLAG_SEQUENTIAL_SCAN, false);
    });
    way("256 KiB each, FILE_FLAG_WRITE_THROUGH", [&] {
        WriteAsFile(name, file.data(), file.size(), 256 << 10, FILE_FLAG_WRITE_THROUGH, false);
    });
    DeleteFileW(name.c_str());
    return c;
}

// FrameKeep's own share of a still: its input pin's Receive of one due sample (a buffer of the
// runtime's memory allocator holding a cached frame), called on this thread with the graph
// stopped, so that neither the source nor the graph's delivery is in the time. Median of reps
// stills, each a new file.
double TimeReceive(Graph& g, const CFrameCache& cache, const std::wstring& dir, int reps) {
    ComPtr<IMemInputPin> input;
    Check(FindPin(g.Sink.Get(), PINDIR_INPUT).As(IID_IMemInputPin, &input), L"IMemInputPin");
    ComPtr<IMemAllocator> allocator;
    Check(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                           allocator.OutVoid()),
          L"the memory allocator");
    ALLOCATOR_PROPERTIES wanted = {1, static_cast<long>(cache.FrameBytes()), 1, 0}, actual = {};
    Check(allocator->SetProperties(&wanted, &actual), L"IMemAllocator::SetProperties");
    Check(allocator->Commit(), L"IMemAllocator::Commit");
    ComPtr<IMediaSample> sample;
    Check(allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0), L"IMemAllocator::GetBuffer");
    BYTE* data = nullptr;
    Check(sample->GetPointer(&data), L"IMediaSample::GetPointer");
    std::memcpy(data, cache.Frame(1), cache.FrameBytes());
    Check(sample->SetActualDataLength(static_cast<long>(cache.FrameBytes())), L"SetActualDataLength");
    REFERENCE_TIME start = 1, stop = 2;
    Check(sample->SetTime(&start, &stop), L"IMediaSample::SetTime");

    const std::wstring prefix = dir + L"\\receive";
    Check(g.FileSink->SetFileName((prefix + L".bmp").c_str(), nullptr), L"IFileSinkFilter::SetFileName");
    for (int i = 0; i < reps; ++i) DeleteFileW(Numbered(prefix, i).c_str());
    Check(g.Snaps->SnapMultiple(reps), L"SnapMultiple");
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        Check(input->Receive(sample.Get()), L"IMemInputPin::Receive");
        times.push_back(Milliseconds(Clock::now() - t0));
    }
    sample = ComPtr<IMediaSample>();
    allocator->Decommit();
    DeleteFileW((prefix + L".bmp").c_str());
    for (int i = 0; i < reps; ++i) DeleteFileW(Numbered(prefix, i).c_str());
    return Median(times);
}

struct FrameRates {
    std::vector<double> FramesPerSecond, FillMicroseconds;
    void Add(const RateSample& r) {
        FramesPerSecond.push_back(r.FramesPerSecond);
        FillMicroseconds.push_back(r.FillMicroseconds);
    }
};

// Each round's rate over the Null Renderer's in the same round: pairing takes out the drift of
// a shared machine between rounds.
double PairedRatio(const std::vector<double>& rates, const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (size_t i = 0; i < rates.size() && i < reference.size(); ++i) ratios.push_back(rates[i] / reference[i]);
    return Median(ratios);
}

// The Null Renderer against itself: half its interquartile range between rounds, relative to
// its median. A difference smaller than that is within noise.
double Noise(const std::vector<double>& reference) {
    const double median = Median(reference);
    return median > 0 ? (Quantile(reference, 0.75) - Quantile(reference, 0.25)) / (2 * median) : 0.0;
}

void PrintRateTable(const char* title, const std::vector<std::pair<const char*, const FrameRates*>>& rows) {
    const FrameRates& null = *rows.front().second;
    std::printf("  %s\n", title);
    std::printf("    %-32s %8s %17s %8s %10s %10s\n", "sink", "fps", "(interquartile)", "vs Null", "us/frame",
                "of it fill");
    for (const auto& row : rows) {
        const FrameRates& r = *row.second;
        char range[40];
        std::snprintf(range, sizeof range, "(%.0f-%.0f)", Quantile(r.FramesPerSecond, 0.25),
                      Quantile(r.FramesPerSecond, 0.75));
        const double fps = Median(r.FramesPerSecond);
        std::printf("    %-32s %8.0f %17s %7.1f%% %10.1f %10.1f\n", row.first, fps, range,
                    100.0 * PairedRatio(r.FramesPerSecond, null.FramesPerSecond), fps > 0 ? 1e6 / fps : 0.0,
                    Median(r.FillMicroseconds));
    }
}

void PrintStillRow(const char* name, const std::vector<double>& intervals, const std::vector<double>& totals,
                   long stills, double reference) {
    const double median = Median(intervals);
    std::printf("  %-44s %8.2f %8.2f %8.2f %8.2f %9.2f", name, median, Quantile(intervals, 0.25),
                Quantile(intervals, 0.75), Quantile(intervals, 1.0), Median(totals) / stills);
    if (reference > 0) std::printf("  %6.2fx", median / reference);
    std::printf("\n");
}

int RunBench(const Options& o) {
    const TempFolder folder(o.Dir.empty() ? DefaultDir() : o.Dir);
    const std::wstring& dir = folder.Path();

    uint32_t imageBytes = 0, sourceBytes = 0;
    if (!BitmapImageSize(24, o.Width, o.Height, &imageBytes) || !Yuy2SourceSize(o.Width, o.Height, &sourceBytes))
        throw BenchError{L"frame too large"};
    const uint64_t stillBytes = uint64_t(kBitmapHeadersBytes) + imageBytes;

    auto cache = std::make_shared<CFrameCache>(kCachedFrames, sourceBytes);
    CGrabberStills callback(o.Width, o.Height);
    Graph frameKeep, null, grabber;
    BuildFrameKeep(frameKeep, cache, o);
    BuildNullRenderer(null, cache, o);
    BuildGrabber(grabber, cache, o, &callback);

    // The pattern draws its frames once, at its own pace; every measurement replays them.
    null.Stream->SetCopyFrames(true);
    Run(null);
    WaitForFrames(null, kCachedFrames + 2);
    Stop(null);
    if (!cache->Full()) throw BenchError{L"the pattern's frames were not kept"};

    Trace(L"time the parts of a still");
    const Components parts = TimeComponents(*cache, o, dir);
    Trace(L"time FrameKeep's Receive alone");
    const double receiveAlone = TimeReceive(frameKeep, *cache, dir, 15);

    struct Sink {
        const char* Name;
        Graph* G;
        FrameRates Copying, Restamping;
    };
    Sink sinks[] = {{"Null Renderer", &null, {}, {}},
                    {"FrameKeep", &frameKeep, {}, {}},
                    {"Sample Grabber + Null Renderer", &grabber, {}, {}}};
    std::vector<double> fkIntervals, floatIntervals, intIntervals, fkTotals, floatTotals, intTotals;
    for (int round = 0; round < o.Rounds; ++round) {
        // Rotated, so that no sink always runs first (warm caches, page cache, clocks).
        for (int k = 0; k < 3; ++k) {
            Sink& s = sinks[(round + k) % 3];
            s.Copying.Add(FrameRate(*s.G, true, o));
            s.Restamping.Add(FrameRate(*s.G, false, o));
        }
        for (int k = 0; k < 3; ++k) {
            StillRun run;
            switch ((round + k) % 3) {
            case 0:
                run = FrameKeepStills(frameKeep, o, dir, stillBytes);
                fkIntervals.insert(fkIntervals.end(), run.Intervals.begin(), run.Intervals.end());
                fkTotals.push_back(run.TotalMs);
                break;
            case 1:
                run = GrabberStills(grabber, callback, CGrabberStills::Conversion::Float, o, dir, stillBytes);
                floatIntervals.insert(floatIntervals.end(), run.Intervals.begin(), run.Intervals.end());
                floatTotals.push_back(run.TotalMs);
                break;
            default:
                run = GrabberStills(grabber, callback, CGrabberStills::Conversion::Integer, o, dir, stillBytes);
                intIntervals.insert(intIntervals.end(), run.Intervals.begin(), run.Intervals.end());
                intTotals.push_back(run.TotalMs);
                break;
            }
        }
    }

    Trace(L"print the tables");
    std::printf("FrameKeep whole-capture benchmark under Wine\n");
    std::printf("  CPU %s; frames %dx%d YUY2 (%u bytes), stills 24-bit (%llu bytes); %d round(s), %ld stills a run\n",
                CpuBrand().c_str(), o.Width, o.Height, sourceBytes, static_cast<unsigned long long>(stillBytes),
                o.Rounds, o.Stills);
    std::printf("\nParts of one still, each alone, the frame cache-warm (median of 15, ms)\n");
    std::printf("  %-44s %8.3f\n", "source: copy one frame (per frame, every sink)", parts.Copy);
    std::printf("  %-44s %8.3f\n", "FrameKeep converter (ConvertYUY2ToRGB24)", parts.Ours);
    std::printf("  %-44s %8.3f\n", "  the same in strips, through one buffer", parts.OursStrips);
    std::printf("  %-44s %8.3f\n", "  the same into a fresh new[] frame buffer", parts.OursFresh);
    std::printf("  %-44s %8.3f\n", "application conversion, float", parts.Float);
    std::printf("  %-44s %8.3f\n", "application conversion, integer", parts.Integer);
    std::printf("  %-44s %8.3f\n", "the limit: convert into a reused buffer, then", parts.Limit);
    std::printf("  %-44s\n", "  CreateFileW (a new file) + one WriteFile +");
    std::printf("  %-44s\n", "  CloseHandle");
    std::printf("  %-44s %8.3f\n", "FrameKeep's pin alone: Receive of a due sample", receiveAlone);
    std::printf("\nThe file's bytes written as a new file, with open and close (median of 15, ms)\n");
    for (const WriteWay& w : parts.Writes) std::printf("  %-44s %8.3f\n", w.Name, w.Ms);

    const double fkMedian = Median(fkIntervals);
    std::printf("\nStills: request (or previous still) to file at full size, ms, over every still of every run\n");
    std::printf("  %-44s %8s %8s %8s %8s %9s  %s\n", "method", "median", "25%", "75%", "max", "total/N",
                "FrameKeep faster");
    PrintStillRow("FrameKeep", fkIntervals, fkTotals, o.Stills, 0);
    PrintStillRow("Sample Grabber + float BT.709 + WriteFile", floatIntervals, floatTotals, o.Stills, fkMedian);
    PrintStillRow("Sample Grabber + integer BT.709 + WriteFile", intIntervals, intTotals, o.Stills, fkMedian);

    std::printf("\nFrames per second with no still pending: median of the rounds; vs Null is the median of each\n"
                "round's rate over the Null Renderer's in that round; us/frame and the source's fill of it\n");
    PrintRateTable("source copies each frame", {{sinks[0].Name, &sinks[0].Copying},
                                                {sinks[1].Name, &sinks[1].Copying},
                                                {sinks[2].Name, &sinks[2].Copying}});
    PrintRateTable("source re-stamps its buffers (the graph's own cost per sample)",
                   {{sinks[0].Name, &sinks[0].Restamping},
                    {sinks[1].Name, &sinks[1].Restamping},
                    {sinks[2].Name, &sinks[2].Restamping}});

    std::printf("\nStill latency %dx%d: median ms, and against the limit measured above\n", o.Width, o.Height);
    std::printf("  %-44s %8s %10s %12s\n", "method", "median", "vs limit", "vs FrameKeep");
    std::printf("  %-44s %8.2f %9.2fx %12s\n", "FrameKeep", fkMedian, fkMedian / parts.Limit, "");
    std::printf("  %-44s %8.2f %9.2fx %11.2fx\n", "Sample Grabber + integer BT.709 + WriteFile", Median(intIntervals),
                Median(intIntervals) / parts.Limit, Median(intIntervals) / fkMedian);
    std::printf("  %-44s %8.2f %9.2fx %11.2fx\n", "Sample Grabber + float BT.709 + WriteFile", Median(floatIntervals),
                Median(floatIntervals) / parts.Limit, Median(floatIntervals) / fkMedian);
    std::printf("  %-44s %8.2f %9.2fx\n", "limit: reused buffer, one WriteFile", parts.Limit, 1.0);
    const double slowest = Quantile(fkIntervals, 1.0);
    std::printf("  slowest FrameKeep still %.2f ms: %s a frame at 60 fps (16.7 ms)\n", slowest,
                slowest < 1000.0 / 60 ? "every still within" : "NOT every still within");

    MemoryRun memory;
    if (o.MemoryStills > 0) {
        Trace(L"memory through %ld stills", o.MemoryStills);
        FrameKeepStills(frameKeep, o, dir, stillBytes, o.MemoryStills, &memory);
        std::printf("\nMemory through a run of %ld FrameKeep stills (MiB; peak of %ld samples while it ran)\n",
                    o.MemoryStills, memory.Samples);
        std::printf("  %-20s %10s %10s %10s\n", "", "before", "peak", "after");
        std::printf("  %-20s %10.1f %10.1f %10.1f\n", "working set", memory.Before.WorkingSetMiB,
                    memory.Peak.WorkingSetMiB, memory.After.WorkingSetMiB);
        std::printf("  %-20s %10.1f %10.1f %10.1f\n", "committed", memory.Before.CommitMiB,
                    memory.Peak.CommitMiB, memory.After.CommitMiB);
    }

    const double floatRatio = Median(floatIntervals) / fkMedian;
    const double intRatio = Median(intIntervals) / fkMedian;
    std::printf("\nTargets\n");
    std::printf("  FrameKeep still within 1.25x the limit: %.2fx: %s\n", fkMedian / parts.Limit,
                fkMedian <= 1.25 * parts.Limit ? "met" : "NOT met");
    std::printf("  per still at least 1.5x faster than Sample Grabber + conversion: float %.2fx, integer %.2fx: %s\n",
                floatRatio, intRatio, floatRatio >= 1.5 && intRatio >= 1.5 ? "met" : "NOT met");
    for (int mode = 0; mode < 2; ++mode) {
        const auto& fk = (mode == 0 ? sinks[1].Copying : sinks[1].Restamping).FramesPerSecond;
        const auto& nr = (mode == 0 ? sinks[0].Copying : sinks[0].Restamping).FramesPerSecond;
        const double ratio = PairedRatio(fk, nr);
        const double noise = Noise(nr);
        std::printf("  idle frame rate as the Null Renderer's (%s): %.1f%%, its own noise +-%.1f%%: %s\n",
                    mode == 0 ? "source copying" : "source re-stamping", 100 * ratio, 100 * noise,
                    ratio >= 1 - noise ? "met" : "NOT met");
    }
    Trace(L"release the graphs");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Each table line reaches a pipe as it is printed: a run killed later keeps what it printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int status = 1;
    try {
        Options o = ParseOptions(argc, argv);
        g_Trace = o.Trace;
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr)) throw BenchError{L"CoInitializeEx: " + DescribeHresult(hr)};
        try {
            status = RunBench(o);
        } catch (...) {
            Trace(L"CoUninitialize after a failure");
            CoUninitialize();
            throw;
        }
        Trace(L"CoUninitialize");
        CoUninitialize();
        Trace(L"exit");
    } catch (const BenchError& e) {
        std::fflush(stdout);
        std::fwprintf(stderr, L"capture_bench: %ls\n", e.Message.c_str());
        status = 1;
    }
    return status;
}
