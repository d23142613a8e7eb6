#include "SnapCommand.h"

#include <dshow.h>

#include <FrameKeep.h>

#include <algorithm>
#include <chrono>

#include "CPatternSource.h"
#include "CaptureDevices.h"
#include "ComPtr.h"
#include "Console.h"
#include "FilterLoader.h"
#include "GraphPins.h"
#include "StillNames.h"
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

struct SnapGraph {
    ComPtr<IGraphBuilder> Graph;
    ComPtr<IBaseFilter> Sink;
    ComPtr<IPin> Input;
};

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
    FreeMediaTypeFields(type);
    return allowed;
}

// Connects upstream (an output pin already added to the graph) to the filter under the
// restriction: an unrestricted connection is tried first, since for a file that is what brings
// in the splitter; if its type is not allowed, the splitter's (or device's) output pin is
// reconnected with an allowed type.
void ConnectUnderRestriction(SnapGraph& g, IPin* upstream, const TypeRestriction& restriction,
                             const std::wstring& sourceName) {
    HRESULT hr = g.Graph->Connect(upstream, g.Input.Get());
    // A device may refuse the intelligent connection yet offer an allowed type of its own.
    if (FAILED(hr) && (restriction.Any() || !ConnectRestricted(g.Graph.Get(), upstream, g.Input.Get(), restriction)))
        FailWith(kExitFormat, L"format not accepted: " + sourceName + L" offers no video the filter accepts", hr);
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
    ComPtr<IBaseFilter> pattern = CreatePatternSource(options.Format, options.Width, options.Height);
    HRESULT hr = g.Graph->AddFilter(pattern.Get(), L"Pattern");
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
    ConnectUnderRestriction(g, out.Get(), RestrictionOf(options), path);
}

void ConnectDevice(SnapGraph& g, const SnapOptions& options) {
    std::wstring name;
    ComPtr<IBaseFilter> device = OpenCaptureDevice(options.SourceName, &name);
    HRESULT hr = g.Graph->AddFilter(device.Get(), name.empty() ? L"Device" : name.c_str());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot add the device to the graph", hr);
    ComPtr<IPin> out = FindPin(device.Get(), PINDIR_OUTPUT, true);
    if (!out) Fail(kExitFormat, L"format not accepted: the device " + name + L" has no output pin");
    ConnectUnderRestriction(g, out.Get(), RestrictionOf(options), L"the device " + name);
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

enum class Outcome { Done, StreamEnded, TimedOut };

}  // namespace

int RunSnap(const SnapOptions& options) {
    ComApartment com;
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
    PrintErr(L"framekeep: " + SourceLabel(options) + L" -> FrameKeep, " + DescribeConnection(g.Input.Get(), nullptr));

    ComPtr<ISnapshotControl> snapshots;
    ComPtr<IFileSinkFilter> fileSink;
    if (FAILED(hr = g.Sink.As(IID_ISnapshotControl, &snapshots)))
        FailWith(kExitFailure, L"the filter has no ISnapshotControl", hr);
    if (FAILED(hr = g.Sink.As(IID_IFileSinkFilter, &fileSink)))
        FailWith(kExitFailure, L"the filter has no IFileSinkFilter", hr);

    // The request goes first: SetFileName's trial file is then the first file of the run,
    // which the first still replaces, instead of an empty OUT.bmp left beside a numbered run.
    const long requested = options.Count;
    hr = requested == 1 ? snapshots->SnapOne() : snapshots->SnapMultiple(requested);
    if (FAILED(hr)) FailWith(kExitFailure, L"the filter refused the still request", hr);
    if (FAILED(hr = fileSink->SetFileName(options.OutputFile.c_str(), nullptr)))
        FailWith(kExitNotWritable, L"file not writable: " + options.OutputFile, hr);

    // Without a clock a file plays as fast as it decodes; a capture device keeps the graph's
    // clock, which it needs to stamp live frames.
    if (options.Source != SourceKind::Device) {
        ComPtr<IMediaFilter> graphTiming;
        if (SUCCEEDED(g.Graph.As(IID_IMediaFilter, &graphTiming))) graphTiming->SetSyncSource(nullptr);
    }

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(hr = g.Graph.As(IID_IMediaControl, &control)))
        FailWith(kExitFailure, L"the graph has no IMediaControl", hr);
    if (FAILED(hr = g.Graph.As(IID_IMediaEvent, &events))) FailWith(kExitFailure, L"the graph has no IMediaEvent", hr);

    StopOnExit stopper;
    stopper.Control = control.Get();
    if (FAILED(hr = control->Run())) FailWith(kExitFailure, L"cannot run the graph", hr);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.TimeoutSeconds));
    long written = 0;
    bool streamEnded = false;
    Outcome outcome;
    for (;;) {
        LONG pending = 0;
        if (FAILED(hr = snapshots->GetPendingSnaps(&pending)))
            FailWith(kExitFailure, L"cannot read the pending stills", hr);
        long nowWritten = std::min(requested, std::max(0L, requested - static_cast<long>(pending)));
        for (long k = written + 1; k <= nowWritten; ++k)
            PrintProgress(L"  " + std::to_wstring(k) + L" of " + std::to_wstring(requested), k == requested);
        written = std::max(written, nowWritten);
        if (pending <= 0) {
            outcome = Outcome::Done;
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
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED)
                FailWith(kExitFailure, L"the graph stopped on an error", static_cast<HRESULT>(param1));
        }
    }
    control->Stop();
    stopper.Control = nullptr;
    // On a console the progress line is ended only by the last still.
    if (written > 0 && written < requested && ErrIsConsole()) PrintErr(L"");

    for (long i = 0; i < written; ++i) PrintOut(ToAnsi(StillFileName(options.OutputFile, requested, i)));

    std::wstring tally = std::to_wstring(written) + L" of " + std::to_wstring(requested) + L" stills written";
    switch (outcome) {
    case Outcome::Done:
        PrintErr(L"framekeep: " + tally);
        return kExitOk;
    case Outcome::StreamEnded:
        Fail(kExitStreamEnded, L"the stream ended with " + tally);
    case Outcome::TimedOut:
        Fail(kExitTimeout, L"timeout: " + tally + L" after " + Seconds(options.TimeoutSeconds));
    }
    return kExitFailure;
}

int RunDevices() {
    ComApartment com;
    std::vector<CaptureDevice> devices = ListCaptureDevices();
    if (devices.empty()) PrintOut("no video capture devices");
    for (size_t i = 0; i < devices.size(); ++i)
        PrintOut(std::to_string(i) + ": " + ToAnsi(devices[i].Name.empty() ? L"(no name)" : devices[i].Name));
    return kExitOk;
}
