// A 60 fps source through Wine's Smart Tee: FrameKeep on one output, a counting sink (a
// recorder's stand-in) on the other, a still every few frames. FrameKeep's Receive holds the
// delivering thread through the conversion and the write; what matters is whether the other
// branch still gets every frame in time. Each row is one graph:
//   - FrameKeep on the tee's capture pin or its preview pin;
//   - FrameKeep straight on the tee, or behind a pass-through whose ReceiveCanBlock answers
//     S_FALSE (FrameKeep's own answer) or S_OK, so that the tee sees each answer;
//   - no stills, as the baseline.
// For the other branch: frames that never arrived (lost), frames that arrived more than one
// frame time after they were due on the source's schedule (late), the worst lateness, how many
// came without a time stamp; and how often the tee asked ReceiveCanBlock.
#include <CFramePacer.h>
#include <CSource.h>
#include <CSourceStream.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "CSnapshotSink.h"
#include "FrameKeep.h"

namespace {

// REFERENCE_TIME counts in 100 ns units, so one frame is 10,000,000 / 60 = 166,666.67, rounded up
// to 166,667. The pacing, the time stamps and the lateness test share this value and must keep
// sharing it.
constexpr REFERENCE_TIME kPeriod = 166667;  // 60 fps
const CLSID kNoClass = GUID_NULL;

// Scales the performance counter to the 100 ns units of REFERENCE_TIME, so that arrival times and
// multiples of kPeriod subtract directly. The product is formed in double because an integer c *
// 10^7 would overflow: with a 10 MHz counter that happens at about 9.2e11 ticks, some 25.6 hours
// of counting.
LONGLONG Now100ns() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return static_cast<LONGLONG>(static_cast<double>(c.QuadPart) * 1e7 / static_cast<double>(f.QuadPart));
}

// State shared by the filters of a graph and by RunRow. One object serves every row: the filters
// keep references to it, so it has to outlive them, and RunRow resets the counters and arrived
// before it builds the next graph.
struct BenchRun {
    int width = 1920, height = 1080, frames = 240;
    std::vector<LONGLONG> arrived;  // other branch, by frame number; 0: never
    LONGLONG start = 0;             // the source's first moment
    std::atomic<int> sent{0};
    std::atomic<int> asked{0};      // ReceiveCanBlock calls the tap saw
    std::atomic<int> unstamped{0};  // other-branch samples without a time (GetTime failed)
};

// --- the source: YUY2 frames with their number in the first four bytes, paced on the clock --
class TeeSourceStream : public CSourceStream {
public:
    TeeSourceStream(CSource* filter, BenchRun& run, HRESULT* phr)
        : CSourceStream(L"tee bench source", phr, filter, L"Out"), m_Run(run),
          m_Frame(static_cast<size_t>(run.width) * run.height * 2) {
        // A grey ramp in YUY2 order, where even bytes are luma and odd bytes chroma. Luma runs
        // from 16 (i = 0) to 235 (i = 438) and starts again at i = 440; chroma stays at the
        // neutral 128.
        for (size_t i = 0; i < m_Frame.size(); ++i) m_Frame[i] = static_cast<BYTE>(i % 2 ? 128 : (i / 2) % 220 + 16);
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        VIDEOINFOHEADER vih = {};
        vih.AvgTimePerFrame = kPeriod;
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = m_Run.width;
        vih.bmiHeader.biHeight = m_Run.height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = 16;
        vih.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
        vih.bmiHeader.biSizeImage = static_cast<DWORD>(m_Frame.size());
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_YUY2);
        mt->SetFormatType(&FORMAT_VideoInfo);
        mt->SetSampleSize(vih.bmiHeader.biSizeImage);
        return mt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih) ? S_OK : E_OUTOFMEMORY;
    }
    // Raises the request where it is too small and leaves larger demands alone. SetProperties may
    // succeed and still grant smaller buffers, so the size actually granted is checked too;
    // FillBuffer copies a whole frame without looking at the buffer's size.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = std::max<long>(request->cBuffers, 3);  // Wine's Smart Tee needs 3
        request->cbBuffer = std::max<long>(request->cbBuffer, static_cast<long>(m_Frame.size()));
        if (request->cbAlign <= 0) request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = allocator->SetProperties(request, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < static_cast<long>(m_Frame.size()) ? E_FAIL : S_OK;
    }
    // Runs on the stream's own thread, once per frame. S_FALSE after the last frame ends the
    // stream, and a wait that does not end in S_OK is handed back as it is, before the sample is
    // touched.
    HRESULT FillBuffer(IMediaSample* sample) override {
        const int n = m_Run.sent.load();
        if (n >= m_Run.frames) return S_FALSE;
        HRESULT hr = m_Pacer.WaitUntil(n * kPeriod, StopEvent());
        if (hr != S_OK) return hr;
        BYTE* data = nullptr;
        if (FAILED(hr = sample->GetPointer(&data))) return hr;
        std::memcpy(data, m_Frame.data(), m_Frame.size());
        // Has to follow the copy of the picture, which would otherwise overwrite the number. It
        // replaces the first two pixels, and CountingPin::Receive reads it back to tell which
        // frame arrived.
        std::memcpy(data, &n, sizeof n);
        // The stop time is the next frame's start, so the stamps leave no gaps: frame 60 runs from
        // 10,000,020 to 10,166,687.
        REFERENCE_TIME start = n * kPeriod, stop = start + kPeriod;
        sample->SetTime(&start, &stop);
        sample->SetActualDataLength(static_cast<long>(m_Frame.size()));
        sample->SetSyncPoint(TRUE);
        // Counted once the sample is filled, but the base class delivers it after this method
        // returns. RunRow can therefore see the full count while the last frame is still under
        // way.
        m_Run.sent.store(n + 1);
        return S_OK;
    }

