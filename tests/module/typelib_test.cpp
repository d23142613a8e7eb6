// The module's type library (compiled from include/FrameKeep.idl): what it declares against what
// FrameKeep.h declares, member by member; its registration with the module; and the universal
// marshaler carrying each interface from the apartment that made the filter to another.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "HeaderMembers.h"
#include "TestSource.h"
#include "module_support.h"

namespace {

using fktest::Ref;

using namespace fktest;

// The type library marshaler, which RegisterTypeLib names for an [oleautomation] interface.
const CLSID kUniversalMarshaler = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::wstring GuidText(const GUID& guid) {
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// --- What the header declares, from C++ (argument types) and from C (vtable slots) ---

// An argument as the header types it: its automation type behind its pointers (for a user-defined
// type, that type's name in the library), and whether it is an [out] argument.
struct Argument {
    VARTYPE type;
    int pointers;
    bool out;
    const wchar_t* userType;
};

template <class T>
struct ArgumentOf;
#define FK_ARGUMENT(T, ...)                    \
    template <>                                \
    struct ArgumentOf<T> {                     \
        static constexpr Argument value{__VA_ARGS__}; \
    };
FK_ARGUMENT(LONG, VT_I4, 0, false, nullptr)
FK_ARGUMENT(DWORD, VT_UI4, 0, false, nullptr)
FK_ARGUMENT(LONGLONG, VT_I8, 0, false, nullptr)
FK_ARGUMENT(LONG*, VT_I4, 1, true, nullptr)
FK_ARGUMENT(const BYTE*, VT_UI1, 1, false, nullptr)
FK_ARGUMENT(const BITMAPINFOHEADER*, VT_USERDEFINED, 1, false, L"tagBITMAPINFOHEADER")
FK_ARGUMENT(ISnapshotCallback*, VT_USERDEFINED, 1, false, L"ISnapshotCallback")
FK_ARGUMENT(ISnapshotCallback**, VT_USERDEFINED, 2, true, L"ISnapshotCallback")
#undef FK_ARGUMENT

template <class C, class... A>
std::vector<Argument> ArgumentsOf(HRESULT (STDMETHODCALLTYPE C::*)(A...)) {
    return {ArgumentOf<A>::value...};
}

struct HeaderMethod {
    std::string interfaceName;
    std::wstring name;
    std::vector<Argument> arguments;
    unsigned slotOffset;  // in the C vtable
};

struct HeaderInterface {
    std::string name;
    const IID* iid;
    bool automation;
    unsigned vtableSize;  // in the C vtable, IUnknown's slots included
};

std::vector<HeaderMethod> HeaderMethods() {
#define FK_METHOD(I, M) {#I, L## #M, ArgumentsOf(&I::M), 0},
    std::vector<HeaderMethod> methods = {FK_HEADER_METHODS(FK_METHOD)};
#undef FK_METHOD
    for (HeaderMethod& method : methods) {
        for (unsigned i = 0; i < fk_header_slot_count; ++i) {
            if (method.interfaceName == fk_header_slots[i].interfaceName &&
                method.name == Wide(fk_header_slots[i].methodName))
                method.slotOffset = fk_header_slots[i].offset;
        }
    }
    return methods;
}

std::vector<HeaderInterface> HeaderInterfaces() {
#define FK_INTERFACE(I, automation) {#I, &IID_##I, automation, 0},
    std::vector<HeaderInterface> interfaces = {FK_HEADER_INTERFACES(FK_INTERFACE)};
#undef FK_INTERFACE
    for (HeaderInterface& header : interfaces) {
        for (unsigned i = 0; i < fk_header_vtable_count; ++i)
            if (header.name == fk_header_vtables[i].interfaceName) header.vtableSize = fk_header_vtables[i].size;
    }
    return interfaces;
}

struct HeaderConstant {
    std::wstring name;
    LONG value;
};

std::vector<HeaderConstant> HeaderConstants() {
#define FK_CONSTANT(C) {L## #C, C},
    return {FK_HEADER_CONSTANTS(FK_CONSTANT)};
#undef FK_CONSTANT
}

// --- The type library ---

HRESULT LoadModuleTypeLib(ITypeLib** lib) { return LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, lib); }

std::wstring NameOf(ITypeInfo* info, MEMBERID member = MEMBERID_NIL) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(member, &name, nullptr, nullptr, nullptr))) return L"";
    std::wstring text = name != nullptr ? name : L"";
    SysFreeString(name);
    return text;
}

TYPEATTR AttributesOf(ITypeInfo* info) {
    TYPEATTR copy = {};
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        copy = *attr;
        info->ReleaseTypeAttr(attr);
    }
    return copy;
}

// The one interface the type info derives from.
GUID BaseOf(ITypeInfo* info) {
    HREFTYPE base = 0;
    Ref<ITypeInfo> baseInfo;
    if (FAILED(info->GetRefTypeOfImplType(0, &base)) || FAILED(info->GetRefTypeInfo(base, baseInfo.Out())))
        return GUID_NULL;
    return AttributesOf(baseInfo.p).guid;
}

