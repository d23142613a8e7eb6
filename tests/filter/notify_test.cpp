// The filter's notices to its graph against its other locks, with a stand-in graph whose
// Notify calls back into the filter (the platform lets a graph do so; Wine's happens to queue):
// leaving the graph (RemoveFilter) while the stream ends and a still is written, and a Run
// whose completion notice meets a notice still under way. Every test is bounded by a watchdog;
// the lock order is in platform/README.md.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "FilterTestSupport.h"
#include "TestGraph.h"
#include "TestSource.h"

namespace {

// A graph as the filter sees it: its event sink, whose Notify records the notice, then runs the
// test's callback into the filter; RemoveFilter makes the filter leave, as a graph's does.
class CallbackGraph : public fktest::RecordingGraph {
public:
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
        HRESULT hr = filter->JoinFilterGraph(nullptr, nullptr);
        left.store(true);
        return hr;
    }
    STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        if (left.load()) lateNotices.fetch_add(1);
        if (code == EC_COMPLETE) completions.fetch_add(1);
        RecordingGraph::Notify(code, param1, param2);
        if (callback) callback();
        return S_OK;
    }

    std::function<void()> callback;  // on the notifying thread, inside Notify
    std::atomic<bool> left{false};   // set once RemoveFilter's JoinFilterGraph has returned
    std::atomic<int> lateNotices{0};
    std::atomic<int> completions{0};
};

// What a graph may ask of a filter while it handles a notice: each takes the state lock.
void AskTheFilter(SinkObject& s) {
    FILTER_INFO info = {};
    if (SUCCEEDED(s.filter->QueryFilterInfo(&info)) && info.pGraph != nullptr) info.pGraph->Release();
    LONG pending = 0;
    s.control->GetPendingSnaps(&pending);
}

constexpr LONG kWidth = 640, kHeight = 480;  // 900 KiB a still: the write takes a while

// The sink's pin connected to a test source, with a committed allocator, so that its stream
// can end (an unconnected pin counts as ended at every Run, and its EndOfStream sends nothing).
struct ConnectedPin {
    explicit ConnectedPin(SinkObject& sink) : s(sink) {
        EXPECT_EQ(S_OK, s.ipin->ReceiveConnection(source->OutputPin(), &source->Types()[0]));
        IMemInputPin* input = nullptr;
        s.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        EXPECT_EQ(S_OK, input->GetAllocator(&allocator));
        ALLOCATOR_PROPERTIES wanted = {1, 64, 1, 0}, actual = {};
        allocator->SetProperties(&wanted, &actual);
        EXPECT_EQ(S_OK, input->NotifyAllocator(allocator, FALSE));
        input->Release();
    }
    ~ConnectedPin() {
        s.filter->Stop();
        s.ipin->Disconnect();
        if (allocator) allocator->Release();
        source->Release();
    }
    SinkObject& s;
    fktest::TestSource* source = fktest::TestSource::Gated({VideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, 24)});
    IMemAllocator* allocator = nullptr;
};

