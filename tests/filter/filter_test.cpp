// The filter object: its one pin, its states, and Stop cancelling the pending stills.
#include <gtest/gtest.h>

#include <functional>

#include "FilterTestSupport.h"
#include "TestSource.h"

namespace {

// Drives a standalone sink filter through its COM interfaces, with no filter graph. The tests call
// Run, Pause and Stop on the filter, request stills through the control interface, and push
// samples straight into the pin with Receive. They then read the outcome from the pending count,
// the reported state and the files in a scratch folder. The fixture's apartment member is built
// before each test body and outlives the objects local to it.
class FilterTest : public ::testing::Test {
protected:
    ComApartment com;
};

FILTER_STATE StateOf(IBaseFilter* filter) {
    // Starts at -1, which is no valid state, so a GetState that left its argument unwritten would
    // fail the comparisons in the callers.
    FILTER_STATE state = static_cast<FILTER_STATE>(-1);
    EXPECT_EQ(S_OK, filter->GetState(0, &state));
    return state;
}

TEST_F(FilterTest, HasExactlyOnePinNamedInput) {
    SinkObject s;
    CSnapshotFilter* filter = static_cast<CSnapshotFilter*>(s.filter);
    EXPECT_EQ(1, filter->GetPinCount());
    ASSERT_NE(nullptr, filter->GetPin(0));
    EXPECT_STREQ(L"Input", filter->GetPin(0)->Name());
    EXPECT_EQ(static_cast<CBasePin*>(s.pin), filter->GetPin(0));
    EXPECT_EQ(nullptr, filter->GetPin(1));
    EXPECT_EQ(nullptr, filter->GetPin(-1));

    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, s.filter->EnumPins(&pins));
    IPin* got[2] = {};
    ULONG fetched = 0;
    // Asking for two pins when there is one gives S_FALSE with one fetched. The pointer handed
    // back carries a reference, hence the Release below.
    EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(s.ipin, got[0]);
    if (got[0]) got[0]->Release();
    pins->Release();

    // Starts non-null so that the check below shows FindPin clearing its output on failure. The id
    // differs from the pin's name only in the case of its first letter, so the lookup is
    // case-sensitive.
    IPin* found = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(VFW_E_NOT_FOUND, s.filter->FindPin(L"input", &found));
    EXPECT_EQ(nullptr, found);
}

TEST_F(FilterTest, ReportsTheFrameKeepClassId) {
    SinkObject s;
    CLSID clsid{};
    EXPECT_EQ(S_OK, s.filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_FrameKeep, clsid);
}

TEST_F(FilterTest, MovesBetweenStatesAndReportsEachAtOnce) {
    SinkObject s;
    EXPECT_EQ(State_Stopped, StateOf(s.filter));
    EXPECT_EQ(S_OK, s.filter->Run(0));
    EXPECT_EQ(State_Running, StateOf(s.filter));
    EXPECT_EQ(S_OK, s.filter->Pause());
    EXPECT_EQ(State_Paused, StateOf(s.filter));
    EXPECT_EQ(S_OK, s.filter->Stop());
    EXPECT_EQ(State_Stopped, StateOf(s.filter));
    EXPECT_EQ(S_OK, s.filter->Pause());
    EXPECT_EQ(State_Paused, StateOf(s.filter));
    EXPECT_EQ(S_OK, s.filter->Run(100));
    EXPECT_EQ(State_Running, StateOf(s.filter));
    EXPECT_EQ(S_OK, s.filter->Stop());
}