// The type a parameter's TYPEDESC ends in, through its pointers.
Argument ArgumentIn(const ELEMDESC& param) {
    Argument found{VT_EMPTY, 0, (param.paramdesc.wParamFlags & PARAMFLAG_FOUT) != 0, nullptr};
    const TYPEDESC* type = &param.tdesc;
    while (type->vt == VT_PTR && type->lptdesc != nullptr) {
        ++found.pointers;
        type = type->lptdesc;
    }
    found.type = type->vt;
    return found;
}

std::wstring UserTypeName(ITypeInfo* info, const ELEMDESC& param) {
    const TYPEDESC* type = &param.tdesc;
    while (type->vt == VT_PTR && type->lptdesc != nullptr) type = type->lptdesc;
    if (type->vt != VT_USERDEFINED) return L"";
    Ref<ITypeInfo> user;
    if (FAILED(info->GetRefTypeInfo(type->hreftype, user.Out()))) return L"";
    return NameOf(user.p);
}

// Each method of the interface against the header's: the vtable slot, HRESULT, stdcall, and each
// argument's type, pointers and direction (a pointer to non-const is [out], anything else [in]).
void ExpectMethodsMatchHeader(ITypeInfo* info, const HeaderInterface& header, const std::vector<HeaderMethod>& all) {
    const TYPEATTR attr = AttributesOf(info);
    std::vector<const HeaderMethod*> methods;
    for (const HeaderMethod& method : all)
        if (method.interfaceName == header.name) methods.push_back(&method);
    EXPECT_EQ(methods.size(), attr.cFuncs) << "methods in the library";
    EXPECT_EQ(header.vtableSize, (3 + methods.size()) * sizeof(void*)) << "the header's vtable holds another method";
    EXPECT_EQ(header.vtableSize, attr.cbSizeVft) << "the library's vtable size";

    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &function));
        BSTR names[16] = {};
        UINT nameCount = 0;
        ASSERT_EQ(S_OK, info->GetNames(function->memid, names, 16, &nameCount));
        const std::wstring name = names[0] != nullptr ? names[0] : L"";
        for (UINT n = 0; n < nameCount; ++n) SysFreeString(names[n]);
        SCOPED_TRACE(std::string(name.begin(), name.end()));

        const HeaderMethod* method = nullptr;
        for (const HeaderMethod* candidate : methods)
            if (candidate->name == name) method = candidate;
        if (method == nullptr) {
            ADD_FAILURE() << "the library's method is not in the header";
        } else {
            EXPECT_EQ(method->slotOffset, static_cast<unsigned>(function->oVft)) << "vtable slot";
            EXPECT_EQ(FUNC_PUREVIRTUAL, function->funckind);
            EXPECT_EQ(INVOKE_FUNC, function->invkind);
            EXPECT_EQ(CC_STDCALL, function->callconv);
            EXPECT_EQ(VT_HRESULT, function->elemdescFunc.tdesc.vt);
            ASSERT_EQ(method->arguments.size(), static_cast<size_t>(function->cParams));
            for (SHORT p = 0; p < function->cParams; ++p) {
                SCOPED_TRACE(p);
                const ELEMDESC& param = function->lprgelemdescParam[p];
                const Argument& expected = method->arguments[p];
                const Argument found = ArgumentIn(param);
                const USHORT flags = param.paramdesc.wParamFlags;
                EXPECT_EQ(expected.type, found.type);
                EXPECT_EQ(expected.pointers, found.pointers);
                EXPECT_EQ(expected.out, found.out) << "[out]";
                EXPECT_EQ(!expected.out, (flags & PARAMFLAG_FIN) != 0) << "[in]";
                if (expected.userType != nullptr) {
                    EXPECT_EQ(expected.userType, UserTypeName(info, param));
                }
            }
        }
        info->ReleaseFuncDesc(function);
    }
}

// OnStill's record is BITMAPINFOHEADER as the platform lays it out, field for field.
void ExpectBitmapInfoHeader(ITypeInfo* info) {
    EXPECT_EQ(L"tagBITMAPINFOHEADER", NameOf(info));
    const TYPEATTR attr = AttributesOf(info);
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), attr.cbSizeInstance);
    struct Field {
        const wchar_t* name;
        size_t offset;
        VARTYPE type;
    } const fields[] = {
        {L"biSize", offsetof(BITMAPINFOHEADER, biSize), VT_UI4},
        {L"biWidth", offsetof(BITMAPINFOHEADER, biWidth), VT_I4},
        {L"biHeight", offsetof(BITMAPINFOHEADER, biHeight), VT_I4},
        {L"biPlanes", offsetof(BITMAPINFOHEADER, biPlanes), VT_UI2},
        {L"biBitCount", offsetof(BITMAPINFOHEADER, biBitCount), VT_UI2},
        {L"biCompression", offsetof(BITMAPINFOHEADER, biCompression), VT_UI4},
        {L"biSizeImage", offsetof(BITMAPINFOHEADER, biSizeImage), VT_UI4},
        {L"biXPelsPerMeter", offsetof(BITMAPINFOHEADER, biXPelsPerMeter), VT_I4},
        {L"biYPelsPerMeter", offsetof(BITMAPINFOHEADER, biYPelsPerMeter), VT_I4},
        {L"biClrUsed", offsetof(BITMAPINFOHEADER, biClrUsed), VT_UI4},
        {L"biClrImportant", offsetof(BITMAPINFOHEADER, biClrImportant), VT_UI4},
    };
    ASSERT_EQ(sizeof fields / sizeof fields[0], attr.cVars);
    for (UINT v = 0; v < attr.cVars; ++v) {
        VARDESC* var = nullptr;
        ASSERT_EQ(S_OK, info->GetVarDesc(v, &var));
        const Field& field = fields[v];
        EXPECT_EQ(field.name, NameOf(info, var->memid));
        EXPECT_EQ(field.offset, static_cast<size_t>(var->oInst)) << "offset of " << v;
        EXPECT_EQ(field.type, var->elemdescVar.tdesc.vt) << "type of " << v;
        info->ReleaseVarDesc(var);
    }
}

class TypeLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, com.hr);
        ASSERT_TRUE(module.Loaded());
        ASSERT_EQ(S_OK, module.UnregisterServer());
        ASSERT_EQ(S_OK, LoadModuleTypeLib(lib.Out())) << "the module carries no type library";
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
        libAttr = *attr;
        lib->ReleaseTLibAttr(attr);
    }

    UnregisterOnExit cleanup;
    ComApartment com;
    LoadedModule module;
    Ref<ITypeLib> lib;
    TLIBATTR libAttr = {};
};

// Every interface of the header is in the library, [oleautomation], derived from IUnknown, with
// the header's methods in the header's slots; the library holds no interface, method or
// constant the header lacks, and its coclass is the filter's class.
TEST_F(TypeLibTest, LibraryDeclaresWhatTheHeaderDeclares) {
    EXPECT_EQ(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, libAttr.syskind) << "a library for this bitness";
    const std::vector<HeaderInterface> interfaces = HeaderInterfaces();
    const std::vector<HeaderMethod> methods = HeaderMethods();
    for (const HeaderMethod& method : methods)
        ASSERT_NE(0u, method.slotOffset) << method.interfaceName << " has no slot for a listed method";

    for (const HeaderInterface& header : interfaces) {
        SCOPED_TRACE(header.name);
        Ref<ITypeInfo> info;
        ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(*header.iid, info.Out())) << "the header's IID is not in the library";
        const TYPEATTR attr = AttributesOf(info.p);
        EXPECT_EQ(TKIND_INTERFACE, attr.typekind);
        EXPECT_EQ(header.automation, (attr.wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0) << "[oleautomation]";
        EXPECT_EQ(Wide(header.name.c_str()), NameOf(info.p));
        EXPECT_EQ(1, attr.cImplTypes);
        EXPECT_TRUE(IsEqualGUID(IID_IUnknown, BaseOf(info.p))) << "derived from IUnknown";
        ExpectMethodsMatchHeader(info.p, header, methods);
    }

    const std::vector<HeaderConstant> constants = HeaderConstants();
    size_t interfaceCount = 0, constantCount = 0, coclassCount = 0;
    for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
        Ref<ITypeInfo> info;
        ASSERT_EQ(S_OK, lib->GetTypeInfo(t, info.Out()));
        const TYPEATTR attr = AttributesOf(info.p);
        const std::wstring typeName = NameOf(info.p);
        SCOPED_TRACE(std::string(typeName.begin(), typeName.end()));
        switch (attr.typekind) {
        case TKIND_INTERFACE:
        case TKIND_DISPATCH: ++interfaceCount; break;
        case TKIND_ENUM:
            for (UINT v = 0; v < attr.cVars; ++v) {
                VARDESC* var = nullptr;
                ASSERT_EQ(S_OK, info->GetVarDesc(v, &var));
                const std::wstring name = NameOf(info.p, var->memid);
                bool found = false;
                for (const HeaderConstant& constant : constants) {
                    if (constant.name != name) continue;
                    found = true;
                    ASSERT_EQ(VAR_CONST, var->varkind);
                    VARIANT value;
                    VariantInit(&value);
                    ASSERT_EQ(S_OK, VariantChangeType(&value, var->lpvarValue, 0, VT_I4));
                    EXPECT_EQ(constant.value, value.lVal) << std::string(name.begin(), name.end());
                }
                EXPECT_TRUE(found) << std::string(name.begin(), name.end()) << " is not in the header";
                ++constantCount;
                info->ReleaseVarDesc(var);
            }
            break;
        case TKIND_COCLASS:
            ++coclassCount;
            EXPECT_TRUE(IsEqualGUID(CLSID_FrameKeep, attr.guid)) << "the coclass is the filter";
            for (UINT i = 0; i < attr.cImplTypes; ++i) {
                HREFTYPE ref = 0;
                Ref<ITypeInfo> implemented;
                ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(i, &ref));
                ASSERT_EQ(S_OK, info->GetRefTypeInfo(ref, implemented.Out()));
                const GUID iid = AttributesOf(implemented.p).guid;
                bool inHeader = false;
                for (const HeaderInterface& header : interfaces) inHeader = inHeader || IsEqualGUID(*header.iid, iid);
                EXPECT_TRUE(inHeader) << "the coclass names an interface the header lacks";
            }
            EXPECT_EQ(interfaces.size() - 1, attr.cImplTypes) << "the coclass names every interface but the callback";
            break;
        case TKIND_RECORD: ExpectBitmapInfoHeader(info.p); break;
        default: break;
        }
    }
    EXPECT_EQ(interfaces.size(), interfaceCount) << "interfaces in the library";
    EXPECT_EQ(constants.size(), constantCount) << "enumeration members in the library";
    EXPECT_EQ(1u, coclassCount);
}

