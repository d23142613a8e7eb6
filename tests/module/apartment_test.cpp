// A Stop made on the thread of the single-threaded apartment whose callback a still is marshaled
// to (a UI's Stop button while OnStill is on its way to that UI thread): the filter serves the
// call while it waits, so the Stop returns with that still delivered, where the source's Stop,
// waiting for its streaming thread, and the streaming thread, waiting for the apartment, would
// hang for ever. The module is registered: the call crosses through its proxy/stub.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "TestSource.h"
#include "Watchdog.h"
#include "module_support.h"

namespace {

using fktest::Ref;

using fktest::TestSource;
using fktest::TestSourceConfig;

// Made on the application's STA thread; OnStill takes a while, as an application's copy does.
class SlowCallback : public ISnapshotCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISnapshotCallback)) {
            *ppv = static_cast<ISnapshotCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }  // outlives its apartment
    STDMETHODIMP OnStill(LONG index, const BITMAPINFOHEADER*, const BYTE*, DWORD, LONGLONG) override {
        indexes.push_back(index);
        threads.push_back(GetCurrentThreadId());
        duringStop.push_back(inStop.load());
        Sleep(100);
        return S_OK;
    }

    LONG refs = 1;
    std::atomic<bool> inStop{false};
    std::vector<LONG> indexes;
    std::vector<DWORD> threads;
    std::vector<bool> duringStop;
};

// The call the application's thread makes while OnStill is queued for it; the stills it asks
// for before (a flush, unlike a Stop, cancels none).
enum class StopBy { Graph, FilterThenSource, SeeksFlush };

struct Outcome {
    HRESULT stop = E_UNEXPECTED;
    DWORD thread = 0;
    bool callQueued = false;      // the marshaled OnStill was in this thread's queue before Stop
    size_t callsBeforeStop = 99;  // OnStill calls that had run before Stop began
    std::vector<std::pair<LONG_PTR, LONG_PTR>> stillEvents;  // queued by the time Stop returned
    LONG pending = -1;
    std::string failure;          // set up that failed, if any
};

// A 3 x 2 RGB24 frame: rows of 9 bytes padded to 12.
CMediaType SmallRgb24() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(24);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 24, 0, 0, 0, 0};
    return mt;
}

struct Application {
    fktest::LoadedModule* module = nullptr;
    StopBy stopBy = StopBy::Graph;
    SlowCallback* callback = nullptr;
    Outcome outcome;
};

#define SETUP(step)                           \
    do {                                      \
        if (FAILED(step)) {                   \
            out.failure = #step;              \
            return;                           \
        }                                     \
    } while (0)

// The application's UI thread: its graph, its filter and its callback, all of this STA.
void RunApplication(Application& app) {
    Outcome& out = app.outcome;
    out.thread = GetCurrentThreadId();
    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    Ref<IMediaFilter> clock;
    SETUP(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Void()));
    SETUP(graph->QueryInterface(IID_IMediaControl, control.Void()));
    SETUP(graph->QueryInterface(IID_IMediaEvent, events.Void()));
    SETUP(graph->QueryInterface(IID_IMediaFilter, clock.Void()));
    SETUP(clock->SetSyncSource(nullptr));
    Ref<IClassFactory> factory;
    SETUP(app.module->GetClassObject(CLSID_FrameKeep, IID_IClassFactory, factory.Void()));
    Ref<IBaseFilter> filter;
    SETUP(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.Void()));
    Ref<ISnapshotDelivery> delivery;
    Ref<ISnapshotControl> snaps;
    SETUP(filter->QueryInterface(IID_ISnapshotDelivery, delivery.Void()));
    SETUP(filter->QueryInterface(IID_ISnapshotControl, snaps.Void()));

    HANDLE filling = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TestSourceConfig config = TestSource::GatedConfig({SmallRgb24()});
    config.fill = [filling](BYTE* data, long size, int frame) {
        std::memset(data, frame, static_cast<size_t>(size));
        if (frame == 0) SetEvent(filling);
    };
    TestSource* sourceObject = nullptr;
    SETUP(TestSource::Create(config, &sourceObject));
    Ref<IBaseFilter> source;
    source.p = sourceObject->AsFilter();
    SETUP(graph->AddFilter(source.p, L"source"));
    SETUP(graph->AddFilter(filter.p, L"FrameKeep"));
    Ref<IPin> input;
    SETUP(filter->FindPin(L"Input", reinterpret_cast<IPin**>(input.Void())));
    SETUP(graph->ConnectDirect(sourceObject->OutputPin(), input.p, &config.types[0]));
    SETUP(delivery->SetStillEvents(FRAMEKEEP_EVENTS_ON));
    SETUP(delivery->SetCallback(app.callback, FRAMEKEEP_CALLBACK_NO_FILES));
    SETUP(snaps->SnapMultiple(app.stopBy == StopBy::SeeksFlush ? 1 : 3));

    SETUP(control->Run());
    sourceObject->Allow(5);
    // Not served until Stop: the streaming thread fills its first frame, takes the still and
    // posts OnStill to this apartment, whose arrival the wait sees without taking it.
    WaitForSingleObject(filling, 20000);
    out.callQueued = MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_POSTMESSAGE) == WAIT_OBJECT_0;
    out.callsBeforeStop = app.callback->indexes.size();

    app.callback->inStop = true;
    if (app.stopBy == StopBy::Graph) {
        out.stop = control->Stop();
    } else if (app.stopBy == StopBy::FilterThenSource) {
        // What the graph does, sinks first.
        out.stop = filter->Stop();
        if (SUCCEEDED(out.stop)) out.stop = source->Stop();
    } else {
        // What a seeking source does before it waits for its streaming thread.
        out.stop = input->BeginFlush();
        if (SUCCEEDED(out.stop)) out.stop = input->EndFlush();
    }
    app.callback->inStop = false;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        if (code == EC_FRAMEKEEP_STILL) out.stillEvents.push_back({param1, param2});
        events->FreeEventParams(code, param1, param2);
    }
    snaps->GetPendingSnaps(&out.pending);

    if (app.stopBy != StopBy::Graph) control->Stop();
    delivery->SetCallback(nullptr, FRAMEKEEP_CALLBACK_FILES);
    CloseHandle(filling);
}

