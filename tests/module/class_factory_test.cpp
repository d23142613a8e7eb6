// The platform's module code (DllGetClassObject, the class factory, DllCanUnloadNow, the entry
// point) linked into this program with a table of probe classes whose creation can be made to fail.
#include <gtest/gtest.h>

#include <vector>

#include "platform/CFactoryTemplate.h"
#include "platform/CUnknown.h"
#include "platform/DllEntry.h"

namespace {

// The first four ids are entries of g_Templates, one for each way a creation can turn out.
// CLSID_Unserved is in no entry, so looking it up has to fail.
const CLSID CLSID_Probe = {0x7d1f0c11, 0x2b3e, 0x4f51, {0x9a, 0x10, 0x33, 0x42, 0x51, 0x60, 0x7a, 0x01}};
const CLSID CLSID_FailingProbe = {0x7d1f0c11, 0x2b3e, 0x4f51, {0x9a, 0x10, 0x33, 0x42, 0x51, 0x60, 0x7a, 0x02}};
const CLSID CLSID_NoProbe = {0x7d1f0c11, 0x2b3e, 0x4f51, {0x9a, 0x10, 0x33, 0x42, 0x51, 0x60, 0x7a, 0x03}};
const CLSID CLSID_NoProbeNoResult = {0x7d1f0c11, 0x2b3e, 0x4f51, {0x9a, 0x10, 0x33, 0x42, 0x51, 0x60, 0x7a, 0x04}};
const CLSID CLSID_Unserved = {0x7d1f0c11, 0x2b3e, 0x4f51, {0x9a, 0x10, 0x33, 0x42, 0x51, 0x60, 0x7a, 0x05}};

// An object of the module with one interface of its own.
class CProbe : public CUnknown, public IPersist {
public:
    explicit CProbe(LPUNKNOWN outer) : CUnknown(L"probe", outer) {}
    // Sends the IUnknown calls made through IPersist to the controlling object, which is the outer
    // object when there is one. The NonDelegating methods remain the probe's own.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = CLSID_Probe;
        return S_OK;
    }
};

// What the last creation function call was given.
struct CreationCall {
    int calls = 0;
    LPUNKNOWN outer = nullptr;
    // Starts as a failure code, so the later check for S_OK shows that the factory itself set the
    // result before it called the creation function.
    HRESULT resultOnEntry = E_FAIL;
} g_LastCreation;

// Has to run before the creation function writes to *phr, because it keeps the value that came in.
void Record(LPUNKNOWN outer, HRESULT* phr) {
    ++g_LastCreation.calls;
    g_LastCreation.outer = outer;
    g_LastCreation.resultOnEntry = *phr;
}

CUnknown* NewProbe(LPUNKNOWN outer, HRESULT* phr) {
    Record(outer, phr);
    return new CProbe(outer);
}

// A constructor that reported failure: the object exists but must not survive.
CUnknown* NewFailingProbe(LPUNKNOWN outer, HRESULT* phr) {
    Record(outer, phr);
    *phr = E_UNEXPECTED;
    // Returned in spite of the failure code, so the factory has both an error to pass on and an
    // object to delete. If it kept the object, the ObjectsActive checks would fail.
    return new CProbe(outer);
}

CUnknown* NewNothing(LPUNKNOWN outer, HRESULT* phr) {
    Record(outer, phr);
    *phr = E_ACCESSDENIED;
    return nullptr;
}

CUnknown* NewNothingNoResult(LPUNKNOWN outer, HRESULT* phr) {
    Record(outer, phr);
    // *phr keeps its S_OK from entry, so only the null pointer tells the factory that nothing was
    // made. CreateInstanceOutcomes expects E_OUTOFMEMORY for this.
    return nullptr;
}

// Holds a copy of the class id, so a record does not depend on the pointer passed to InitProbe.
struct InitCall {
    BOOL loading;
    CLSID clsid;
};
std::vector<InitCall> g_InitCalls;

void InitProbe(BOOL loading, const CLSID* clsid) { g_InitCalls.push_back({loading, *clsid}); }

}  // namespace