// regsvr32 registers the library at the module, each interface for the type library marshaler;
// /u takes both out again.
TEST_F(TypeLibTest, Regsvr32RegistersTheLibraryAndUnregistersIt) {
    const std::wstring libKey = L"TypeLib\\" + GuidText(libAttr.guid);
    auto registered = [&](ITypeLib** out) {
        return LoadRegTypeLib(libAttr.guid, libAttr.wMajorVerNum, libAttr.wMinorVerNum, LOCALE_NEUTRAL, out);
    };
    {
        Ref<ITypeLib> none;
        EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, registered(none.Out()));
    }

    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    {
        Ref<ITypeLib> loaded;
        ASSERT_EQ(S_OK, registered(loaded.Out()));
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(S_OK, loaded->GetLibAttr(&attr));
        EXPECT_TRUE(IsEqualGUID(libAttr.guid, attr->guid));
        loaded->ReleaseTLibAttr(attr);
        BSTR path = nullptr;
        ASSERT_EQ(S_OK, QueryPathOfRegTypeLib(libAttr.guid, libAttr.wMajorVerNum, libAttr.wMinorVerNum,
                                              LOCALE_NEUTRAL, &path));
        EXPECT_EQ(0, lstrcmpiW(ModulePath().c_str(), path));
        SysFreeString(path);
    }
    for (const HeaderInterface& header : HeaderInterfaces()) {
        if (!header.automation) continue;
        SCOPED_TRACE(header.name);
        const std::wstring key = L"Interface\\" + GuidText(*header.iid);
        std::wstring value;
        ASSERT_TRUE(ReadClassesString(key + L"\\ProxyStubClsid32", nullptr, &value));
        EXPECT_EQ(GuidText(kUniversalMarshaler), value);
        ASSERT_TRUE(ReadClassesString(key + L"\\TypeLib", nullptr, &value));
        EXPECT_EQ(GuidText(libAttr.guid), value);
    }

    ASSERT_EQ(0, RunRegsvr32(L"/s /u"));
    {
        Ref<ITypeLib> none;
        EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, registered(none.Out()));
    }
    EXPECT_FALSE(ClassesKeyExists(libKey));
    for (const HeaderInterface& header : HeaderInterfaces())
        EXPECT_FALSE(ClassesKeyExists(L"Interface\\" + GuidText(*header.iid))) << header.name;
}

// --- Across apartments ---

// What the other apartment saw through its proxies.
struct ProxyCalls {
    HRESULT unmarshalControl = E_UNEXPECTED, unmarshalColour = E_UNEXPECTED;
    bool proxied = false;  // not the object's own pointers
    HRESULT snapMultiple = E_UNEXPECTED, pending = E_UNEXPECTED;
    LONG pendingCount = -1;
    HRESULT setColour = E_UNEXPECTED, setBadColour = E_UNEXPECTED, getColour = E_UNEXPECTED;
    LONG matrix = -1, range = -1;
    HRESULT still = E_UNEXPECTED;
    LONG stillMatrix = -1, stillRange = -1;
};

struct ProxyWork {
    IStream* controlStream;
    IStream* colourStream;
    IUnknown* original;
    ProxyCalls calls;
};

// On an MTA thread: unmarshals both interfaces and calls every method through them.
DWORD WINAPI CallThroughProxies(void* context) {
    ProxyWork& work = *static_cast<ProxyWork*>(context);
    ProxyCalls& calls = work.calls;
    ComApartment apartment(COINIT_MULTITHREADED);
    Ref<ISnapshotControl> control;
    Ref<ISnapshotColourSpace> colour;
    calls.unmarshalControl = CoGetInterfaceAndReleaseStream(work.controlStream, IID_ISnapshotControl, control.Void());
    calls.unmarshalColour = CoGetInterfaceAndReleaseStream(work.colourStream, IID_ISnapshotColourSpace, colour.Void());
    if (control.p == nullptr || colour.p == nullptr) return 0;
    Ref<IUnknown> identity;
    control->QueryInterface(IID_IUnknown, identity.Void());
    calls.proxied = identity.p != nullptr && identity.p != work.original;

    calls.snapMultiple = control->SnapMultiple(3);
    calls.pending = control->GetPendingSnaps(&calls.pendingCount);
    calls.setColour = colour->SetColourSpace(FRAMEKEEP_MATRIX_AUTO, FRAMEKEEP_RANGE_FULL);
    calls.setBadColour = colour->SetColourSpace(9, FRAMEKEEP_RANGE_FULL);
    calls.getColour = colour->GetColourSpace(&calls.matrix, &calls.range);
    calls.still = colour->GetStillColourSpace(&calls.stillMatrix, &calls.stillRange);
    return 0;
}

