#include "SnapCommand.h"

#include <dshow.h>

#include <FrameKeep.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "CaptureDevices.h"
#include "ComPtr.h"
#include "Console.h"
#include "ConsoleInterrupt.h"
#include "GraphPins.h"
#include "OutputFormat.h"
#include "FolderFiles.h"
#include "RunReport.h"
#include "RunTransaction.h"
#include "RunTrace.h"
#include "RunWait.h"
#include "SnapDriver.h"
#include "StillEncoder.h"
#include "StillNames.h"
#include "StillStep.h"
#include "SnapGraph.h"
#include "SourceFault.h"
#include "StillColour.h"
#include "StillSettler.h"
#include "StillTurn.h"
#include "StillCheck.h"
#include "ToolError.h"

namespace {

struct ComApartment {
    ComApartment() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr)) FailWith(kExitFailure, L"cannot start COM", hr);
    }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

// Stops the graph however RunSnap leaves, so no streaming thread outlives it; a frame held back
// for the stills to be settled is let go first.
struct StopOnExit {
    IMediaControl* Control = nullptr;
    SnapDriver* Driver = nullptr;
    ~StopOnExit() {
        if (Driver) Driver->Release();
        if (Control) Control->Stop();
    }
};

int64_t Ticks(double seconds) { return static_cast<int64_t>(seconds * 1e7 + 0.5); }

// Counts the frames on their way to the filter, for a still pin: it sends a frame only when
// triggered, and is triggered again once the frame of the last trigger has passed.
class FrameCounter : public IFrameObserver {
public:
    explicit FrameCounter(IFrameObserver* inner) : m_Inner(inner) {}
    long Frames() const { return m_Frames.load(); }
    void BeforeFrame(IMediaSample* sample) override { m_Inner->BeforeFrame(sample); }
    void AfterFrame(IMediaSample* sample) override {
        m_Inner->AfterFrame(sample);
        ++m_Frames;
    }
    void Segment(REFERENCE_TIME start) override { m_Inner->Segment(start); }

private:
    IFrameObserver* m_Inner;
    std::atomic<long> m_Frames{0};
};

// The buffers the source's pin settled on with the tap (which hands the same allocator on to
// the filter): a benchmark's account of where a frame's memory goes.
void TraceAllocator(SnapGraph& g) {
    if (!TraceEnabled() || !g.Tap) return;
    IMemAllocator* allocator = g.Tap->Input()->PeekAllocator();
    ALLOCATOR_PROPERTIES props = {};
    if (!allocator || FAILED(allocator->GetProperties(&props))) return;
    const std::wstring step = L"allocator: " + std::to_wstring(props.cBuffers) + L" buffers of " +
                              std::to_wstring(props.cbBuffer) + L" bytes";
    TraceStep(step.c_str());
}

bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

namespace {

// After an interrupt: how long the still the filter is writing (and those finished but not yet
// settled) may take to be kept; then how long more the run waits for the filter to let go of a
// still it discards, so that its file can be removed.
constexpr double kGraceSeconds = 5.0;
constexpr double kDiscardSeconds = 20.0;
constexpr double kClosingGraceSeconds = 2.5;
// What the last still kept within the grace may take to be read back and committed, and the
// graph to stop, before the process is ended anyway (an 805 MB still: about 2 s here).
constexpr double kSettleSeconds = 5.0;

// FRAMEKEEP_INTERRUPT_GRACE=SECONDS (0.1 to 60) sets the first, so that a test can see a still
// outlast it without a write of more than 5 s.
double GraceSeconds() {
    wchar_t text[32];
    const DWORD length = GetEnvironmentVariableW(L"FRAMEKEEP_INTERRUPT_GRACE", text, 32);
    if (length == 0 || length >= 32) return kGraceSeconds;
    const double seconds = std::wcstod(text, nullptr);
    return seconds >= 0.1 && seconds <= 60.0 ? seconds : kGraceSeconds;
}

std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// However RunSnap leaves, the names of the run that were not committed go (after StopOnExit,
// declared later, has stopped the graph and the filter has closed its file).
struct RollBackOnExit {
    RunTransaction* Transaction;
    ~RollBackOnExit() { Transaction->RollBack(); }
};

}  // namespace

