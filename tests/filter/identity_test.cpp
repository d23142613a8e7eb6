// One COM identity for the whole filter: the interface map, the seeking pass-through made once,
// construction that fails part-way, and the last Release freeing every part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "FilterTestSupport.h"
#include "TestSource.h"

// The sink keeps its file name in a new[] block. To see that block freed, this program's
// array allocations are watched for one of a size no other allocation here has.
namespace {
constexpr size_t kWatchedNameChars = 187;  // with its terminator: 376 bytes
// The latest block of the watched size. It is only compared, never read through, so it may keep
// its value after the block is freed.
void* g_watchedBlock = nullptr;
bool g_watchedFreed = false;
}  // namespace

// Only this nothrow form looks for the watched size. A request for 0 bytes asks malloc for 1,
// since malloc(0) may return null and look like a failure.
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    void* block = std::malloc(bytes ? bytes : 1);
    if (bytes == (kWatchedNameChars + 1) * sizeof(WCHAR)) {
        g_watchedBlock = block;
        g_watchedFreed = false;
    }
    return block;
}
// The throwing form must not return null, so it throws instead. It also uses malloc, because the
// operator delete[] below hands every block to free.
void* operator new[](size_t bytes) {
    void* block = std::malloc(bytes ? bytes : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
// The null test matters: g_watchedBlock starts as null, and delete[] of a null pointer would
// otherwise count as freeing the name.
void operator delete[](void* block) noexcept {
    if (block != nullptr && block == g_watchedBlock) g_watchedFreed = true;
    std::free(block);
}
// The compiler may choose this sized form for a delete[], so it forwards to the one that keeps the
// watch.
void operator delete[](void* block, size_t) noexcept {
    operator delete[](block);
}

namespace {

// As a fixture member the apartment outlives the test body, so the sinks that the tests hold as
// locals are destroyed while COM is still initialised.
class IdentityTest : public ::testing::Test {
protected:
    ComApartment com;
};

// The reference is given back before returning, so the result is for comparing only and the caller
// must not release it.
IUnknown* IdentityOf(IUnknown* any) {
    IUnknown* identity = nullptr;
    EXPECT_EQ(S_OK, any->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    if (identity) identity->Release();
    return identity;
}

const IID* const kFilterInterfaces[] = {&IID_IBaseFilter,      &IID_IMediaFilter,       &IID_IPersist,
                                        &IID_IFileSinkFilter,  &IID_ISnapshotControl,   &IID_ISnapshotColourSpace,
                                        &IID_IMediaSeeking,    &IID_IMediaPosition,     &IID_IAMFilterMiscFlags,
                                        &IID_IUnknown};

TEST_F(IdentityTest, EveryInterfaceLeadsBackToOneIdentity) {
    SinkObject s;
    IUnknown* identity = IdentityOf(s.filter);
    // INonDelegatingUnknown has the same vtable layout as IUnknown but is an unrelated type, hence
    // the reinterpret_cast. Without an outer object, this is the pointer that stands for the sink.
    EXPECT_EQ(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(s.object)), identity)
        << "the sink's own non-delegating IUnknown";
    // COM asks that any interface can be reached from any other. Ten starting points times ten
    // targets give 100 pairs, those from an interface to itself included.
    for (const IID* from : kFilterInterfaces) {
        IUnknown* a = nullptr;
        ASSERT_EQ(S_OK, s.filter->QueryInterface(*from, reinterpret_cast<void**>(&a)));
        EXPECT_EQ(identity, IdentityOf(a));
        // And from each interface to each other, the same pointers as from the filter.
        for (const IID* to : kFilterInterfaces) {
            IUnknown* viaA = nullptr;
            IUnknown* direct = nullptr;
            ASSERT_EQ(S_OK, a->QueryInterface(*to, reinterpret_cast<void**>(&viaA)));
            ASSERT_EQ(S_OK, s.filter->QueryInterface(*to, reinterpret_cast<void**>(&direct)));
            EXPECT_EQ(direct, viaA);
            viaA->Release();
            direct->Release();
        }
        a->Release();
    }
}

TEST_F(IdentityTest, IBaseFilterMediaFilterAndPersistAreTheFiltersOnePointer) {
    SinkObject s;
    // IBaseFilter derives from IMediaFilter and that from IPersist, a single line of inheritance,
    // so one pointer can serve all three. The request goes through the control interface, to show
    // the answer does not depend on where it is asked.
    for (const IID* iid : {&IID_IMediaFilter, &IID_IPersist}) {
        void* answer = nullptr;
        ASSERT_EQ(S_OK, s.control->QueryInterface(*iid, &answer));
        EXPECT_EQ(static_cast<void*>(s.filter), answer);
        static_cast<IUnknown*>(answer)->Release();
    }
}

TEST_F(IdentityTest, EverythingElseIsRefusedWithANullOutPointer) {
    SinkObject s;
    for (const IID* iid : {&IID_IAMovieSetup, &IID_IPin, &IID_IMemInputPin, &IID_IQualityControl,
                           &IID_IReferenceClock, &IID_IFileSourceFilter, &IID_IDispatch, &IID_IBasicVideo}) {
        // Starts as a non-null dummy, so that a null afterwards proves the refusal cleared it.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, s.filter->QueryInterface(*iid, &answer));
        EXPECT_EQ(nullptr, answer);
    }
}

TEST_F(IdentityTest, ALookupWithANullOutPointerIsEPointer) {
    SinkObject s;
    for (const IID* iid : kFilterInterfaces) EXPECT_EQ(E_POINTER, s.object->NonDelegatingQueryInterface(*iid, nullptr));
    // An unsupported interface gets E_POINTER too, not E_NOINTERFACE: the missing out pointer
    // decides the answer first.
    EXPECT_EQ(E_POINTER, s.object->NonDelegatingQueryInterface(IID_IPin, nullptr));
}

TEST_F(IdentityTest, TheFilterSaysItIsARenderer) {
    SinkObject s;
    IAMFilterMiscFlags* flags = nullptr;
    ASSERT_EQ(S_OK, s.filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags)));
    EXPECT_EQ(static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER), flags->GetMiscFlags());
    flags->Release();
}

