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
constexpr uint32_t kAvx512F = 1u << 16;  // leaf 7 EBX
constexpr uint32_t kAvx512BW = 1u << 30;
constexpr uint32_t kAvx512VL = 1u << 31;
constexpr uint32_t kVbmi = 1u << 1;      // leaf 7 ECX

// A machine with everything: a leaf-13 CPU with AVX-512 whose OS saves x87, SSE, AVX, opmask and
// both ZMM states.
CpuRegisters Everything() {
    CpuRegisters r;
    r.MaxLeaf = 13;
    r.Leaf1.Edx = kSse2 | 1u;  // and other bits, which must not matter
    r.Leaf1.Ecx = kOsxsave | kAvx | (1u << 9);
    r.Leaf7.Ebx = kAvx2 | kAvx512F | kAvx512BW | kAvx512VL | (1u << 3) | (1u << 17);
    r.Leaf7.Ecx = kVbmi | (1u << 6);
    r.Xcr0 = 0xe7;
    return r;
}

struct CpuCase {
    const char* what;
    void (*change)(CpuRegisters&);
    bool sse2, avx2, avx512;
};

const CpuCase kCpuCases[] = {
    {"SSE2, AVX, AVX2 and AVX-512 with OS support", [](CpuRegisters&) {}, true, true, true},
    {"OSXSAVE off: the OS saves no extended state", [](CpuRegisters& r) { r.Leaf1.Ecx &= ~kOsxsave; }, true, false, false},
    {"XCR0 without the YMM state", [](CpuRegisters& r) { r.Xcr0 = 0xe3; }, true, false, false},
    {"XCR0 without the XMM state", [](CpuRegisters& r) { r.Xcr0 = 0xe5; }, true, false, false},
    // An OS (or hypervisor) that saves only the AVX state: the AVX-512 bits alone must not count.
    {"XCR0 with x87, SSE and AVX only", [](CpuRegisters& r) { r.Xcr0 = 7; }, true, true, false},
    {"XCR0 without the opmask state", [](CpuRegisters& r) { r.Xcr0 = 0xc7; }, true, true, false},
    {"XCR0 without ZMM_Hi256", [](CpuRegisters& r) { r.Xcr0 = 0xa7; }, true, true, false},
    {"XCR0 without Hi16_ZMM", [](CpuRegisters& r) { r.Xcr0 = 0x67; }, true, true, false},
    {"no AVX bit", [](CpuRegisters& r) { r.Leaf1.Ecx &= ~kAvx; }, true, false, false},
    {"no AVX2 bit, AVX-512 bits set", [](CpuRegisters& r) { r.Leaf7.Ebx &= ~kAvx2; }, true, false, false},
    {"no AVX-512 F", [](CpuRegisters& r) { r.Leaf7.Ebx &= ~kAvx512F; }, true, true, false},
    {"no AVX-512 BW (a Xeon Phi)", [](CpuRegisters& r) { r.Leaf7.Ebx &= ~kAvx512BW; }, true, true, false},
    {"no AVX-512 VL", [](CpuRegisters& r) { r.Leaf7.Ebx &= ~kAvx512VL; }, true, true, false},
    {"BW without VBMI (Skylake-X, Cascade Lake)", [](CpuRegisters& r) { r.Leaf7.Ecx &= ~kVbmi; }, true, true, false},
    {"VBMI without F", [](CpuRegisters& r) { r.Leaf7.Ebx &= ~(kAvx512F | kAvx512BW | kAvx512VL); }, true, true, false},
    // Some CPUs answer a leaf above the maximum with the highest leaf's values: not to be read.
    {"maximum leaf below 7, leaf 7 values present", [](CpuRegisters& r) { r.MaxLeaf = 6; }, true, false, false},
    {"maximum leaf exactly 7", [](CpuRegisters& r) { r.MaxLeaf = 7; }, true, true, true},
    {"maximum leaf 0: not even leaf 1 is read", [](CpuRegisters& r) { r.MaxLeaf = 0; }, false, false, false},
    {"no SSE2 bit", [](CpuRegisters& r) { r.Leaf1.Edx &= ~kSse2; }, false, true, true},
    {"AVX2 machine: no AVX-512 bits, XCR0 without their states",
     [](CpuRegisters& r) {
         r.Leaf7.Ebx = kAvx2;
         r.Leaf7.Ecx = 0;
         r.Xcr0 = 7;
     },
     true, true, false},
    {"all zero", [](CpuRegisters& r) { r = CpuRegisters{}; }, false, false, false},
};

