// The end-of-stream and completion flags of CRenderedInputPin, driven directly against a graph
// stand-in that records every event: the completion table on the platform's test sink, whose
// second pin lets the stream end while the filter's Run is under way.
#include <gtest/gtest.h>

#include <thread>

#include "CUnknown.h"
#include "CompletionTable.h"
#include "TestGraph.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

using namespace fktest;

namespace {

// Runs one completion case per test: SetUp builds the filters, Do carries out a single step of the
// case on the sink, and TearDown checks that nothing was left alive.
class Completion : public ::testing::TestWithParam<CompletionCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.hr));
        TestSourceConfig sourceConfig;
        sourceConfig.types.push_back(MakeRgb24Type(4, 4));
        ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
        TestSinkConfig sinkConfig;
        // Setting duringRun gives the sink its second pin in every case. The flag keeps the
        // callback idle except in the step that ends the stream during Run.
        sinkConfig.duringRun = [this] {
            if (!endDuringRun) return;
            // End of stream comes from another thread, as it would from a streaming source. The
            // join makes endResult ready to read once Run returns, but it also means EndOfStream
            // must not wait for a lock held by the thread in Run, or neither would finish.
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
        // TearDown runs even when an ASSERT cut SetUp short, hence the null checks. A sink implies
        // a source, because the source is created first.
        if (sink != nullptr) {
            // The sink is stopped first because pins refuse to disconnect while their filter is
            // active. Each Disconnect clears only its own end, so both pins are told.
            sink->AsFilter()->Stop();
            sink->AsFilter()->JoinFilterGraph(nullptr, nullptr);
            sink->InputPin()->Disconnect();
            source->OutputPin()->Disconnect();
            sink->AsFilter()->Release();
        }
        if (source != nullptr) source->AsFilter()->Release();
        // Checked after both releases, so a leaked reference to either filter fails the case.
        EXPECT_EQ(0, CUnknown::ObjectsActive());
    }

    HRESULT Do(CompletionStep step) {
        using S = CompletionStep;
        IBaseFilter* filter = sink->AsFilter();
        IPin* pin = sink->InputPin();
        switch (step) {
        case S::Pause: return filter->Pause();
        case S::Run: return filter->Run(0);
        case S::Stop: return filter->Stop();
        case S::EndOfStream: return pin->EndOfStream();
        case S::BeginFlush: return pin->BeginFlush();
        case S::EndFlush: return pin->EndFlush();
        case S::RunWhileTheStreamEnds: {
            endDuringRun = true;
            // Resetting the result keeps an earlier step's value from passing for this one's if
            // the callback never fires.
            endResult = E_UNEXPECTED;
            const HRESULT hr = filter->Run(0);
            endDuringRun = false;
            // A failed Run takes precedence. Otherwise the step reports what EndOfStream returned,
            // and a success code from Run is dropped.
            return FAILED(hr) ? hr : endResult;
        }
        }
        return E_UNEXPECTED;
    }

    // Declared first, so it is constructed before graph and destroyed after it.
    ComApartment com;
    RecordingGraph graph;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
    bool endDuringRun = false;
    HRESULT endResult = E_UNEXPECTED;
};

TEST_P(Completion, SendsExactlyTheNoticesOwed) {
    ExpectCompletions(GetParam(), [this](CompletionStep step) { return Do(step); }, graph, sink->AsFilter());
}

INSTANTIATE_TEST_SUITE_P(Flags, Completion, ::testing::ValuesIn(CompletionCases(true)),
                         [](const ::testing::TestParamInfo<CompletionCase>& info) {
                             // The index gives names such as Case0, which are valid in a test
                             // filter and lead back to the row of the table.
                             return "Case" + std::to_string(info.index);
                         });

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
    // The sink is connected but never joined a graph, so the event has no receiver. The direct
    // call pins down that failure before EndOfStream is shown to succeed in spite of it.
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