TEST_F(IdentityTest, OnePassThroughServesEverySeekingRequest) {
    SinkObject s;
    // ObjectsActive counts the living CUnknown objects. The first seeking request raises it by one
    // for the pass-through; the four later ones, two of them made on the pass-through itself, must
    // leave it there.
    const LONG before = CUnknown::ObjectsActive();
    IMediaSeeking* seeking[3] = {};
    IMediaPosition* position[2] = {};
    ASSERT_EQ(S_OK, s.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking[0])));
    EXPECT_EQ(before + 1, CUnknown::ObjectsActive());
    ASSERT_EQ(S_OK, s.control->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking[1])));
    ASSERT_EQ(S_OK, s.filter->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position[0])));
    ASSERT_EQ(S_OK, seeking[0]->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position[1])));
    ASSERT_EQ(S_OK, position[0]->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking[2])));
    EXPECT_EQ(before + 1, CUnknown::ObjectsActive());
    EXPECT_EQ(seeking[0], seeking[1]);
    EXPECT_EQ(seeking[0], seeking[2]);
    EXPECT_EQ(position[0], position[1]);
    // Unconnected, there is nobody upstream to ask.
    LONGLONG duration = 0;
    EXPECT_EQ(E_NOTIMPL, seeking[0]->GetDuration(&duration));
    for (IMediaSeeking* p : seeking) p->Release();
    for (IMediaPosition* p : position) p->Release();
}

TEST_F(IdentityTest, ThePassThroughForwardsToTheSourceUpstream) {
    SinkObject s;
    // The source is given 123456789 as its duration, a value the sink has no other way to know, so
    // reading it back shows that the call went upstream.
    TestSource* source = TestSource::Gated({VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24)}, 123456789);
    ASSERT_EQ(S_OK, source->OutputPin()->Connect(s.ipin, nullptr));
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(S_OK, s.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
    LONGLONG duration = 0;
    EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(123456789, duration);
    seeking->Release();
    // Disconnect ends only its own pin's side of a connection, so both pins are told before the
    // source is released.
    source->OutputPin()->Disconnect();
    s.ipin->Disconnect();
    source->Release();
}

TEST_F(IdentityTest, NoMemoryForThePassThroughIsReportedAndRetried) {
    SinkObject s;
    // The hook answers true to refuse an allocation. Only the pass-through is refused, so the
    // sink, which already exists, is not affected.
    SetSinkAllocationHook([](SinkAllocation what) { return what == SinkAllocation::PassThrough; });
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_OUTOFMEMORY, s.filter->QueryInterface(IID_IMediaSeeking, &answer));
    EXPECT_EQ(nullptr, answer);
    SetSinkAllocationHook(nullptr);
    // The failure must not be remembered: with the hook gone, the next request, here for the other
    // seeking interface, makes the pass-through after all.
    EXPECT_EQ(S_OK, s.filter->QueryInterface(IID_IMediaPosition, &answer));
    ASSERT_NE(nullptr, answer);
    static_cast<IUnknown*>(answer)->Release();
}

// The class factory's part, as it deals with a constructor that reported a failure.
HRESULT CreateLikeTheFactory(SinkAllocation refused, IBaseFilter** filter) {
    // The hook lambda captures nothing, so the kind to refuse reaches it through a static.
    static SinkAllocation s_refused;
    s_refused = refused;
    SetSinkAllocationHook([](SinkAllocation what) { return what == s_refused; });
    HRESULT hr = S_OK;
    CUnknown* object = CreateSnapshotSink(nullptr, &hr);
    SetSinkAllocationHook(nullptr);
    if (object == nullptr) return hr;
    // A constructor can report failure and still leave an object. Nobody holds a reference to it
    // yet, so it is deleted directly and not released.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The count goes from 0 to 1 here, to 2 with the interface handed out, and back to 1. If the
    // query fails, the release below destroys the object instead.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
    object->NonDelegatingRelease();
    return hr;
}

