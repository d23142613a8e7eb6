// Connecting pins of the layer: through Wine's ConnectDirect and pin to pin; the type trial, the
// refusal codes, the state rules, and what a pin and a filter say about themselves.
#include <gtest/gtest.h>

#include <thread>

#include "CUnknown.h"
#include "TestGraph.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

using namespace fktest;

namespace {

// The subtype differs from the RGB24 and YUY2 types used elsewhere, so a check of this type can be
// told from the others by subtype alone.
CMediaType Rgb555(LONG w, LONG h) { return MakeVideoType(MEDIASUBTYPE_RGB555, w, h, 16); }

// Accepts video of the listed subtypes, refuses the rest with E_INVALIDARG.
std::function<HRESULT(const CMediaType*)> AcceptSubtypes(std::vector<GUID> subtypes) {
    // The list is copied into the closure, so the check does not depend on the caller's vector
    // living on.
    return [subtypes](const CMediaType* mt) {
        for (const GUID& s : subtypes) {
            if (IsEqualGUID(*mt->Subtype(), s)) return S_OK;
        }
        // E_INVALIDARG is one of the refusals that a connection reports as
        // VFW_E_TYPE_NOT_ACCEPTED, so tests using this check expect that code and not
        // E_INVALIDARG.
        return E_INVALIDARG;
    };
}

// Reduces the types to GUIDs so that one vector comparison covers which types were tried, how
// many, and in what order.
std::vector<GUID> SubtypesOf(const std::vector<CMediaType>& types) {
    std::vector<GUID> subtypes;
    for (const CMediaType& mt : types) subtypes.push_back(*mt.Subtype());
    return subtypes;
}

// Answers null when the pin has no peer. The reference from ConnectedTo is dropped before
// returning, so the result is good for comparing pointers and must not be released by the caller;
// the filters that own the pins are kept alive by the fixture.
IPin* PeerOf(IPin* pin) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) peer->Release();  // identity only
    return peer;
}

// Holds one reference to each source and sink that a test makes, and owns the graph. Tests create
// objects through the New functions and leave them to TearDown, which takes everything apart in a
// fixed order and then checks that no object of the layer is left.
class Connection : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which then finds
    // empty lists and a null graph.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(com.hr)); }
    void TearDown() override {
        // Stop has to come before Disconnect, because a pin answers VFW_E_NOT_STOPPED while its
        // filter runs or is paused. Both ends are disconnected, since disconnecting one pin leaves
        // the other still holding its connection. The results are ignored: a pin without a
        // connection simply answers S_FALSE.
        for (TestSink* sink : sinks) {
            sink->AsFilter()->Stop();
            sink->InputPin()->Disconnect();
        }
        for (TestSource* source : sources) {
            source->AsFilter()->Stop();
            source->OutputPin()->Disconnect();
        }
        // The graph goes while the fixture still holds its references, so the filters outlive
        // their membership in it. For tests without a graph this deletes a null pointer, which
        // does nothing.
        delete graph;
        for (TestSink* sink : sinks) sink->AsFilter()->Release();
        for (TestSource* source : sources) source->AsFilter()->Release();
        // The count means something only after the last Release above. A test that forgets to
        // release a pin, an enumerator or an interface keeps its object alive and shows up here.
        EXPECT_EQ(0, CUnknown::ObjectsActive()) << "an object of the layer was leaked";
    }

    // Takes the types the source will offer, in order of preference. The reference that Create
    // hands out is kept in the list and released in TearDown, so callers do not release the
    // result. EXPECT is used because gtest's ASSERT macros cannot appear in a function that
    // returns a value.
    TestSource* NewSource(std::vector<CMediaType> types) {
        TestSourceConfig config;
        config.types = std::move(types);
        TestSource* source = nullptr;
        EXPECT_EQ(S_OK, TestSource::Create(config, &source));
        sources.push_back(source);
        return source;
    }
    // With the default configuration the sink accepts the RGB24 and YUY2 types used here; tests
    // that need refusals pass their own check. Ownership is as for NewSource.
    TestSink* NewSink(TestSinkConfig config = TestSinkConfig()) {
        TestSink* sink = nullptr;
        EXPECT_EQ(S_OK, TestSink::Create(config, &sink));
        sinks.push_back(sink);
        return sink;
    }
    // To be called at most once per test, as there is a single member for TearDown to delete.
    Graph* NewGraph() {
        graph = new Graph;
        EXPECT_TRUE(graph->ok());
        return graph;
    }

    // Declared first and so destroyed last, which keeps COM initialised until the other members
    // are gone.
    ComApartment com;
    std::vector<TestSource*> sources;
    std::vector<TestSink*> sinks;
    Graph* graph = nullptr;
};

