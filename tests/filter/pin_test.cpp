// The input pin on its own: which media types it accepts (CheckMediaType, QueryAccept and a
// connection from a real output pin), what it records for the connected type, end of stream
// and the other stream notifications.
#include <gtest/gtest.h>

#include "CompletionTable.h"
#include "FilterTestSupport.h"
#include "TestGraph.h"
#include "TestSource.h"

#include <dvdmedia.h>

namespace {

class PinTest : public ::testing::Test {
protected:
    // The fixture is built before the test body and destroyed after it, so the COM objects local
    // to a test come and go within this member's lifetime.
    ComApartment com;
};

// What a capture shows of the recorded kind and geometry: the bitmap's width, height and bit
// count (24 for a converted YUY2 frame, the recorded count for RGB).
struct Recorded {
    // Signed, because a negative height is how a bitmap states top-down rows, and the cases expect
    // that sign to survive.
    int32_t width, height;
    uint16_t bitCount;
    bool operator==(const Recorded& o) const { return width == o.width && height == o.height && bitCount == o.bitCount; }
};
// Found by argument-dependent lookup when an EXPECT_EQ fails, so the message reads like "64 x -48
// @ 24" rather than a dump of bytes.
std::ostream& operator<<(std::ostream& out, const Recorded& r) {
    return out << r.width << " x " << r.height << " @ " << r.bitCount;
}

// Reads the geometry from outside the pin: takes one still and parses the header of the bitmap it
// leaves on disk. The sink must already have been given a type. A request of one keeps the name as
// set, which is why the file can be read back under the name given here.
Recorded CaptureGeometry(SinkObject& s, const char* folderName) {
    ScratchFolder folder(folderName);
    s.SetName(folder / "probe.bmp");
    s.control->SnapOne();
    // Large enough for every type the tests connect: the biggest, YUY2 at 640 x 480, needs 640 *
    // 480 * 2 = 614400 bytes, and its 24-bit form 921600.
    TestSample sample(std::vector<BYTE>(2000000, 0x40));
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    const std::vector<BYTE> file = ReadFileBytes(folder / "probe.bmp");
    // The offsets follow from the 14-byte BITMAPFILEHEADER: in the BITMAPINFOHEADER after it,
    // width is at 4, height at 8 and bit count at 14, hence 18, 22 and 28. The signed casts bring
    // back a negative height: -48 is stored as 0xFFFFFFD0.
    return Recorded{static_cast<int32_t>(Read32(file, 18)), static_cast<int32_t>(Read32(file, 22)), Read16(file, 28)};
}

// The argument is taken by value, and copying a CMediaType duplicates its format block, so the
// caller's type is unaffected. The same holds for the three helpers below.
CMediaType WithMajorType(CMediaType type, const GUID& major) {
    type.SetType(&major);
    return type;
}

// Changes the format GUID alone and leaves the block as it was, so a case can name one structure
// and carry another.
CMediaType WithFormatType(CMediaType type, const GUID& format) {
    type.SetFormatType(&format);
    return type;
}

// The format type stays set while its block is gone. Pointer and length must both be cleared after
// the free, or the destructor of CMediaType would free the same memory a second time.
CMediaType WithoutBlock(CMediaType type) {
    CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    return type;
}

CMediaType ShortBlock(CMediaType type, ULONG bytes) {
    // The prefix is copied out first because SetFormat may release the old block before it reads
    // from the pointer it is given. The caller must not ask for more bytes than the block holds.
    std::vector<BYTE> prefix(type.pbFormat, type.pbFormat + bytes);
    type.SetFormat(prefix.data(), bytes);
    return type;
}

// The three entry points are kept apart because they report one refusal differently. A wrong major
// type or subtype gives E_INVALIDARG from CheckMediaType and a bad format block gives S_FALSE, but
// QueryAccept turns both into S_FALSE and ReceiveConnection turns both into
// VFW_E_TYPE_NOT_ACCEPTED.
struct AcceptanceCase {
    const char* what;
    CMediaType type;
    HRESULT check;       // CheckMediaType
    HRESULT query;       // QueryAccept
    HRESULT connection;  // ReceiveConnection from an output pin
    Recorded recorded;   // what a capture shows once connected (accepted types only)
};

TEST_F(PinTest, AcceptsYuy2Rgb24AndRgb555VideoWithAVideoInfoBlock) {
    const AcceptanceCase cases[] = {
        {"YUY2, VIDEOINFOHEADER", VideoType(MEDIASUBTYPE_YUY2, 640, 480, 16), S_OK, S_OK, S_OK, {640, 480, 24}},
        {"RGB24, VIDEOINFOHEADER", VideoType(MEDIASUBTYPE_RGB24, 320, 240, 24), S_OK, S_OK, S_OK, {320, 240, 24}},
        {"RGB555, VIDEOINFOHEADER", VideoType(MEDIASUBTYPE_RGB555, 320, 240, 16), S_OK, S_OK, S_OK, {320, 240, 16}},
        {"YUY2, VIDEOINFOHEADER2", VideoType(MEDIASUBTYPE_YUY2, 352, 288, 16, true), S_OK, S_OK, S_OK,
         {352, 288, 24}},
        {"RGB24, VIDEOINFOHEADER2", VideoType(MEDIASUBTYPE_RGB24, 16, 8, 24, true), S_OK, S_OK, S_OK, {16, 8, 24}},
        {"RGB555, VIDEOINFOHEADER2", VideoType(MEDIASUBTYPE_RGB555, 16, 8, 16, true), S_OK, S_OK, S_OK,
         {16, 8, 16}},
        {"top-down RGB24: the sign is kept", VideoType(MEDIASUBTYPE_RGB24, 64, -48, 24), S_OK, S_OK, S_OK,
         {64, -48, 24}},
        {"RGB24 stating 32 bits: recorded as stated", VideoType(MEDIASUBTYPE_RGB24, 64, 48, 32), S_OK, S_OK, S_OK,
         {64, 48, 32}},
        {"RGB32", VideoType(MEDIASUBTYPE_RGB32, 64, 48, 32), E_INVALIDARG, S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"RGB565", VideoType(MEDIASUBTYPE_RGB565, 64, 48, 16), E_INVALIDARG, S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"UYVY", VideoType(MEDIASUBTYPE_UYVY, 64, 48, 16), E_INVALIDARG, S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"audio major type", WithMajorType(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16), MEDIATYPE_Audio), E_INVALIDARG,
         S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"stream major type", WithMajorType(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16), MEDIATYPE_Stream),
         E_INVALIDARG, S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"format type GUID_NULL", WithFormatType(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16), GUID_NULL), S_FALSE,
         S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"format type WaveFormatEx", WithFormatType(VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24), FORMAT_WaveFormatEx),
         S_FALSE, S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"no format block", WithoutBlock(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16)), S_FALSE, S_FALSE,
         VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"VIDEOINFOHEADER one byte short",
         ShortBlock(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16), sizeof(VIDEOINFOHEADER) - 1), S_FALSE, S_FALSE,
         VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"VIDEOINFOHEADER2 one byte short",
         ShortBlock(VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24, true), sizeof(VIDEOINFOHEADER2) - 1), S_FALSE,
         S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {"VideoInfo2 named, a VIDEOINFOHEADER given",
         WithFormatType(VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24), FORMAT_VideoInfo2), S_FALSE, S_FALSE,
         VFW_E_TYPE_NOT_ACCEPTED, {}},
    };
    for (const AcceptanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sink for each row, so that geometry recorded by an earlier row cannot make a later
        // one pass.
        SinkObject s;
        EXPECT_EQ(c.check, s.pin->CheckMediaType(&c.type));
        EXPECT_EQ(c.query, s.ipin->QueryAccept(&c.type));

        TestSource* source = TestSource::Gated({c.type});
        // Calling ReceiveConnection directly connects the sink's side alone. The source's pin
        // knows nothing of it, so only the input pin is disconnected below.
        EXPECT_EQ(c.connection, s.ipin->ReceiveConnection(source->OutputPin(), &c.type));
        IPin* peer = nullptr;
        if (c.connection == S_OK) {
            // ConnectedTo hands out a counted reference, which the test gives back after the
            // branch. In the refused case peer is still null there and nothing is released.
            EXPECT_EQ(S_OK, s.ipin->ConnectedTo(&peer));
            EXPECT_EQ(source->OutputPin(), peer);
            // Taken while the connection stands; what remains after a disconnection is checked in
            // a test of its own.
            EXPECT_EQ(c.recorded, CaptureGeometry(s, "acceptance"));
            EXPECT_EQ(S_OK, s.ipin->Disconnect());
        } else {
            EXPECT_EQ(VFW_E_NOT_CONNECTED, s.ipin->ConnectedTo(&peer));
        }
        if (peer) peer->Release();
        source->Release();
    }
}