// Runs CallThroughProxies while this (STA) thread pumps its messages, as a UI thread does.
ProxyCalls CallFromTheMta(IStream* controlStream, IStream* colourStream, IUnknown* original) {
    ProxyWork work{controlStream, colourStream, original, {}};
    HANDLE handle = CreateThread(nullptr, 0, CallThroughProxies, &work, 0, nullptr);
    if (handle == nullptr) return work.calls;
    for (;;) {
        const DWORD wait = MsgWaitForMultipleObjects(1, &handle, FALSE, 10000, QS_ALLINPUT);
        if (wait != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    return work.calls;
}

// A filter made on an STA thread, as a .NET or MFC UI thread makes it, used from an MTA thread:
// ISnapshotControl and ISnapshotColourSpace reach the object through the type library
// marshaler's proxies once the module is registered, with every result and [out] value; an
// unregistered module's interfaces have no proxy.
TEST_F(TypeLibTest, InterfacesCrossApartmentsOnceRegistered) {
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        if (registered) {
            ASSERT_EQ(S_OK, module.RegisterServer());
        }

        Ref<IClassFactory> factory;
        ASSERT_EQ(S_OK, module.GetClassObject(CLSID_FrameKeep, IID_IClassFactory, factory.Void()));
        Ref<IUnknown> filter;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, filter.Void()));
        Ref<ISnapshotControl> control;
        Ref<ISnapshotColourSpace> colour;
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISnapshotControl, control.Void()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISnapshotColourSpace, colour.Void()));

        IStream* controlStream = nullptr;
        IStream* colourStream = nullptr;
        const HRESULT marshalControl =
            CoMarshalInterThreadInterfaceInStream(IID_ISnapshotControl, control.p, &controlStream);
        const HRESULT marshalColour =
            CoMarshalInterThreadInterfaceInStream(IID_ISnapshotColourSpace, colour.p, &colourStream);
        if (!registered) {
            EXPECT_TRUE(FAILED(marshalControl)) << std::hex << marshalControl;
            EXPECT_TRUE(FAILED(marshalColour)) << std::hex << marshalColour;
            if (controlStream != nullptr) controlStream->Release();
            if (colourStream != nullptr) colourStream->Release();
            continue;
        }
        ASSERT_EQ(S_OK, marshalControl);
        ASSERT_EQ(S_OK, marshalColour);

        const ProxyCalls calls = CallFromTheMta(controlStream, colourStream, filter.p);
        ASSERT_EQ(S_OK, calls.unmarshalControl);
        ASSERT_EQ(S_OK, calls.unmarshalColour);
        EXPECT_TRUE(calls.proxied) << "the MTA got the object itself, not a proxy";
        EXPECT_EQ(S_OK, calls.snapMultiple);
        EXPECT_EQ(S_OK, calls.pending);
        EXPECT_EQ(3, calls.pendingCount);
        EXPECT_EQ(S_OK, calls.setColour);
        EXPECT_EQ(E_INVALIDARG, calls.setBadColour);
        EXPECT_EQ(S_OK, calls.getColour);
        EXPECT_EQ(FRAMEKEEP_MATRIX_AUTO, calls.matrix);
        EXPECT_EQ(FRAMEKEEP_RANGE_FULL, calls.range);
        EXPECT_EQ(VFW_E_NOT_CONNECTED, calls.still);
        EXPECT_EQ(0, calls.stillMatrix);
        EXPECT_EQ(0, calls.stillRange);

        // What the MTA did reached the object itself.
        LONG pending = -1, matrix = -1, range = -1;
        EXPECT_EQ(S_OK, control->GetPendingSnaps(&pending));
        EXPECT_EQ(3, pending);
        EXPECT_EQ(S_OK, colour->GetColourSpace(&matrix, &range));
        EXPECT_EQ(FRAMEKEEP_MATRIX_AUTO, matrix);
        EXPECT_EQ(FRAMEKEEP_RANGE_FULL, range);
    }
}

}  // namespace

namespace {

// An application's callback: what OnStill was given, and on which thread it ran.
class RecordingCallback : public ISnapshotCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISnapshotCallback)) {
            *ppv = static_cast<ISnapshotCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_cRef); }  // on the test's stack
    STDMETHODIMP OnStill(LONG stillIndex, const BITMAPINFOHEADER* stillHeader, const BYTE* stillBits, DWORD stillSize,
                         LONGLONG stillStart) override {
        thread = GetCurrentThreadId();
        index = stillIndex;
        if (stillHeader != nullptr) header = *stillHeader;
        bits.assign(stillBits, stillBits + (stillBits != nullptr ? stillSize : 0));
        size = stillSize;
        start = stillStart;
        return S_FALSE;  // a result of its own, which must come back as it is
    }

    LONG m_cRef = 1;
    DWORD thread = 0;
    LONG index = -1;
    BITMAPINFOHEADER header = {};
    std::vector<BYTE> bits;
    DWORD size = 0;
    LONGLONG start = 0;
};

