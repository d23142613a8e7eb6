// CUnknown, GetInterface, CCritSec, CMediaType and HResultFromLastError: identity, counting,
// ownership of the format block, and Win32 failures as HRESULTs.
#include <gtest/gtest.h>

#include <thread>

#include "CCritSec.h"
#include "CMediaType.h"
#include "CUnknown.h"
#include "LastError.h"
#include "TestMediaTypes.h"

using namespace fktest;

namespace {

// An outer object that counts the references its inner objects forward to it.
class CountingOuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        lastIid = riid;
        ++queries;
        if (ppv != nullptr) *ppv = nullptr;
        // Every query fails, so an inner object gets nothing from its outer but the reference
        // count.
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    // Starts at 1 for the test's own hold. The object sits on the stack, so Release only counts
    // and does not delete.
    int refs = 1;
    int queries = 0;
    IID lastIid = GUID_NULL;
};

// Adds no interface, so what the tests see is the behaviour of CUnknown alone. A null outer makes
// the object its own owner.
class Plain : public CUnknown {
public:
    explicit Plain(LPUNKNOWN outer) : CUnknown(L"Plain", outer) {}
};

TEST(CUnknownObject, IsItsOwnIdentityAndDeletesItselfAtZero) {
    // Taken as a baseline, so the checks measure only the object made here.
    LONG live = CUnknown::ObjectsActive();
    Plain* object = new Plain(nullptr);
    EXPECT_EQ(live + 1, CUnknown::ObjectsActive());
    IUnknown* self = object->GetOwner();
    // Without an outer, the owner is the object's own non-delegating interface used as an
    // IUnknown. The two pointer types differ, so the addresses are compared as void pointers.
    EXPECT_EQ(static_cast<void*>(static_cast<INonDelegatingUnknown*>(object)), static_cast<void*>(self));

    // A new object starts with a count of zero, so the first AddRef returns 1.
    EXPECT_EQ(1u, self->AddRef());
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, self->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(self, unknown);
    // The query raised the count to 2, and this release brings it back to 1.
    EXPECT_EQ(1u, self->Release());
    // A non-null start value shows that the failed query clears the output pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, self->QueryInterface(IID_IPersist, &other)) << "IUnknown only";
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, self->QueryInterface(IID_IUnknown, nullptr));
    // The last release deletes the object, so self must not be used after this line.
    EXPECT_EQ(0u, self->Release());
    EXPECT_EQ(live, CUnknown::ObjectsActive());
}

TEST(CUnknownObject, AnAggregatedObjectsOwnerIsTheOuter) {
    CountingOuter outer;
    LONG live = CUnknown::ObjectsActive();
    // Construction takes no reference on the outer, whose count is still 1 below.
    Plain* object = new Plain(&outer);
    EXPECT_EQ(&outer, object->GetOwner());
    // Its own count is separate from the outer's.
    EXPECT_EQ(1u, object->NonDelegatingAddRef());
    EXPECT_EQ(1, outer.refs);
    IUnknown* inner = nullptr;
    // Asking for IUnknown here counts on the object itself, from 1 to 2, and leaves the outer
    // alone. If it were forwarded, the outer would hold a reference to itself and could not reach
    // zero.
    ASSERT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)));
    EXPECT_EQ(static_cast<void*>(static_cast<INonDelegatingUnknown*>(object)), static_cast<void*>(inner))
        << "the non-delegating IUnknown, which the outer keeps to reach us";
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(1u, object->NonDelegatingRelease());
    // The object's own count decides its lifetime: from 2 down to 1, then 0, which deletes it
    // while the outer lives on.
    EXPECT_EQ(0u, object->NonDelegatingRelease());
    EXPECT_EQ(live, CUnknown::ObjectsActive());
}

TEST(CUnknownObject, CountsAreInterlocked) {
    Plain* object = new Plain(nullptr);
    // This reference keeps the count above zero while the threads run; without it a release could
    // delete the object under them.
    object->NonDelegatingAddRef();
    // That makes 80000 balanced pairs, enough overlap for a plain increment to lose updates.
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < kRounds; ++i) {
                object->NonDelegatingAddRef();
                object->NonDelegatingRelease();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // After balanced pairs the count must be back at 1, so this returns 2; a lost update would
    // give another number.
    EXPECT_EQ(2u, object->NonDelegatingAddRef());
    object->NonDelegatingRelease();
    EXPECT_EQ(0u, object->NonDelegatingRelease());
}

TEST(GetInterfaceHelper, StoresAndCountsThroughTheInterface) {
    CountingOuter target;
    void* out = nullptr;
    // The pointer handed out carries a reference, so the count goes from 1 to 2.
    EXPECT_EQ(S_OK, GetInterface(&target, &out));
    EXPECT_EQ(&target, out);
    EXPECT_EQ(2, target.refs);
    // The null check comes before the AddRef, so a refused call leaves the count as it was.
    EXPECT_EQ(E_POINTER, GetInterface(&target, nullptr));
    EXPECT_EQ(2, target.refs);
}