TEST_F(PinTest, AnOutputPinConnectsThroughItsOwnConnect) {
    SinkObject s;
    // The peer offers a refused type first: the pin proposes none of its own, the peer's
    // list is tried in order.
    TestSource* source = TestSource::Gated({VideoType(MEDIASUBTYPE_RGB32, 8, 8, 32),
                                            VideoType(MEDIASUBTYPE_RGB555, 8, 6, 16)});
    // The null type leaves the choice to the two pins. RGB32 is refused, so the second entry,
    // RGB555 at 8 x 6, is the one that must end up connected.
    EXPECT_EQ(S_OK, source->OutputPin()->Connect(s.ipin, nullptr));
    AM_MEDIA_TYPE connected{};
    EXPECT_EQ(S_OK, s.ipin->ConnectionMediaType(&connected));
    EXPECT_EQ(MEDIASUBTYPE_RGB555, connected.subtype);
    // ConnectionMediaType fills in a copy that owns its own format block, so the caller has to
    // free it.
    FreeMediaType(connected);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into separate macro arguments.
    EXPECT_EQ((Recorded{8, 6, 16}), CaptureGeometry(s, "connect"));
    // Here the output pin made the connection, so both ends hold it and each has to be
    // disconnected.
    EXPECT_EQ(S_OK, source->OutputPin()->Disconnect());
    EXPECT_EQ(S_OK, s.ipin->Disconnect());
    source->Release();
}

