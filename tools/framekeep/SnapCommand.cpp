#include "SnapCommand.h"

#include <dshow.h>

#include <FrameKeep.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "CFrameTap.h"
#include "CPatternSource.h"
#include "CaptureDevices.h"
#include "ComPtr.h"
#include "Console.h"
#include "ConsoleInterrupt.h"
#include "FilterLoader.h"
#include "GraphPins.h"
#include "StillCheck.h"
#include "StillName.h"
#include "StillNames.h"
#include "StillSchedule.h"
#include "ToolError.h"

namespace {

// {4871FE5D-9F86-4B1A-9BA2-37E97B2DE733}: the pattern's own class id; it is never registered.
const CLSID CLSID_FrameKeepPattern = {0x4871fe5d, 0x9f86, 0x4b1a, {0x9b, 0xa2, 0x37, 0xe9, 0x7b, 0x2d, 0xe7, 0x33}};

struct ComApartment {
    ComApartment() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr)) FailWith(kExitFailure, L"cannot start COM", hr);
    }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

struct SnapGraph {
    ComPtr<IGraphBuilder> Graph;
    ComPtr<IBaseFilter> Sink;
    ComPtr<IPin> Input;
};

// The names of a run's stills, as the filter forms them; empty for a still whose numbered name
// the filter cannot form (too long).
class RunNames {
public:
    RunNames(const std::wstring& outputFile, long count) : m_Name(outputFile), m_Count(count) {}
    long Count() const { return m_Count; }
    const std::wstring& Name() const { return m_Name; }
    std::wstring At(long index) const { return StillFileName(m_Name, m_Count, index); }

private:
    std::wstring m_Name;
    long m_Count;
};

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// --no-overwrite: nothing of the run may exist yet. A run's names differ in their number only, so
// one directory listing finds them all, however long the run.
void RefuseExisting(const RunNames& names) {
    if (names.Count() == 1) {
        if (FileExists(names.At(0))) Fail(kExitNotWritable, L"not overwritten (--no-overwrite): " + names.At(0) + L" exists");
        return;
    }
    const std::wstring first = names.At(0);
    const std::wstring tail = L"0.bmp";
    // A name too long to number writes nothing (SetFileName says so): nothing to protect.
    if (first.size() <= tail.size()) return;
    const std::wstring prefix = first.substr(0, first.size() - tail.size());  // ...\OUT_
    const size_t folderEnd = prefix.find_last_of(L"\\/:");
    const std::wstring folder = folderEnd == std::wstring::npos ? std::wstring() : prefix.substr(0, folderEnd + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((prefix + L"*.bmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::wstring existing;
    do {
        // OUT_<digits>.bmp with a number of the run, checked against the name the filter would use.
        std::wstring path = folder + found.cFileName;
        if (path.size() <= prefix.size() + 4) continue;
        std::wstring digits = path.substr(prefix.size(), path.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        long index = std::wcstol(digits.c_str(), nullptr, 10);
        if (index < names.Count() && !names.At(index).empty() &&
            CompareStringOrdinal(path.c_str(), -1, names.At(index).c_str(), -1, TRUE) == CSTR_EQUAL)
            existing = names.At(index);
    } while (existing.empty() && FindNextFileW(search, &found));
    FindClose(search);
    if (!existing.empty()) Fail(kExitNotWritable, L"not overwritten (--no-overwrite): " + existing + L" exists");
}

TypeRestriction RestrictionOf(const SnapOptions& options) {
    TypeRestriction restriction;
    restriction.HasFormat = options.HasFormat;
    restriction.Format = options.Format;
    restriction.HasSize = options.HasSize;
    restriction.Width = options.Width;
    restriction.Height = options.Height;
    return restriction;
}

bool ConnectionAllowed(IPin* input, const TypeRestriction& restriction) {
    AM_MEDIA_TYPE type = {};
    if (input->ConnectionMediaType(&type) != S_OK) return false;
    bool allowed = restriction.Allows(type);
    FreeMediaType(type);
    return allowed;
}

// "H264", "MJPG": a FOURCC subtype's four characters; else the GUID.
std::wstring SubtypeLabel(const GUID& subtype) {
    static const GUID kFourccBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    GUID base = subtype;
    base.Data1 = 0;
    if (base == kFourccBase) {
        std::wstring text;
        for (int shift = 0; shift < 32; shift += 8) {
            wchar_t c = static_cast<wchar_t>((subtype.Data1 >> shift) & 0xff);
            text += (c >= 0x20 && c < 0x7f) ? c : L'?';
        }
        return text;
    }
    wchar_t text[40];
    StringFromGUID2(subtype, text, 40);
    return text;
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A file the graph could not connect: puts a probe that takes any video behind it, which shows
// the coding of a video stream that no decoder turns into a format of the filter's. (Wine's
// splitter shows no stream it cannot decode, so there the probe finds nothing either way.)
[[noreturn]] void FailUnplayable(SnapGraph& g, IPin* fileOut, const std::wstring& path, HRESULT hr) {
    std::wstring coding;
    ComPtr<IBaseFilter> probe;
    if (SUCCEEDED(CreateFrameTap(nullptr, probe.Out(), nullptr)) && SUCCEEDED(g.Graph->AddFilter(probe.Get(), L"Probe"))) {
        ComPtr<IPin> probeIn = FindPin(probe.Get(), PINDIR_INPUT, true);
        AM_MEDIA_TYPE type = {};
        if (probeIn && SUCCEEDED(g.Graph->Connect(fileOut, probeIn.Get())) && probeIn->ConnectionMediaType(&type) == S_OK) {
            coding = L" (" + SubtypeLabel(type.subtype) + L")";
            FreeMediaType(type);
        }
    }
    std::wstring message = L"format not accepted: no decoder on this system turns the video of " + path + coding +
                           L" into YUY2, RGB24 or RGB555";
    if (coding.empty()) message += L", or the file has no video";
    // Under Wine the decoders of compressed video (H.264 and others) are GStreamer's libav plugins.
    if (UnderWine()) message += L" (under Wine, compressed video needs gstreamer1.0-libav)";
    FailWith(kExitFormat, message, hr);
}

// Connects upstream (an output pin already added to the graph) to the filter under the
// restriction: an unrestricted connection is tried first, since for a file that is what brings
// in the splitter; if its type is not allowed, the splitter's (or device's) output pin is
// reconnected with an allowed type.
void ConnectUnderRestriction(SnapGraph& g, IPin* upstream, const TypeRestriction& restriction,
                             const std::wstring& sourceName, bool isFile) {
    HRESULT hr = g.Graph->Connect(upstream, g.Input.Get());
    // A device may refuse the intelligent connection yet offer an allowed type of its own.
    if (FAILED(hr) && (restriction.Any() || !ConnectRestricted(g.Graph.Get(), upstream, g.Input.Get(), restriction))) {
        if (isFile) FailUnplayable(g, upstream, sourceName, hr);
        FailWith(kExitFormat, L"format not accepted: " + sourceName + L" offers no video the filter accepts", hr);
    }
    if (restriction.Any() || ConnectionAllowed(g.Input.Get(), restriction)) return;
    ComPtr<IPin> feeder;
    hr = g.Input->ConnectedTo(feeder.Out());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot find the pin that feeds the filter", hr);
    g.Graph->Disconnect(feeder.Get());
    g.Graph->Disconnect(g.Input.Get());
    if (!ConnectRestricted(g.Graph.Get(), feeder.Get(), g.Input.Get(), restriction) ||
        !ConnectionAllowed(g.Input.Get(), restriction))
        Fail(kExitFormat, L"format not accepted: " + sourceName + L" does not offer " + restriction.Describe() +
                              L" to the filter");
}

void ConnectPattern(SnapGraph& g, const SnapOptions& options) {
    ComPtr<IBaseFilter> pattern;
    HRESULT hr = CreatePatternSource({PatternFormat{options.Format, options.Width, options.Height}},
                                     CLSID_FrameKeepPattern, pattern.Out());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot make the pattern source", hr);
    hr = g.Graph->AddFilter(pattern.Get(), L"Pattern");
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot add the pattern source to the graph", hr);
    ComPtr<IPin> out = FindPin(pattern.Get(), PINDIR_OUTPUT, true);
    if (!out) Fail(kExitFailure, L"the pattern source has no output pin");
    hr = g.Graph->ConnectDirect(out.Get(), g.Input.Get(), nullptr);
    if (FAILED(hr))
        FailWith(kExitFormat, std::wstring(L"format not accepted: the filter refuses the pattern's ") +
                                  FormatName(options.Format),
                 hr);
}

void ConnectFile(SnapGraph& g, const SnapOptions& options) {
    const std::wstring& path = options.SourceName;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(kExitNoSource, L"no such file: " + path);
    ComPtr<IBaseFilter> reader;
    HRESULT hr = g.Graph->AddSourceFilter(path.c_str(), L"Source", reader.Out());
    if (FAILED(hr)) FailWith(kExitFormat, L"format not accepted: cannot open " + path + L" as media", hr);
    ComPtr<IPin> out = FindPin(reader.Get(), PINDIR_OUTPUT, true);
    if (!out) Fail(kExitFormat, L"format not accepted: " + path + L" gives no output");
    ConnectUnderRestriction(g, out.Get(), RestrictionOf(options), path, true);
}

void ConnectDevice(SnapGraph& g, const SnapOptions& options) {
    std::wstring name;
    ComPtr<IBaseFilter> device = OpenCaptureDevice(options.SourceName, &name);
    HRESULT hr = g.Graph->AddFilter(device.Get(), name.empty() ? L"Device" : name.c_str());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot add the device to the graph", hr);
    ComPtr<IPin> out = FindPin(device.Get(), PINDIR_OUTPUT, true);
    if (!out) Fail(kExitFormat, L"format not accepted: the device " + name + L" has no output pin");
    TypeRestriction restriction = RestrictionOf(options);
    // A device is set to the format asked for before it connects, as capture applications do;
    // one without IAMStreamConfig is restricted like a file.
    if (!restriction.Any()) ChooseStreamFormat(out.Get(), restriction, L"the device " + name);
    ConnectUnderRestriction(g, out.Get(), restriction, L"the device " + name, false);
}

// Moves a frame tap in between the filter and the pin that feeds it, on the same media type.
CFrameTap* SpliceTap(SnapGraph& g, IFrameObserver* observer, ComPtr<IBaseFilter>* holder) {
    ComPtr<IPin> feeder;
    HRESULT hr = g.Input->ConnectedTo(feeder.Out());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot find the pin that feeds the filter", hr);
    CMediaType type;
    {
        AM_MEDIA_TYPE connection = {};
        if (FAILED(hr = g.Input->ConnectionMediaType(&connection)))
            FailWith(kExitFailure, L"cannot read the filter's connection", hr);
        hr = type.Set(connection);
        FreeMediaType(connection);
        if (FAILED(hr)) FailWith(kExitFailure, L"cannot read the filter's connection", hr);
    }
    ComPtr<IBaseFilter>& tap = *holder;
    CFrameTap* made = nullptr;
    if (FAILED(hr = CreateFrameTap(observer, tap.Out(), &made))) FailWith(kExitFailure, L"cannot make the frame counter", hr);
    if (FAILED(hr = g.Graph->AddFilter(tap.Get(), L"Frame counter")))
        FailWith(kExitFailure, L"cannot add the frame counter to the graph", hr);
    ComPtr<IPin> tapIn = FindPin(tap.Get(), PINDIR_INPUT, true);
    ComPtr<IPin> tapOut = FindPin(tap.Get(), PINDIR_OUTPUT, true);
    g.Graph->Disconnect(feeder.Get());
    g.Graph->Disconnect(g.Input.Get());
    if (FAILED(hr = g.Graph->ConnectDirect(feeder.Get(), tapIn.Get(), &type)) ||
        FAILED(hr = g.Graph->ConnectDirect(tapOut.Get(), g.Input.Get(), &type)))
        FailWith(kExitFailure, L"cannot put the frame counter between the source and the filter", hr);
    return made;
}

std::wstring SourceLabel(const SnapOptions& options) {
    switch (options.Source) {
    case SourceKind::Pattern: return L"pattern";
    case SourceKind::File: return options.SourceName;
    case SourceKind::Device: return L"device:" + options.SourceName;
    }
    return std::wstring();
}

// Stops the graph however RunSnap leaves, so no streaming thread outlives it.
struct StopOnExit {
    IMediaControl* Control = nullptr;
    ~StopOnExit() {
        if (Control) Control->Stop();
    }
};

std::wstring Seconds(double seconds) {
    wchar_t text[32];
    swprintf(text, 32, L"%g s", seconds);
    return text;
}

int64_t Ticks(double seconds) { return static_cast<int64_t>(seconds * 1e7 + 0.5); }

// Makes the filter's requests when the schedule allows them, on the streaming thread, and
// answers the main thread's question of how many stills are written. One lock orders the two,
// so a request and the pending count it changes are always read together.
class SnapDriver : public IFrameObserver {
public:
    SnapDriver(const ScheduleOptions& schedule, ISnapshotControl* snapshots, IFileSinkFilter* fileSink,
               const RunNames& names)
        : m_Schedule(schedule), m_Count(schedule.Count), m_Snapshots(snapshots), m_FileSink(fileSink), m_Names(names) {}

    bool WaitsForFrames() const { return m_Schedule.WaitsForFrames(); }

    void Started() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Started = std::chrono::steady_clock::now();
    }

    long Written() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Schedule.Written(Pending());
    }

    // The still whose name was set for a request that is not fulfilled yet, or -1.
    long Requested() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Requested;
    }

    void BeforeFrame(IMediaSample* sample) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        switch (m_Schedule.BeforeFrame(FrameTime(sample), Pending())) {
        case StillRequest::None: break;
        case StillRequest::Run:
            if (m_Count == 1) {
                m_Snapshots->SnapOne();
            } else {
                m_Snapshots->SnapMultiple(m_Count);
            }
            break;
        case StillRequest::Single: {
            // The name first: a name the filter refuses leaves its previous one set, and a
            // still must never be written over the one before it.
            const long index = m_Schedule.Index();
            m_Requested = index;
            if (SUCCEEDED(m_FileSink->SetFileName(m_Names.At(index).c_str(), nullptr))) m_Snapshots->SnapOne();
            break;
        }
        }
    }

    void AfterFrame(IMediaSample* sample) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Schedule.AfterFrame(FrameTime(sample), Pending());
    }

private:
    long Pending() {
        LONG pending = 0;
        if (FAILED(m_Snapshots->GetPendingSnaps(&pending))) return 0;
        return pending;
    }

    // The frame's start time; a frame without one is placed by the time since the graph ran.
    int64_t FrameTime(IMediaSample* sample) const {
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(sample->GetTime(&start, &stop))) return start;
        auto elapsed = std::chrono::steady_clock::now() - m_Started;
        return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 10;
    }

    std::mutex m_Lock;
    StillSchedule m_Schedule;
    const long m_Count;
    ISnapshotControl* m_Snapshots;
    IFileSinkFilter* m_FileSink;
    const RunNames& m_Names;
    std::chrono::steady_clock::time_point m_Started = std::chrono::steady_clock::now();
    long m_Requested = -1;
};

