// What the converter may run, from cpuid and xgetbv register values that real machines show, and
// the kernel switch that tests use to run the whole product on each path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CpuFeatures.h"
#include "Yuy2Kernels.h"

namespace {

constexpr uint32_t kSse2 = 1u << 26;     // leaf 1 EDX
constexpr uint32_t kOsxsave = 1u << 27;  // leaf 1 ECX
constexpr uint32_t kAvx = 1u << 28;      // leaf 1 ECX
constexpr uint32_t kAvx2 = 1u << 5;      // leaf 7 EBX

// A machine with everything: a leaf-13 CPU whose OS saves x87, SSE and AVX state.
CpuRegisters Everything() {
    CpuRegisters r;
    r.MaxLeaf = 13;
    r.Leaf1.Edx = kSse2 | 1u;  // and other bits, which must not matter
    r.Leaf1.Ecx = kOsxsave | kAvx | (1u << 9);
    r.Leaf7.Ebx = kAvx2 | (1u << 3);
    r.Xcr0 = 7;
    return r;
}

struct CpuCase {
    const char* what;
    void (*change)(CpuRegisters&);
    bool sse2, avx2;
};

const CpuCase kCpuCases[] = {
    {"SSE2, AVX and AVX2 with OS support", [](CpuRegisters&) {}, true, true},
    {"OSXSAVE off: the OS saves no extended state", [](CpuRegisters& r) { r.Leaf1.Ecx &= ~kOsxsave; }, true, false},
    {"XCR0 without the YMM state", [](CpuRegisters& r) { r.Xcr0 = 3; }, true, false},
    {"XCR0 without the XMM state", [](CpuRegisters& r) { r.Xcr0 = 5; }, true, false},
    {"XCR0 with AVX-512 states as well", [](CpuRegisters& r) { r.Xcr0 = 0xe7; }, true, true},
    {"no AVX bit", [](CpuRegisters& r) { r.Leaf1.Ecx &= ~kAvx; }, true, false},
    {"no AVX2 bit", [](CpuRegisters& r) { r.Leaf7.Ebx &= ~kAvx2; }, true, false},
    // Some CPUs answer a leaf above the maximum with the highest leaf's values: not to be read.
    {"maximum leaf below 7, leaf 7 values present", [](CpuRegisters& r) { r.MaxLeaf = 6; }, true, false},
    {"maximum leaf exactly 7", [](CpuRegisters& r) { r.MaxLeaf = 7; }, true, true},
    {"maximum leaf 0: not even leaf 1 is read", [](CpuRegisters& r) { r.MaxLeaf = 0; }, false, false},
    {"no SSE2 bit", [](CpuRegisters& r) { r.Leaf1.Edx &= ~kSse2; }, false, true},
    {"all zero", [](CpuRegisters& r) { r = CpuRegisters{}; }, false, false},
};

TEST(CpuFeatures, DecidedFromTheRegisterValues) {
    for (const CpuCase& c : kCpuCases) {
        SCOPED_TRACE(c.what);
        CpuRegisters r = Everything();
        c.change(r);
        const CpuFeatures features = CpuFeaturesFrom(r);
        EXPECT_EQ(c.sse2, features.Sse2);
        EXPECT_EQ(c.avx2, features.Avx2);
    }
}

// The reader on this machine gives a decision that the kernels agree with.
TEST(CpuFeatures, ThisMachine) {
    const CpuFeatures features = CpuFeaturesFrom(ReadCpuRegisters());
    EXPECT_EQ(features.Sse2, Yuy2PathSupported(Yuy2Path::SSE2));
    EXPECT_EQ(features.Avx2, Yuy2PathSupported(Yuy2Path::AVX2));
}

TEST(KernelSwitch, NamesTheFastestKernelAllowed) {
    struct Case {
        bool sse2, avx2;
        const char* forced;
        Yuy2Path path;
    } cases[] = {
        {true, true, nullptr, Yuy2Path::AVX2},
        {true, true, "", Yuy2Path::AVX2},
        {true, true, "avx2", Yuy2Path::AVX2},
        {true, true, "sse2", Yuy2Path::SSE2},
        {true, true, "SSE2", Yuy2Path::SSE2},
        {true, true, "scalar", Yuy2Path::Scalar},
        {true, true, "Scalar", Yuy2Path::Scalar},
        {true, true, "sse", Yuy2Path::AVX2},       // unknown: no cap
        {true, true, "sse2 ", Yuy2Path::AVX2},     // not a name either
        {true, true, "scalarx", Yuy2Path::AVX2},
        {true, false, nullptr, Yuy2Path::SSE2},
        {true, false, "avx2", Yuy2Path::SSE2},     // asked for more than the CPU has
        {false, false, "avx2", Yuy2Path::Scalar},
        {false, false, "sse2", Yuy2Path::Scalar},
        {false, true, "sse2", Yuy2Path::Scalar},
        {false, true, nullptr, Yuy2Path::AVX2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sse2 << c.avx2 << " '" << (c.forced ? c.forced : "(unset)") << "'");
        EXPECT_EQ(c.path, ChooseYuy2Path(c.sse2, c.avx2, c.forced));
    }
}

// The kernel in use is the one the switch in this process's environment allows.
TEST(KernelSwitch, ThisProcess) {
    const char* forced = std::getenv(kYuy2KernelVariable);
    EXPECT_EQ(ChooseYuy2Path(Yuy2PathSupported(Yuy2Path::SSE2), Yuy2PathSupported(Yuy2Path::AVX2), forced),
              Yuy2BestPath());
    std::printf("[ kernel   ] %s=%s\n", kYuy2KernelVariable, forced ? forced : "(unset)");
}

}  // namespace