// Geometry is recorded by a successful connection and by nothing else tried here. 32 x 16 comes
// first, then 8 x 8 is refused and 100 x 100 is merely queried, and the capture must still show 32
// x 16.
TEST_F(PinTest, ARefusedConnectionKeepsTheGeometryOfThePreviousOne) {
    SinkObject s;
    TestSource* first = TestSource::Gated({VideoType(MEDIASUBTYPE_YUY2, 32, 16, 16)});
    TestSource* second = TestSource::Gated({VideoType(MEDIASUBTYPE_RGB32, 8, 8, 32)});
    ASSERT_EQ(S_OK, s.ipin->ReceiveConnection(first->OutputPin(), &first->Types()[0]));
    ASSERT_EQ(S_OK, s.ipin->Disconnect());
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, s.ipin->ReceiveConnection(second->OutputPin(), &second->Types()[0]));
    // QueryAccept and CheckMediaType of other types record nothing either.
    const CMediaType other = VideoType(MEDIASUBTYPE_RGB24, 100, 100, 24);
    EXPECT_EQ(S_OK, s.ipin->QueryAccept(&other));
    EXPECT_EQ(S_OK, s.pin->CheckMediaType(&other));
    // Kept after the disconnection too: the kind (converted, so 24 bits) and the size.
    EXPECT_EQ((Recorded{32, 16, 24}), CaptureGeometry(s, "refused"));
    first->Release();
    second->Release();
}

TEST_F(PinTest, TwoFiltersKeepTheirOwnGeometry) {
    SinkObject a, b;
    a.Connect(VideoType(MEDIASUBTYPE_RGB24, 12, 4, 24));
    // Both sinks are connected before either captures. If the geometry were shared between
    // filters, the first capture would show 20 x -6 instead of 12 x 4.
    b.Connect(VideoType(MEDIASUBTYPE_RGB555, 20, -6, 16));
    EXPECT_EQ((Recorded{12, 4, 24}), CaptureGeometry(a, "geometry_a"));
    EXPECT_EQ((Recorded{20, -6, 16}), CaptureGeometry(b, "geometry_b"));
}

TEST_F(PinTest, TheConnectionsTypeIsKeptWithItsBlock) {
    SinkObject s;
    const CMediaType type = VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, true);
    s.Connect(type);
    // The comparison of CMediaType covers the bytes of the format block as well as the GUIDs, so a
    // lost or shortened VIDEOINFOHEADER2 would fail here.
    EXPECT_TRUE(s.pin->CurrentMediaType() == type);
}

