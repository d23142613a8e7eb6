// The input pin's allocator and sample path: GetAllocator/NotifyAllocator, decommitting on stop
// and on disconnection, the checks of the base Receive, ReceiveMultiple, and the renderer flag.
#include <gtest/gtest.h>

#include "CUnknown.h"
#include "TestGraph.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

using namespace fktest;

namespace {

// The tests here drive the input pin of a sink filter directly, through IMemInputPin, IPin and
// IBaseFilter, and judge it by its return codes, the allocator it holds and the samples the sink
// recorded. The fixture builds a source offering one RGB24 type; each test then makes its own sink
// with MakeSink, and only after that may it call Mem() or connect the two. Allocators come from
// the system's memory allocator, made here, or from a stack object whose Decommit result the test
// sets. TearDown takes the pair apart and expects no live CUnknown object, so a reference leaked
// in a test shows up there.
IMemAllocator* NewMemoryAllocator(long buffers, long size) {
    IMemAllocator* allocator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&allocator)))) {
        return nullptr;
    }
    // The fields are buffer count, buffer size, alignment and prefix. The allocator comes back
    // decommitted, with one reference owned by the caller, so Commit must come before GetBuffer.
    ALLOCATOR_PROPERTIES wanted = {buffers, size, 1, 0}, actual = {};
    allocator->SetProperties(&wanted, &actual);
    return allocator;
}

// An allocator whose Decommit fails on demand.
class StubbornAllocator : public IMemAllocator {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // The object lives on the test's stack, so reaching zero deletes nothing; the count is only
    // there to be checked.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    // Sizes can stay unimplemented because the test connects first, with another allocator, and
    // hands this one over afterwards through NotifyAllocator.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override {
        ++decommits;
        return decommitResult;
    }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
    // The count starts at 1 for the test itself, so a pin that adopts the allocator brings it to 2
    // and must bring it back to 1.
    int refs = 1, decommits = 0;
    // Failure is the default; the test sets S_OK when it wants the decommit to go through.
    HRESULT decommitResult = E_FAIL;
};

class InputPin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.hr));
        TestSourceConfig sourceConfig;
        sourceConfig.types.push_back(MakeRgb24Type(8, 8));
        ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
    }
    void TearDown() override {
        // The sink is null when a test never made one or has already released it itself.
        if (sink != nullptr) {
            // The filter is stopped before its pin is disconnected, since DirectShow pins refuse
            // to disconnect while their filter is active.
            sink->AsFilter()->Stop();
            sink->AsFilter()->JoinFilterGraph(nullptr, nullptr);
            sink->InputPin()->Disconnect();
        }
        // Disconnect clears only the side it is called on, so the source's pin needs its own call.
        // Both come before the filters are released, because connected pins hold references to
        // each other.
        source->OutputPin()->Disconnect();
        if (sink != nullptr) sink->AsFilter()->Release();
        source->AsFilter()->Release();
        // The count covers the whole process, so objects left by an earlier test would fail this
        // one too.
        EXPECT_EQ(0, CUnknown::ObjectsActive());
    }
    void MakeSink(TestSinkConfig config = TestSinkConfig()) { ASSERT_EQ(S_OK, TestSink::Create(config, &sink)); }
    // Returns a borrowed pointer: the query's reference is given back before the return, so
    // callers must not release it.
    IMemInputPin* Mem() {
        IMemInputPin* mem = nullptr;
        EXPECT_EQ(S_OK, sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem)));
        mem->Release();  // the sink outlives the test's use
        return mem;
    }

    ComApartment com;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
};

