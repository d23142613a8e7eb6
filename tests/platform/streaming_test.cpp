// Samples, states and end of stream through Wine's filter graph manager, with a source and a
// sink built on the layer.
#include <gtest/gtest.h>

#include "CUnknown.h"
#include "SourceSinkTest.h"
#include "TestMediaTypes.h"

using namespace fktest;

// In libstrmiids, not in the mingw-w64 headers.
extern "C" const CLSID CLSID_NullRenderer;

namespace {

class Streaming : public SourceSinkTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.hr));
        sourceConfig.types.push_back(MakeYuy2Type(32, 8));
        sourceConfig.journal = &journal;
        sinkConfig.journal = &journal;
    }
    void TearDown() override {
        ReleaseAll();
        EXPECT_EQ(0, CUnknown::ObjectsActive()) << "an object of the layer outlived its graph";
    }

    // As SourceSinkTest's, with the journal of building it cleared.
    void Build() {
        SourceSinkTest::Build();
        journal.Take();
    }

    TestJournal journal;
};

TEST_F(Streaming, SamplesArriveInOrderWithTheirTimes) {
    sourceConfig.frameCount = 5;
    sourceConfig.firstStart = 1000;
    sourceConfig.frameDuration = 333333;
    Build();
    Watchdog watchdog("streaming five frames", 20);

    ASSERT_EQ(S_OK, graph->control->Run());
    long code = 0;
    ASSERT_EQ(S_OK, graph->events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);

    std::vector<ReceivedSample> samples = sink->Samples();
    ASSERT_EQ(5u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(S_OK, samples[i].timeResult);
        EXPECT_EQ(1000 + static_cast<REFERENCE_TIME>(i) * 333333, samples[i].start);
        EXPECT_EQ(samples[i].start + 333333, samples[i].stop);
        EXPECT_EQ(32 * 8 * 2, samples[i].length);
        EXPECT_EQ(static_cast<BYTE>(i), samples[i].firstByte);
    }
    // The sink records EndOfStream's result once the base call, which raised EC_COMPLETE, returns.
    ASSERT_TRUE(sink->WaitForEndOfStream(1, 5000));
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, sink->EndOfStreamResults());
    EXPECT_EQ(1, graph->DrainEvents(EC_COMPLETE)) << "one stream, one completion";
    EXPECT_EQ(S_OK, graph->control->Stop());
}

FILTER_STATE StateOf(IBaseFilter* filter) {
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(S_OK, filter->GetState(0, &state));
    return state;
}

// Wine changes the sinks first; each filter reaches its connected pin as the base algorithms
// say: Active on leaving Stopped, Run on starting to run, Inactive on stopping.
TEST_F(Streaming, GraphStateChangesReachFiltersAndPinsInOrder) {
    sourceConfig.frameCount = 1;
    Build();
    Watchdog watchdog("state changes", 20);
    using Steps = std::vector<std::string>;
    struct Case {
        const char* name;
        HRESULT (*change)(IMediaControl*);
        FILTER_STATE after;
        Steps expected;
    };
    const Case cases[] = {
        {"run from stopped", [](IMediaControl* c) { return c->Run(); }, State_Running,
         {"sink.Pause", "sink.pin.Active", "source.Pause", "source.pin.Active", "sink.Run", "sink.pin.Run",
          "source.Run", "source.pin.Run"}},
        {"pause from running", [](IMediaControl* c) { return c->Pause(); }, State_Paused,
         {"sink.Pause", "source.Pause"}},
        {"run from paused", [](IMediaControl* c) { return c->Run(); }, State_Running,
         {"sink.Run", "sink.pin.Run", "source.Run", "source.pin.Run"}},
        {"stop from running", [](IMediaControl* c) { return c->Stop(); }, State_Stopped,
         {"sink.Pause", "source.Pause", "sink.Stop", "sink.pin.Inactive", "source.Stop", "source.pin.Inactive"}},
        {"pause from stopped", [](IMediaControl* c) { return c->Pause(); }, State_Paused,
         {"sink.Pause", "sink.pin.Active", "source.Pause", "source.pin.Active"}},
        {"stop from paused", [](IMediaControl* c) { return c->Stop(); }, State_Stopped,
         {"sink.Stop", "sink.pin.Inactive", "source.Stop", "source.pin.Inactive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, c.change(graph->control));
        EXPECT_EQ(c.expected, journal.Take());
        EXPECT_EQ(c.after, StateOf(source->AsFilter()));
        EXPECT_EQ(c.after, StateOf(sink->AsFilter()));
    }
}

// Straight to the filter: Run from Stopped goes through the filter's own (overridden) Pause.
TEST_F(Streaming, RunFromStoppedPassesThroughTheFiltersOwnPause) {
    Build();
    ASSERT_EQ(S_OK, sink->AsFilter()->Run(0));
    EXPECT_EQ((std::vector<std::string>{"sink.Run", "sink.Pause", "sink.pin.Active", "sink.pin.Run"}), journal.Take());
    EXPECT_EQ(State_Running, StateOf(sink->AsFilter()));
    ASSERT_EQ(S_OK, sink->AsFilter()->Stop());
}

// One EC_COMPLETE per stream that WaitForCompletion sees; a Pause and Run announce it again.
TEST_F(Streaming, CompletionIsAnnouncedAgainAfterPauseAndRun) {
    sourceConfig.frameCount = 2;
    Build();
    Watchdog watchdog("completion after pause and run", 20);
    ASSERT_EQ(S_OK, graph->control->Run());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        long code = 0;
        ASSERT_EQ(S_OK, graph->events->WaitForCompletion(5000, &code));
        EXPECT_EQ(EC_COMPLETE, code);
        EXPECT_EQ(1, graph->DrainEvents(EC_COMPLETE));
        ASSERT_EQ(S_OK, graph->control->Pause());
        ASSERT_EQ(S_OK, graph->control->Run());
    }
    ASSERT_TRUE(sink->WaitForEndOfStream(1, 5000));  // recorded after EC_COMPLETE was raised
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, sink->EndOfStreamResults()) << "the source ended its stream once";
    EXPECT_EQ(2u, sink->Samples().size());
}

