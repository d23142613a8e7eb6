// What DllRegisterServer and DllUnregisterServer ask of the filter mapper, seen through stand-in
// mappers. The seam: this process registers its own class objects for CLSID_FilterMapper2 and
// CLSID_FilterMapper (CoRegisterClassObject), which the module's CoCreateInstance finds before
// the system's; a stand-in that refuses to create makes that mapper unavailable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_support.h"

namespace {

using fktest::ClassesKeyExists;
using fktest::FilterClassKey;
using fktest::LoadedModule;

// A failure code (SUCCEEDED is false for it), so a case that returns it and still expects S_OK
// proves the module singles it out.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::wstring Text(const GUID& guid) {
    // The registry form of a GUID is 38 characters with its braces, 39 with the terminator, so 40
    // is enough and the result needs no check.
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// Pointer arguments may be null and still have to appear in the log, as the word null. A GUID of
// all zeros prints as its digits, so the two stay distinguishable.
std::wstring Text(const GUID* guid) { return guid == nullptr ? L"null" : Text(*guid); }

std::wstring Text(const wchar_t* text) { return text == nullptr ? L"null" : text; }

// One line per call, in call order, shared by both stand-ins.
struct CallLog {
    std::vector<std::wstring> calls;
    // Whether the COM server key was there when the mapper was first called.
    int serverKeyAtFirstCall = -1;

    void Add(const std::wstring& call) {
        // Sampled inside the module's first mapper call, while DllRegisterServer or
        // DllUnregisterServer is still running, which is what makes the order of registry and
        // mapper work visible. The value goes from -1 to 0 or 1 once and later calls leave it
        // alone; assigning a new CallLog rearms it.
        if (serverKeyAtFirstCall < 0) serverKeyAtFirstCall = ClassesKeyExists(FilterClassKey() + L"\\InprocServer32");
        calls.push_back(call);
    }
};

// A stand-in that lives as long as the test: its references are not counted.
template <class Interface>
struct StaticObject : Interface {
    // Hands out the pointer without AddRef, which is sound only because Release never destroys
    // anything. Any other interface gets a null pointer along with the error, as COM requires.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
            *ppv = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Constant, nonzero counts: callers can add and release as they like, and the object stays a
    // plain fixture member.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Logs the two calls the module is expected to make. The remaining methods only return E_NOTIMPL
// and leave no line in the log.
struct Mapper2 : StaticObject<IFilterMapper2> {
    CallLog* log = nullptr;
    HRESULT unregisterResult = S_OK;
    HRESULT registerResult = S_OK;

    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
        log->Add(L"2.UnregisterFilter " + Text(category) + L" " + Text(instance) + L" " + Text(filter));
        return unregisterResult;
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                LPCOLESTR instance, const REGFILTER2* data) override {
        // The moniker argument is logged only as present or null, and the REGFILTER2 not at all.
        log->Add(L"2.RegisterFilter " + Text(filter) + L" " + Text(name) + L" " + (moniker ? L"moniker" : L"null") +
                 L" " + Text(category) + L" " + Text(instance));
        // A call without filter data fails here whatever registerResult says, so a missing
        // REGFILTER2 surfaces as a failed registration.
        return data != nullptr ? registerResult : E_POINTER;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*) override {
        return E_NOTIMPL;
    }
};

struct Mapper1 : StaticObject<IFilterMapper> {
    CallLog* log = nullptr;
    HRESULT unregisterResult = S_OK;
    HRESULT registerPinResult = S_OK;

    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
        wchar_t text[16];
        // Eight hex digits with leading zeros: MERIT_DO_NOT_USE, 0x200000, is logged as 00200000.
        swprintf(text, 16, L"%08lx", merit);
        log->Add(L"1.RegisterFilter " + Text(clsid) + L" " + Text(name) + L" " + text);
        return S_OK;
    }
    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override {
        // Logged although it is not implemented, so that an unexpected call breaks the comparison
        // with the expected list.
        log->Add(L"1.RegisterFilterInstance");
        return E_NOTIMPL;
    }
    STDMETHODIMP RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                             CLSID connectsToFilter, LPCWSTR connectsToPin) override {
        wchar_t flags[32];
        // One digit per BOOL in parameter order: rendered, output, zero, many. An input pin with
        // none of them set gives 0000.
        swprintf(flags, 32, L"%d%d%d%d", rendered, output, zero, many);
        log->Add(L"1.RegisterPin " + Text(filter) + L" " + Text(name) + L" " + flags + L" " +
                 Text(connectsToFilter) + L" " + Text(connectsToPin));
        return registerPinResult;
    }
    STDMETHODIMP RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major, CLSID minor) override {
        log->Add(L"1.RegisterPinType " + Text(filter) + L" " + Text(pin) + L" " + Text(major) + L" " + Text(minor));
        return S_OK;
    }
    STDMETHODIMP UnregisterFilter(CLSID filter) override {
        log->Add(L"1.UnregisterFilter " + Text(filter));
        return unregisterResult;
    }
    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                     CLSID) override {
        return E_NOTIMPL;
    }
};