TEST_F(InputPin, GetAllocatorMakesOneMemoryAllocatorOnFirstRequest) {
    MakeSink();
    // PeekAllocator reports what the pin holds without making one, which shows that creation waits
    // for GetAllocator. The tests do not release what it returns.
    EXPECT_EQ(nullptr, sink->Pin()->PeekAllocator());
    IMemAllocator* first = nullptr;
    IMemAllocator* second = nullptr;
    ASSERT_EQ(S_OK, Mem()->GetAllocator(&first));
    ASSERT_EQ(S_OK, Mem()->GetAllocator(&second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, sink->Pin()->PeekAllocator());
    // Both calls returned the same object, but each added a reference, so two releases are due.
    first->Release();
    second->Release();
    EXPECT_EQ(E_POINTER, Mem()->GetAllocator(nullptr));
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(E_NOTIMPL, Mem()->GetAllocatorRequirements(&props));
    EXPECT_EQ(S_OK, Mem()->ReceiveCanBlock());
}

TEST_F(InputPin, NotifyAllocatorAdoptsTheUpstreamChoice) {
    MakeSink();
    // The pin has made its own allocator first, so the notification below has to replace one
    // rather than fill an empty place.
    IMemAllocator* mine = nullptr;
    ASSERT_EQ(S_OK, Mem()->GetAllocator(&mine));
    IMemAllocator* theirs = NewMemoryAllocator(1, 16);
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(S_OK, Mem()->NotifyAllocator(theirs, TRUE));
    EXPECT_EQ(theirs, sink->Pin()->PeekAllocator());
    EXPECT_TRUE(sink->Pin()->IsReadOnly());
    // A null allocator is refused before anything changes: the pin still holds the earlier one.
    EXPECT_EQ(E_POINTER, Mem()->NotifyAllocator(nullptr, FALSE));
    EXPECT_EQ(theirs, sink->Pin()->PeekAllocator());
    mine->Release();
    theirs->Release();
}

TEST_F(InputPin, StoppingDecommitsTheAllocatorAndNeedsOne) {
    MakeSink();
    // Inactive of a pin that never got an allocator.
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, sink->Pin()->Inactive());

    // Connecting negotiates an allocator, which the pin then holds.
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    IMemAllocator* allocator = sink->Pin()->PeekAllocator();
    ASSERT_NE(nullptr, allocator);
    ASSERT_EQ(S_OK, sink->AsFilter()->Run(0));
    // With the allocator committed, GetBuffer could succeed, so its failure at the end shows that
    // Stop decommitted it.
    ASSERT_EQ(S_OK, allocator->Commit());
    // The flush is left open on purpose, with no EndFlush, so that Stop has to end it.
    ASSERT_EQ(S_OK, sink->InputPin()->BeginFlush());
    EXPECT_EQ(S_OK, sink->AsFilter()->Stop());
    EXPECT_FALSE(sink->Pin()->IsFlushing()) << "stopping ends a flush";
    IMediaSample* sample = nullptr;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
}

TEST_F(InputPin, AnAllocatorThatWillNotDecommitFailsStopAndDisconnect) {
    MakeSink();
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    StubbornAllocator stubborn;
    // This replaces the allocator agreed on at connection; the pin's reference brings refs from 1
    // to 2.
    ASSERT_EQ(S_OK, Mem()->NotifyAllocator(&stubborn, FALSE));

    ASSERT_EQ(S_OK, sink->AsFilter()->Run(0));
    EXPECT_EQ(E_FAIL, sink->AsFilter()->Stop());
    FILTER_STATE state = State_Running;
    sink->AsFilter()->GetState(0, &state);
    EXPECT_EQ(State_Stopped, state) << "stopped all the same";

    // The decommit comes before the connection is given up, so its failure leaves both the peer
    // and the allocator in place and Disconnect can be tried again.
    EXPECT_EQ(E_FAIL, sink->InputPin()->Disconnect());
    EXPECT_EQ(source->OutputPin(), [&] {
        IPin* peer = nullptr;
        sink->InputPin()->ConnectedTo(&peer);
        // Only the address is compared, so the reference from ConnectedTo can be dropped before
        // returning. A failed call leaves peer null and the comparison fails.
        if (peer != nullptr) peer->Release();
        return peer;
    }()) << "still connected";
    EXPECT_EQ(&stubborn, sink->Pin()->PeekAllocator()) << "allocator kept";

    stubborn.decommitResult = S_OK;
    EXPECT_EQ(S_OK, sink->InputPin()->Disconnect());
    EXPECT_EQ(nullptr, sink->Pin()->PeekAllocator());
    EXPECT_EQ(1, stubborn.refs) << "released with the connection";
}