TEST_F(Connection, ConnectDirectWithAnAcceptedTypeConnectsBothPinsAndSettlesTheAllocator) {
    CMediaType yuy2 = MakeYuy2Type(64, 48);
    TestSource* source = NewSource({yuy2});
    TestSink* sink = NewSink();
    NewGraph();
    ASSERT_EQ(S_OK, graph->Add(source->AsFilter(), L"source"));
    ASSERT_EQ(S_OK, graph->Add(sink->AsFilter(), L"sink"));

    // With a null type the choice is left to the pins; the source has just one type to offer, so
    // the outcome is certain.
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr));
    EXPECT_EQ(sink->InputPin(), PeerOf(source->OutputPin()));
    EXPECT_EQ(source->OutputPin(), PeerOf(sink->InputPin()));
    // Each end keeps its own copy of the agreed type, so both are asked. ConnectionMediaType
    // allocates the format block for the caller, hence the FreeMediaType in each round.
    for (IPin* pin : {source->OutputPin(), sink->InputPin()}) {
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(S_OK, pin->ConnectionMediaType(&mt));
        EXPECT_TRUE(CMediaType(mt) == yuy2);
        FreeMediaType(mt);
    }
    // The type is set once on the sink, and a connection that succeeds at the first try has
    // nothing to undo.
    EXPECT_EQ(1, sink->SetMediaTypeCount());
    EXPECT_EQ(0, sink->BreakConnectCount());
    // Our input pin made the allocator when asked and the source settled on it.
    ASSERT_NE(nullptr, sink->Pin()->PeekAllocator());
    // Both pins must point at the same allocator, or the source would deliver samples from a pool
    // the sink did not agree to.
    EXPECT_EQ(sink->Pin()->PeekAllocator(), source->Pin()->PeekAllocator());
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, sink->Pin()->PeekAllocator()->GetProperties(&props));
    // YUY2 takes two bytes per pixel, so a 64 by 48 picture needs 64 * 48 * 2 = 6144 bytes. The
    // buffer may be larger, but not smaller.
    EXPECT_GE(props.cbBuffer, 64 * 48 * 2);
}

