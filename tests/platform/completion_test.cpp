// The end-of-stream and completion flags of CRenderedInputPin, driven directly against a graph
// stand-in that records every event: exactly which state changes and calls send EC_COMPLETE.
#include <gtest/gtest.h>

#include <thread>

#include "CUnknown.h"
#include "TestGraph.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

using namespace fktest;

namespace {

enum class Step {
    Pause,
    Run,
    Stop,
    EndOfStream,
    BeginFlush,
    EndFlush,
    // Run, with the stream ending on another thread while the filter's Run is under way, after
    // the pin's own Run (the sink's second pin does it from its Run); the result is
    // EndOfStream's.
    RunWhileTheStreamEnds,
};

struct Action {
    Step step;
    HRESULT result;  // of EndOfStream; S_OK for the rest
    int completions;  // EC_COMPLETE sent so far
};

struct Case {
    const char* name;
    std::vector<Action> actions;
    bool connected = true;
};

const Case kCases[] = {
    {"ends while running: announced once, a repeated end adds nothing",
     {{Step::Pause, S_OK, 0}, {Step::Run, S_OK, 0}, {Step::EndOfStream, S_OK, 1}, {Step::EndOfStream, S_OK, 1}}},
    {"ends while paused: announced at the next Run only",
     {{Step::Pause, S_OK, 0}, {Step::EndOfStream, S_OK, 0}, {Step::EndOfStream, S_OK, 0}, {Step::Run, S_OK, 1},
      {Step::EndOfStream, S_OK, 1}}},
    {"every resumed run announces the ended stream again",
     {{Step::Pause, S_OK, 0}, {Step::Run, S_OK, 0}, {Step::EndOfStream, S_OK, 1}, {Step::Pause, S_OK, 1},
      {Step::Run, S_OK, 2}, {Step::Pause, S_OK, 2}, {Step::Run, S_OK, 3}}},
    {"stopped: wrong state, and the flags stay clear",
     {{Step::EndOfStream, VFW_E_WRONG_STATE, 0}, {Step::Pause, S_OK, 0}, {Step::Run, S_OK, 0},
      {Step::EndOfStream, S_OK, 1}}},
    {"flushing: S_FALSE and nothing sent until the flush ends",
     {{Step::Pause, S_OK, 0}, {Step::Run, S_OK, 0}, {Step::BeginFlush, S_OK, 0}, {Step::EndOfStream, S_FALSE, 0},
      {Step::EndFlush, S_OK, 0}, {Step::EndOfStream, S_OK, 1}}},
    {"a flush forgets the ended stream: the next run announces nothing",
     {{Step::Pause, S_OK, 0}, {Step::Run, S_OK, 0}, {Step::EndOfStream, S_OK, 1}, {Step::BeginFlush, S_OK, 1},
      {Step::EndFlush, S_OK, 1}, {Step::Pause, S_OK, 1}, {Step::Run, S_OK, 1}, {Step::EndOfStream, S_OK, 2}}},
    {"stopping and starting again forgets the ended stream",
     {{Step::Pause, S_OK, 0}, {Step::Run, S_OK, 0}, {Step::EndOfStream, S_OK, 1}, {Step::Stop, S_OK, 1},
      {Step::Run, S_OK, 1}, {Step::EndOfStream, S_OK, 2}}},
    {"ends while Run is under way, after the pin's Run: announced once",
     {{Step::Pause, S_OK, 0}, {Step::RunWhileTheStreamEnds, S_OK, 1}, {Step::EndOfStream, S_OK, 1},
      {Step::Pause, S_OK, 1}, {Step::Run, S_OK, 2}}},
    {"the same from stopped",
     {{Step::RunWhileTheStreamEnds, S_OK, 1}, {Step::Stop, S_OK, 1}, {Step::RunWhileTheStreamEnds, S_OK, 2}}},
    {"unconnected: Run completes at once, once",
     {{Step::Run, S_OK, 1}, {Step::Run, S_OK, 1}, {Step::EndOfStream, S_OK, 1}}, false},
    {"unconnected: nothing while paused, one at each Run after a Pause",
     {{Step::Pause, S_OK, 0}, {Step::Run, S_OK, 1}, {Step::Pause, S_OK, 1}, {Step::EndOfStream, S_OK, 1},
      {Step::Run, S_OK, 2}},
     false},
    {"unconnected: nothing while stopped, one at each Run after a Stop",
     {{Step::Run, S_OK, 1}, {Step::Stop, S_OK, 1}, {Step::Pause, S_OK, 1}, {Step::Stop, S_OK, 1},
      {Step::Run, S_OK, 2}},
     false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Completion : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.hr));
        TestSourceConfig sourceConfig;
        sourceConfig.types.push_back(MakeRgb24Type(4, 4));
        ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
        TestSinkConfig sinkConfig;
        sinkConfig.duringRun = [this] {
            if (!endDuringRun) return;
            std::thread streaming([this] { endResult = sink->InputPin()->EndOfStream(); });
            streaming.join();
        };
        ASSERT_EQ(S_OK, TestSink::Create(sinkConfig, &sink));
        // Connected (unless the case says otherwise), so that the state changes reach the
        // sink's pin; only the sink is ever started.
        if (GetParam().connected) {
            ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
        }
        ASSERT_EQ(S_OK, sink->AsFilter()->JoinFilterGraph(&graph, L"sink"));
    }
    void TearDown() override {
        if (sink != nullptr) {
            sink->AsFilter()->Stop();
            sink->AsFilter()->JoinFilterGraph(nullptr, nullptr);
            sink->InputPin()->Disconnect();
            source->OutputPin()->Disconnect();
            sink->AsFilter()->Release();
        }
        if (source != nullptr) source->AsFilter()->Release();
        EXPECT_EQ(0, CUnknown::ObjectsActive());
    }

    HRESULT Do(Step step) {
        IBaseFilter* filter = sink->AsFilter();
        IPin* pin = sink->InputPin();
        switch (step) {
        case Step::Pause: return filter->Pause();
        case Step::Run: return filter->Run(0);
        case Step::Stop: return filter->Stop();
        case Step::EndOfStream: return pin->EndOfStream();
        case Step::BeginFlush: return pin->BeginFlush();
        case Step::EndFlush: return pin->EndFlush();
        case Step::RunWhileTheStreamEnds: {
            endDuringRun = true;
            endResult = E_UNEXPECTED;
            const HRESULT hr = filter->Run(0);
            endDuringRun = false;
            return FAILED(hr) ? hr : endResult;
        }
        }
        return E_UNEXPECTED;
    }

    ComApartment com;
    RecordingGraph graph;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
    bool endDuringRun = false;
    HRESULT endResult = E_UNEXPECTED;
};