// The checks of the base Receive, in the order a sample meets them.
TEST_F(InputPin, ReceiveRefusesSamplesItCannotTakeNow) {
    TestSinkConfig config;
    // S_FALSE counts as a refusal. The source's RGB24 type passes, so the connection succeeds,
    // while YUY2 on a later sample does not.
    config.check = [](const CMediaType* mt) { return IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_RGB24) ? S_OK : S_FALSE; };
    MakeSink(config);
    // Stands in for the filter graph to count the events the filter sends.
    RecordingGraph graph;
    ASSERT_EQ(S_OK, sink->AsFilter()->JoinFilterGraph(&graph, L"sink"));
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(sink->InputPin(), nullptr));
    IMemAllocator* allocator = sink->Pin()->PeekAllocator();
    ASSERT_EQ(S_OK, allocator->Commit());
    IMediaSample* sample = nullptr;
    // One sample serves for every Receive below, so the differing answers come from the filter's
    // state and the type set on the sample.
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));

    EXPECT_EQ(VFW_E_WRONG_STATE, Mem()->Receive(sample)) << "stopped";
    ASSERT_EQ(S_OK, sink->AsFilter()->Run(0));
    EXPECT_EQ(S_OK, Mem()->Receive(sample));
    ASSERT_EQ(S_OK, sink->InputPin()->BeginFlush());
    EXPECT_EQ(S_FALSE, Mem()->Receive(sample)) << "flushing";
    ASSERT_EQ(S_OK, sink->InputPin()->EndFlush());

    // A sample that changes to a type we refuse is a run-time error until the next flush.
    CMediaType yuy2 = MakeYuy2Type(8, 8);
    ASSERT_EQ(S_OK, sample->SetMediaType(&yuy2));
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, Mem()->Receive(sample));
    EXPECT_EQ(1, graph.Count(EC_ERRORABORT));
    // The type change is taken off again, so the next refusal comes from the remembered error and
    // not from the sample.
    ASSERT_EQ(S_OK, sample->SetMediaType(nullptr));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, Mem()->Receive(sample));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, sink->InputPin()->EndOfStream());
    ASSERT_EQ(S_OK, sink->InputPin()->BeginFlush());
    ASSERT_EQ(S_OK, sink->InputPin()->EndFlush());
    EXPECT_EQ(S_OK, Mem()->Receive(sample));
    CMediaType rgb24 = MakeRgb24Type(8, 8);
    ASSERT_EQ(S_OK, sample->SetMediaType(&rgb24));
    EXPECT_EQ(S_OK, Mem()->Receive(sample)) << "a change to a type we take is fine";
    // The three are the sample received after Run, the one after the flush and the one carrying
    // RGB24; none of the refused ones was recorded.
    EXPECT_EQ(3u, sink->Samples().size());
    EXPECT_EQ(E_POINTER, Mem()->Receive(nullptr));
    sample->Release();
}

TEST_F(InputPin, ReceiveMultipleStopsAtTheFirstSampleNotTakenWithSOk) {
    // Four buffers, because all four samples are held at once and GetBuffer would otherwise wait
    // for a free one.
    IMemAllocator* allocator = NewMemoryAllocator(4, 16);
    ASSERT_NE(nullptr, allocator);
    ASSERT_EQ(S_OK, allocator->Commit());
    IMediaSample* samples[4] = {};
    for (IMediaSample*& s : samples) ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));

    // okSamples is how many samples the sink takes with S_OK, and received counts those that
    // reached it, including the one it turned down. With okSamples 2 and count 4, two are
    // processed, the third reaches the sink and ends the call with S_FALSE, and the fourth is not
    // delivered: processed 2, received 3.
    struct Case {
        size_t okSamples;
        long count, processed;
        HRESULT expected;
        size_t received;
    } const cases[] = {{SIZE_MAX, 4, 4, S_OK, 4}, {2, 4, 2, S_FALSE, 3}, {0, 4, 0, S_FALSE, 1}, {SIZE_MAX, 0, 0, S_OK, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.okSamples);
        TestSinkConfig config;
        config.okSamples = c.okSamples;
        MakeSink(config);
        ASSERT_EQ(S_OK, sink->AsFilter()->Pause());
        // Starting at -1 shows that the count is written even when it is zero.
        long processed = -1;
        EXPECT_EQ(c.expected, Mem()->ReceiveMultiple(samples, c.count, &processed));
        EXPECT_EQ(c.processed, processed);
        EXPECT_EQ(c.received, sink->Samples().size());
        sink->AsFilter()->Stop();
        sink->AsFilter()->Release();
        // Each case makes a fresh sink and releases it here; the null keeps TearDown from
        // releasing the last one again.
        sink = nullptr;
    }
    for (IMediaSample* s : samples) s->Release();
    allocator->Decommit();
    allocator->Release();
}

// The misc-flags member answers for its owner: a renderer, within the filter's identity.
TEST_F(InputPin, TheRendererFlagBelongsToTheFiltersIdentity) {
    MakeSink();
    IAMFilterMiscFlags* flags = nullptr;
    ASSERT_EQ(S_OK, sink->AsFilter()->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)));
    EXPECT_EQ(static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER), flags->GetMiscFlags());
    IBaseFilter* back = nullptr;
    ASSERT_EQ(S_OK, flags->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&back)));
    EXPECT_EQ(sink->AsFilter(), back);
    // Adding through one interface and releasing through the other must move the same counter, so
    // the release returns one less than this.
    ULONG count = flags->AddRef();
    EXPECT_EQ(count - 1, back->Release()) << "one count for the whole filter";
    // Two references remain on flags, one from the query and one from the AddRef above; the one on
    // back is already gone.
    flags->Release();
    flags->Release();
}

}  // namespace