// Whatever CheckMediaType answers other than S_OK refuses; the usual refusals are reported as
// VFW_E_TYPE_NOT_ACCEPTED, other failures as they are; BreakConnect runs once per refused attempt.
TEST_F(Connection, RefusedTypesFailWithTheMappedResultAndBreakTheConnection) {
    // The value 2 is a success code that is not S_OK, so it shows that the pin compares with S_OK
    // and does not use SUCCEEDED. The last two rows are failures that pass through unchanged.
    struct Case {
        HRESULT check, expected;
    } const cases[] = {
        {S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},      {E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
        {E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED}, {static_cast<HRESULT>(2), VFW_E_TYPE_NOT_ACCEPTED},
        {VFW_E_INVALIDMEDIATYPE, VFW_E_INVALIDMEDIATYPE}, {E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    CMediaType rgb24 = MakeRgb24Type(16, 16);
    // One source serves all rows, so each later row also shows that a refused attempt left the
    // source unconnected and ready to try again.
    TestSource* source = NewSource({rgb24});
    NewGraph();
    ASSERT_EQ(S_OK, graph->Add(source->AsFilter(), L"source"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CheckMediaType " << std::hex << c.check);
        TestSinkConfig config;
        // The closure refers to the row in the table, so the sink may be asked for its check only
        // while the test body runs.
        config.check = [&c](const CMediaType*) { return c.check; };
        TestSink* sink = NewSink(config);
        ASSERT_EQ(S_OK, graph->Add(sink->AsFilter(), nullptr));
        // The first attempt names the type, the second passes null and makes the source go through
        // its own list. Both end at the same check. In the E_OUTOFMEMORY row, for example, both
        // return E_OUTOFMEMORY, and the sink's count of broken connections goes from 0 to 1 to 2.
        EXPECT_EQ(c.expected, graph->ConnectDirect(source->OutputPin(), sink->InputPin(), &rgb24));
        EXPECT_EQ(1, sink->BreakConnectCount());
        EXPECT_EQ(c.expected, graph->ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr))
            << "the trial of the source's types reports the same refusal";
        EXPECT_EQ(2, sink->BreakConnectCount());
        // SetMediaType follows only an accepted type, so after two refusals it has still not been
        // called.
        EXPECT_EQ(0, sink->SetMediaTypeCount());
        EXPECT_EQ(nullptr, PeerOf(sink->InputPin()));
        EXPECT_EQ(nullptr, PeerOf(source->OutputPin()));
        EXPECT_EQ(nullptr, sink->Pin()->PeekAllocator()) << "a refused connection keeps no allocator";
    }
}

TEST_F(Connection, ASourceRefusesATypeItDoesNotOfferBeforeAskingTheSink) {
    TestSource* source = NewSource({MakeRgb24Type(16, 16)});
    TestSink* sink = NewSink();
    CMediaType other = MakeYuy2Type(16, 16);
    // The pins are connected directly, with no graph between them. The sink would take YUY2, so
    // the refusal can only be the source's own, and the empty list of checked types confirms that
    // the sink was not consulted.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, source->OutputPin()->Connect(sink->InputPin(), &other));
    EXPECT_TRUE(sink->CheckedTypes().empty());
    EXPECT_EQ(nullptr, PeerOf(source->OutputPin()));
}

// The input pin asked to connect itself: a complete type alone; else the peer's matching types in
// the peer's order, then its own.
TEST_F(Connection, ConnectTriesTheGivenTypeOrThePeersTypesThenOurs) {
    // Fills the connected column in rows that are expected to fail, where it is not read.
    const GUID kNull = GUID_NULL;
    // Partial types act as filters over the candidates: this one fixes major type and subtype but
    // has no format, the next fixes the major type alone.
    CMediaType partialYuy2;
    partialYuy2.SetType(&MEDIATYPE_Video);
    partialYuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    CMediaType partialVideo(&MEDIATYPE_Video);
    CMediaType rgb24 = MakeRgb24Type(8, 8), yuy2 = MakeYuy2Type(8, 8), rgb555 = Rgb555(8, 8);
    // The source offers the types in offered, while the sink proposes those in proposed and
    // accepts the subtypes in accepted. The column checked is the exact sequence of subtypes the
    // sink should be asked about, and given is the type passed to Connect, or null.
    struct Case {
        const char* name;
        std::vector<CMediaType> offered, proposed;
        std::vector<GUID> accepted;
        const CMediaType* given;
        HRESULT expected;
        std::vector<GUID> checked;
        GUID connected;
    } const cases[] = {
        {"no type: the peer's in order until one is accepted", {rgb24, yuy2}, {}, {MEDIASUBTYPE_YUY2}, nullptr,
         S_OK, {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2}, MEDIASUBTYPE_YUY2},
        {"a partial type: only the matching ones", {rgb24, yuy2}, {}, {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2},
         &partialYuy2, S_OK, {MEDIASUBTYPE_YUY2}, MEDIASUBTYPE_YUY2},
        {"a major type alone matches every video type", {rgb24, yuy2}, {}, {MEDIASUBTYPE_RGB24}, &partialVideo, S_OK,
         {MEDIASUBTYPE_RGB24}, MEDIASUBTYPE_RGB24},
        {"a complete type: that one alone", {rgb24, yuy2}, {}, {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2}, &yuy2, S_OK,
         {MEDIASUBTYPE_YUY2}, MEDIASUBTYPE_YUY2},
        {"the peer's types before our own; the last refusal is reported", {rgb24}, {rgb555}, {MEDIASUBTYPE_RGB555},
         nullptr, VFW_E_TYPE_NOT_ACCEPTED, {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB555}, kNull},
        {"nothing to try", {}, {}, {MEDIASUBTYPE_RGB24}, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, {}, kNull},
        {"a partial type that nothing matches", {rgb24}, {}, {MEDIASUBTYPE_RGB24}, &partialYuy2,
         VFW_E_NO_ACCEPTABLE_TYPES, {}, kNull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new pair, so the list of checked types and the counters start from zero.
        TestSource* source = NewSource(c.offered);
        TestSinkConfig config;
        config.proposed = c.proposed;
        config.check = AcceptSubtypes(c.accepted);
        TestSink* sink = NewSink(config);
        // Here the input pin starts the connection, so the search for a type runs on the sink's
        // side. In the first row it tries the peer's RGB24, which its check refuses, then YUY2,
        // which both sides take.
        EXPECT_EQ(c.expected, sink->InputPin()->Connect(source->OutputPin(), c.given));
        // Types filtered out by a partial type must not show up here: with partial YUY2 against an
        // offer of RGB24 and YUY2, the sink is asked about YUY2 only.
        EXPECT_EQ(c.checked, SubtypesOf(sink->CheckedTypes()));
        if (c.expected == S_OK) {
            EXPECT_EQ(source->OutputPin(), PeerOf(sink->InputPin()));
            EXPECT_EQ(sink->InputPin(), PeerOf(source->OutputPin()));
            EXPECT_TRUE(IsEqualGUID(c.connected, *sink->Pin()->CurrentMediaType().Subtype()));
            // Holds for the first row too, where RGB24 was refused before YUY2 connected: a
            // refused candidate does not break the attempt while others remain.
            EXPECT_EQ(0, sink->BreakConnectCount());
        } else {
            // In the row with two refusals, RGB24 fails the sink's check; RGB555 passes it but is
            // not offered by the source, which refuses it. The code returned is that last refusal.
            // When there was no candidate at all, the code is VFW_E_NO_ACCEPTABLE_TYPES, and
            // BreakConnect still runs once.
            EXPECT_EQ(nullptr, PeerOf(sink->InputPin()));
            EXPECT_EQ(nullptr, PeerOf(source->OutputPin()));
            EXPECT_EQ(1, sink->BreakConnectCount()) << "one BreakConnect for the failed Connect";
        }
    }
}

TEST_F(Connection, AConnectedPinRefusesAnotherConnectionAndKeepsItsOwn) {
    CMediaType rgb24 = MakeRgb24Type(8, 8);
    TestSource* source = NewSource({rgb24});
    TestSource* other = NewSource({rgb24});
    TestSink* sink = NewSink();
    TestSink* otherSink = NewSink();
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    // Remembered for comparison only; no reference is taken.
    IMemAllocator* allocator = sink->Pin()->PeekAllocator();

    // The four calls cover a busy input that is offered a connection, a free source that reaches a
    // busy input and passes on its refusal, a busy output that starts a connection, and a busy
    // input that starts one.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, sink->InputPin()->ReceiveConnection(other->OutputPin(), &rgb24));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, other->OutputPin()->Connect(sink->InputPin(), nullptr));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, source->OutputPin()->Connect(otherSink->InputPin(), nullptr));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, sink->InputPin()->Connect(other->OutputPin(), nullptr));
    EXPECT_EQ(0, sink->BreakConnectCount()) << "a refusal before CheckConnect must not break the live connection";
    EXPECT_EQ(allocator, sink->Pin()->PeekAllocator());
    EXPECT_EQ(source->OutputPin(), PeerOf(sink->InputPin()));
    // The busy source refuses on its own account, before the free sink is asked anything.
    EXPECT_TRUE(otherSink->CheckedTypes().empty());
}

TEST_F(Connection, PinsConnectAndDisconnectOnlyWhileTheirFilterIsStopped) {
    CMediaType rgb24 = MakeRgb24Type(8, 8);
    TestSource* source = NewSource({rgb24});
    TestSink* sink = NewSink();
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    // Only the sink is started. The source stays stopped, so the refusals come from the state of
    // the pin's own filter.
    ASSERT_EQ(S_OK, sink->AsFilter()->Run(0));
    EXPECT_EQ(VFW_E_NOT_STOPPED, sink->InputPin()->Disconnect());
    EXPECT_EQ(source->OutputPin(), PeerOf(sink->InputPin()));
    // Paused counts as not stopped, just like running.
    ASSERT_EQ(S_OK, sink->AsFilter()->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, sink->InputPin()->Disconnect());
    ASSERT_EQ(S_OK, sink->AsFilter()->Stop());
    // The refused calls and the state changes have left the connection alone.
    EXPECT_EQ(0, sink->BreakConnectCount());

    // Unconnected pins of a running filter.
    TestSource* runningSource = NewSource({rgb24});
    TestSink* runningSink = NewSink();
    TestSink* stoppedSink = NewSink();
    TestSource* stoppedSource = NewSource({rgb24});
    // Run succeeds on a filter whose pins are unconnected, which gives the not-stopped state
    // without a connection. TearDown stops these filters again.
    ASSERT_EQ(S_OK, runningSource->AsFilter()->Run(0));
    ASSERT_EQ(S_OK, runningSink->AsFilter()->Run(0));
    EXPECT_EQ(VFW_E_NOT_STOPPED, runningSource->OutputPin()->Connect(stoppedSink->InputPin(), nullptr));
    EXPECT_EQ(VFW_E_NOT_STOPPED, runningSink->InputPin()->ReceiveConnection(stoppedSource->OutputPin(), &rgb24));
    EXPECT_EQ(VFW_E_NOT_STOPPED, runningSink->InputPin()->Connect(stoppedSource->OutputPin(), nullptr));
    EXPECT_EQ(VFW_E_NOT_STOPPED, stoppedSource->OutputPin()->Connect(runningSink->InputPin(), nullptr))
        << "the running peer's refusal is reported";
    // The state is tested before anything is set up for a connection, so there is nothing for
    // BreakConnect to undo.
    EXPECT_EQ(0, runningSink->BreakConnectCount());
    EXPECT_TRUE(stoppedSink->CheckedTypes().empty());
    EXPECT_EQ(VFW_E_NOT_STOPPED, runningSink->InputPin()->Disconnect()) << "the state is checked first";
}

TEST_F(Connection, DisconnectBreaksAConnectionOnceAndAnswersSFalseWhenThereIsNone) {
    TestSource* source = NewSource({MakeRgb24Type(8, 8)});
    TestSink* sink = NewSink();
    // Disconnecting an unconnected pin is not an error: it answers S_FALSE and does not call
    // BreakConnect.
    EXPECT_EQ(S_FALSE, sink->InputPin()->Disconnect());
    EXPECT_EQ(S_FALSE, source->OutputPin()->Disconnect());
    EXPECT_EQ(0, sink->BreakConnectCount());

    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    // Only the sink's end is taken down here. The source still counts itself as connected, which
    // is why its own Disconnect at the end of the test returns S_OK and not S_FALSE.
    EXPECT_EQ(S_OK, sink->InputPin()->Disconnect());
    EXPECT_EQ(1, sink->BreakConnectCount());
    EXPECT_EQ(nullptr, sink->Pin()->PeekAllocator()) << "BreakConnect releases the allocator";
    EXPECT_EQ(S_FALSE, sink->InputPin()->Disconnect());
    EXPECT_EQ(1, sink->BreakConnectCount());

    // A junk value that is not null, so that finding null afterwards proves the failing call wrote
    // the out parameter.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, sink->InputPin()->ConnectedTo(&peer));
    EXPECT_EQ(nullptr, peer);
    // The structure is left unset apart from the format pointer. On failure that pointer must be
    // nulled, so that a caller who frees the type anyway does not free a stray address.
    AM_MEDIA_TYPE mt;
    mt.pbFormat = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, sink->InputPin()->ConnectionMediaType(&mt));
    EXPECT_EQ(nullptr, mt.pbFormat);
    EXPECT_EQ(S_OK, source->OutputPin()->Disconnect());
}

TEST_F(Connection, PinsOfTheSameDirectionDoNotConnect) {
    CMediaType rgb24 = MakeRgb24Type(8, 8);
    TestSink* a = NewSink();
    TestSink* b = NewSink();
    // Unlike a refusal for being connected or running, a wrong direction is found late enough that
    // BreakConnect runs, on the pin that was asked. After the second call below, b's count is 1
    // and not 2, so this first call did not break anything on b.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, a->InputPin()->Connect(b->InputPin(), &rgb24));
    EXPECT_EQ(1, a->BreakConnectCount());
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, b->InputPin()->ReceiveConnection(a->InputPin(), &rgb24));
    EXPECT_EQ(1, b->BreakConnectCount());
    // The direction is settled before types are looked at.
    EXPECT_TRUE(b->CheckedTypes().empty());

    TestSource* s = NewSource({rgb24});
    TestSource* t = NewSource({rgb24});
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, s->OutputPin()->Connect(t->OutputPin(), &rgb24));
}

TEST_F(Connection, QueryAcceptAnswersOnlySOkOrSFalse) {
    // A failure such as E_OUTOFMEMORY, which a connection attempt reports as it is, becomes
    // S_FALSE here: QueryAccept answers a question and passes on no error.
    struct Case {
        HRESULT check, expected;
    } const cases[] = {
        {S_OK, S_OK},          {S_FALSE, S_FALSE},        {E_FAIL, S_FALSE},
        {E_INVALIDARG, S_FALSE}, {VFW_E_TYPE_NOT_ACCEPTED, S_FALSE}, {E_OUTOFMEMORY, S_FALSE},
    };
    CMediaType rgb24 = MakeRgb24Type(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.check);
        TestSinkConfig config;
        config.check = [&c](const CMediaType*) { return c.check; };
        TestSink* sink = NewSink(config);
        EXPECT_EQ(c.expected, sink->InputPin()->QueryAccept(&rgb24));
        EXPECT_EQ(nullptr, PeerOf(sink->InputPin()));
        EXPECT_EQ(0, sink->SetMediaTypeCount()) << "asking changes nothing";
    }
}

