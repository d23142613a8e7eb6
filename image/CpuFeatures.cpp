#include "CpuFeatures.h"

#if FRAMEKEEP_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint64_t kXcr0XmmYmm = 6;  // SSE state (bit 1) and AVX state (bit 2)

}  // namespace

CpuFeatures CpuFeaturesFrom(const CpuRegisters& r) {
    CpuFeatures features;
    if (r.MaxLeaf < 1) return features;
    features.Sse2 = (r.Leaf1.Edx & kLeaf1EdxSse2) != 0;
    const bool osSavesYmm = (r.Leaf1.Ecx & kLeaf1EcxOsxsave) != 0 && (r.Xcr0 & kXcr0XmmYmm) == kXcr0XmmYmm;
    features.Avx2 = osSavesYmm && (r.Leaf1.Ecx & kLeaf1EcxAvx) != 0 && r.MaxLeaf >= 7 &&
                    (r.Leaf7.Ebx & kLeaf7EbxAvx2) != 0;
    return features;
}

CpuRegisters ReadCpuRegisters() {
    CpuRegisters r;
#if FRAMEKEEP_X86_KERNELS
    r.MaxLeaf = __get_cpuid_max(0, nullptr);
    if (r.MaxLeaf >= 1) __cpuid(1, r.Leaf1.Eax, r.Leaf1.Ebx, r.Leaf1.Ecx, r.Leaf1.Edx);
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
