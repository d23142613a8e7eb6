#include "ReliabilitySupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <psapi.h>

// --- Run parameters ------------------------------------------------------------------------------

uint32_t RunSeed() {
    if (const char* text = std::getenv("FK_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    return static_cast<uint32_t>(GetTickCount() * 2654435761u) ^ GetCurrentProcessId();
}

double StressSeconds() {
    if (const char* text = std::getenv("FK_STRESS_SECONDS")) {
        const double seconds = std::atof(text);
        if (seconds > 0) return seconds;
    }
    return 2.0;
}

// --- Watchdog ------------------------------------------------------------------------------------

Watchdog::Watchdog(const char* test, double seconds) : m_test(test), m_seconds(seconds) {
    m_thread = std::thread(&Watchdog::Watch, this);
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_finished = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

Watchdog::Slot* Watchdog::Add(const char* name) {
    const int index = m_used.fetch_add(1);
    if (index >= kSlots) {
        std::fprintf(stderr, "watchdog: no slot left for %s\n", name);
        std::abort();
    }
    m_slots[index].name = name;
    return &m_slots[index];
}

void Watchdog::Watch() {
    std::unique_lock<std::mutex> hold(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_seconds);
    if (m_wake.wait_until(hold, deadline, [this] { return m_finished; })) return;

    std::fprintf(stderr, "\nWATCHDOG: %s did not finish within %.0f s; what each thread was doing:\n", m_test,
                 m_seconds);
    for (int i = 0; i < std::min(m_used.load(), kSlots); ++i) {
        std::fprintf(stderr, "  %-12s %-40s (%llu done)\n", m_slots[i].name, m_slots[i].doing.load(),
                     static_cast<unsigned long long>(m_slots[i].count.load()));
    }
    std::fflush(stderr);
    std::fflush(stdout);
    // Not ExitProcess: with a thread stuck in a lock, detaching the DLLs could hang as well.
    TerminateProcess(GetCurrentProcess(), 3);
}

// --- Frames --------------------------------------------------------------------------------------

uint32_t FrameFormat::RowBytes() const {
    const uint32_t bytesPerPixel = pixels == FramePixels::RGB24 ? 3 : 2;
    return (static_cast<uint32_t>(width) * bytesPerPixel + 3) & ~3u;
}

uint32_t FrameFormat::ImageBytes() const { return RowBytes() * static_cast<uint32_t>(height); }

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
        const BYTE luma = static_cast<BYTE>(16 + frameNumber % 220);
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            out[i] = luma;
            out[i + 1] = 128;
        }
    } else {
        std::memset(out, static_cast<int>(frameNumber & 0xff), bytes);
    }
}

// --- Allocator whose Commit can be made to fail ----------------------------------------------------