TEST_F(IdentityTest, AFailedAllocationDuringCreationLeavesNoObject) {
    const LONG before = CUnknown::ObjectsActive();
    for (SinkAllocation refused : {SinkAllocation::Sink, SinkAllocation::Filter, SinkAllocation::Pin}) {
        SCOPED_TRACE(static_cast<int>(refused));
        // A dummy that must survive the call, showing that a failed creation returns before the
        // interface is asked for.
        IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(1);
        EXPECT_EQ(E_OUTOFMEMORY, CreateLikeTheFactory(refused, &filter));
        EXPECT_EQ(reinterpret_cast<IBaseFilter*>(1), filter);
        EXPECT_EQ(before, CUnknown::ObjectsActive());
    }
    IBaseFilter* filter = nullptr;
    // Refusing the strip buffer does not stop creation, so this case also stands for a normal,
    // successful one.
    ASSERT_EQ(S_OK, CreateLikeTheFactory(SinkAllocation::StripBuffer, &filter));
    EXPECT_EQ(before + 3, CUnknown::ObjectsActive()) << "sink, filter and pin";
    filter->Release();
    EXPECT_EQ(before, CUnknown::ObjectsActive());
}

TEST_F(IdentityTest, TheLastReleaseFreesEveryPartAndLeavesNoFileOpen) {
    ScratchFolder folder("lastrelease");
    const LONG before = CUnknown::ObjectsActive();
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CreateLikeTheFactory(SinkAllocation::StripBuffer, &filter));

    // Pads the name to exactly 187 characters: a folder path of 60 gets 187 - 60 - 4 = 123
    // letters, then the 4 of ".bmp". The path may be at most 183 long, as the subtraction is
    // unsigned.
    const std::string name = folder.Path() + std::string(kWatchedNameChars - folder.Path().size() - 4, 'w') + ".bmp";
    ASSERT_EQ(kWatchedNameChars, name.size());
    IFileSinkFilter* fileSink = nullptr;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink)));
    ASSERT_EQ(S_OK, fileSink->SetFileName(Widen(name).c_str(), nullptr));
    ASSERT_NE(nullptr, g_watchedBlock);
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
    IPin* pin = nullptr;
    ASSERT_EQ(S_OK, filter->FindPin(L"Input", &pin));
    EXPECT_EQ(before + 4, CUnknown::ObjectsActive()) << "sink, filter, pin and pass-through";

    // A pin reference alone keeps the whole object alive.
    fileSink->Release();
    seeking->Release();
    filter->Release();
    EXPECT_EQ(before + 4, CUnknown::ObjectsActive());
    EXPECT_FALSE(g_watchedFreed);
    PIN_INFO info{};
    EXPECT_EQ(S_OK, pin->QueryPinInfo(&info));
    // QueryPinInfo adds a reference to the filter it returns. Unless that is released, the pin's
    // release below would not be the last.
    if (info.pFilter) info.pFilter->Release();

    pin->Release();
    EXPECT_EQ(before, CUnknown::ObjectsActive());
    // Stricter than the line before: no object may remain from earlier tests either.
    EXPECT_EQ(0, CUnknown::ObjectsActive());
    EXPECT_TRUE(g_watchedFreed);
    // Share mode 0 makes the open fail while another handle to the file is open, and OPEN_EXISTING
    // makes it fail if there is no file.
    HANDLE exclusive = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive);
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

TEST_F(IdentityTest, AnAggregatedSinkAnswersForItsOuterObject) {
    // A minimal outer object: its IUnknown counts and hands everything to the inner sink.
    struct Outer : IUnknown {
        CUnknown* inner = nullptr;
        LONG refs = 1;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            // Only IUnknown is answered here, which makes this object the identity. The rest goes
            // to the inner sink's non-delegating lookup; the delegating one would come straight
            // back here.
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->NonDelegatingQueryInterface(riid, ppv);
        }
        // A plain counter is enough on one thread, and Release never deletes, since the object
        // lives on the stack.
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        STDMETHODIMP_(ULONG) Release() override { return --refs; }
    } outer;
    HRESULT hr = S_OK;
    outer.inner = CreateSnapshotSink(&outer, &hr);
    ASSERT_EQ(S_OK, hr);
    // The outer object's hold on the inner sink, counted apart from outer.refs and given up in the
    // last line.
    outer.inner->NonDelegatingAddRef();
    ISnapshotControl* control = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_ISnapshotControl, reinterpret_cast<void**>(&control)));
    // The test's own 1 plus control: references to the sink's interfaces are counted on the outer
    // object.
    EXPECT_EQ(2, outer.refs);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), IdentityOf(filter));
    // 1 plus control and filter; IdentityOf has already given its reference back.
    EXPECT_EQ(3, outer.refs);
    filter->Release();
    control->Release();
    EXPECT_EQ(1, outer.refs);
    outer.inner->NonDelegatingRelease();
}

}  // namespace