// An upstream filter may ask from its streaming thread while the filter's lock is held elsewhere.
TEST_F(Connection, QueryAcceptTakesNoLock) {
    TestSink* sink = NewSink();
    CMediaType rgb24 = MakeRgb24Type(8, 8);
    // If QueryAccept did take the filter's lock, the asking thread would wait for this one while
    // this one waits in join. The watchdog is set up before the lock is taken, to cover that
    // deadlock.
    Watchdog watchdog("QueryAccept while the filter lock is held", 20);
    CAutoLock held(sink->pStateLock());
    // Starts as a failure, so that S_OK can only come from the call.
    HRESULT answer = E_UNEXPECTED;
    // The question has to come from another thread, since a critical section lets the thread that
    // owns it enter again and asking from here would prove nothing.
    std::thread asker([&] { answer = sink->InputPin()->QueryAccept(&rgb24); });
    asker.join();
    EXPECT_EQ(S_OK, answer);
}

TEST_F(Connection, TheConnectedTypeStaysWhatWasAgreedWhateverQueryAcceptIsAsked) {
    CMediaType small = MakeYuy2Type(8, 8);
    TestSource* source = NewSource({small});
    TestSink* sink = NewSink();
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    // Differs from the agreed type in both subtype and size, so a pin that stored the type it was
    // asked about would fail the comparison below.
    CMediaType big = MakeRgb24Type(640, 480);
    EXPECT_EQ(S_OK, sink->InputPin()->QueryAccept(&big));
    EXPECT_TRUE(sink->Pin()->CurrentMediaType() == small);
}