namespace {

class CFailingAllocator : public CUnknown, public IMemAllocator {
public:
    CFailingAllocator(IMemAllocator* inner, const std::atomic<bool>* failCommit, const std::atomic<bool>* failDecommit)
        : CUnknown(L"failing allocator", nullptr), m_pInner(inner), m_pFailCommit(failCommit), m_pFailDecommit(failDecommit) {
        m_pInner->AddRef();
    }
    ~CFailingAllocator() override { m_pInner->Release(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        return m_pInner->SetProperties(request, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_pInner->GetProperties(props); }
    STDMETHODIMP Commit() override {
        if (m_pFailCommit->load()) return CTestSource::kCommitFailure;
        return m_pInner->Commit();
    }
    STDMETHODIMP Decommit() override {
        if (m_pFailDecommit->load()) return CTestSource::kDecommitFailure;
        return m_pInner->Decommit();
    }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
        return m_pInner->GetBuffer(sample, start, stop, flags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_pInner->ReleaseBuffer(sample); }

private:
    IMemAllocator* const m_pInner;
    const std::atomic<bool>* const m_pFailCommit;
    const std::atomic<bool>* const m_pFailDecommit;
};

// {6F1C2B3A-8D2E-4A51-9C77-0B1D4E2F9A10}: the test source's own class id; never registered.
const CLSID CLSID_ReliabilitySource = {0x6f1c2b3a, 0x8d2e, 0x4a51, {0x9c, 0x77, 0x0b, 0x1d, 0x4e, 0x2f, 0x9a, 0x10}};

}  // namespace

// --- Test source ---------------------------------------------------------------------------------

class CTestSourceStream : public CSourceStream {
public:
    CTestSourceStream(CTestSource* filter, HRESULT* phr)
        : CSourceStream(L"reliability source output", phr, filter, L"Output") {}

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (mt == nullptr) return E_POINTER;
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_Format.MediaType();
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<long>(wanted.cBuffers, 2);
        wanted.cbBuffer = std::max<long>(wanted.cbBuffer, static_cast<long>(m_Format.ImageBytes()));
        if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr;
        if (FAILED(hr = allocator->SetProperties(&wanted, &actual))) return hr;
        return actual.cbBuffer < static_cast<long>(m_Format.ImageBytes()) ? E_FAIL : S_OK;
    }

    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) override {
        if (!m_bOwnAllocator) return CSourceStream::DecideAllocator(pin, ppAllocator);
        IMemAllocator* inner = nullptr;
        HRESULT hr;
        if (FAILED(hr = InitAllocator(&inner))) return hr;
        CFailingAllocator* failing = new (std::nothrow) CFailingAllocator(inner, &m_bFailCommit, &m_bFailDecommit);
        inner->Release();
        if (failing == nullptr) return E_OUTOFMEMORY;
        IMemAllocator* allocator = nullptr;
        failing->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
        ALLOCATOR_PROPERTIES request = {};
        request.cbAlign = 1;
        if (SUCCEEDED(hr = DecideBufferSize(allocator, &request))) hr = pin->NotifyAllocator(allocator, FALSE);
        if (FAILED(hr)) {
            allocator->Release();
            return hr;
        }
        if (*ppAllocator != nullptr) (*ppAllocator)->Release();
        *ppAllocator = allocator;
        return S_OK;
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        BYTE* data = nullptr;
        HRESULT hr;
        if (FAILED(hr = sample->GetPointer(&data))) return hr;
        if (data == nullptr || sample->GetSize() < static_cast<long>(m_Format.ImageBytes())) return E_FAIL;
        const uint64_t frame = m_Frames.load();
        FillUniformFrame(m_Format, static_cast<uint32_t>(frame), data);
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(frame + 1) * 10000;  // every frame is due
        REFERENCE_TIME stop = start + 10000;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetActualDataLength(static_cast<long>(m_Format.ImageBytes()));
        m_Frames.fetch_add(1);
        return S_OK;
    }

    FrameFormat m_Format;  // changed only while unconnected, when no thread streams
    bool m_bOwnAllocator = false;
    std::atomic<bool> m_bFailCommit{false};
    std::atomic<bool> m_bFailDecommit{false};
    std::atomic<uint64_t> m_Frames{0};
};

CTestSource::CTestSource(HRESULT* phr) : CSource(L"reliability source", nullptr, CLSID_ReliabilitySource, phr) {
    // The stream adds itself to m_paStreams; CSource deletes it.
    m_pStream = new (std::nothrow) CTestSourceStream(this, phr);
}

CTestSource* CTestSource::Create(const FrameFormat& format) {
    HRESULT hr = S_OK;
    CTestSource* source = new (std::nothrow) CTestSource(&hr);
    if (source == nullptr) return nullptr;
    if (FAILED(hr) || source->m_pStream == nullptr) {
        delete source;
        return nullptr;
    }
    source->m_pStream->m_Format = format;
    return source;
}

IPin* CTestSource::OutputPin() { return static_cast<IPin*>(m_pStream); }

void CTestSource::SetFormat(const FrameFormat& format) { m_pStream->m_Format = format; }

void CTestSource::UseOwnAllocator(bool own) { m_pStream->m_bOwnAllocator = own; }

void CTestSource::FailCommit(bool fail) { m_pStream->m_bFailCommit.store(fail); }