// The streaming thread writes a still and ends the stream (EC_COMPLETE, whose Notify asks the
// filter) while the graph removes the filter, at three moments against it. Nothing may wait for
// ever; once RemoveFilter has returned no notice reaches the graph; the still is whole.
TEST(Notify, LeavingTheGraphWhileTheStreamEndsAndAStillIsWritten) {
    ComApartment com;
    ScratchFolder folder("notify");
    fktest::Watchdog watchdog("leaving the graph while the stream ends", 60);
    SinkObject s;
    ConnectedPin connected(s);
    TestSample sample(PatternFrame(kWidth * kHeight * 3, 5));
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        CallbackGraph graph;
        graph.callback = [&] { AskTheFilter(s); };
        ASSERT_EQ(S_OK, s.filter->JoinFilterGraph(&graph, L"FrameKeep"));
        ASSERT_EQ(S_OK, s.filter->Run(0));
        const std::string name = folder / ("s" + std::to_string(round) + ".bmp");
        ASSERT_EQ(S_OK, s.SetName(name));
        ASSERT_EQ(S_OK, s.control->SnapOne());
        std::atomic<bool> writing{false};
        std::thread streaming([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            writing.store(true);
            EXPECT_EQ(S_OK, s.pin->Receive(&sample));
            s.ipin->EndOfStream();
            CoUninitialize();
        });
        switch (round % 3) {
        case 0: break;                                              // at once
        case 1: while (!writing.load()) std::this_thread::yield(); break;  // as the still begins
        case 2: while (s.Pending() != 0) std::this_thread::yield(); break;  // as the stream ends
        }
        EXPECT_EQ(S_OK, graph.RemoveFilter(s.filter));
        streaming.join();
        EXPECT_EQ(0, graph.lateNotices.load()) << "a notice after the filter left the graph";
        EXPECT_LE(graph.completions.load(), 1);
        const std::vector<BYTE> bytes = ReadFileBytes(name);
        EXPECT_EQ(54u + kWidth * kHeight * 3, bytes.size()) << "the still is whole";
        EXPECT_EQ(S_OK, s.filter->Stop());
    }
}

// The graph removes the filter from inside a notice (its Notify calls RemoveFilter): the
// unconnected pin's completion, sent by Run under the state lock. The filter leaves at once,
// and the next Run's notice goes nowhere.
TEST(Notify, AGraphMayRemoveTheFilterFromInsideANotice) {
    ComApartment com;
    fktest::Watchdog watchdog("RemoveFilter inside Notify", 20);
    SinkObject s;
    CallbackGraph graph;
    graph.callback = [&] {
        AskTheFilter(s);
        graph.RemoveFilter(s.filter);
    };
    ASSERT_EQ(S_OK, s.filter->JoinFilterGraph(&graph, L"FrameKeep"));
    ASSERT_EQ(S_OK, s.filter->Run(0));
    EXPECT_TRUE(graph.left.load());
    EXPECT_EQ(1, graph.completions.load());
    EXPECT_EQ(S_OK, s.filter->Pause());
    EXPECT_EQ(S_OK, s.filter->Run(0));
    EXPECT_EQ(0, graph.lateNotices.load());
    EXPECT_EQ(S_OK, s.filter->Stop());
}

// A notice under way on the streaming thread whose Notify asks the filter (so waits for the
// state lock) while the application pauses and runs the filter again: the Run, under the state
// lock, owes a completion notice of its own (the stream has ended). Neither may wait for the
// other's notice to end.
TEST(Notify, ARunsNoticeDoesNotWaitForANoticeUnderWay) {
    ComApartment com;
    fktest::Watchdog watchdog("a Run's notice meeting a notice under way", 20);
    SinkObject s;
    ConnectedPin connected(s);
    CallbackGraph graph;
    std::atomic<DWORD> streamingThread{0};
    std::atomic<bool> inNotify{false};
    graph.callback = [&] {
        if (GetCurrentThreadId() != streamingThread.load()) return;
        inNotify.store(true);
        Sleep(100);  // the application's Run takes the state lock meanwhile
        AskTheFilter(s);
    };
    ASSERT_EQ(S_OK, s.filter->JoinFilterGraph(&graph, L"FrameKeep"));
    ASSERT_EQ(S_OK, s.filter->Run(0));
    std::thread streaming([&] {
        streamingThread.store(GetCurrentThreadId());
        EXPECT_EQ(S_OK, s.ipin->EndOfStream());
    });
    while (!inNotify.load()) std::this_thread::yield();
    EXPECT_EQ(S_OK, s.filter->Pause());
    EXPECT_EQ(S_OK, s.filter->Run(0));
    streaming.join();
    EXPECT_EQ(2, graph.completions.load()) << "one for each run during which the stream had ended";
    EXPECT_EQ(S_OK, s.filter->Stop());
    EXPECT_EQ(S_OK, s.filter->JoinFilterGraph(nullptr, nullptr));
}

}  // namespace