TEST_F(Connection, FiltersAndPinsDescribeThemselves) {
    CMediaType rgb24 = MakeRgb24Type(8, 8), yuy2 = MakeYuy2Type(8, 8);
    TestSource* source = NewSource({rgb24, yuy2});
    TestSink* sink = NewSink();
    NewGraph();
    ASSERT_EQ(S_OK, graph->Add(sink->AsFilter(), L"the sink"));

    FILTER_INFO info = {};
    ASSERT_EQ(S_OK, sink->AsFilter()->QueryFilterInfo(&info));
    EXPECT_STREQ(L"the sink", info.achName);
    ASSERT_NE(nullptr, info.pGraph);
    // Interface pointers to one object may differ, so the two are compared through IUnknown, which
    // COM requires to be the same pointer for the same object.
    IUnknown* graphIdentity = nullptr;
    IUnknown* infoIdentity = nullptr;
    graph->builder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&graphIdentity));
    info.pGraph->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&infoIdentity));
    EXPECT_EQ(graphIdentity, infoIdentity);
    graphIdentity->Release();
    infoIdentity->Release();
    // QueryFilterInfo returns the graph with a reference that the caller must release;
    // QueryPinInfo does the same with the filter further down.
    info.pGraph->Release();

    // FindPin compares ids exactly.
    IPin* found = nullptr;
    ASSERT_EQ(S_OK, sink->AsFilter()->FindPin(L"Input", &found));
    EXPECT_EQ(sink->InputPin(), found);
    found->Release();
    // Again a value that is not null, to show that a failed search clears the result. Neither a
    // different case nor a trailing space is forgiven.
    found = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(VFW_E_NOT_FOUND, sink->AsFilter()->FindPin(L"input", &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(VFW_E_NOT_FOUND, sink->AsFilter()->FindPin(L"Input ", &found));
    EXPECT_EQ(L"Output", PinId(source->OutputPin()));

    PIN_INFO pinInfo = {};
    ASSERT_EQ(S_OK, sink->InputPin()->QueryPinInfo(&pinInfo));
    EXPECT_EQ(sink->AsFilter(), pinInfo.pFilter);
    EXPECT_STREQ(L"Input", pinInfo.achName);
    EXPECT_EQ(PINDIR_INPUT, pinInfo.dir);
    pinInfo.pFilter->Release();
    // Starts with the opposite direction, so the answer must have been written by the call.
    PIN_DIRECTION dir = PINDIR_INPUT;
    EXPECT_EQ(S_OK, source->OutputPin()->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_OUTPUT, dir);

    // EnumMediaTypes lists GetMediaType's types in order; the sink proposes none.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, source->OutputPin()->EnumMediaTypes(&types));
    // One slot more than there are types: Next fills two, reports two as fetched and answers
    // S_FALSE because it could not fill all three.
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, types->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_TRUE(CMediaType(*got[0]) == rgb24);
    EXPECT_TRUE(CMediaType(*got[1]) == yuy2);
    // Each entry is the caller's own allocation and is freed along with its format block.
    DeleteMediaType(got[0]);
    DeleteMediaType(got[1]);
    types->Release();
    ASSERT_EQ(S_OK, sink->InputPin()->EnumMediaTypes(&types));
    EXPECT_EQ(S_FALSE, types->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);
    types->Release();
}

TEST_F(Connection, EnumPinsWalksGetPinAndHandsOutCountedPins) {
    TestSink* sink = NewSink();
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, sink->AsFilter()->EnumPins(&pins));
    // One slot more than the sink has pins, so Next returns one pin and S_FALSE.
    IPin* got[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(sink->InputPin(), got[0]);
    got[0]->Release();
    EXPECT_EQ(S_FALSE, pins->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);
    // The count may be left out only when a single item is asked for, because otherwise the caller
    // could not tell how many slots were filled. The Next on the clone below asks for one and
    // passes null.
    EXPECT_EQ(E_INVALIDARG, pins->Next(2, got, nullptr));

    EXPECT_EQ(S_OK, pins->Reset());
    IEnumPins* clone = nullptr;
    // The clone starts at the position the original has now, the beginning, and then moves
    // independently.
    ASSERT_EQ(S_OK, pins->Clone(&clone));
    EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
    EXPECT_EQ(sink->InputPin(), got[0]);
    got[0]->Release();
    EXPECT_EQ(S_FALSE, clone->Skip(1));
    EXPECT_EQ(S_OK, pins->Skip(1)) << "the clone moves on its own";
    clone->Release();
    pins->Release();
}

// Skip past the end is refused with S_FALSE and moves nowhere: what is left stays to be had.
TEST_F(Connection, SkipPastTheEndLeavesThePositionWhereItWas) {
    TestSink* sink = NewSink();
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, sink->AsFilter()->EnumPins(&pins));
    EXPECT_EQ(S_FALSE, pins->Skip(2)) << "one pin";
    EXPECT_EQ(S_OK, pins->Skip(1)) << "still at the start";
    // The only pin has been skipped by now, so one more step is past the end. A step of zero is
    // still fine there.
    EXPECT_EQ(S_FALSE, pins->Skip(1));
    EXPECT_EQ(S_OK, pins->Skip(0));
    EXPECT_EQ(S_OK, pins->Reset());
    // Read as a signed 32-bit number this count is -1, which a careless bounds check would let
    // through. It must be refused as too large, and the Next below shows that the position did not
    // move.
    EXPECT_EQ(S_FALSE, pins->Skip(ULONG_MAX));
    IPin* pin = nullptr;
    EXPECT_EQ(S_OK, pins->Next(1, &pin, nullptr));
    EXPECT_EQ(sink->InputPin(), pin);
    if (pin) pin->Release();
    pins->Release();

    const CMediaType rgb24 = MakeRgb24Type(8, 8), yuy2 = MakeYuy2Type(8, 8);
    TestSource* source = NewSource({rgb24, yuy2});
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, source->OutputPin()->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(S_FALSE, types->Skip(3)) << "two types";
    ASSERT_EQ(S_OK, types->Next(1, &type, nullptr));
    EXPECT_TRUE(CMediaType(*type) == rgb24) << "still at the start";
    DeleteMediaType(type);
    // One type has been taken and one is left, so skipping two is refused, and the next call still
    // gets YUY2.
    EXPECT_EQ(S_FALSE, types->Skip(2));
    ASSERT_EQ(S_OK, types->Next(1, &type, nullptr));
    EXPECT_TRUE(CMediaType(*type) == yuy2);
    DeleteMediaType(type);
    EXPECT_EQ(S_FALSE, types->Skip(1));
    EXPECT_EQ(S_OK, types->Skip(0));
    types->Release();
}