int RunSnap(const SnapOptions& options) {
    TraceStep(L"snap starts");
    ComApartment com;
    TraceStep(L"COM started");
    ConsoleInterrupt interrupt;
    const OutputPlan output = PlanOutput(options.OutputFile);
    const long requested = options.Count;
    const RunNames names(options.OutputFile, requested, GetCurrentProcessId());
    FolderFiles folder;
    RunTransaction transaction(names, &folder);
    RunReport report(requested);
    auto checkpoint = [&]() {
        if (interrupt.Raised())
            Fail(kExitInterrupted, std::wstring(L"interrupted by ") + interrupt.What() + L": " + report.Tally());
    };
    // --no-overwrite refuses before anything is built.
    if (options.NoOverwrite) {
        const std::wstring refusal = transaction.Refusal(true);
        if (!refusal.empty()) Fail(kExitNotWritable, refusal);
    }

    ScheduleOptions schedule;
    schedule.Count = names.Unbounded() ? INT32_MAX : requested;
    schedule.Skip = options.Skip;
    schedule.Delay = Ticks(options.DelaySeconds);
    schedule.Interval = Ticks(options.IntervalSeconds);
    for (double seconds : options.AtSeconds) schedule.At.push_back(Ticks(seconds));
    schedule.FromFirstFrame = options.Source == SourceKind::File;
    // A folder where the one still's file is to be: said before anything is built.
    if (requested == 1 && IsFolder(options.OutputFile)) Fail(kExitNotWritable, OutputFolderMessage(options.OutputFile));
    SnapDriver driver(schedule, &names);
    FrameCounter frames(&driver);

    SnapGraph g;
    interrupt.SetPhase(L"building the graph");
    // A splitter that never answers (Wine's, on some files it cannot read) would hold the run for
    // ever inside the graph's Connect: the run's own timeout bounds the building too.
    interrupt.SetDeadline(options.HasTimeout || !names.Unbounded() ? EffectiveTimeout(options) : 30.0, options.HasTimeout);
    BuildSnapGraph(options, &frames, checkpoint, &g);
    interrupt.ClearDeadline();
    SetStillColour(options, g.Sink.Get(), g.Input.Get(), g.DeclaredVideo());
    if (const VideoDeclaration* video = g.DeclaredVideo())
        if (video->HasEditStart && video->HasFirstShown) driver.SetPresentationStart(video->EditStart, video->FirstShown);
    const BitmapTurn turn = ChooseStillTurn(options);
    TraceStep(L"graph built");
    TraceAllocator(g);

    ComPtr<ISnapshotControl> snapshots;
    ComPtr<IFileSinkFilter> fileSink;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = S_OK;
    if (FAILED(hr = g.Sink.As(IID_ISnapshotControl, &snapshots)))
        FailWith(kExitFailure, L"the filter has no ISnapshotControl", hr);
    if (FAILED(hr = g.Sink.As(IID_IFileSinkFilter, &fileSink)))
        FailWith(kExitFailure, L"the filter has no IFileSinkFilter", hr);
    if (FAILED(hr = g.Graph.As(IID_IMediaControl, &control)))
        FailWith(kExitFailure, L"the graph has no IMediaControl", hr);
    if (FAILED(hr = g.Graph.As(IID_IMediaEvent, &events))) FailWith(kExitFailure, L"the graph has no IMediaEvent", hr);
    driver.Attach(snapshots.Get(), fileSink.Get());
    // Each still's event names the cause of a still whose file the filter could not write; a
    // filter without the events runs as before.
    ComPtr<ISnapshotDelivery> delivery;
    if (SUCCEEDED(g.Sink.As(IID_ISnapshotDelivery, &delivery))) delivery->SetStillEvents(FRAMEKEEP_EVENTS_ON);

    // A file seeks to a far position instead of decoding up to it, when its graph can.
    bool canSeek = false;
    if (options.Source == SourceKind::File && SUCCEEDED(g.Graph.As(IID_IMediaSeeking, &seeking))) {
        DWORD caps = AM_SEEKING_CanSeekAbsolute;
        canSeek = seeking->CheckCapabilities(&caps) == S_OK;
    }

    // The up-front refusal, now that the run can go: a file of the run's names that cannot be
    // replaced refuses it, and nothing has changed. Then the leftovers of a killed run go.
    const std::wstring refusal = transaction.Refusal(options.NoOverwrite);
    if (!refusal.empty()) Fail(kExitNotWritable, refusal);
    transaction.ClearLeftovers();
    RollBackOnExit rollBack{&transaction};
    // The filter writes under the run's own names only; each still is committed once settled.
    if (!names.Unbounded()) {
        hr = requested == 1 ? snapshots->SnapOne() : snapshots->SnapMultiple(requested);
        if (FAILED(hr)) FailWith(kExitFailure, L"the filter refused the still request", hr);
    }
    if (FAILED(hr = fileSink->SetFileName(names.StagedBase().c_str(), nullptr)))
        FailWith(kExitNotWritable, L"file not writable: " + names.StagedBase() + L" (the run's own name for " +
                                       options.OutputFile + L")", hr);
    // Held back until the frame the schedule allows; the name and its trial file stay.
    if (driver.WaitsForFrames()) snapshots->SnapMultiple(0);

    // PNG and JPEG stills are settled on a pool while the run goes on; a bitmap's read-back is
    // a header check, done here as each completes.
    long settled = 0;
    std::unique_ptr<StillSettler> pool;
    if (output.Format != StillFormat::Bmp) {
        try {
            // Told on a worker's thread, one at a time: the report and the count of stills settled
            // are the pool's until it has stopped.
            pool.reset(new StillSettler(&transaction, requested, g.Expected.FileBytes, [&](const StillResult& result) {
                report.Still(result);
                driver.Settled(++settled);
            }));
        } catch (const std::system_error&) {
            FailWith(kExitFailure, L"cannot start the threads that encode the stills", E_OUTOFMEMORY);
        }
    }
    // As many stills may wait as the pool settles at once, and the few the hold allows besides.
    if (pool) driver.AllowUnsettled(static_cast<long>(pool->Workers()) + SnapDriver::kMostUnsettled);
    long submitted = 0;
    auto taskOf = [&](long index) {
        StillTask task;
        task.Index = index;
        task.Format = output.Format;
        task.Quality = options.Quality;
        task.RequestError = driver.RequestError(index);
        task.FileError = driver.FileError(index);
        task.Turn = turn;
        return task;
    };
    // Settles the stills the filter has finished, in order, while keepGoing says so (with a
    // pool: queues them, and tells those settled so far).
    auto settleUpTo = [&](long finished, const std::function<bool()>& keepGoing) {
        if (pool) {
            if (submitted >= finished || !keepGoing()) return;
        } else if (settled >= finished) {
            return;
        }
        // A still is judged against every type the run connected with: a decoder may change the
        // type mid-stream, and the stills before the change keep the type they were taken in.
        auto expected = std::make_shared<std::vector<ExpectedStill>>(1, g.Expected);
        for (const ExpectedStill& still : g.Tap->StillsOfTypesSeen()) expected->push_back(still);
        if (pool) {
            for (; submitted < finished; ++submitted) pool->Submit(taskOf(submitted), expected);
            return;
        }
        while (settled < finished && keepGoing()) {
            StillTask task = taskOf(settled);
            task.Expected = expected.get();
            report.Still(SettleStill(task, &transaction, nullptr));
            driver.Settled(++settled);
        }
    };
    // Once the filter has finished: the pool's stills are settled while keepGoing says so, the
    // rest dropped, and whatever completed is told, in the run's order.
    auto settleRest = [&](long finished, const std::function<bool()>& keepGoing) {
        settleUpTo(finished, keepGoing);
        if (!pool) return;
        pool->Finish(keepGoing);
        pool->Stop();
    };

    StopOnExit stopper;
    stopper.Control = control.Get();
    stopper.Driver = &driver;
    interrupt.SetPhase(L"running the graph");
    double grace = GraceSeconds();
    interrupt.AllowGrace(grace + kSettleSeconds);
    driver.Started();
    RunEnding ending = RunEnding::Done;
    HRESULT graphError = S_OK;
    TraceStep(L"graph runs");
    if (FAILED(hr = control->Run())) {
        ending = RunEnding::GraphError;
        graphError = hr;
    } else {
        RunWaitParts parts;
        parts.Events = events.Get();
        parts.Seeking = canSeek ? seeking.Get() : nullptr;
        parts.StillControl = g.StillControl.Get();
        parts.StillPin = g.StillPin.Get();
        parts.Driver = &driver;
        parts.Interrupt = &interrupt;
        parts.FramesPassed = [&]() { return frames.Frames(); };
        parts.Requested = requested;
        parts.TimeoutSeconds = EffectiveTimeout(options);
        ending = WaitForStills(parts, [&](long finished) { settleUpTo(finished, [&]() { return !interrupt.Raised(); }); },
                               &graphError);
    }
    // No frame reaches the filter from here: its count is final, and is read before Stop clears
    // it. Interrupted, the still being written has the grace to finish; else the run waits for it.
    const auto interruptedAt = std::chrono::steady_clock::now();
    const bool interrupted = ending == RunEnding::Interrupted;
    // A console that closes leaves the process 5 s in all: the grace must end well before.
    if (interrupted && interrupt.Closing()) {
        grace = std::min(grace, kClosingGraceSeconds);
        interrupt.AllowGrace(grace + 1.0);
    }
    if (interrupted) interrupt.SetPhase(L"finishing the still being written");
    // A frame held back waits for nothing more: it is dropped by the tap, closed from here.
    driver.Release();
    const bool idle = interrupted ? g.Tap->Close(Milliseconds(grace)) : g.Tap->Close();
    std::wstring refusedType;
    if (ending == RunEnding::TypeRefused && g.Tap->RefusedType(&refusedType)) report.SetRefusedType(refusedType);
    TraceStep(L"stills counted");
    const long finished = driver.Written();
    TakeStillEvents(events.Get(), &driver);
    // A pool's stills are counted and none is being written: the graph stops before they are
    // settled, so that the decoder does not go on decoding (and holding frames) while they are
    // encoded. Not after an interrupt: the grace is the stills', and a stop can take long (a
    // source finishing a large frame).
    auto stopGraph = [&]() {
        if (!stopper.Control) return;
        interrupt.SetPhase(L"stopping the graph");
        control->Stop();
        stopper.Control = nullptr;
        TraceStep(L"graph stopped");
    };
    if (idle && pool && !interrupted) {
        stopGraph();
        // Then the graph goes too: what its decoder holds (1.5 GB at 8K under Wine's GStreamer)
        // is freed before the stills are encoded. The tap stays, with the types it saw.
        driver.Attach(nullptr, nullptr);
        snapshots.Reset();
        fileSink.Reset();
        control.Reset();
        events.Reset();
        seeking.Reset();
        g.StillControl.Reset();
        g.StillPin.Reset();
        g.Input.Reset();
        g.Sink.Reset();
        g.Graph.Reset();
        TraceStep(L"graph released");
    }
    interrupt.SetPhase(L"reading the stills back");
    if (interrupted) {
        const auto graceEnds = interruptedAt + Milliseconds(grace);
        settleRest(finished, [&]() { return std::chrono::steady_clock::now() < graceEnds; });
    } else {
        // An interrupt during this read-back stops it; the rest are rolled back.
        settleRest(finished, [&]() { return !interrupt.Raised(); });
        if (settled < finished) ending = RunEnding::Interrupted;
    }
    report.NotSettled(finished - settled);
    report.EndProgress();
    if (!idle) {
        // The still was not finished within the grace: it is not kept, and its file goes once
        // the filter has closed it (a Ctrl-C more ends the process at once, leaving it to the
        // next run of OUT to remove).
        report.Abandoned(finished);
        interrupt.AllowGrace(grace + kDiscardSeconds + 1.0);
        PrintErr(L"framekeep: still " + names.Kept(finished) + L" was being written: discarded once the filter lets go of it");
        interrupt.SetPhase(L"discarding the still being written");
        g.Tap->Close(Milliseconds(kDiscardSeconds));
    }
    stopGraph();
    transaction.RollBack();
    TraceStep(L"stills settled");
    interrupt.Finished();
    return report.Conclude(ending, graphError, EffectiveTimeout(options), interrupt.What());
}