// A still that never came leaves the empty file of its trial open behind: it goes, unless a
// still has been written there after all.
void RemoveEmptyTrial(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return;
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || attributes.nFileSizeLow != 0 ||
        attributes.nFileSizeHigh != 0)
        return;
    DeleteFileW(path.c_str());
}

enum class Outcome { Done, StreamEnded, TimedOut, Interrupted, GraphError };

}  // namespace

int RunSnap(const SnapOptions& options) {
    ComApartment com;
    ConsoleInterrupt interrupt;
    const RunNames names(options.OutputFile, options.Count);
    if (options.NoOverwrite) RefuseExisting(names);

    SnapGraph g;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  g.Graph.OutVoid());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot create the filter graph", hr);

    g.Sink = CreateFrameKeep(options.ModulePath);
    if (FAILED(hr = g.Graph->AddFilter(g.Sink.Get(), L"FrameKeep")))
        FailWith(kExitFailure, L"cannot add the filter to the graph", hr);
    g.Input = FindPin(g.Sink.Get(), PINDIR_INPUT, false);
    if (!g.Input) Fail(kExitFailure, L"the filter has no input pin");

    switch (options.Source) {
    case SourceKind::Pattern: ConnectPattern(g, options); break;
    case SourceKind::File: ConnectFile(g, options); break;
    case SourceKind::Device: ConnectDevice(g, options); break;
    }
    ExpectedStill expected = {};
    {
        AM_MEDIA_TYPE connection = {};
        PrintErr(L"framekeep: " + SourceLabel(options) + L" -> FrameKeep, " + DescribeConnection(g.Input.Get(), &connection));
        bool known = ExpectStillOf(connection, &expected);
        FreeMediaType(connection);
        if (!known) Fail(kExitFormat, L"format not accepted: the filter takes no still of this connection");
    }

    ComPtr<ISnapshotControl> snapshots;
    ComPtr<IFileSinkFilter> fileSink;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(hr = g.Sink.As(IID_ISnapshotControl, &snapshots)))
        FailWith(kExitFailure, L"the filter has no ISnapshotControl", hr);
    if (FAILED(hr = g.Sink.As(IID_IFileSinkFilter, &fileSink)))
        FailWith(kExitFailure, L"the filter has no IFileSinkFilter", hr);
    if (FAILED(hr = g.Graph.As(IID_IMediaControl, &control)))
        FailWith(kExitFailure, L"the graph has no IMediaControl", hr);
    if (FAILED(hr = g.Graph.As(IID_IMediaEvent, &events))) FailWith(kExitFailure, L"the graph has no IMediaEvent", hr);

    ScheduleOptions schedule;
    schedule.Count = options.Count;
    schedule.Skip = options.Skip;
    schedule.Delay = Ticks(options.DelaySeconds);
    schedule.Interval = Ticks(options.IntervalSeconds);
    SnapDriver driver(schedule, snapshots.Get(), fileSink.Get(), names);
    ComPtr<IBaseFilter> tapFilter;
    CFrameTap* tap = SpliceTap(g, &driver, &tapFilter);

    // The request goes first: SetFileName's trial file is then the first file of the run,
    // which the first still replaces, instead of an empty OUT.bmp left beside a numbered run.
    const long requested = options.Count;
    hr = requested == 1 ? snapshots->SnapOne() : snapshots->SnapMultiple(requested);
    if (FAILED(hr)) FailWith(kExitFailure, L"the filter refused the still request", hr);
    if (FAILED(hr = fileSink->SetFileName(options.OutputFile.c_str(), nullptr)))
        FailWith(kExitNotWritable, L"file not writable: " + options.OutputFile, hr);
    // Held back until the frame the schedule allows; the name and its trial file stay.
    if (driver.WaitsForFrames()) snapshots->SnapMultiple(0);

    // Without a clock a file plays as fast as it decodes; a capture device keeps the graph's
    // clock, which it needs to stamp live frames.
    if (options.Source != SourceKind::Device) {
        ComPtr<IMediaFilter> graphTiming;
        if (SUCCEEDED(g.Graph.As(IID_IMediaFilter, &graphTiming))) graphTiming->SetSyncSource(nullptr);
    }

    const double timeout = EffectiveTimeout(options);
    StopOnExit stopper;
    stopper.Control = control.Get();
    driver.Started();
    Outcome outcome = Outcome::Done;
    HRESULT graphError = S_OK;
    long written = 0;
    if (FAILED(hr = control->Run())) {
        outcome = Outcome::GraphError;
        graphError = hr;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    bool streamEnded = false;
    auto progress = [&]() {
        long nowWritten = std::min(requested, driver.Written());
        for (long k = written + 1; k <= nowWritten; ++k)
            PrintProgress(L"  " + std::to_wstring(k) + L" of " + std::to_wstring(requested), k == requested);
        written = std::max(written, nowWritten);
    };
    while (outcome != Outcome::GraphError) {
        progress();
        if (written >= requested) {
            outcome = Outcome::Done;
            break;
        }
        if (interrupt.Raised()) {
            outcome = Outcome::Interrupted;
            break;
        }
        // EC_COMPLETE comes after the last Receive, so the count read above is final.
        if (streamEnded) {
            outcome = Outcome::StreamEnded;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            outcome = Outcome::TimedOut;
            break;
        }
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, static_cast<long>(std::min<long long>(left, 20))) == S_OK) {
            events->FreeEventParams(code, param1, param2);
            if (code == EC_COMPLETE) streamEnded = true;
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                outcome = Outcome::GraphError;
                graphError = static_cast<HRESULT>(param1);
            }
        }
    }
    // No frame reaches the filter from here: its count is final, and is read before Stop clears it.
    tap->Close();
    progress();
    control->Stop();
    stopper.Control = nullptr;
    // On a console the progress line is ended only by the last still.
    if (written > 0 && written < requested && ErrIsConsole()) PrintErr(L"");

    // Whatever made the run end, a trial file that no still replaced goes.
    if (written == 0) RemoveEmptyTrial(names.At(0));
    long unfinished = driver.Requested();
    if (unfinished >= written) RemoveEmptyTrial(names.At(unfinished));

    long failed = 0;
    for (long i = 0; i < written; ++i) {
        const std::wstring path = names.At(i);
        if (path.empty()) {
            PrintErr(L"framekeep: still failed: number " + std::to_wstring(i) + L" of " + names.Name() +
                     L": its numbered name does not fit in " + std::to_wstring(kStillNameCapacity) +
                     L" characters with its terminator");
            ++failed;
            continue;
        }
        std::wstring fault = CheckStill(path, expected);
        if (fault.empty()) {
            PrintOut(path);
        } else {
            PrintErr(L"framekeep: still failed: " + path + L": " + fault);
            ++failed;
        }
    }
    interrupt.Finished();

    std::wstring tally = std::to_wstring(written - failed) + L" of " + std::to_wstring(requested) + L" stills written";
    // A still that failed outweighs how the run ended, which is still told.
    if (failed > 0) {
        const wchar_t* ending = outcome == Outcome::StreamEnded   ? L"; the stream ended"
                                : outcome == Outcome::TimedOut    ? L"; timeout"
                                : outcome == Outcome::Interrupted ? L"; interrupted"
                                : outcome == Outcome::GraphError  ? L"; the graph stopped on an error"
                                                                  : L"";
        Fail(kExitNotWritable, tally + L"; " + std::to_wstring(failed) + L" failed (named above)" + ending);
    }
    switch (outcome) {
    case Outcome::Done:
        PrintErr(L"framekeep: " + tally);
        return kExitOk;
    case Outcome::StreamEnded:
        Fail(kExitStreamEnded, L"the stream ended with " + tally);
    case Outcome::TimedOut:
        Fail(kExitTimeout, L"timeout: " + tally + L" after " + Seconds(timeout));
    case Outcome::Interrupted:
        Fail(kExitInterrupted, std::wstring(L"interrupted by ") + interrupt.What() + L": " + tally);
    case Outcome::GraphError:
        FailWith(kExitFailure, L"the graph stopped on an error with " + tally, graphError);
    }
    return kExitFailure;
}