// The table stands outside the unnamed namespace because the module code linked into this program
// reaches it by name. Only the first and fourth entries have an init routine, which is why the
// entry point test counts two calls for each pass.
CFactoryTemplate g_Templates[] = {
    {L"Probe", &CLSID_Probe, NewProbe, InitProbe, nullptr},
    {L"Failing probe", &CLSID_FailingProbe, NewFailingProbe, nullptr, nullptr},
    {L"No probe", &CLSID_NoProbe, NewNothing, nullptr, nullptr},
    {L"No probe, no result", &CLSID_NoProbeNoResult, NewNothingNoResult, InitProbe, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

namespace {

// A recognisable value that is neither null nor ever dereferenced. It lets a test tell an out
// pointer that was left alone from one that was set to null.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);

// The caller owns the one reference returned. A failed lookup is recorded without ending the test
// and gives null.
IClassFactory* GetFactory(REFCLSID clsid) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(S_OK, DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    return factory;
}

// A controlling object that only counts the references its inner object forwards to it.
struct OuterUnknown : IUnknown {
    // Starts at 1 for the test's own hold. The object lives on the stack, so Release only counts
    // and deletes nothing, and the tests can read refs at any point.
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The object count is shared by the whole program, so this stops a test from starting on
        // top of objects left by an earlier one.
        ASSERT_EQ(0, CUnknown::ObjectsActive());
        ASSERT_EQ(S_OK, DllCanUnloadNow());
        g_LastCreation = CreationCall();
    }
    void TearDown() override {
        EXPECT_EQ(0, CUnknown::ObjectsActive()) << "an object outlived its last reference";
        // Also catches a lock left on the module, which the object count alone does not show.
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
};

TEST_F(ClassFactoryTest, GetClassObjectChecksTheInterfaceBeforeTheClassAndLeavesTheOutPointer) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_Probe, &IID_IPersist, E_NOINTERFACE},
        {&CLSID_Unserved, &IID_IPersist, E_NOINTERFACE},  // not CLASS_E_CLASSNOTAVAILABLE
        {&CLSID_Unserved, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_Unserved, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_NULL, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        void* out = kUntouched;
        EXPECT_EQ(c.expected, DllGetClassObject(*c.clsid, *c.iid, &out));
        // A failing DllGetClassObject leaves the pointer as it was, whereas QueryInterface and
        // CreateInstance of the factory set it to null, as the tests below check.
        EXPECT_EQ(kUntouched, out);
    }
    EXPECT_EQ(E_POINTER, DllGetClassObject(CLSID_Probe, IID_IClassFactory, nullptr));
}

TEST_F(ClassFactoryTest, FactoryIsALiveObjectWithItsOwnIdentity) {
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_Probe, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    ASSERT_NE(nullptr, unknown);
    EXPECT_EQ(1, CUnknown::ObjectsActive());
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());

    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    IUnknown* again = nullptr;
    ASSERT_EQ(S_OK, factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)));
    // COM identity: asking for IUnknown must give the same pointer whichever interface of the
    // object is asked.
    EXPECT_EQ(unknown, again);
    // Drops the third reference, so that the two counted at the end are the only ones left.
    again->Release();

    void* out = kUntouched;
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IPersist, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));

    // One reference from DllGetClassObject, one from the lookup: two releases delete it.
    EXPECT_EQ(1u, factory->Release());
    EXPECT_EQ(0u, unknown->Release());
}

TEST_F(ClassFactoryTest, EachCallGivesANewFactory) {
    IClassFactory* first = GetFactory(CLSID_Probe);
    IClassFactory* second = GetFactory(CLSID_Probe);
    EXPECT_NE(first, second);
    // Both factories are still held here, so the count shows two separate objects and not one with
    // two references.
    EXPECT_EQ(2, CUnknown::ObjectsActive());
    first->Release();
    second->Release();
}