TEST_F(PinTest, NewSegmentAndReceiveCanBlock) {
    SinkObject s;
    EXPECT_EQ(S_OK, s.ipin->NewSegment(0, 0, 1.0));
    // A negative start, the largest stop time and a negative rate are accepted just like ordinary
    // values.
    EXPECT_EQ(S_OK, s.ipin->NewSegment(-5, LLONG_MAX, -2.5));
    IMemInputPin* input = nullptr;
    ASSERT_EQ(S_OK, s.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)));
    // S_FALSE is the promise that Receive will not block the calling thread.
    EXPECT_EQ(S_FALSE, input->ReceiveCanBlock());
    input->Release();
}

TEST_F(PinTest, ThePinIsAnObjectOfItsOwnThatKeepsTheFilterAlive) {
    SinkObject s;
    PIN_INFO info{};
    EXPECT_EQ(S_OK, s.ipin->QueryPinInfo(&info));
    EXPECT_STREQ(L"Input", info.achName);
    EXPECT_EQ(PINDIR_INPUT, info.dir);
    EXPECT_EQ(s.filter, info.pFilter);
    // QueryPinInfo adds a reference to the filter it returns, and the caller has to release it.
    if (info.pFilter) info.pFilter->Release();

    IUnknown* pinIdentity = nullptr;
    IUnknown* filterIdentity = nullptr;
    // COM guarantees a stable pointer per object only for IUnknown, so identity is compared
    // through it and not through IPin or IBaseFilter.
    ASSERT_EQ(S_OK, s.ipin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pinIdentity)));
    ASSERT_EQ(S_OK, s.filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&filterIdentity)));
    EXPECT_NE(pinIdentity, filterIdentity);
    for (const IID* iid : {&IID_IPin, &IID_IMemInputPin, &IID_IQualityControl}) {
        void* answer = nullptr;
        EXPECT_EQ(S_OK, s.ipin->QueryInterface(*iid, &answer));
        if (answer) static_cast<IUnknown*>(answer)->Release();
    }
    for (const IID* iid : {&IID_IBaseFilter, &IID_ISnapshotControl, &IID_IFileSinkFilter, &IID_IMediaSeeking}) {
        // Starts out as a non-null value, so the null check afterwards proves that the failed
        // query itself cleared the pointer.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, s.ipin->QueryInterface(*iid, &answer));
        EXPECT_EQ(nullptr, answer);
    }
    pinIdentity->Release();
    filterIdentity->Release();
}

// --- End of stream --------------------------------------------------------------------------

// A sink in the event graph stand-in; connected (unless told otherwise) to a source's pin and
// holding a committed allocator, so that its state changes reach the pin as the graph's would.
struct ConnectedSink {
    explicit ConnectedSink(bool connected = true) {
        EXPECT_EQ(S_OK, s.filter->JoinFilterGraph(&graph, L"sink"));
        // Without a connection the allocator stays null, which the destructor allows for.
        if (!connected) return;
        EXPECT_EQ(S_OK, s.ipin->ReceiveConnection(source->OutputPin(), &source->Types()[0]));
        IMemInputPin* input = nullptr;
        s.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        // This reference belongs to the fixture until its destructor; the pin takes its own
        // through NotifyAllocator.
        EXPECT_EQ(S_OK, input->GetAllocator(&allocator));
        // One buffer of 64 bytes holds a whole frame of the source's type: 4 pixels * 3 bytes * 2
        // rows = 24 bytes.
        ALLOCATOR_PROPERTIES wanted = {1, 64, 1, 0}, actual = {};
        allocator->SetProperties(&wanted, &actual);
        EXPECT_EQ(S_OK, input->NotifyAllocator(allocator, FALSE));
        input->Release();
    }
    ~ConnectedSink() {
        // The order matters: a pin refuses to disconnect while its filter is not stopped, and the
        // filter leaves the graph while the graph object still exists. The fixture's own
        // references go last.
        s.filter->Stop();
        s.ipin->Disconnect();
        s.filter->JoinFilterGraph(nullptr, nullptr);
        if (allocator) allocator->Release();
        source->Release();
    }
    // Translates one step of the platform's table into a call. State changes go to the filter,
    // stream notifications to the pin, which is where an upstream filter would deliver them.
    HRESULT Do(fktest::CompletionStep step) {
        using S = fktest::CompletionStep;
        switch (step) {
        case S::Pause: return s.filter->Pause();
        case S::Run: return s.filter->Run(0);
        case S::Stop: return s.filter->Stop();
        case S::EndOfStream: return s.ipin->EndOfStream();
        case S::BeginFlush: return s.ipin->BeginFlush();
        case S::EndFlush: return s.ipin->EndFlush();
        case S::RunWhileTheStreamEnds: break;  // the filter has one pin: no such moment to make
        }
        // Reached by the one step that cannot be made here, so that it shows as a failure code and
        // not as success.
        return E_UNEXPECTED;
    }
    // Members are destroyed in reverse order, so being declared before s makes the graph outlive
    // the filter that joined it.
    fktest::RecordingGraph graph;  // as the filter sees it when it joins: only the event sink is used
    SinkObject s;
    // The initializer runs before the constructor's body, which can therefore use the source at
    // once. It exists even for an unconnected sink, so the destructor releases it unconditionally.
    TestSource* source = TestSource::Gated({VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24)});
    IMemAllocator* allocator = nullptr;
};

