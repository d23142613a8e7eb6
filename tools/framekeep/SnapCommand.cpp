#include "SnapCommand.h"

#include <dshow.h>

#include <FrameKeep.h>

#include <algorithm>
#include <chrono>

#include "CaptureDevices.h"
#include "ComPtr.h"
#include "Console.h"
#include "ConsoleInterrupt.h"
#include "GraphPins.h"
#include "RunOutcome.h"
#include "SnapDriver.h"
#include "RunTrace.h"
#include "SnapGraph.h"
#include "StillColour.h"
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

// Stops the graph however RunSnap leaves, so no streaming thread outlives it.
struct StopOnExit {
    IMediaControl* Control = nullptr;
    ~StopOnExit() {
        if (Control) Control->Stop();
    }
};

int64_t Ticks(double seconds) { return static_cast<int64_t>(seconds * 1e7 + 0.5); }

}  // namespace

int RunSnap(const SnapOptions& options) {
    TraceStep(L"snap starts");
    ComApartment com;
    TraceStep(L"COM started");
    ConsoleInterrupt interrupt;
    RunOutcome outcome(options.OutputFile, options.Count);
    const long requested = options.Count;
    auto checkpoint = [&]() {
        if (interrupt.Raised())
            Fail(kExitInterrupted, std::wstring(L"interrupted by ") + interrupt.What() + L": 0 of " +
                                       std::to_wstring(requested) + L" stills written");
    };
    // --no-overwrite refuses before anything is built.
    if (options.NoOverwrite) outcome.ClearExisting(true);

    ScheduleOptions schedule;
    schedule.Count = options.Count;
    schedule.Skip = options.Skip;
    schedule.Delay = Ticks(options.DelaySeconds);
    schedule.Interval = Ticks(options.IntervalSeconds);
    schedule.FromFirstFrame = options.Source == SourceKind::File;
    SnapDriver driver(schedule, &outcome);

    SnapGraph g;
    interrupt.SetPhase(L"building the graph");
    BuildSnapGraph(options, &driver, checkpoint, &g);
    SetStillColour(options, g.Sink.Get(), g.Input.Get());
    TraceStep(L"graph built");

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

    // A file seeks to a far position instead of decoding up to it, when its graph can.
    bool canSeek = false;
    if (options.Source == SourceKind::File && SUCCEEDED(g.Graph.As(IID_IMediaSeeking, &seeking))) {
        DWORD caps = AM_SEEKING_CanSeekAbsolute;
        canSeek = seeking->CheckCapabilities(&caps) == S_OK;
    }

    // From here whatever is under the run's names was written by it; a run that could not be
    // built has left the files as they were.
    outcome.ClearExisting(options.NoOverwrite);
    // The request goes first: SetFileName's trial file is then the first file of the run,
    // which the first still replaces, instead of an empty OUT.bmp left beside a numbered run.
    hr = requested == 1 ? snapshots->SnapOne() : snapshots->SnapMultiple(requested);
    if (FAILED(hr)) FailWith(kExitFailure, L"the filter refused the still request", hr);
    if (FAILED(hr = fileSink->SetFileName(options.OutputFile.c_str(), nullptr)))
        FailWith(kExitNotWritable, L"file not writable: " + options.OutputFile, hr);
    // Held back until the frame the schedule allows; the name and its trial file stay.
    if (driver.WaitsForFrames()) snapshots->SnapMultiple(0);

    const double timeout = EffectiveTimeout(options);
    StopOnExit stopper;
    stopper.Control = control.Get();
    interrupt.SetPhase(L"running the graph");
    driver.Started();
    RunEnding ending = RunEnding::Done;
    HRESULT graphError = S_OK;
    long written = 0;
    TraceStep(L"graph runs");
    if (FAILED(hr = control->Run())) {
        ending = RunEnding::GraphError;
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
    while (ending != RunEnding::GraphError) {
        progress();
        if (written >= requested) {
            ending = RunEnding::Done;
            break;
        }
        if (interrupt.Raised()) {
            ending = RunEnding::Interrupted;
            break;
        }
        // EC_COMPLETE comes after the last Receive, so the count read above is final.
        if (streamEnded) {
            ending = RunEnding::StreamEnded;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ending = RunEnding::TimedOut;
            break;
        }
        int64_t target = 0;
        if (canSeek && driver.SeekWanted(&target)) {
            TraceStep(L"seeking");
            LONGLONG position = target;
            // A stream that turns the seek down plays on to the position instead.
            if (FAILED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning)))
                canSeek = false;
            driver.SeekDone();
        }
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, static_cast<long>(std::min<long long>(left, 20))) == S_OK) {
            events->FreeEventParams(code, param1, param2);
            if (code == EC_COMPLETE) streamEnded = true;
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                ending = RunEnding::GraphError;
                graphError = static_cast<HRESULT>(param1);
            }
        }
    }
    // No frame reaches the filter from here: its count is final, and is read before Stop clears it.
    g.Tap->Close();
    TraceStep(L"stills counted");
    progress();
    interrupt.SetPhase(L"stopping the graph");
    control->Stop();
    stopper.Control = nullptr;
    // On a console the progress line is ended only by the last still.
    if (written > 0 && written < requested && ErrIsConsole()) PrintErr(L"");

    TraceStep(L"graph stopped");
    interrupt.SetPhase(L"reading the stills back");
    // An interrupt during the read-back stops it; one that ended the run leaves it a second.
    const bool interruptedBefore = interrupt.Raised();
    // A still is judged against every type the run connected with: a decoder may have changed
    // the type mid-stream, and the stills before the change keep the type they were taken in.
    std::vector<ExpectedStill> expected{g.Expected};
    for (const ExpectedStill& still : g.Tap->StillsOfTypesSeen()) expected.push_back(still);
    outcome.Settle(written, driver.Requested(), expected,
                   [&]() { return !interruptedBefore && interrupt.Raised(); });
    if (outcome.Unchecked() > 0) ending = RunEnding::Interrupted;
    TraceStep(L"stills read back");
    interrupt.Finished();
    return outcome.Conclude(ending, graphError, timeout, interrupt.What());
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
        if (!ExpectStillOf(formats[i], &expected)) line += L" (the filter does not take this format)";
        PrintOut(line);
    }
    return kExitOk;
}