// Runs each row through a fresh factory and checks the result, the number of creation calls, the
// out pointer and the live objects. The row with 0 creations shows that aggregation through
// another interface than IUnknown is refused before anything is made.
TEST_F(ClassFactoryTest, CreateInstanceOutcomes) {
    OuterUnknown outer;
    struct Case {
        const char* what;
        const CLSID* clsid;
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
        int creations;  // calls of the creation function
    } cases[] = {
        {"plain creation", &CLSID_Probe, nullptr, &IID_IPersist, S_OK, 1},
        {"unknown interface: the new object goes again", &CLSID_Probe, nullptr, &IID_IStream, E_NOINTERFACE, 1},
        {"aggregation through IUnknown", &CLSID_Probe, &outer, &IID_IUnknown, S_OK, 1},
        {"aggregation through anything else", &CLSID_Probe, &outer, &IID_IPersist, E_NOINTERFACE, 0},
        {"constructor reported failure: the object is deleted", &CLSID_FailingProbe, nullptr, &IID_IPersist,
         E_UNEXPECTED, 1},
        {"no object, failure reported", &CLSID_NoProbe, nullptr, &IID_IPersist, E_ACCESSDENIED, 1},
        {"no object, nothing reported", &CLSID_NoProbeNoResult, nullptr, &IID_IPersist, E_OUTOFMEMORY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each row, so that calls compares with this row's creations and not with a
        // running sum.
        g_LastCreation = CreationCall();
        IClassFactory* factory = GetFactory(*c.clsid);
        ASSERT_NE(nullptr, factory);

        IUnknown* object = reinterpret_cast<IUnknown*>(kUntouched);
        EXPECT_EQ(c.expected, factory->CreateInstance(c.outer, *c.iid, reinterpret_cast<void**>(&object)));
        EXPECT_EQ(c.creations, g_LastCreation.calls);
        if (c.creations > 0) {
            EXPECT_EQ(S_OK, g_LastCreation.resultOnEntry);
            EXPECT_EQ(c.outer, g_LastCreation.outer);
        }
        // Released before the counts are checked, so that the 1 expected below is the created
        // object alone.
        factory->Release();

        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(nullptr, object);
            EXPECT_NE(static_cast<IUnknown*>(&outer), object) << "the inner IUnknown, not the outer";
            EXPECT_EQ(1, CUnknown::ObjectsActive());
            EXPECT_EQ(S_FALSE, DllCanUnloadNow());
            // The caller holds the only reference.
            EXPECT_EQ(0u, object->Release());
        } else {
            // The pointer went in as kUntouched, so null here shows that a failing CreateInstance
            // clears it.
            EXPECT_EQ(nullptr, object);
        }
        EXPECT_EQ(0, CUnknown::ObjectsActive());
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
    // Two rows passed this outer object, one refused and one created and released; neither may
    // leave a reference on it.
    EXPECT_EQ(1, outer.refs);
}

TEST_F(ClassFactoryTest, AggregatedObjectDelegatesToItsOuterObject) {
    OuterUnknown outer;
    IClassFactory* factory = GetFactory(CLSID_Probe);
    IUnknown* inner = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    factory->Release();
    EXPECT_EQ(1, outer.refs) << "creation must not hold the outer object";

    IPersist* persist = nullptr;
    // The inner IUnknown answers by itself. A query sent on to the outer object would fail, since
    // OuterUnknown refuses every interface.
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)));
    // The count goes from 1 to 2 because the reference held through persist is taken on the outer
    // object; releasing persist brings it back to 1.
    EXPECT_EQ(2, outer.refs);
    persist->Release();
    EXPECT_EQ(1, outer.refs);
    // This reference is the probe's own and not the outer object's, so releasing it deletes the
    // probe; TearDown checks that it is gone.
    inner->Release();
}

TEST_F(ClassFactoryTest, CreateInstanceWithoutOutPointer) {
    IClassFactory* factory = GetFactory(CLSID_Probe);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IPersist, nullptr));
    // The null pointer is refused before the creation function runs, so there is no object to
    // clean up.
    EXPECT_EQ(0, g_LastCreation.calls);
    factory->Release();
}

TEST_F(ClassFactoryTest, UnloadWaitsForEveryObjectAndLock) {
    IClassFactory* factory = GetFactory(CLSID_Probe);
    IPersist* object = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&object)));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory->Release();

    object->Release();
    EXPECT_EQ(0, CUnknown::ObjectsActive());
    // No object is left at this point, so the answer can come only from the locks: 2 now, 1 after
    // the first LockServer(FALSE) and 0 after the second.
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "two locks held";

    // The locks belong to the module, not to the factory that took them.
    factory = GetFactory(CLSID_Probe);
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "one lock held";
    // A factory of another class takes off the last lock, which shows that the count is shared by
    // the classes. TearDown then expects S_OK again.
    factory = GetFactory(CLSID_FailingProbe);
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
}

TEST_F(ClassFactoryTest, EntryPointRunsTheInitRoutinesAndRecordsTheInstance) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    // Emptied so that the sizes below count only the calls made by this test.
    g_InitCalls.clear();
    EXPECT_TRUE(DllMain(self, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(self, g_hInst);
    // ASSERT rather than EXPECT, because the lines below index into the vector.
    ASSERT_EQ(2u, g_InitCalls.size()) << "only the entries with an init routine, in table order";
    EXPECT_TRUE(g_InitCalls[0].loading);
    EXPECT_TRUE(IsEqualCLSID(CLSID_Probe, g_InitCalls[0].clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_NoProbeNoResult, g_InitCalls[1].clsid));

    EXPECT_TRUE(DllMain(self, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(DllMain(self, DLL_THREAD_DETACH, nullptr));
    // Thread notices must not run the init routines, so the size stays at 2. The process detach
    // then adds two more calls, in the same table order but with loading false.
    EXPECT_EQ(2u, g_InitCalls.size());

    EXPECT_TRUE(DllMain(self, DLL_PROCESS_DETACH, nullptr));
    ASSERT_EQ(4u, g_InitCalls.size());
    EXPECT_FALSE(g_InitCalls[2].loading);
    EXPECT_TRUE(IsEqualCLSID(CLSID_Probe, g_InitCalls[2].clsid));
    EXPECT_FALSE(g_InitCalls[3].loading);
    // Clears what the attach stored, so that the handle does not carry over into later tests.
    g_hInst = nullptr;
}

}  // namespace
