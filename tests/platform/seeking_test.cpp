// CPosPassThru: a sink's IMediaSeeking and IMediaPosition answered by the upstream pin.
#include <gtest/gtest.h>

#include "CPosPassThru.h"
#include "CUnknown.h"
#include "TestGraph.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

using namespace fktest;

namespace {

// Calls made on the sink filter's seeking and position interfaces travel through its CPosPassThru
// to the output pin connected to the sink, and the tests compare the answers with what that pin
// holds. The fixture obtains both interfaces from an unconnected sink, and ConnectSource adds a
// source with or without seeking, so the same pointers are tried in each situation. IMediaSeeking
// counts in units of 100 ns and IMediaPosition in seconds, which makes this duration 5.0 there.
// The later tests build a CPosPassThru by hand and go through a whole filter graph.
constexpr REFERENCE_TIME kDuration = 50000000;  // 5 s

class Seeking : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.hr));
        ASSERT_EQ(S_OK, TestSink::Create(TestSinkConfig(), &sink));
        // Both interfaces are taken before any connection exists, so the pass-through has to find
        // the upstream pin when a call comes in and not when it is created.
        ASSERT_EQ(S_OK, sink->AsFilter()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
        ASSERT_EQ(S_OK, sink->AsFilter()->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)));
    }
    void TearDown() override {
        // These pointers hold references to the sink filter, so they must go before the live
        // object count is checked.
        if (seeking != nullptr) seeking->Release();
        if (position != nullptr) position->Release();
        sink->InputPin()->Disconnect();
        // Tests of the unconnected sink have no source.
        if (source != nullptr) {
            source->OutputPin()->Disconnect();
            source->AsFilter()->Release();
        }
        sink->AsFilter()->Release();
        EXPECT_EQ(0, CUnknown::ObjectsActive());
    }
    // Call this at most once in a test: it overwrites source, and TearDown releases only that one.
    void ConnectSource(bool withSeeking) {
        TestSourceConfig config;
        config.types.push_back(MakeRgb24Type(8, 8));
        config.seeking = withSeeking;
        config.duration = kDuration;
        ASSERT_EQ(S_OK, TestSource::Create(config, &source));
        ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    }

    ComApartment com;
    TestSink* sink = nullptr;
    TestSource* source = nullptr;
    IMediaSeeking* seeking = nullptr;
    IMediaPosition* position = nullptr;
};