// Hands out its stand-in, or refuses with `refusal` (the mapper is then unavailable).
struct Factory : StaticObject<IClassFactory> {
    IUnknown* object = nullptr;
    HRESULT refusal = S_OK;
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // The refusal counts only while object is null; once a test sets object, creation goes
        // through its QueryInterface and refusal is ignored.
        if (object == nullptr) return refusal;
        return object->QueryInterface(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Registers the stand-in factories with COM for the life of the fixture.
class FilterMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, com.hr);
        ASSERT_TRUE(module.Loaded());
        ASSERT_EQ(S_OK, module.UnregisterServer()) << "start from a clean registry";
        mapper2.log = &log;
        mapper1.log = &log;
        Offer(CLSID_FilterMapper2, &factory2, &cookie2);
        Offer(CLSID_FilterMapper, &factory1, &cookie1);
    }
    void TearDown() override {
        Withdraw();
        module.UnregisterServer();
    }
    void Withdraw() {
        if (cookie2 != 0) CoRevokeClassObject(cookie2);
        if (cookie1 != 0) CoRevokeClassObject(cookie1);
        // Zero marks a factory as not registered, so a test may call Withdraw itself and
        // TearDown's second call skips what is already revoked.
        cookie1 = cookie2 = 0;
    }
    static void Offer(REFCLSID clsid, Factory* factory, DWORD* cookie) {
        // REGCLS_MULTIPLEUSE keeps the class object available after its first use; one test may
        // have the module create the mapper several times. COM keeps the factory's address, so the
        // factory must outlive the registration. A failed assertion leaves only this function, not
        // SetUp.
        ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie));
    }
    void UseMapper2() {
        factory2.object = &mapper2;
        factory1.refusal = E_UNEXPECTED;  // would show if the module asked for it
    }
    void UseMapper1Only() {
        factory2.refusal = REGDB_E_CLASSNOTREG;
        factory1.object = &mapper1;
    }

    // Declared first so that it is destroyed last: COM is uninitialized only after the module has
    // been unloaded.
    fktest::ComApartment com;
    LoadedModule module;
    CallLog log;
    Mapper2 mapper2;
    Mapper1 mapper1;
    Factory factory2, factory1;
    DWORD cookie2 = 0, cookie1 = 0;

    const std::wstring filter = Text(CLSID_FrameKeep);
    const std::wstring video = Text(MEDIATYPE_Video);
    const std::wstring none = Text(GUID_NULL);
};