struct CallbackWork {
    IStream* callbackStream;
    IStream* deliveryStream;
    HRESULT unmarshal = E_UNEXPECTED, onStill = E_UNEXPECTED;
    HRESULT setCallback = E_UNEXPECTED, setBadFlags = E_UNEXPECTED, getCallback = E_UNEXPECTED;
    HRESULT setEvents = E_UNEXPECTED, getEvents = E_UNEXPECTED;
    bool gotOwnCallback = false;
    LONG flags = -1, events = -1;
};

// A 3 x 2 24-bit still: rows of 12 bytes (9 and 3 of padding), each byte its own value.
const BITMAPINFOHEADER kStillHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 24, 0, 0, 0, 0};

DWORD WINAPI CallCallbackAndDelivery(void* context) {
    CallbackWork& work = *static_cast<CallbackWork*>(context);
    ComApartment apartment(COINIT_MULTITHREADED);
    Ref<ISnapshotCallback> callback;
    Ref<ISnapshotDelivery> delivery;
    work.unmarshal = CoGetInterfaceAndReleaseStream(work.callbackStream, IID_ISnapshotCallback, callback.Void());
    if (SUCCEEDED(work.unmarshal))
        work.unmarshal = CoGetInterfaceAndReleaseStream(work.deliveryStream, IID_ISnapshotDelivery, delivery.Void());
    if (FAILED(work.unmarshal)) return 0;

    BYTE bits[24];
    for (int i = 0; i < 24; ++i) bits[i] = static_cast<BYTE>(0xA0 + i);
    work.onStill = callback->OnStill(2, &kStillHeader, bits, sizeof bits, 4000000);

    // A callback of this apartment's own, set on the STA's filter through the proxy and read back.
    RecordingCallback own;
    work.setCallback = delivery->SetCallback(&own, FRAMEKEEP_CALLBACK_NO_FILES);
    work.setBadFlags = delivery->SetCallback(&own, 7);
    Ref<ISnapshotCallback> got;
    work.getCallback = delivery->GetCallback(got.Out(), &work.flags);
    work.gotOwnCallback = got.p == &own;
    got.Reset();
    work.setEvents = delivery->SetStillEvents(FRAMEKEEP_EVENTS_ON);
    work.getEvents = delivery->GetStillEvents(&work.events);
    delivery->SetCallback(nullptr, 0);
    return 0;
}

// The application's ISnapshotCallback made on an STA thread and called from an MTA thread: OnStill
// runs on the STA thread with the whole bitmap (header and every byte) through the module's proxy
// and stub once the module is registered; unregistered, it has none. ISnapshotDelivery of an
// STA-made filter, used from the MTA, takes and gives back that apartment's own callback.
TEST_F(TypeLibTest, CallbackCrossesApartmentsOnceRegistered) {
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        if (registered) {
            ASSERT_EQ(S_OK, module.RegisterServer());
        }
        RecordingCallback callback;
        IStream* callbackStream = nullptr;
        const HRESULT marshal = CoMarshalInterThreadInterfaceInStream(IID_ISnapshotCallback, &callback, &callbackStream);
        if (!registered) {
            EXPECT_TRUE(FAILED(marshal)) << std::hex << marshal;
            if (callbackStream != nullptr) callbackStream->Release();
            continue;
        }
        ASSERT_EQ(S_OK, marshal);

        Ref<IClassFactory> factory;
        ASSERT_EQ(S_OK, module.GetClassObject(CLSID_FrameKeep, IID_IClassFactory, factory.Void()));
        Ref<ISnapshotDelivery> delivery;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ISnapshotDelivery, delivery.Void()));
        IStream* deliveryStream = nullptr;
        ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_ISnapshotDelivery, delivery.p, &deliveryStream));

        CallbackWork work{callbackStream, deliveryStream};
        HANDLE thread = CreateThread(nullptr, 0, CallCallbackAndDelivery, &work, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        for (;;) {
            const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, 10000, QS_ALLINPUT);
            if (wait != WAIT_OBJECT_0 + 1) break;
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);

        ASSERT_EQ(S_OK, work.unmarshal);
        EXPECT_EQ(S_FALSE, work.onStill) << "OnStill's own result";
        EXPECT_EQ(GetCurrentThreadId(), callback.thread) << "OnStill ran on the callback's own (STA) thread";
        EXPECT_EQ(2, callback.index);
        EXPECT_EQ(0, std::memcmp(&kStillHeader, &callback.header, sizeof kStillHeader)) << "the header";
        ASSERT_EQ(24u, callback.size);
        ASSERT_EQ(24u, callback.bits.size()) << "every byte of the still";
        for (int i = 0; i < 24; ++i) EXPECT_EQ(0xA0 + i, callback.bits[i]) << "byte " << i;
        EXPECT_EQ(4000000, callback.start);

        EXPECT_EQ(S_OK, work.setCallback);
        EXPECT_EQ(E_INVALIDARG, work.setBadFlags);
        EXPECT_EQ(S_OK, work.getCallback);
        EXPECT_TRUE(work.gotOwnCallback) << "the MTA's callback came back as itself";
        EXPECT_EQ(FRAMEKEEP_CALLBACK_NO_FILES, work.flags);
        EXPECT_EQ(S_OK, work.setEvents);
        EXPECT_EQ(S_OK, work.getEvents);
        EXPECT_EQ(FRAMEKEEP_EVENTS_ON, work.events);
        EXPECT_EQ(1, callback.m_cRef) << "the proxies let the STA's callback go";
    }
}

