// The built BrFrameKeep.ax as a DLL: what it exports and imports, and its class object and unload
// answer with the real filter behind them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "module_support.h"

namespace {

using namespace fktest;

// An HMODULE is the address at which the image is mapped, so adding a relative virtual address
// gives a usable pointer. This holds for a loaded module, not for the raw bytes of the file, where
// sections lie at other offsets.
template <class T>
const T* At(HMODULE module, DWORD rva) {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

// Goes from the DOS header at offset 0 through e_lfanew to the NT headers. IMAGE_NT_HEADERS
// follows the bitness of this program, so the module must have the same. The reference points into
// the mapped image and is valid only while the module stays loaded.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry) {
    const auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
    const auto* nt = At<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[entry];
}

TEST(Exports, ExactlyTheFourDllEntryPointsByName) {
    LoadedModule module;
    ASSERT_TRUE(module.Loaded());
    const IMAGE_DATA_DIRECTORY& entry = Directory(module.Handle(), IMAGE_DIRECTORY_ENTRY_EXPORT);
    // An address of 0 means that the directory is absent; going on would read the DOS header as an
    // export table.
    ASSERT_NE(0u, entry.VirtualAddress);
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(module.Handle(), entry.VirtualAddress);
    EXPECT_STREQ("BrFrameKeep.ax", At<char>(module.Handle(), exports->Name));
    std::set<std::string> names;
    const DWORD* nameRvas = At<DWORD>(module.Handle(), exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(At<char>(module.Handle(), nameRvas[i]));
    EXPECT_EQ((std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                     "DllUnregisterServer"}),
              names);
    // The names alone would miss a function exported only by ordinal; it would raise this count
    // above 4.
    EXPECT_EQ(4u, exports->NumberOfFunctions);
}

// Every imported DLL ships with the system: no runtime DLL has to travel with the module.
TEST(Exports, ImportsOnlySystemDlls) {
    LoadedModule module;
    ASSERT_TRUE(module.Loaded());
    wchar_t system[MAX_PATH];
    ASSERT_NE(0u, GetSystemDirectoryW(system, MAX_PATH));
    const IMAGE_DATA_DIRECTORY& entry = Directory(module.Handle(), IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(0u, entry.VirtualAddress);
    int count = 0;
    // The import table carries no length; it ends with a zeroed descriptor, which the test of Name
    // finds.
    for (const auto* import = At<IMAGE_IMPORT_DESCRIPTOR>(module.Handle(), entry.VirtualAddress); import->Name != 0;
         ++import, ++count) {
        std::string name = At<char>(module.Handle(), import->Name);
        SCOPED_TRACE(name);
        // Matches part of the name, so versioned file names are caught as well. These checks stand
        // beside the path check because a copy in the system directory would satisfy that one.
        EXPECT_EQ(std::string::npos, name.find("pthread"));
        EXPECT_EQ(std::string::npos, name.find("libstdc++"));
        EXPECT_EQ(std::string::npos, name.find("libgcc"));
        std::wstring path = std::wstring(system) + L"\\" + std::wstring(name.begin(), name.end());
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
    }
    // Without this, an empty table would pass with no import looked at.
    EXPECT_GT(count, 0);
}

class ClassObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, com.hr);
        ASSERT_TRUE(module.Loaded());
        // Each test has to start with no live object and no lock, otherwise its later S_FALSE
        // checks would prove nothing. A failed ASSERT here keeps the test body from running.
        ASSERT_EQ(S_OK, module.CanUnloadNow());
    }
    void TearDown() override { EXPECT_EQ(S_OK, module.CanUnloadNow()) << "something outlived its references"; }

    IClassFactory* Factory() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, module.GetClassObject(CLSID_FrameKeep, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        return factory;
    }

    // Declared before module and therefore destroyed after it, so COM stays initialised while the
    // module is let go.
    ComApartment com;
    LoadedModule module;
};

TEST_F(ClassObjectTest, ErrorOrder) {
    // A class id that exists in DirectShow but is not one this module serves.
    const CLSID other = CLSID_FilterGraph;
    void* const untouched = reinterpret_cast<void*>(0x1234);
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_FrameKeep, &IID_IBaseFilter, E_NOINTERFACE},
        {&other, &IID_IBaseFilter, E_NOINTERFACE},
        {&other, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&other, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        void* out = untouched;
        EXPECT_EQ(c.expected, module.GetClassObject(*c.clsid, *c.iid, &out));
        EXPECT_EQ(untouched, out);
    }
}

TEST_F(ClassObjectTest, FactoryMakesTheFilter) {
    IClassFactory* factory = Factory();
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "a factory is alive";

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    // Released before the next check, so that only the filter can be what keeps the module loaded.
    factory->Release();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the filter is alive";
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_FrameKeep, clsid));
    // A result of 0 shows that the creation left the caller with the only reference.
    EXPECT_EQ(0u, filter->Release());
}

// The sink can be the inner object of an aggregate, which gets its inner IUnknown and nothing else.
TEST_F(ClassObjectTest, AggregationOnlyThroughIUnknown) {
    struct Outer : IUnknown {
        LONG refs = 1;
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        STDMETHODIMP_(ULONG) Release() override { return --refs; }
    } outer;

    IClassFactory* factory = Factory();
    ASSERT_NE(nullptr, factory);
    // Starts as a non-null value, so the null below shows that CreateInstance cleared it.
    void* refused = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, &refused));
    EXPECT_EQ(nullptr, refused);

    IUnknown* inner = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    factory->Release();
    ASSERT_NE(nullptr, inner);
    EXPECT_NE(static_cast<IUnknown*>(&outer), inner);

    // An interface of the inner object counts its references on the outer one.
    IBaseFilter* filter = nullptr;
    // Asked through the inner IUnknown, which answers for the filter itself; Outer would refuse
    // the interface.
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(2, outer.refs);
    filter->Release();
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(S_FALSE, module.CanUnloadNow());
    // The inner IUnknown keeps its own count, apart from outer.refs, and its last release ends the
    // filter.
    EXPECT_EQ(0u, inner->Release());
}

TEST_F(ClassObjectTest, UnloadWaitsForLocksAndForgetsFailedCreations) {
    IClassFactory* factory = Factory();
    ASSERT_NE(nullptr, factory);

    // The sink is made, cannot answer the interface and goes again.
    void* out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    // Neither failed call may leave a filter behind; one that stayed alive would make CanUnloadNow
    // in TearDown answer S_FALSE.
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));

    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    // With the factory gone and no filter made, the lock alone accounts for the S_FALSE below.
    factory->Release();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "locked";

    factory = Factory();
    ASSERT_NE(nullptr, factory);
    // The lock is taken off through a new factory because it belongs to the module; left on, it
    // would fail the check in TearDown.
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
}

}  // namespace