protected:
    HRESULT OnThreadCreate() override {
        IReferenceClock* clock = nullptr;
        // GetSyncSource can succeed with a null clock when the graph has none, hence the test
        // before Release. That Release gives back the reference GetSyncSource added.
        if (SUCCEEDED(m_pFilter->GetSyncSource(&clock))) {
            m_Pacer.UseClock(clock);
            if (clock) clock->Release();
        }
        return S_OK;
    }
    HRESULT OnThreadDestroy() override {
        m_Pacer.UseClock(nullptr);
        return S_OK;
    }
    HRESULT OnThreadStartPlay() override {
        // Taken just before the pacer starts, so that start + n * kPeriod and the pacer's own n *
        // kPeriod count from nearly the same moment. Taken after it, the moment would be later and
        // the measured lateness too small.
        m_Run.start = Now100ns();
        return m_Pacer.Start();
    }

private:
    BenchRun& m_Run;
    std::vector<BYTE> m_Frame;
    CFramePacer m_Pacer;
};

class TeeSource : public CSource {
public:
    explicit TeeSource(BenchRun& run) : CSource(L"tee bench source", nullptr, kNoClass) {
        HRESULT hr = S_OK;
        // The pointer is not kept because the CSourceStream constructor adds the pin to its
        // CSource, which deletes its pins when it is destroyed.
        new (std::nothrow) TeeSourceStream(this, run, &hr);
    }
};

// --- the counting sink: the other branch --------------------------------------------------
class CountingSink;
class CountingPin : public CBaseInputPin {
public:
    CountingPin(CBaseFilter* filter, CCritSec* lock, BenchRun& run, HRESULT* phr)
        : CBaseInputPin(L"counting pin", filter, lock, phr, L"In"), m_Run(run) {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        // The clock is read before anything else, so the work in this method does not count as
        // lateness.
        const LONGLONG now = Now100ns();
        BYTE* data = nullptr;
        int n = -1;
        if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= 4) std::memcpy(&n, data, sizeof n);
        // The range test guards the index into arrived, and -1 stands for a sample whose number
        // could not be read. The first arrival wins: a frame delivered twice keeps its earlier
        // time.
        if (n >= 0 && n < m_Run.frames && m_Run.arrived[n] == 0) m_Run.arrived[n] = now;
        REFERENCE_TIME start = 0, stop = 0;
        // A sample with a start but no stop time gives a success code here, so it counts as
        // stamped.
        if (FAILED(sample->GetTime(&start, &stop))) m_Run.unstamped.fetch_add(1);
        return S_OK;
    }
    // Does not signal completion to the graph; RunRow ends a row by polling the sent count
    // instead.
    STDMETHODIMP EndOfStream() override { return S_OK; }

private:
    BenchRun& m_Run;
};