TEST_F(FilterMapperTest, WithoutMapper2TheFilterItsPinAndItsTypeAreRegisteredOneByOne) {
    UseMapper1Only();
    ASSERT_EQ(S_OK, module.RegisterServer());
    // The whole list is compared, so an extra, missing or reordered call fails. The old record is
    // removed before the new one is written, and the type line pairs major type video with
    // GUID_NULL as the minor type.
    std::vector<std::wstring> expected = {
        L"1.UnregisterFilter " + filter,
        L"1.RegisterFilter " + filter + L" Brisel FrameKeep 00200000",
        L"1.RegisterPin " + filter + L" Input 0000 " + none + L" Output",
        L"1.RegisterPinType " + filter + L" Input " + video + L" " + none,
    };
    EXPECT_EQ(expected, log.calls);
    EXPECT_EQ(1, log.serverKeyAtFirstCall) << "COM server keys come before the mapper";
}

// What the records say (merit, pin, types) is checked through the system's mapper in
// registration_test; here only what the module asks of IFilterMapper2, and when.
TEST_F(FilterMapperTest, WithMapper2TheFilterIsRegisteredInOneCallAfterTheServerKeys) {
    UseMapper2();
    ASSERT_EQ(S_OK, module.RegisterServer());
    // The nulls are category and instance for UnregisterFilter, and moniker, category and instance
    // for RegisterFilter. A null category means the general DirectShow filter category.
    std::vector<std::wstring> expected = {
        L"2.UnregisterFilter null null " + filter,
        L"2.RegisterFilter " + filter + L" Brisel FrameKeep null null null",
    };
    EXPECT_EQ(expected, log.calls);
    EXPECT_EQ(1, log.serverKeyAtFirstCall);
}

TEST_F(FilterMapperTest, UnregistrationAsksOnlyForUnregisterFilterThenDeletesTheServerKeys) {
    for (bool mapper2Available : {true, false}) {
        SCOPED_TRACE(mapper2Available ? "IFilterMapper2" : "IFilterMapper");
        // Assigned in place because COM holds the addresses of these two objects. The reset
        // matters in the second round: with object still pointing at mapper2, the module would
        // never fall back to the old interface.
        factory1 = Factory();
        factory2 = Factory();
        if (mapper2Available)
            UseMapper2();
        else
            UseMapper1Only();
        ASSERT_EQ(S_OK, module.RegisterServer());
        // Drops the lines of the registration above and rearms serverKeyAtFirstCall, so both now
        // describe the unregistration alone.
        log = CallLog();

        EXPECT_EQ(S_OK, module.UnregisterServer());
        ASSERT_EQ(1u, log.calls.size());
        EXPECT_EQ(mapper2Available ? L"2.UnregisterFilter null null " + filter : L"1.UnregisterFilter " + filter,
                  log.calls[0]);
        EXPECT_EQ(1, log.serverKeyAtFirstCall) << "the server keys go after the filter";
        EXPECT_FALSE(ClassesKeyExists(FilterClassKey()));
    }
}

TEST_F(FilterMapperTest, MapperResults) {
    struct Case {
        const char* what;
        bool registering;
        HRESULT unregisterResult, registerResult;
        HRESULT expected;
        // Counts mapper calls of the tested operation only: registering makes 2, UnregisterFilter
        // then RegisterFilter, and 1 when the first is refused; unregistering makes 1.
        size_t calls;
        bool serverKeyAfterwards;
    } cases[] = {
        {"unknown to the mapper is no failure", true, kNotFound, S_OK, S_OK, 2, true},
        {"not found from RegisterFilter counts as success too", true, S_OK, kNotFound, S_OK, 2, true},
        {"a refused unregistration stops registration", true, E_ACCESSDENIED, S_OK, E_ACCESSDENIED, 1, true},
        {"a refused registration is returned; the server keys stay", true, S_OK, E_FAIL, E_FAIL, 2, true},
        {"unregistering an unknown filter removes the keys", false, kNotFound, S_OK, S_OK, 1, false},
        {"a refused unregistration keeps the keys", false, E_ACCESSDENIED, S_OK, E_ACCESSDENIED, 1, true},
    };
    UseMapper2();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Results set by the previous row would otherwise reach the preparing RegisterServer
        // below: the E_FAIL of the fourth row would make the fifth fail before its own check.
        mapper2.unregisterResult = mapper2.registerResult = S_OK;
        if (!c.registering) {
            ASSERT_EQ(S_OK, module.RegisterServer());
        }
        // Cleared after the preparation, whose two calls would otherwise be added to the count.
        log = CallLog();
        mapper2.unregisterResult = c.unregisterResult;
        mapper2.registerResult = c.registerResult;
        EXPECT_EQ(c.expected, c.registering ? module.RegisterServer() : module.UnregisterServer());
        EXPECT_EQ(c.calls, log.calls.size());
        EXPECT_EQ(c.serverKeyAfterwards, ClassesKeyExists(FilterClassKey() + L"\\InprocServer32"));
    }
}