// Re-entrant: a second hold on the same thread does not wait, and the lock is free again only
// after both holds end (a thread that then takes it finishes).
TEST(CritSec, IsReentrantAndFreeAfterTheLastHold) {
    CCritSec lock;
    {
        CAutoLock outer(&lock);
        // A lock that was not re-entrant would hang here, on its own thread.
        CAutoLock inner(&lock);
    }
    bool taken = false;
    // It has to be another thread, since this one could enter even a lock it still held. If a hold
    // were left over, join would not return.
    std::thread other([&] {
        CAutoLock held(&lock);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(MediaType, CopiesOwnTheirFormatBlockAndItsReference) {
    CMediaType original = MakeYuy2Type(320, 240);
    CountingOuter unk;
    original.pUnk = &unk;
    // Setting pUnk directly adds no reference, so the one the original will release is added by
    // hand, giving 2. The copy makes it 3 and the assignment 4.
    unk.AddRef();
    {
        CMediaType copy(original);
        EXPECT_TRUE(copy == original);
        EXPECT_NE(original.Format(), copy.Format()) << "a block of its own";
        EXPECT_EQ(original.FormatLength(), copy.FormatLength());
        EXPECT_EQ(0, memcmp(original.Format(), copy.Format(), copy.FormatLength()));
        EXPECT_EQ(3, unk.refs);
        CMediaType assigned;
        assigned = original;
        EXPECT_TRUE(assigned == original);
        EXPECT_EQ(4, unk.refs);
        // Freeing the old block before copying would lose the source here, since both are the same
        // object.
        assigned = assigned;  // self-assignment keeps the block
        EXPECT_TRUE(assigned == original);
    }
    EXPECT_EQ(2, unk.refs) << "each copy released its reference";
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, *original.Type()));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_YUY2, *original.Subtype()));
    EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, *original.FormatType()));
    EXPECT_EQ(320, reinterpret_cast<VIDEOINFOHEADER*>(original.Format())->bmiHeader.biWidth);

    // The allocated copy gets its own format block and its own reference, and DeleteMediaType
    // gives both back along with the structure.
    AM_MEDIA_TYPE* created = CreateMediaType(&original);
    ASSERT_NE(nullptr, created);
    EXPECT_NE(original.pbFormat, created->pbFormat);
    EXPECT_EQ(3, unk.refs);
    DeleteMediaType(created);
    EXPECT_EQ(2, unk.refs);
    // Frees what the type owns but not the structure itself. The cleared fields leave nothing for
    // the destructor of original to free a second time.
    FreeMediaType(original);
    EXPECT_EQ(nullptr, original.pbFormat);
    EXPECT_EQ(0u, original.cbFormat);
    EXPECT_EQ(nullptr, original.pUnk);
    EXPECT_EQ(1, unk.refs);
    DeleteMediaType(nullptr);
}

TEST(MediaType, ABlockLengthWithoutABlockIsNeverCopied) {
    AM_MEDIA_TYPE broken = {};
    broken.majortype = MEDIATYPE_Video;
    broken.cbFormat = 88;  // claims a block it does not have
    // Trusting the length would read 88 bytes through a null pointer, so the copy takes neither a
    // block nor a length.
    CMediaType copy(broken);
    EXPECT_EQ(nullptr, copy.Format());
    EXPECT_EQ(0u, copy.FormatLength());
    // A major type is enough to be valid, and InitMediaType clears it again.
    EXPECT_TRUE(copy.IsValid());
    copy.InitMediaType();
    EXPECT_FALSE(copy.IsValid());
}

TEST(MediaType, PartialTypesMatchAsWildcards) {
    // The complete type that each partial one below is matched against.
    CMediaType yuy2 = MakeYuy2Type(8, 8);
    CMediaType none;
    CMediaType video(&MEDIATYPE_Video);
    CMediaType videoYuy2(&MEDIATYPE_Video);
    videoYuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    CMediaType videoRgb24(&MEDIATYPE_Video);
    videoRgb24.SetSubtype(&MEDIASUBTYPE_RGB24);
    CMediaType audio(&MEDIATYPE_Audio);
    CMediaType infoOnly;
    infoOnly.SetFormatType(&FORMAT_VideoInfo);
    // Differs from yuy2 in its format block only, so it shows that blocks are compared when a
    // format type is given.
    CMediaType otherSize = MakeYuy2Type(16, 8);
    CMediaType sameBlockAsPartial = yuy2;
    // GUID_NULL as the major type works as a wildcard: the type counts as partial and still
    // matches through its subtype and block.
    sameBlockAsPartial.SetType(&GUID_NULL);
    struct Case {
        const char* name;
        const CMediaType* partial;
        bool matches, partialSpecified;
    } const cases[] = {
        {"nothing given", &none, true, true},
        {"major type", &video, true, true},
        {"major type and subtype", &videoYuy2, true, true},
        {"another subtype", &videoRgb24, false, true},
        {"another major type", &audio, false, true},
        {"a format type alone", &infoOnly, true, true},
        {"the complete type", &yuy2, true, false},
        {"another format block", &otherSize, false, false},
        {"the same block without a major type", &sameBlockAsPartial, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.matches, yuy2.MatchesPartial(c.partial));
        EXPECT_EQ(c.partialSpecified, c.partial->IsPartiallySpecified());
    }
}

TEST(Win32Failure, ALastErrorOfZeroIsStillAFailure) {
    // Converting zero with HRESULT_FROM_WIN32 would give S_OK, and a failed call would look like a
    // success; E_FAIL takes its place.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(E_FAIL, HResultFromLastError());
    // Error 5 becomes 0x80070005: the failure bit and the Win32 facility in the upper half, the
    // code in the lower.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(static_cast<HRESULT>(0x80070005), HResultFromLastError());
    SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), HResultFromLastError());
}

}  // namespace
