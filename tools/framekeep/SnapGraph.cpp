#include "SnapGraph.h"

#include <FrameKeep.h>

#include "CPatternSource.h"
#include "CaptureDevices.h"
#include "Console.h"
#include "FilterLoader.h"
#include "GraphPins.h"
#include "ToolError.h"

namespace {

// {4871FE5D-9F86-4B1A-9BA2-37E97B2DE733}: the pattern's own class id; it is never registered.
const CLSID CLSID_FrameKeepPattern = {0x4871fe5d, 0x9f86, 0x4b1a, {0x9b, 0xa2, 0x37, 0xe9, 0x7b, 0x2d, 0xe7, 0x33}};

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

}  // namespace

void BuildSnapGraph(const SnapOptions& options, IFrameObserver* observer, const std::function<void()>& checkpoint,
                    SnapGraph* graph) {
    SnapGraph& g = *graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  g.Graph.OutVoid());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot create the filter graph", hr);
    checkpoint();

    g.Sink = CreateFrameKeep(options.ModulePath);
    if (FAILED(hr = g.Graph->AddFilter(g.Sink.Get(), L"FrameKeep")))
        FailWith(kExitFailure, L"cannot add the filter to the graph", hr);
    g.Input = FindPin(g.Sink.Get(), PINDIR_INPUT, false);
    if (!g.Input) Fail(kExitFailure, L"the filter has no input pin");
    checkpoint();

    switch (options.Source) {
    case SourceKind::Pattern: ConnectPattern(g, options); break;
    case SourceKind::File: ConnectFile(g, options); break;
    case SourceKind::Device: ConnectDevice(g, options); break;
    }
    checkpoint();
    {
        AM_MEDIA_TYPE connection = {};
        PrintErr(L"framekeep: " + SourceLabel(options) + L" -> FrameKeep, " + DescribeConnection(g.Input.Get(), &connection));
        bool known = ExpectStillOf(connection, &g.Expected);
        FreeMediaType(connection);
        if (!known) Fail(kExitFormat, L"format not accepted: the filter takes no still of this connection");
    }
    g.Tap = SpliceTap(g, observer, &g.TapFilter);

    // Without a clock a file plays as fast as it decodes; a capture device keeps the graph's
    // clock, which it needs to stamp live frames.
    if (options.Source != SourceKind::Device) {
        ComPtr<IMediaFilter> graphTiming;
        if (SUCCEEDED(g.Graph.As(IID_IMediaFilter, &graphTiming))) graphTiming->SetSyncSource(nullptr);
    }
    checkpoint();
}

std::wstring SourceLabel(const SnapOptions& options) {
    switch (options.Source) {
    case SourceKind::Pattern: return L"pattern";
    case SourceKind::File: return options.SourceName;
    case SourceKind::Device: return L"device:" + options.SourceName;
    }
    return std::wstring();
}