DWORD WINAPI ApplicationThread(void* context) {
    Application& app = *static_cast<Application*>(context);
    fktest::ComApartment apartment(COINIT_APARTMENTTHREADED);
    if (FAILED(apartment.hr)) {
        app.outcome.failure = "CoInitializeEx";
        return 0;
    }
    RunApplication(app);
    return 0;
}

class ApartmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, com.hr);
        ASSERT_TRUE(module.Loaded());
        ASSERT_EQ(S_OK, module.RegisterServer());
    }
    fktest::ComApartment com{COINIT_MULTITHREADED};
    fktest::LoadedModule module;
    fktest::UnregisterOnExit unregister;
};

TEST_F(ApartmentTest, StopOnTheCallbacksThreadServesTheStillUnderWay) {
    for (const StopBy stopBy : {StopBy::Graph, StopBy::FilterThenSource, StopBy::SeeksFlush}) {
        SCOPED_TRACE(stopBy == StopBy::Graph              ? "the graph's Stop"
                     : stopBy == StopBy::FilterThenSource ? "the filter's Stop, then the source's"
                                                          : "the pin's BeginFlush");
        SlowCallback callback;  // outlives the apartment: Wine's table keeps its stub until then
        Application app;
        app.module = &module;
        app.stopBy = stopBy;
        app.callback = &callback;
        {
            fktest::Watchdog dog("a Stop on the STA while OnStill is marshaled to it", 20);
            fktest::Watchdog::Slot* slot = dog.Add("application");
            slot->Doing("its Stop (an STA thread)");
            HANDLE thread = CreateThread(nullptr, 0, ApplicationThread, &app, 0, nullptr);
            ASSERT_NE(nullptr, thread);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        const Outcome& out = app.outcome;
        ASSERT_EQ("", out.failure);
        EXPECT_TRUE(out.callQueued) << "OnStill was on its way to the STA before Stop";
        EXPECT_EQ(0u, out.callsBeforeStop);
        EXPECT_EQ(S_OK, out.stop);
        ASSERT_EQ((std::vector<LONG>{0}), callback.indexes) << "the still under way, and none after Stop";
        EXPECT_EQ(out.thread, callback.threads[0]) << "OnStill ran on the callback's own thread";
        EXPECT_TRUE(callback.duringStop[0]) << "served while Stop waited";
        EXPECT_EQ((std::vector<std::pair<LONG_PTR, LONG_PTR>>{{0, S_OK}}), out.stillEvents)
            << "its event queued before Stop returned";
        EXPECT_EQ(0, out.pending) << "no still left";
        EXPECT_EQ(1, callback.refs) << "cleared, nothing holds the callback";
    }
}

}  // namespace