TEST_F(FilterTest, StopCancelsTheRequestInEveryState) {
    struct Case {
        const char* what;
        std::function<void(IBaseFilter*)> before;
    } cases[] = {
        {"already stopped", [](IBaseFilter*) {}},
        {"paused", [](IBaseFilter* f) { f->Pause(); }},
        {"running", [](IBaseFilter* f) { f->Run(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sink for each case, so neither the state nor a leftover request carries over.
        SinkObject s;
        c.before(s.filter);
        s.control->SnapMultiple(5);
        EXPECT_EQ(S_OK, s.filter->Stop());
        EXPECT_EQ(0, s.Pending());
        EXPECT_EQ(State_Stopped, StateOf(s.filter));
    }
}

TEST_F(FilterTest, AfterStopNothingIsCapturedUntilTheNextRequest) {
    ScratchFolder folder("stopcancels");
    SinkObject s;
    // A 4x2 RGB24 frame has rows of 4 * 3 = 12 bytes, already a multiple of four, so two rows make
    // the 24 bytes of the sample.
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24));
    s.SetName(folder / "cap.bmp");
    // Naming the still leaves a trial file behind; it is removed so that the folder lists captured
    // stills only.
    DeleteFileA((folder / "cap.bmp").c_str());
    TestSample sample(PatternFrame(24));

    s.filter->Run(0);
    s.control->SnapMultiple(3);
    // Takes one of the three requested stills, cap_0.bmp, leaving two for Stop to cancel.
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(S_OK, s.filter->Stop());
    EXPECT_EQ(0, s.Pending());
    s.filter->Pause();
    s.filter->Run(0);
    // Three more samples would be enough to use up the two cancelled stills if Pause or Run
    // brought them back.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(std::vector<std::string>{"cap_0.bmp"}, folder.Files());

    // The requested count was cleared too: the trial file of a new name is not numbered.
    EXPECT_EQ(S_OK, s.SetName(folder / "next.bmp"));
    EXPECT_EQ((std::vector<std::string>{"cap_0.bmp", "next.bmp"}), folder.Files());
    s.control->SnapOne();
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    // 54 bytes of headers plus 24 of pixels make 78, so the file now holds a whole still.
    EXPECT_EQ(78u, ReadFileBytes(folder / "next.bmp").size());
    s.filter->Stop();
}

TEST_F(FilterTest, PauseAndRunLeaveARequestPending) {
    ScratchFolder folder("pauserun");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24));
    s.SetName(folder / "cap.bmp");
    DeleteFileA((folder / "cap.bmp").c_str());
    s.filter->Pause();
    s.control->SnapOne();
    s.filter->Run(0);
    s.filter->Pause();
    s.filter->Run(0);
    // Checked before any sample arrives: the state changes alone must neither use up nor drop the
    // request.
    EXPECT_EQ(1, s.Pending());
    TestSample sample(PatternFrame(24));
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(0, s.Pending());
    EXPECT_EQ(std::vector<std::string>{"cap.bmp"}, folder.Files());
    s.filter->Stop();
}

TEST_F(FilterTest, ReceiveCapturesWhateverTheState) {
    ScratchFolder folder("anystate");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24));
    s.SetName(folder / "cap.bmp");
    s.control->SnapMultiple(2);  // stopped, not even connected
    TestSample sample(PatternFrame(24));
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    // Two requested and one captured while stopped leaves one.
    EXPECT_EQ(1, s.Pending());
}

// Stop reaches a connected pin: its allocator is decommitted, and a pin with no allocator
// reports that, the filter stopping all the same.
TEST_F(FilterTest, StopDecommitsTheAllocatorOfTheConnectedPin) {
    SinkObject s;
    TestSource* source = TestSource::Gated({VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24)});
    // Called on the sink's pin directly, so the source never negotiates an allocator; the first
    // Stop below depends on that.
    ASSERT_EQ(S_OK, s.ipin->ReceiveConnection(source->OutputPin(), &source->Types()[0]));

    ASSERT_EQ(S_OK, s.filter->Run(0));
    s.control->SnapOne();
    // The pin's error comes back from Stop, yet the state change and the cancelling of the request
    // still take place.
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, s.filter->Stop());
    EXPECT_EQ(State_Stopped, StateOf(s.filter));
    EXPECT_EQ(0, s.Pending());

    IMemInputPin* input = nullptr;
    s.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(S_OK, input->GetAllocator(&allocator));
    // One buffer of 64 bytes, alignment 1, no prefix.
    ALLOCATOR_PROPERTIES wanted = {1, 64, 1, 0}, actual = {};
    ASSERT_EQ(S_OK, allocator->SetProperties(&wanted, &actual));
    ASSERT_EQ(S_OK, input->NotifyAllocator(allocator, FALSE));
    // Committed by the test itself, so that GetBuffer failing after Stop can be put down to the
    // decommit.
    ASSERT_EQ(S_OK, allocator->Commit());
    ASSERT_EQ(S_OK, s.filter->Run(0));
    EXPECT_EQ(S_OK, s.filter->Stop());
    IMediaSample* sample = nullptr;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&sample, nullptr, nullptr, 0));

    input->Release();
    allocator->Release();
    EXPECT_EQ(S_OK, s.ipin->Disconnect());
    source->Release();
}

}  // namespace