class CountingSink : public CBaseFilter {
public:
    explicit CountingSink(BenchRun& run) : CBaseFilter(L"counting sink", nullptr, &m_Lock, kNoClass) {
        HRESULT hr = S_OK;
        m_pPin = new CountingPin(this, &m_Lock, run, &hr);
    }
    // The pin is deleted in the destructor's body, while m_Lock, which the pin points to, still
    // exists; members are destroyed only afterwards.
    ~CountingSink() override { delete m_pPin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

private:
    CCritSec m_Lock;
    CountingPin* m_pPin;
};

// --- the pass-through whose ReceiveCanBlock answers as the row says ------------------------
class AnswerTap;
class AnswerOut : public CBaseOutputPin {
public:
    AnswerOut(AnswerTap* tap, CCritSec* lock, HRESULT* phr);
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator**) override;
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    HRESULT Active() override { return S_OK; }  // the upstream allocator: not ours to commit
    HRESULT Inactive() override { return S_OK; }
    // A borrowed pointer, with no reference added, and null until the pin is connected.
    IMemInputPin* Downstream() const { return m_pInputPin; }

private:
    AnswerTap* m_pTap;
};

class AnswerIn : public CBaseInputPin {
public:
    AnswerIn(AnswerTap* tap, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

private:
    AnswerTap* m_pTap;
};

// Passes samples on by pointer, on the thread that delivers them, with no copy and no queue. The
// time FrameKeep spends in Receive thus reaches the tee as it would without the tap, and what a
// row changes is the answer to ReceiveCanBlock.
class AnswerTap : public CBaseFilter {
public:
    AnswerTap(BenchRun& run, bool forceOk)
        : CBaseFilter(L"answer tap", nullptr, &m_Lock, kNoClass), m_Run(run), m_bForceOk(forceOk) {
        HRESULT hr = S_OK;
        m_pIn = new AnswerIn(this, &m_Lock, &hr);
        m_pOut = new AnswerOut(this, &m_Lock, &hr);
    }
    ~AnswerTap() override {
        delete m_pIn;
        delete m_pOut;
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(m_pIn) : n == 1 ? m_pOut : nullptr; }
    AnswerIn* In() { return m_pIn; }
    AnswerOut* Out() { return m_pOut; }
    BenchRun& m_Run;
    const bool m_bForceOk;

private:
    CCritSec m_Lock;
    AnswerIn* m_pIn;
    AnswerOut* m_pOut;
};

AnswerOut::AnswerOut(AnswerTap* tap, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"answer out", tap, lock, phr, L"Out"), m_pTap(tap) {}
HRESULT AnswerOut::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    // There is no type to offer before the input is connected, so the tap has to be joined to the
    // tee before it is joined to FrameKeep, as RunRow does.
    if (position > 0 || !m_pTap->In()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_pTap->In()->CurrentMediaType());
}
HRESULT AnswerOut::CheckMediaType(const CMediaType* mt) {
    // Samples pass through unconverted, so nothing but the input's exact type will do.
    return m_pTap->In()->IsConnected() && *mt == m_pTap->In()->CurrentMediaType() ? S_OK : S_FALSE;
}
// Gives the downstream pin the allocator agreed on the input side, marked read-only because the
// buffers belong to upstream. The out parameter stays unset, so the base class holds no allocator
// for this pin; its own Active would fail for that reason, which is why Active and Inactive are
// overridden.
HRESULT AnswerOut::DecideAllocator(IMemInputPin* pin, IMemAllocator**) {
    IMemAllocator* allocator = m_pTap->In()->PeekAllocator();
    return allocator ? pin->NotifyAllocator(allocator, TRUE) : VFW_E_NO_ALLOCATOR;
}

AnswerIn::AnswerIn(AnswerTap* tap, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"answer in", tap, lock, phr, L"In"), m_pTap(tap) {}
STDMETHODIMP AnswerIn::ReceiveCanBlock() {
    // Counted before either answer is chosen, so both tap modes report it. Rows without a tap show
    // 0 in the "tee asked" column, whatever the tee did.
    m_pTap->m_Run.asked.fetch_add(1);
    if (m_pTap->m_bForceOk) return S_OK;
    IMemInputPin* downstream = m_pTap->Out()->Downstream();
    return downstream ? downstream->ReceiveCanBlock() : S_FALSE;
}
STDMETHODIMP AnswerIn::Receive(IMediaSample* sample) { return m_pTap->Out()->Deliver(sample); }
STDMETHODIMP AnswerIn::EndOfStream() { return m_pTap->Out()->DeliverEndOfStream(); }

// --- one row -------------------------------------------------------------------------------
enum class Mode { NoStills, Direct, TapFalse, TapOk };

// RunRow adds to lost and late, so it needs a fresh object for each row. worstMs starts at 0, so
// frames that come early never make it negative.
struct Result {
    int sent = 0, lost = 0, late = 0, stills = 0, asked = 0, unstamped = 0;
    double worstMs = 0;
};

