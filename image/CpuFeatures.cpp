/*
 * Reads the processor's raw feature registers and, as a separate step, reduces them to three
 * flags. Whatever the reader cannot obtain stays zero, which the decision takes as absent, so no
 * error code passes between them.
 */
#include "CpuFeatures.h"

#if FRAMEKEEP_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512F = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512BW = 1u << 30;
constexpr uint32_t kLeaf7EbxAvx512VL = 1u << 31;
constexpr uint32_t kLeaf7EcxAvx512Vbmi = 1u << 1;
constexpr uint64_t kXcr0XmmYmm = 6;  // SSE state (bit 1) and AVX state (bit 2)
constexpr uint64_t kXcr0Zmm = 0xe0;  // opmask (bit 5), ZMM_Hi256 (bit 6), Hi16_ZMM (bit 7)

}  // namespace

CpuFeatures CpuFeaturesFrom(const CpuRegisters& r) {
    CpuFeatures features;
    if (r.MaxLeaf < 1) return features;
    features.Sse2 = (r.Leaf1.Edx & kLeaf1EdxSse2) != 0;
    // Comparing with the whole mask demands both state bits: an Xcr0 of 3 masks to 2 and fails, 7
    // masks to 6 and passes.
    const bool osSavesYmm = (r.Leaf1.Ecx & kLeaf1EcxOsxsave) != 0 && (r.Xcr0 & kXcr0XmmYmm) == kXcr0XmmYmm;
    features.Avx2 = osSavesYmm && (r.Leaf1.Ecx & kLeaf1EcxAvx) != 0 && r.MaxLeaf >= 7 &&
                    (r.Leaf7.Ebx & kLeaf7EbxAvx2) != 0;
    constexpr uint32_t avx512Ebx = kLeaf7EbxAvx512F | kLeaf7EbxAvx512BW | kLeaf7EbxAvx512VL;
    // Avx2 already implies MaxLeaf >= 7 and the saved YMM state, so neither is tested again.
    features.Avx512 = features.Avx2 && (r.Xcr0 & kXcr0Zmm) == kXcr0Zmm && (r.Leaf7.Ebx & avx512Ebx) == avx512Ebx &&
                      (r.Leaf7.Ecx & kLeaf7EcxAvx512Vbmi) != 0;
    return features;
}

CpuRegisters ReadCpuRegisters() {
    CpuRegisters r;
#if FRAMEKEEP_X86_KERNELS
    // Gives 0 where cpuid is unavailable; Leaf1 then stays zero and xgetbv is skipped too.
    r.MaxLeaf = __get_cpuid_max(0, nullptr);
    if (r.MaxLeaf >= 1) __cpuid(1, r.Leaf1.Eax, r.Leaf1.Ebx, r.Leaf1.Ecx, r.Leaf1.Edx);
    // Leaf 7 takes a sub-leaf number in ecx, which plain __cpuid would leave unset.
    if (r.MaxLeaf >= 7) __cpuid_count(7, 0, r.Leaf7.Eax, r.Leaf7.Ebx, r.Leaf7.Ecx, r.Leaf7.Edx);
    // xgetbv faults where the OS has not enabled it; OSXSAVE says it has.
    if ((r.Leaf1.Ecx & kLeaf1EcxOsxsave) != 0) {
        uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        r.Xcr0 = (static_cast<uint64_t>(high) << 32) | low;
    }
#endif
    return r;
}