TEST_P(Completion, SendsExactlyTheNoticesOwed) {
    const Case& c = GetParam();
    int index = 0;
    for (const Action& action : c.actions) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(action.result, Do(action.step));
        EXPECT_EQ(action.completions, graph.Count(EC_COMPLETE));
    }
    for (const RecordingGraph::Event& event : graph.Events()) {
        EXPECT_EQ(EC_COMPLETE, event.code) << "no other event";
        EXPECT_EQ(S_OK, static_cast<HRESULT>(event.param1));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(sink->AsFilter()), event.param2) << "the filter that completed";
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, Completion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// A filter in no graph has nowhere to send the notice, and says so.
TEST(CompletionWithoutGraph, EndOfStreamStillSucceeds) {
    ComApartment com;
    TestSink* sink = nullptr;
    TestSource* source = nullptr;
    TestSourceConfig sourceConfig;
    sourceConfig.types.push_back(MakeRgb24Type(4, 4));
    ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
    ASSERT_EQ(S_OK, TestSink::Create(TestSinkConfig(), &sink));
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    EXPECT_EQ(E_NOTIMPL, sink->NotifyEvent(EC_COMPLETE, S_OK, 0));
    ASSERT_EQ(S_OK, sink->AsFilter()->Run(0));
    EXPECT_EQ(S_OK, sink->InputPin()->EndOfStream());
    EXPECT_NE(0u, sink->Pin()->CompletedRun()) << "counted as sent all the same";
    EXPECT_EQ(S_OK, sink->AsFilter()->Stop());
    EXPECT_EQ(S_OK, sink->InputPin()->Disconnect());
    EXPECT_EQ(S_OK, source->OutputPin()->Disconnect());
    sink->AsFilter()->Release();
    source->AsFilter()->Release();
    EXPECT_EQ(0, CUnknown::ObjectsActive());
}

}  // namespace