// Looks the pin up by name first; without a name, or when the name is not found, it takes the
// first pin of the wanted direction. The caller owns the returned reference, and gets null when
// nothing matches.
IPin* FindPin(IBaseFilter* filter, const wchar_t* name, PIN_DIRECTION dir) {
    IPin* pin = nullptr;
    if (name && SUCCEEDED(filter->FindPin(name, &pin))) return pin;
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    while (pins && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) break;
        pin->Release();
        pin = nullptr;
    }
    if (pins) pins->Release();
    return pin;
}

// Success codes other than S_OK pass as well, such as the S_FALSE that Run gives while the graph
// is still changing state.
bool Check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return true;
    std::printf("FAILED %s: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return false;
}

bool Connect(IGraphBuilder* graph, IBaseFilter* from, const wchar_t* out, IBaseFilter* to, const char* what) {
    IPin* o = FindPin(from, out, PINDIR_OUTPUT);
    IPin* i = FindPin(to, nullptr, PINDIR_INPUT);
    // ConnectDirect puts no other filter in between, so the tee faces exactly the neighbour the
    // row names. The null type leaves the choice to the two pins.
    bool ok = o && i && Check(graph->ConnectDirect(o, i, nullptr), what);
    if (o) o->Release();
    if (i) i->Release();
    return ok;
}