int RunDevices() {
    ComApartment com;
    std::vector<CaptureDevice> devices = ListCaptureDevices();
    if (devices.empty()) PrintOut(L"no video capture devices");
    for (size_t i = 0; i < devices.size(); ++i)
        PrintOut(std::to_wstring(i) + L": " + (devices[i].Name.empty() ? L"(no name)" : devices[i].Name));
    return kExitOk;
}

int RunFormats(const SnapOptions& options) {
    ComApartment com;
    std::wstring name;
    ComPtr<IBaseFilter> device = OpenCaptureDevice(options.SourceName, &name);
    ComPtr<IPin> out = FindPin(device.Get(), PINDIR_OUTPUT, false);
    if (!out) Fail(kExitFormat, L"the device " + name + L" has no output pin");
    std::vector<CMediaType> formats = StreamFormats(out.Get());
    if (formats.empty()) {
        // No IAMStreamConfig: the types the pin proposes are what it offers.
        ComPtr<IEnumMediaTypes> types;
        if (SUCCEEDED(out->EnumMediaTypes(types.Out())) && types) {
            AM_MEDIA_TYPE* type = nullptr;
            while (types->Next(1, &type, nullptr) == S_OK && type) {
                formats.emplace_back(*type);
                DeleteMediaType(type);
                type = nullptr;
            }
        }
    }
    PrintErr(L"framekeep: formats of " + (name.empty() ? L"the device" : name));
    if (formats.empty()) PrintOut(L"no formats listed");
    for (size_t i = 0; i < formats.size(); ++i) {
        std::wstring line = std::to_wstring(i) + L": " + DescribeMediaType(formats[i]);
        long width = 0, height = 0;
        if (VideoFrameSize(formats[i], &width, &height) && formats[i].formattype == FORMAT_VideoInfo) {
            REFERENCE_TIME perFrame = reinterpret_cast<const VIDEOINFOHEADER*>(formats[i].pbFormat)->AvgTimePerFrame;
            if (perFrame > 0) {
                wchar_t rate[32];
                swprintf(rate, 32, L", %g fps", 1e7 / static_cast<double>(perFrame));
                line += rate;
            }
        }
        ExpectedStill expected;
        if (!ExpectStillOf(formats[i], &expected)) line += L" (the filter does not take this format)";
        PrintOut(line);
    }
    return kExitOk;
}