// Each call once, with arguments an upstream pin would take; the answers when nothing upstream
// can take them.
void ExpectEveryCallAnswers(IMediaSeeking* seeking, IMediaPosition* position, HRESULT expected) {
    // The value matters only when nothing upstream answers. Otherwise GetCapabilities overwrites
    // it, and CheckCapabilities then asks for just what the pin has reported.
    DWORD caps = AM_SEEKING_CanSeekAbsolute;
    GUID format = GUID_NULL;
    LONGLONG a = 0, b = 0;
    double rate = 0;
    REFTIME t = 0;
    LONG flag = 0;
    EXPECT_EQ(expected, seeking->GetCapabilities(&caps));
    EXPECT_EQ(expected, seeking->CheckCapabilities(&caps));
    EXPECT_EQ(expected, seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(expected, seeking->QueryPreferredFormat(&format));
    EXPECT_EQ(expected, seeking->GetTimeFormat(&format));
    EXPECT_EQ(expected, seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(expected, seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(expected, seeking->GetDuration(&a));
    EXPECT_EQ(expected, seeking->GetStopPosition(&a));
    EXPECT_EQ(expected, seeking->GetCurrentPosition(&a));
    // Null format pointers stand for the current time format on both sides.
    EXPECT_EQ(expected, seeking->ConvertTimeFormat(&a, nullptr, 5, nullptr));
    // Only the current position is set; with NoPositioning the stop pointer is not needed and may
    // be null.
    EXPECT_EQ(expected, seeking->SetPositions(&a, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_EQ(expected, seeking->GetPositions(&a, &b));
    EXPECT_EQ(expected, seeking->GetAvailable(&a, &b));
    EXPECT_EQ(expected, seeking->SetRate(1.0));
    EXPECT_EQ(expected, seeking->GetRate(&rate));
    EXPECT_EQ(expected, seeking->GetPreroll(&a));
    EXPECT_EQ(expected, position->get_Duration(&t));
    EXPECT_EQ(expected, position->put_CurrentPosition(0));
    EXPECT_EQ(expected, position->get_CurrentPosition(&t));
    EXPECT_EQ(expected, position->get_StopTime(&t));
    EXPECT_EQ(expected, position->put_StopTime(1));
    EXPECT_EQ(expected, position->put_Rate(1.0));
    EXPECT_EQ(expected, position->get_Rate(&rate));
    EXPECT_EQ(expected, position->CanSeekForward(&flag));
    EXPECT_EQ(expected, position->CanSeekBackward(&flag));
}

// With no peer on the input pin there is nobody to ask, and each call says so with the same code.
TEST_F(Seeking, UnconnectedEveryCallIsNotImplemented) { ExpectEveryCallAnswers(seeking, position, E_NOTIMPL); }

TEST_F(Seeking, AnUpstreamPinWithoutSeekingGivesNotImplementedToo) {
    // The pin is connected this time, but its peer offers no seeking, and callers cannot tell that
    // from having no peer.
    ConnectSource(false);
    ExpectEveryCallAnswers(seeking, position, E_NOTIMPL);
}

TEST_F(Seeking, ConnectedEveryCallIsAnsweredByTheUpstreamPin) {
    ConnectSource(true);
    ExpectEveryCallAnswers(seeking, position, S_OK);
}

TEST_F(Seeking, ArgumentsAndResultsPassBothWays) {
    ConnectSource(true);
    // The source's pin is read directly, so the checks see what arrived upstream and not only what
    // the pass-through reports back.
    TestSourcePin* upstream = source->Pin();

    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(kDuration, duration);
    // Start at 1 s and stop at 3 s, both absolute.
    LONGLONG start = 10000000, stop = 30000000;
    ASSERT_EQ(S_OK, seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ(10000000, upstream->SeekStart());
    EXPECT_EQ(30000000, upstream->SeekStop());
    // One SetPositions call must reach the source as one change of each end; a call forwarded
    // twice would count 2.
    EXPECT_EQ(1, upstream->ChangeStartCount());
    EXPECT_EQ(1, upstream->ChangeStopCount());
    LONGLONG current = 0, end = 0;
    ASSERT_EQ(S_OK, seeking->GetPositions(&current, &end));
    // The positions make the round trip: set through the sink, stored upstream and read back
    // through the sink.
    EXPECT_EQ(start, current);
    EXPECT_EQ(stop, end);
    ASSERT_EQ(S_OK, seeking->SetRate(2.0));
    EXPECT_EQ(1, upstream->ChangeRateCount());
    double rate = 0;
    ASSERT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    EXPECT_EQ(S_FALSE, seeking->IsFormatSupported(&TIME_FORMAT_FRAME)) << "the upstream answer, unchanged";
    EXPECT_EQ(E_INVALIDARG, seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    DWORD caps = 0, ours = 0;
    ASSERT_EQ(S_OK, seeking->GetCapabilities(&caps));
    // The same question put straight to the pin gives the value that the pass-through must return.
    ASSERT_EQ(S_OK, upstream->GetCapabilities(&ours));
    EXPECT_EQ(ours, caps);

    REFTIME seconds = 0;
    // The conversion to seconds divides by 10000000: 50000000 becomes 5.0.
    ASSERT_EQ(S_OK, position->get_Duration(&seconds));
    EXPECT_DOUBLE_EQ(5.0, seconds);
    ASSERT_EQ(S_OK, position->put_CurrentPosition(2.5));
    // The other direction multiplies: 2.5 s arrives upstream as 25000000.
    EXPECT_EQ(25000000, upstream->SeekStart());
    EXPECT_EQ(E_NOTIMPL, position->get_PrerollTime(&seconds)) << "the upstream pin's own E_NOTIMPL";
}

TEST_F(Seeking, ThePassThroughIsPartOfTheSinksIdentity) {
    IBaseFilter* filter = nullptr;
    // A query on the seeking interface has to lead back to the sink filter, as COM identity
    // requires of all interfaces of one object. The position interface is held to the same rule
    // below.
    ASSERT_EQ(S_OK, seeking->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(sink->AsFilter(), filter);
    filter->Release();
    ASSERT_EQ(S_OK, position->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(sink->AsFilter(), filter);
    filter->Release();
    UINT count = 0;
    EXPECT_EQ(E_NOTIMPL, position->GetTypeInfoCount(&count)) << "no type information behind IDispatch";
}

TEST(PassThrough, NeedsAPinAndRefreshesToNoEffect) {
    ComApartment com;
    // The constructor can report failure only through hr, so hr starts out as S_OK.
    HRESULT hr = S_OK;
    CPosPassThru* missing = new CPosPassThru(nullptr, nullptr, &hr, nullptr);
    EXPECT_EQ(E_POINTER, hr);
    // No reference was taken, so the count is still zero and the object is deleted directly rather
    // than released.
    delete missing;
    hr = S_OK;
    TestSink* sink = nullptr;
    ASSERT_EQ(S_OK, TestSink::Create(TestSinkConfig(), &sink));
    // With no outer object it keeps its own count, so the test can control its lifetime through
    // the non-delegating methods.
    CPosPassThru* passThru = new CPosPassThru(nullptr, nullptr, &hr, sink->InputPin());
    EXPECT_EQ(S_OK, hr);
    // This makes the count 1 and the two queries below raise it to 3, which is why three releases
    // follow.
    passThru->NonDelegatingAddRef();
    EXPECT_EQ(S_OK, passThru->ForceRefresh());
    void* dispatch = nullptr;
    void* mediaPosition = nullptr;
    ASSERT_EQ(S_OK, passThru->NonDelegatingQueryInterface(IID_IDispatch, &dispatch));
    ASSERT_EQ(S_OK, passThru->NonDelegatingQueryInterface(IID_IMediaPosition, &mediaPosition));
    EXPECT_EQ(mediaPosition, dispatch) << "IDispatch is the IMediaPosition";
    passThru->NonDelegatingRelease();
    passThru->NonDelegatingRelease();
    passThru->NonDelegatingRelease();  // the last one deletes it
    // The pass-through was built on this sink's pin, so the sink is released after it.
    sink->AsFilter()->Release();
    EXPECT_EQ(0, CUnknown::ObjectsActive());
}

// Wine's graph asks the renderer's IMediaSeeking, which passes to our source.
TEST(PassThroughInGraph, TheGraphsDurationComesFromTheSource) {
    ComApartment com;
    TestSourceConfig sourceConfig;
    sourceConfig.types.push_back(MakeRgb24Type(8, 8));
    sourceConfig.seeking = true;
    sourceConfig.duration = kDuration;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
    ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
    ASSERT_EQ(S_OK, TestSink::Create(TestSinkConfig(), &sink));
    {
        // The inner scope ends the graph before the filters are released. The graph holds
        // references to them, so the final count could not be zero while it lived.
        Graph graph;
        ASSERT_TRUE(graph.ok());
        ASSERT_EQ(S_OK, graph.Add(source->AsFilter(), L"source"));
        ASSERT_EQ(S_OK, graph.Add(sink->AsFilter(), L"sink"));
        ASSERT_EQ(S_OK, graph.ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr));
        IMediaSeeking* graphSeeking = nullptr;
        // This is the graph's own seeking interface; the test does not touch the sink's.
        ASSERT_EQ(S_OK, graph.builder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&graphSeeking)));
        LONGLONG duration = 0;
        EXPECT_EQ(S_OK, graphSeeking->GetDuration(&duration));
        EXPECT_EQ(kDuration, duration);
        // Released inside the scope, so that it does not keep the graph alive past the end of the
        // block.
        graphSeeking->Release();
    }
    source->AsFilter()->Release();
    sink->AsFilter()->Release();
    EXPECT_EQ(0, CUnknown::ObjectsActive());
}

}  // namespace