// Builds one graph, runs it to the last frame and tallies the other branch. Once the filters
// exist, a failed step clears ok, which skips the steps after it but still reaches the releases at
// the end.
bool RunRow(BenchRun& run, Mode mode, bool frameKeepOnCapture, int every, const std::wstring& stillName, Result* result) {
    run.arrived.assign(run.frames, 0);
    run.sent = 0;
    run.asked = 0;
    run.unstamped = 0;
    IGraphBuilder* graph = nullptr;
    if (!Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)), "FilterGraph"))
        return false;
    IBaseFilter* tee = nullptr;
    if (!Check(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&tee)), "Smart Tee")) {
        graph->Release();
        return false;
    }
    TeeSource* source = new TeeSource(run);
    // Base class objects start with a reference count of zero. This takes the function's own
    // reference, so the filter outlives the graph's hold on it until the matching Release below.
    source->NonDelegatingAddRef();
    CountingSink* counting = new CountingSink(run);
    counting->NonDelegatingAddRef();
    HRESULT hr = S_OK;
    CUnknown* object = CreateSnapshotSink(nullptr, &hr);
    IBaseFilter* frameKeep = nullptr;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&frameKeep));
    AnswerTap* tap = nullptr;
    if (mode == Mode::TapFalse || mode == Mode::TapOk) {
        // With false the tap forwards whatever FrameKeep answers; with true it says S_OK without
        // asking.
        tap = new AnswerTap(run, mode == Mode::TapOk);
        tap->NonDelegatingAddRef();
    }
    graph->AddFilter(static_cast<IBaseFilter*>(source), L"source");
    graph->AddFilter(tee, L"Smart Tee");
    graph->AddFilter(static_cast<IBaseFilter*>(counting), L"counting");
    graph->AddFilter(frameKeep, L"FrameKeep");
    if (tap) graph->AddFilter(static_cast<IBaseFilter*>(tap), L"tap");
    const wchar_t* fkPin = frameKeepOnCapture ? L"Capture" : L"Preview";
    const wchar_t* otherPin = frameKeepOnCapture ? L"Preview" : L"Capture";
    bool ok = Connect(graph, static_cast<IBaseFilter*>(source), nullptr, tee, "source -> tee") &&
              Connect(graph, tee, otherPin, static_cast<IBaseFilter*>(counting), "tee -> counting sink");
    if (ok && tap) {
        ok = Connect(graph, tee, fkPin, static_cast<IBaseFilter*>(tap), "tee -> tap") &&
             Connect(graph, static_cast<IBaseFilter*>(tap), nullptr, frameKeep, "tap -> FrameKeep");
    } else if (ok) {
        ok = Connect(graph, tee, fkPin, frameKeep, "tee -> FrameKeep");
    }
    ISnapshotControl* snaps = nullptr;
    IFileSinkFilter* file = nullptr;
    IMediaControl* control = nullptr;
    frameKeep->QueryInterface(IID_ISnapshotControl, reinterpret_cast<void**>(&snaps));
    frameKeep->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&file));
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (ok) ok = Check(file->SetFileName(stillName.c_str(), nullptr), "SetFileName");
    if (ok) ok = Check(control->Run(), "Run");
    int stills = 0, nextStill = every;
    const DWORD started = GetTickCount();
    // The unsigned subtraction stays right when GetTickCount wraps. After 120 s the loop gives up,
    // which at 60 fps is about 7200 frames; such a row still counts as run, and its sent column
    // shows how far it got.
    while (ok && run.sent.load() < run.frames && GetTickCount() - started < 120000) {
        if (mode != Mode::NoStills && run.sent.load() >= nextStill) {
            LONG pending = 0;
            snaps->GetPendingSnaps(&pending);
            if (pending == 0) {
                snaps->SnapOne();
                ++stills;
            }
            // Moves on even when a pending still made this turn pass. With every = 6 and a still
            // pending at frame 12, the next chance is frame 18, so missed stills are not made up
            // in a burst.
            nextStill += every;
        }
        Sleep(1);
    }
    Sleep(200);  // the last frames on their way
    LONG pending = 0;
    if (snaps) snaps->GetPendingSnaps(&pending);  // before Stop, which clears it
    if (control) control->Stop();
    result->sent = run.sent.load();
    result->stills = stills - (pending > 0 ? 1 : 0);  // written: one asked for only once the last was
    result->asked = run.asked.load();
    result->unstamped = run.unstamped.load();
    for (int n = 0; n < result->sent; ++n) {
        if (run.arrived[n] == 0) {
            ++result->lost;
            continue;
        }
        // Both sides are in 100 ns units, and 1e4 of them make a millisecond. Frame 60 is due at
        // start + 10,000,020; arriving at start + 10,250,020 it is 25.0 ms behind, more than the
        // 16.7 ms of one frame, and counts as late.
        const double lateMs = (run.arrived[n] - (run.start + n * kPeriod)) / 1e4;
        result->worstMs = std::max(result->worstMs, lateMs);
        if (lateMs > kPeriod / 1e4) ++result->late;
    }
    if (control) control->Release();
    if (file) file->Release();
    if (snaps) snaps->Release();
    // The graph goes before the filters, so it lets go of them while this function still holds its
    // own references.
    graph->Release();
    tee->Release();
    if (tap) static_cast<IBaseFilter*>(tap)->Release();
    frameKeep->Release();
    static_cast<IBaseFilter*>(counting)->Release();
    static_cast<IBaseFilter*>(source)->Release();
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    BenchRun run;
    int every = 6;
    // Options are read as name and value pairs. Unknown names are skipped with their value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!wcscmp(argv[i], L"--size")) swscanf(argv[i + 1], L"%dx%d", &run.width, &run.height);
        if (!wcscmp(argv[i], L"--frames")) run.frames = _wtoi(argv[i + 1]);
        if (!wcscmp(argv[i], L"--every")) every = _wtoi(argv[i + 1]);
    }
    // RunRow waits with Sleep and pumps no messages, which suits the multithreaded apartment; a
    // single-threaded one is expected to pump.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring still = std::wstring(folder) + L"\\tee_bench_still.bmp";
    std::printf("%dx%d YUY2 at 60 fps, %d frames, a still every %d frames (one file, replaced)\n", run.width,
                run.height, run.frames, every);
    std::printf("| FrameKeep on | ReceiveCanBlock seen by the tee | stills written | other branch: sent | lost | late (> 16.7 ms) | worst ms | unstamped | tee asked |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // The baseline row also has FrameKeep connected to the tee and differs from the second row
    // only in asking for no stills. The four rows run once for each tee pin, eight graphs in all.
    struct Row {
        Mode mode;
        const char* name;
    } rows[] = {{Mode::NoStills, "no stills (baseline)"},
                {Mode::Direct, "FrameKeep itself (S_FALSE)"},
                {Mode::TapFalse, "S_FALSE (through the tap)"},
                {Mode::TapOk, "S_OK (through the tap)"}};
    int failures = 0;
    for (bool onCapture : {true, false}) {
        for (const Row& row : rows) {
            Result r;
            if (!RunRow(run, row.mode, onCapture, every, still, &r)) {
                // A row that could not be run does not stop the others, but makes the exit code 1.
                // Lost or late frames are only reported and leave the exit code alone.
                ++failures;
                continue;
            }
            std::printf("| %s | %s | %d | %d | %d | %d | %.1f | %d | %d |\n", onCapture ? "capture" : "preview",
                        row.name, r.stills, r.sent, r.lost, r.late, r.worstMs, r.unstamped, r.asked);
            std::fflush(stdout);
        }
    }
    DeleteFileW(still.c_str());
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