// The platform's completion table (tests/support/CompletionTable.h) on the filter's own pin,
// whose EndOfStream takes the sink's receive lock first.
class PinCompletion : public ::testing::TestWithParam<fktest::CompletionCase> {
protected:
    ComApartment com;
};

TEST_P(PinCompletion, SendsExactlyTheNoticesOwed) {
    // Each case gets its own sink and recording graph, so no notice from an earlier case can be
    // counted.
    ConnectedSink c(GetParam().connected);
    fktest::ExpectCompletions(GetParam(), [&c](fktest::CompletionStep step) { return c.Do(step); }, c.graph,
                              c.s.filter);
}

INSTANTIATE_TEST_SUITE_P(Table, PinCompletion, ::testing::ValuesIn(fktest::CompletionCases(false)),
                         [](const ::testing::TestParamInfo<fktest::CompletionCase>& info) {
                             // Test names must be unique and limited to letters, digits and
                             // underscores. The index satisfies both whatever the cases contain.
                             return "Case" + std::to_string(info.index);
                         });

TEST_F(PinTest, EndOfStreamLeavesPendingStillsPending) {
    ConnectedSink c;
    c.s.control->SnapMultiple(2);
    ASSERT_EQ(S_OK, c.s.filter->Run(0));
    EXPECT_EQ(S_OK, c.s.ipin->EndOfStream());
    // No frame was delivered, so both stills are still owed: the end of the stream neither takes
    // them nor cancels them.
    EXPECT_EQ(2, c.s.Pending());
}

// --- Disconnection --------------------------------------------------------------------------

TEST_F(PinTest, DisconnectReleasesTheAllocatorWithOrWithoutAPassThrough) {
    // The pass-through is created by asking the filter for IMediaSeeking, so both states of the
    // filter are put through the same disconnection.
    for (bool passThrough : {false, true}) {
        SCOPED_TRACE(passThrough ? "after IMediaSeeking was asked for" : "no pass-through made");
        SinkObject s;
        TestSource* source = TestSource::Gated({VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24)});
        IMediaSeeking* seeking = nullptr;
        if (passThrough) {
            ASSERT_EQ(S_OK, s.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
        }
        ASSERT_EQ(S_OK, s.ipin->ReceiveConnection(source->OutputPin(), &source->Types()[0]));

        IMemAllocator* allocator = nullptr;
        // A separate allocator whose only reference is the test's, so the counts below are exact.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         reinterpret_cast<void**>(&allocator)));
        IMemInputPin* input = nullptr;
        s.ipin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        EXPECT_EQ(S_OK, input->NotifyAllocator(allocator, FALSE));
        input->Release();
        allocator->AddRef();
        // Release returns the remaining count, so an AddRef and Release pair reads it without
        // changing it: one for the test and one for the pin.
        EXPECT_EQ(2u, allocator->Release()) << "the pin holds one reference";

        EXPECT_EQ(S_OK, s.ipin->Disconnect());
        allocator->AddRef();
        EXPECT_EQ(1u, allocator->Release()) << "released by the disconnection";
        // S_FALSE says there was no connection left to break; the second call must not release the
        // allocator again.
        EXPECT_EQ(S_FALSE, s.ipin->Disconnect());
        allocator->Release();
        if (seeking) seeking->Release();
        source->Release();
    }
}

}  // namespace