TEST_F(Streaming, StreamEndingWhilePausedIsAnnouncedAtTheNextRun) {
    sourceConfig.frameCount = 2;
    Build();
    Watchdog watchdog("completion while paused", 20);
    ASSERT_EQ(S_OK, graph->control->Pause());
    ASSERT_TRUE(sink->WaitForEndOfStream(1, 5000));  // the source pushes while paused
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, sink->EndOfStreamResults());
    EXPECT_EQ(0, graph->DrainEvents(EC_COMPLETE)) << "no completion while paused";

    ASSERT_EQ(S_OK, graph->control->Run());
    long code = 0;
    ASSERT_EQ(S_OK, graph->events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(1, graph->DrainEvents(EC_COMPLETE));
}

// A new stream after Stop: the flags were cleared, so each stream is announced by its own end.
// (Wine's WaitForCompletion may answer at once after Stop and Run, still holding the previous
// completion, so the test waits for the end of stream at the sink first.)
TEST_F(Streaming, EachStreamAfterAStopIsAnnouncedOnce) {
    sourceConfig.frameCount = 3;
    Build();
    Watchdog watchdog("restarted streams", 20);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(S_OK, graph->control->Run());
        ASSERT_TRUE(sink->WaitForEndOfStream(run + 1, 5000));
        long code = 0;
        ASSERT_EQ(S_OK, graph->events->WaitForCompletion(5000, &code));
        EXPECT_EQ(1, graph->DrainEvents(EC_COMPLETE));
        ASSERT_EQ(S_OK, graph->control->Stop());
    }
    EXPECT_EQ(9u, sink->Samples().size());
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK}), sink->EndOfStreamResults());
}

// Wine's Null Renderer offers no allocator: our output pin makes its own and streams into it.
TEST_F(Streaming, ASourceFeedsWinesNullRendererThroughItsOwnAllocator) {
    sourceConfig.frameCount = 4;
    ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
    IBaseFilter* renderer = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&renderer)));
    graph = new Graph;
    ASSERT_TRUE(graph->ok());
    ASSERT_EQ(S_OK, graph->Add(source->AsFilter(), L"source"));
    ASSERT_EQ(S_OK, graph->Add(renderer, L"null renderer"));
    IEnumPins* pins = nullptr;
    IPin* input = nullptr;
    ASSERT_EQ(S_OK, renderer->EnumPins(&pins));
    ASSERT_EQ(S_OK, pins->Next(1, &input, nullptr));
    pins->Release();
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->OutputPin(), input, nullptr));
    input->Release();
    ASSERT_NE(nullptr, source->Pin()->PeekAllocator());
    ASSERT_EQ(S_OK, graph->NoClock());

    Watchdog watchdog("streaming into the Null Renderer", 20);
    ASSERT_TRUE(SUCCEEDED(graph->control->Run())) << "S_FALSE while the renderer completes its pause";
    long code = 0;
    ASSERT_EQ(S_OK, graph->events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(4, source->Pin()->FramesFilled());
    EXPECT_EQ(S_OK, graph->control->Stop());
    renderer->Release();
}

}  // namespace
