// A streaming thread and the graph stopping it: no state change may wait forever on the thread,
// whatever it is doing (delivering, waiting for a buffer, ending the stream). Each test is bounded
// by a watchdog that fails the run instead of hanging it.
#include <gtest/gtest.h>

#include "CUnknown.h"
#include "SourceSinkTest.h"
#include "TestMediaTypes.h"

using namespace fktest;

namespace {

class Shutdown : public SourceSinkTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.hr));
        sourceConfig.types.push_back(MakeYuy2Type(64, 16));
        sourceConfig.frameCount = -1;  // endless unless a test says otherwise
    }
    void TearDown() override {
        ReleaseAll();
        EXPECT_EQ(0, CUnknown::ObjectsActive());
    }
};

TEST_F(Shutdown, TheGraphStopsAStreamingSourceAgainAndAgain) {
    Build();
    Watchdog watchdog("repeated Run/Pause/Stop while streaming", 60);
    IMediaControl* control = graph->control;
    for (int cycle = 0; cycle < 30; ++cycle) {
        SCOPED_TRACE(cycle);
        size_t before = sink->Samples().size();
        ASSERT_EQ(S_OK, control->Run());
        ASSERT_TRUE(sink->WaitForSamples(before + 5, 10000)) << "samples flow while running";
        switch (cycle % 3) {
        case 0: break;
        case 1: ASSERT_EQ(S_OK, control->Pause()); break;
        case 2:
            ASSERT_EQ(S_OK, control->Pause());
            ASSERT_EQ(S_OK, control->Run());
            break;
        }
        ASSERT_EQ(S_OK, control->Stop());
        EXPECT_FALSE(source->Pin()->ThreadExists()) << "Stop ends and joins the thread";
    }
}

// The sink keeps every sample, so the thread soon waits for a buffer; stopping the source first
// (before its sink) must end that wait, not wait for a buffer that never comes. With the
// runtime's allocator, and with one that keeps a thread waiting in GetBuffer through Decommit
// (as Wine's memory allocator once did under load, for a thread that had just entered GetBuffer
// as it was decommitted): the thread must not be waiting inside the allocator.
class StopWhileWaitingForABuffer : public Shutdown, public ::testing::WithParamInterface<bool> {};

TEST_P(StopWhileWaitingForABuffer, StoppingTheSourceEndsTheWait) {
    sinkConfig.holdSamples = true;
    sourceConfig.bufferCount = 2;
    sourceConfig.ownAllocator = GetParam();
    sourceConfig.decommitKeepsWaiter = GetParam();
    Build();
    Watchdog watchdog("stopping a source waiting for a buffer", 30);
    ASSERT_EQ(S_OK, graph->control->Run());
    ASSERT_TRUE(sink->WaitForSamples(2, 10000));
    // Past its stop check and asking for a third buffer, which only the stop ends.
    while (source->Pin()->BuffersAskedFor() < 3) Sleep(1);
    ASSERT_EQ(S_OK, source->AsFilter()->Stop());
    EXPECT_FALSE(source->Pin()->ThreadExists());
    EXPECT_TRUE(source->Pin()->LoopEnded());
    EXPECT_TRUE(FAILED(source->Pin()->LastLoopResult())) << "the wait for a buffer ended in failure";
    EXPECT_EQ(2u, sink->Samples().size());
    EXPECT_TRUE(sink->EndOfStreamResults().empty()) << "a stop is not an end of stream";
    ASSERT_EQ(S_OK, graph->control->Stop());
}

INSTANTIATE_TEST_SUITE_P(Allocators, StopWhileWaitingForABuffer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DecommitKeepsTheWaiter" : "RuntimeAllocator";
                         });

TEST_F(Shutdown, TheGraphStopsASourceWaitingForABufferHeldDownstream) {
    sinkConfig.holdSamples = true;
    sourceConfig.bufferCount = 1;
    Build();
    Watchdog watchdog("graph Stop with the source blocked in GetBuffer", 30);
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        size_t before = sink->Samples().size();
        ASSERT_EQ(S_OK, graph->control->Run());
        ASSERT_TRUE(sink->WaitForSamples(before + 1, 10000));
        ASSERT_EQ(S_OK, graph->control->Stop());
        EXPECT_FALSE(source->Pin()->ThreadExists());
    }
}

// Short streams stopped at once: the stop meets the thread anywhere, ending the stream included
// (EndOfStream and its EC_COMPLETE reaching the graph while the graph is stopping).
TEST_F(Shutdown, StopsRacingTheEndOfShortStreams) {
    sourceConfig.frameCount = 1;
    Build();
    Watchdog watchdog("Stop racing the end of stream", 60);
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(S_OK, graph->control->Run());
        ASSERT_EQ(S_OK, graph->control->Stop());
    }
    for (HRESULT hr : sink->EndOfStreamResults()) {
        EXPECT_TRUE(hr == S_OK || hr == VFW_E_WRONG_STATE) << std::hex << hr;
    }
}

// Releasing a running graph stops the filters and lets every object go.
TEST_F(Shutdown, ReleasingARunningGraphFreesEverything) {
    Build();
    Watchdog watchdog("releasing a running graph", 30);
    ASSERT_EQ(S_OK, graph->control->Run());
    ASSERT_TRUE(sink->WaitForSamples(3, 10000));
    source->AsFilter()->Release();
    sink->AsFilter()->Release();
    source = nullptr;
    sink = nullptr;
    // Without a Stop of our own: the last reference to the running graph goes.
    IGraphBuilder* builder = graph->builder;
    graph->builder = nullptr;
    for (IUnknown** unk : {reinterpret_cast<IUnknown**>(&graph->control), reinterpret_cast<IUnknown**>(&graph->events),
                           reinterpret_cast<IUnknown**>(&graph->mediaFilter)}) {
        (*unk)->Release();
        *unk = nullptr;
    }
    delete graph;
    graph = nullptr;
    EXPECT_EQ(0u, builder->Release());
    EXPECT_EQ(0, CUnknown::ObjectsActive());
}

}  // namespace