TEST(CpuFeatures, DecidedFromTheRegisterValues) {
    for (const CpuCase& c : kCpuCases) {
        SCOPED_TRACE(c.what);
        CpuRegisters r = Everything();
        c.change(r);
        const CpuFeatures features = CpuFeaturesFrom(r);
        EXPECT_EQ(c.sse2, features.Sse2);
        EXPECT_EQ(c.avx2, features.Avx2);
        EXPECT_EQ(c.avx512, features.Avx512);
    }
}

// The reader on this machine gives a decision that the kernels agree with.
TEST(CpuFeatures, ThisMachine) {
    const CpuFeatures features = CpuFeaturesFrom(ReadCpuRegisters());
    EXPECT_EQ(features.Sse2, Yuy2PathSupported(Yuy2Path::SSE2));
    EXPECT_EQ(features.Avx2, Yuy2PathSupported(Yuy2Path::AVX2));
    EXPECT_EQ(features.Avx512, Yuy2PathSupported(Yuy2Path::AVX512));
}

TEST(KernelSwitch, NamesTheFastestKernelAllowed) {
    struct Case {
        bool sse2, avx2, avx512;
        const char* forced;
        Yuy2Path path;
    } cases[] = {
        {true, true, true, nullptr, Yuy2Path::AVX512},
        {true, true, true, "", Yuy2Path::AVX512},
        {true, true, true, "avx512", Yuy2Path::AVX512},
        {true, true, true, "AVX512", Yuy2Path::AVX512},
        {true, true, true, "avx2", Yuy2Path::AVX2},
        {true, true, true, "sse2", Yuy2Path::SSE2},
        {true, true, true, "scalar", Yuy2Path::Scalar},
        {true, true, true, "avx-512", Yuy2Path::AVX512},  // unknown: no cap
        {true, true, true, "avx", Yuy2Path::AVX512},
        {true, true, false, nullptr, Yuy2Path::AVX2},
        {true, true, false, "avx512", Yuy2Path::AVX2},    // asked for more than the CPU has
        {true, true, false, "", Yuy2Path::AVX2},
        {true, true, false, "avx2", Yuy2Path::AVX2},
        {true, true, false, "sse2", Yuy2Path::SSE2},
        {true, true, false, "SSE2", Yuy2Path::SSE2},
        {true, true, false, "scalar", Yuy2Path::Scalar},
        {true, true, false, "Scalar", Yuy2Path::Scalar},
        {true, true, false, "sse", Yuy2Path::AVX2},       // unknown: no cap
        {true, true, false, "sse2 ", Yuy2Path::AVX2},     // not a name either
        {true, true, false, "scalarx", Yuy2Path::AVX2},
        {true, false, false, nullptr, Yuy2Path::SSE2},
        {true, false, false, "avx2", Yuy2Path::SSE2},     // asked for more than the CPU has
        {true, false, false, "avx512", Yuy2Path::SSE2},
        {false, false, false, "avx2", Yuy2Path::Scalar},
        {false, false, false, "sse2", Yuy2Path::Scalar},
        {false, true, false, "sse2", Yuy2Path::Scalar},
        {false, true, false, nullptr, Yuy2Path::AVX2},
        {false, true, true, "avx2", Yuy2Path::AVX2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sse2 << c.avx2 << c.avx512 << " '" << (c.forced ? c.forced : "(unset)")
                                          << "'");
        EXPECT_EQ(c.path, ChooseYuy2Path(c.sse2, c.avx2, c.avx512, c.forced));
    }
}

// The kernel in use is the one the switch in this process's environment allows.
TEST(KernelSwitch, ThisProcess) {
    const char* forced = std::getenv(kYuy2KernelVariable);
    EXPECT_EQ(ChooseYuy2Path(Yuy2PathSupported(Yuy2Path::SSE2), Yuy2PathSupported(Yuy2Path::AVX2),
                             kYuy2PicksAvx512 && Yuy2PathSupported(Yuy2Path::AVX512), forced),
              Yuy2BestPath());
    std::printf("[ kernel   ] %s=%s\n", kYuy2KernelVariable, forced ? forced : "(unset)");
}

}  // namespace