int RunDevices() {
    ComApartment com;
    std::vector<CaptureDevice> devices = ListCaptureDevices();
    if (devices.empty()) PrintOut(L"no video capture devices");
    for (size_t i = 0; i < devices.size(); ++i)
        PrintOut(std::to_wstring(i) + L": " + (devices[i].Name.empty() ? L"(no name)" : devices[i].Name));
    return kExitOk;
}

namespace {

// What a pin offers: through IAMStreamConfig, else the types it proposes.
std::vector<CMediaType> PinFormats(IPin* out) {
    std::vector<CMediaType> formats = StreamFormats(out);
    if (formats.empty()) {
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
    return formats;
}

// "INDEX: FORMAT WxH, R fps" and what the filter makes of it; prefix names a pin other than capture.
void ListFormats(const std::vector<CMediaType>& formats, const std::wstring& prefix) {
    for (size_t i = 0; i < formats.size(); ++i) {
        std::wstring line = prefix + std::to_wstring(i) + L": " + DescribeMediaType(formats[i]);
        long width = 0, height = 0;
        // AvgTimePerFrame sits at the same place in a VIDEOINFOHEADER2.
        if (VideoFrameSize(formats[i], &width, &height) &&
            (formats[i].formattype == FORMAT_VideoInfo || formats[i].formattype == FORMAT_VideoInfo2)) {
            REFERENCE_TIME perFrame = reinterpret_cast<const VIDEOINFOHEADER*>(formats[i].pbFormat)->AvgTimePerFrame;
            if (perFrame > 0) {
                wchar_t rate[32];
                swprintf(rate, 32, L", %g fps", 1e7 / static_cast<double>(perFrame));
                line += rate;
            }
        }
        ExpectedStill expected;
        if (formats[i].subtype == CodedSubtypeOf(CodedFormat::MJPG) || formats[i].subtype == CodedSubtypeOf(CodedFormat::H264))
            line += L" (compressed: --format mjpg or h264 sets it, and a decoder of the system takes it)";
        else if (!ExpectStillOf(formats[i], &expected))
            line += L" (the filter does not take this format)";
        PrintOut(line);
    }
}

}  // namespace

int RunFormats(const SnapOptions& options) {
    ComApartment com;
    std::wstring name;
    ComPtr<IBaseFilter> device = OpenCaptureDevice(options.SourceName, &name);
    ComPtr<IPin> out = FindPinOfCategory(device.Get(), PIN_CATEGORY_CAPTURE);
    if (!out) Fail(kExitFormat, L"the device " + name + L" has no capture pin");
    std::vector<CMediaType> formats = PinFormats(out.Get());
    PrintErr(L"framekeep: formats of " + (name.empty() ? L"the device" : name));
    if (formats.empty()) PrintOut(L"no formats listed");
    ListFormats(formats, L"");
    // A still pin's pictures (--pin still) are often of other sizes than the capture pin's.
    ComPtr<IPin> still = FindPinOfCategory(device.Get(), PIN_CATEGORY_STILL);
    if (still && still.Get() != out.Get()) ListFormats(PinFormats(still.Get()), L"still ");
    return kExitOk;
}