// What registration writes for the callback's proxy/stub, and that /u takes it out again.
TEST_F(TypeLibTest, Regsvr32RegistersTheCallbackProxyStub) {
    const std::wstring interfaceKey = L"Interface\\" + GuidText(IID_ISnapshotCallback);
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    std::wstring proxyStub, server, threading;
    ASSERT_TRUE(ReadClassesString(interfaceKey + L"\\ProxyStubClsid32", nullptr, &proxyStub));
    EXPECT_NE(GuidText(kUniversalMarshaler), proxyStub) << "the type library marshaler cannot carry OnStill's bitmap";
    ASSERT_TRUE(ReadClassesString(L"CLSID\\" + proxyStub + L"\\InprocServer32", nullptr, &server));
    EXPECT_EQ(0, lstrcmpiW(ModulePath().c_str(), server.c_str()));
    ASSERT_TRUE(ReadClassesString(L"CLSID\\" + proxyStub + L"\\InprocServer32", L"ThreadingModel", &threading));
    EXPECT_EQ(L"Both", threading);

    ASSERT_EQ(0, RunRegsvr32(L"/s /u"));
    EXPECT_FALSE(ClassesKeyExists(interfaceKey));
    EXPECT_FALSE(ClassesKeyExists(L"CLSID\\" + proxyStub));
}

}  // namespace

namespace {

// Waits for the handle while this (STA) thread serves the calls made into its apartment.
bool PumpUntil(HANDLE handle, DWORD timeout) {
    const DWORD deadline = GetTickCount() + timeout;
    for (;;) {
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(deadline - now) <= 0) return false;
        const DWORD wait = MsgWaitForMultipleObjects(1, &handle, FALSE, deadline - now, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) return true;
        if (wait != WAIT_OBJECT_0 + 1) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
}

// The application's side of a still run: an STA thread (which pumps messages, as a UI thread
// does) whose callback is set on the filter either through a marshaled ISnapshotDelivery (the
// filter keeps a proxy that only its own apartment may call) or directly (the filter keeps the STA
// object itself).
struct StaApplication {
    IStream* deliveryStream = nullptr;     // through a proxy, when set
    ISnapshotDelivery* direct = nullptr;   // otherwise
    HANDLE callbackSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE runDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD thread = 0;
    HRESULT setCallback = E_UNEXPECTED, clearCallback = E_UNEXPECTED;
    std::vector<LONG> indexes;             // of each OnStill, with the thread it ran on
    std::vector<DWORD> threads;
    std::vector<std::vector<BYTE>> bits;
    std::vector<BITMAPINFOHEADER> headers;
    LONG refsAfter = -1;

    ~StaApplication() {
        CloseHandle(callbackSet);
        CloseHandle(runDone);
    }
};

class StillRecorder : public RecordingCallback {
public:
    explicit StillRecorder(StaApplication& app) : m_App(app) {}
    STDMETHODIMP OnStill(LONG stillIndex, const BITMAPINFOHEADER* stillHeader, const BYTE* stillBits,
                         DWORD stillSize, LONGLONG stillStart) override {
        RecordingCallback::OnStill(stillIndex, stillHeader, stillBits, stillSize, stillStart);
        m_App.indexes.push_back(stillIndex);
        m_App.threads.push_back(thread);
        m_App.bits.push_back(bits);
        m_App.headers.push_back(header);
        return S_FALSE;  // a success of its own: the still's event still says S_OK
    }

private:
    StaApplication& m_App;
};

DWORD WINAPI RunStaApplication(void* context) {
    StaApplication& app = *static_cast<StaApplication*>(context);
    app.thread = GetCurrentThreadId();
    // Outlives the apartment: Wine's table keeps the stub of a proxy it held (three references)
    // until the object's apartment ends, revoked or not.
    StillRecorder callback(app);
    {
        ComApartment apartment(COINIT_APARTMENTTHREADED);
        Ref<ISnapshotDelivery> proxy;
        ISnapshotDelivery* delivery = app.direct;
        if (app.deliveryStream != nullptr) {
            app.setCallback = CoGetInterfaceAndReleaseStream(app.deliveryStream, IID_ISnapshotDelivery, proxy.Void());
            delivery = proxy.p;
        }
        if (delivery != nullptr) app.setCallback = delivery->SetCallback(&callback, FRAMEKEEP_CALLBACK_NO_FILES);
        SetEvent(app.callbackSet);
        PumpUntil(app.runDone, 20000);
        if (delivery != nullptr) app.clearCallback = delivery->SetCallback(nullptr, 0);
        proxy.Reset();
    }
    app.refsAfter = callback.m_cRef;
    return 0;
}

// A 3 x 2 RGB24 frame: rows of 9 bytes padded to 12.
CMediaType SmallRgb24() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(24);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 24, 0, 0, 0, 0};
    return mt;
}