TEST_F(FilterMapperTest, AFailedPinStopsThePinRegistration) {
    UseMapper1Only();
    mapper1.registerPinResult = E_INVALIDARG;
    EXPECT_EQ(E_INVALIDARG, module.RegisterServer());
    ASSERT_EQ(3u, log.calls.size()) << "no RegisterPinType after the failed RegisterPin";
    // Position 0 means the line starts with this text. The three lines are UnregisterFilter,
    // RegisterFilter and the failing RegisterPin, so index 2 is the last.
    EXPECT_EQ(0u, log.calls[2].find(L"1.RegisterPin ")) << log.calls[2];
}

TEST_F(FilterMapperTest, WithNoMapperRegistrationFailsAfterWritingTheServerKeys) {
    factory2.refusal = REGDB_E_CLASSNOTREG;
    // Differs from factory2's refusal on purpose: the returned code then shows which of the two
    // failures the module passes on.
    factory1.refusal = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, module.RegisterServer()) << "the failure of the last mapper tried";
    EXPECT_TRUE(ClassesKeyExists(FilterClassKey() + L"\\InprocServer32"));

    EXPECT_EQ(E_ACCESSDENIED, module.UnregisterServer());
    EXPECT_TRUE(ClassesKeyExists(FilterClassKey())) << "keys stay while the filter cannot be unregistered";
}

// The system's own IFilterMapper, with IFilterMapper2 held back. Wine's enumerators do not list what
// the old interface registers, so this reads back its registry records (HKCR\Filter and the Pins
// tree under the class key) instead.
TEST_F(FilterMapperTest, SystemMapperWithoutMapper2) {
    factory2.refusal = REGDB_E_CLASSNOTREG;
    // Revokes both factories, then offers only the refusing one again. With no class object of
    // this process left for CLSID_FilterMapper, the module's request for it reaches the system's
    // mapper.
    Withdraw();
    Offer(CLSID_FilterMapper2, &factory2, &cookie2);  // only the first mapper is held back

    ASSERT_EQ(S_OK, module.RegisterServer());
    const std::wstring filterKey = L"Filter\\" + filter;
    std::wstring name;
    EXPECT_TRUE(fktest::ReadClassesString(filterKey, nullptr, &name));
    EXPECT_EQ(L"Brisel FrameKeep", name);
    // On input size is the buffer's capacity in bytes; RRF_RT_REG_DWORD makes the read fail if the
    // value has another type.
    DWORD merit = 0, size = sizeof merit;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CLASSES_ROOT, FilterClassKey().c_str(), L"Merit", RRF_RT_REG_DWORD,
                                          nullptr, &merit, &size));
    EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), merit);
    // Below Types come the major type and then the minor type, here GUID_NULL for any subtype.
    EXPECT_TRUE(ClassesKeyExists(FilterClassKey() + L"\\Pins\\Input\\Types\\" + video + L"\\" + none));

    EXPECT_EQ(S_OK, module.UnregisterServer());
    EXPECT_FALSE(ClassesKeyExists(filterKey));
    EXPECT_FALSE(ClassesKeyExists(FilterClassKey()));
}

}  // namespace