void CTestSource::FailDecommit(bool fail) { m_pStream->m_bFailDecommit.store(fail); }

uint64_t CTestSource::FramesDelivered() const { return m_pStream->m_Frames.load(); }

// --- Graph ---------------------------------------------------------------------------------------

TestGraph::TestGraph(const FrameFormat& format, bool ownAllocator) {
    source = CTestSource::Create(format);
    if (source == nullptr) {
        ADD_FAILURE() << "cannot make the test source";
        return;
    }
    source->UseOwnAllocator(ownAllocator);
    source->Filter()->AddRef();
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        ADD_FAILURE() << "cannot make the filter graph";
        graph = nullptr;
        return;
    }
    EXPECT_EQ(S_OK, graph->AddFilter(source->Filter(), L"Source"));
    EXPECT_EQ(S_OK, graph->AddFilter(sink.filter, L"FrameKeep"));
    EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    IMediaFilter* timing = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing)))) {
        EXPECT_EQ(S_OK, timing->SetSyncSource(nullptr));
        timing->Release();
    }
    EXPECT_EQ(S_OK, Connect());
    EXPECT_EQ(S_OK, sink.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)));
}

TestGraph::~TestGraph() {
    if (control != nullptr) {
        control->Stop();
        control->Release();
    }
    if (input != nullptr) input->Release();
    if (graph != nullptr) graph->Release();
    if (source != nullptr) source->Filter()->Release();
}

HRESULT TestGraph::Connect() { return graph->ConnectDirect(source->OutputPin(), sink.ipin, nullptr); }

HRESULT TestGraph::Disconnect() {
    HRESULT hr;
    if (FAILED(hr = graph->Disconnect(source->OutputPin()))) return hr;
    return graph->Disconnect(sink.ipin);
}

bool WaitForNoPending(SinkObject& sink, DWORD timeoutMs) {
    const DWORD started = GetTickCount();
    while (sink.Pending() > 0) {
        if (GetTickCount() - started > timeoutMs) return false;
        Sleep(0);
    }
    return true;
}

// --- Files ---------------------------------------------------------------------------------------

std::string BitmapProblem(const std::vector<BYTE>& bytes, int width, int height, int bitCount, bool uniform) {
    char text[160];
    if (bytes.size() < 54) {
        std::snprintf(text, sizeof text, "%u bytes: shorter than the two headers", static_cast<unsigned>(bytes.size()));
        return text;
    }
    const uint32_t bytesPerPixel = bitCount == 24 ? 3 : 2;
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * bytesPerPixel + 3) & ~3u;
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

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

std::string WindowsPathOfUnix(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.back() != '\\') path += '\\';
    return path;
}

bool RunUnixProgram(const char* program, const char* option, const std::string& windowsPath) {
    typedef char*(CDECL * UnixName)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    char* path = unixName(Widen(windowsPath).c_str());
    if (path == nullptr) return false;
    std::string command = std::string("Z:") + program + " " + option + " \"" + path + "\"";
    HeapFree(GetProcessHeap(), 0, path);
    std::replace(command.begin(), command.begin() + 2 + std::strlen(program), '/', '\\');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// --- Process measures ----------------------------------------------------------------------------

namespace {

// Wine hands out the lowest free handle value, so the table is dense: stop after a long gap.
uint32_t CountHandles() {
    uint32_t count = 0, misses = 0;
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
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory)) {
        measure.pagefileBytes = memory.PagefileUsage;
        measure.workingSetBytes = memory.WorkingSetSize;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) measure.reportedHandles = handles;
    measure.handles = CountHandles();

    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    const DWORD heapCount = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    heaps.resize(std::min<size_t>(heapCount, heaps.size()));
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) measure.heapBusyBytes += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return measure;
}

// --- Fixture -------------------------------------------------------------------------------------

void ReliabilityTest::TearDown() { EXPECT_EQ(0, CUnknown::ObjectsActive()) << "objects of the module still alive"; }

namespace {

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