// A pin is part of its filter: its interfaces count the filter's references and share one IUnknown.
TEST_F(Connection, PinInterfacesShareOneIdentityAndCountTheFilter) {
    TestSink* sink = NewSink();
    IPin* pin = sink->InputPin();
    IMemInputPin* memInput = nullptr;
    IQualityControl* quality = nullptr;
    IUnknown* fromPin = nullptr;
    IUnknown* fromMem = nullptr;
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput)));
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)));
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromPin)));
    ASSERT_EQ(S_OK, memInput->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromMem)));
    // COM's identity rule: every interface of an object answers IUnknown with the same pointer.
    EXPECT_EQ(fromPin, fromMem);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pin->QueryInterface(IID_IBaseFilter, &none));
    EXPECT_EQ(nullptr, none);

    // AddRef returns the new count. If the filter answers N here, the pin's AddRef must answer N +
    // 1 and its Release N again, which holds only if both use one counter.
    ULONG before = sink->AsFilter()->AddRef();
    ULONG during = pin->AddRef();
    EXPECT_EQ(before + 1, during);
    EXPECT_EQ(before, pin->Release());
    sink->AsFilter()->Release();
    // fromPin and fromMem are the same pointer, but each QueryInterface took a reference, so each
    // is released.
    for (IUnknown* unk : {static_cast<IUnknown*>(memInput), static_cast<IUnknown*>(quality), fromPin, fromMem}) {
        unk->Release();
    }
}

}  // namespace