// Stills delivered by the source's streaming thread to an application's callback on an STA
// thread, while the filter and its graph belong to this (STA) thread: OnStill runs on the
// callback's thread, marshaled, with the header and every byte of each bitmap,
// and each still's event says S_OK, whether the callback was set through a proxy of the filter or
// directly; once cleared, nothing is left holding it.
TEST_F(TypeLibTest, StreamingThreadReachesAnStaCallback) {
    ASSERT_EQ(S_OK, module.RegisterServer());
    for (const bool throughProxy : {true, false}) {
        SCOPED_TRACE(throughProxy ? "set through a proxy" : "set directly");
        Ref<IGraphBuilder> graph;
        Ref<IMediaControl> run;
        Ref<IMediaEvent> events;
        Ref<IMediaFilter> clock;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph.Void()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, run.Void()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, events.Void()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaFilter, clock.Void()));
        ASSERT_EQ(S_OK, clock->SetSyncSource(nullptr));  // as fast as the frames go
        Ref<IClassFactory> factory;
        ASSERT_EQ(S_OK, module.GetClassObject(CLSID_FrameKeep, IID_IClassFactory, factory.Void()));
        Ref<IBaseFilter> filter;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.Void()));
        Ref<ISnapshotDelivery> delivery;
        Ref<ISnapshotControl> control;
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISnapshotDelivery, delivery.Void()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISnapshotControl, control.Void()));

        TestSourceConfig config;
        config.types = {SmallRgb24()};
        config.frameCount = 3;  // frame 0 is stamped 0 and never taken
        config.fill = [](BYTE* data, long size, int frame) {
            for (long i = 0; i < size; ++i) data[i] = static_cast<BYTE>(0x40 + 0x20 * frame + i);
        };
        TestSource* sourceObject = nullptr;
        ASSERT_EQ(S_OK, TestSource::Create(config, &sourceObject));
        Ref<IBaseFilter> source;
        source.p = sourceObject->AsFilter();
        ASSERT_EQ(S_OK, graph->AddFilter(source.p, L"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(filter.p, L"FrameKeep"));
        Ref<IEnumPins> pins;
        Ref<IPin> input;
        ASSERT_EQ(S_OK, filter->EnumPins(pins.Out()));
        ASSERT_EQ(S_OK, pins->Next(1, input.Out(), nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(sourceObject->OutputPin(), input.p, &config.types[0]));
        ASSERT_EQ(S_OK, delivery->SetStillEvents(FRAMEKEEP_EVENTS_ON));
        ASSERT_EQ(S_OK, control->SnapMultiple(2));

        StaApplication app;
        if (throughProxy)
            ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_ISnapshotDelivery, delivery.p, &app.deliveryStream));
        else
            app.direct = delivery.p;
        HANDLE thread = CreateThread(nullptr, 0, RunStaApplication, &app, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        ASSERT_TRUE(PumpUntil(app.callbackSet, 20000));
        EXPECT_EQ(S_OK, app.setCallback);

        ASSERT_TRUE(SUCCEEDED(run->Run()));
        OAEVENT eventHandle = 0;
        ASSERT_EQ(S_OK, events->GetEventHandle(&eventHandle));
        std::vector<std::pair<LONG_PTR, LONG_PTR>> stills;
        bool complete = false;
        while (!complete && PumpUntil(reinterpret_cast<HANDLE>(eventHandle), 20000)) {
            LONG eventCode = 0;
            LONG_PTR param1 = 0, param2 = 0;
            while (events->GetEvent(&eventCode, &param1, &param2, 0) == S_OK) {
                if (eventCode == EC_FRAMEKEEP_STILL) stills.push_back({param1, param2});
                if (eventCode == EC_COMPLETE) complete = true;
                events->FreeEventParams(eventCode, param1, param2);
            }
        }
        EXPECT_TRUE(complete) << "the stream ended";
        run->Stop();
        SetEvent(app.runDone);
        PumpUntil(thread, 20000);
        CloseHandle(thread);

        EXPECT_EQ((std::vector<std::pair<LONG_PTR, LONG_PTR>>{{0, S_OK}, {1, S_OK}}), stills);
        EXPECT_EQ(2u, app.indexes.size()) << "OnStill once a still";
        for (size_t n = 0; n < app.indexes.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(static_cast<LONG>(n), app.indexes[n]);
            EXPECT_EQ(app.thread, app.threads[n]) << "OnStill ran on the callback's own (STA) thread";
            EXPECT_EQ(0, std::memcmp(&kStillHeader, &app.headers[n], sizeof kStillHeader)) << "the header";
            ASSERT_EQ(24u, app.bits[n].size()) << "every byte of the still";
            for (int i = 0; i < 24; ++i)
                EXPECT_EQ(static_cast<BYTE>(0x40 + 0x20 * (n + 1) + i), app.bits[n][i]) << "byte " << i;
        }
        EXPECT_EQ(S_OK, app.clearCallback);
        EXPECT_EQ(1, app.refsAfter) << "cleared, the filter and the table let the callback go";
    }
}

}  // namespace
