// What the CPU and the operating system let the converter run, decided from the raw register
// values of cpuid and xgetbv. The decision is a pure function, so that every combination a real
// machine can show (an OS that does not save the YMM state, a CPU without leaf 7, ...) is
// table-tested on any machine; ReadCpuRegisters is the only code that executes the instructions.
#pragma once

#include <cstdint>

struct CpuidLeaf {
    uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

struct CpuRegisters {
    uint32_t MaxLeaf = 0;  // eax of leaf 0; leaves above it are not to be trusted
    CpuidLeaf Leaf1;       // features (read when MaxLeaf >= 1)
    CpuidLeaf Leaf7;       // structured extended features, sub-leaf 0 (read when MaxLeaf >= 7)
    uint64_t Xcr0 = 0;     // xgetbv(0): the register state the OS saves (read only when OSXSAVE is set)
};

struct CpuFeatures {
    bool Sse2 = false;
    bool Avx2 = false;
    bool Avx512 = false;  // F, BW, VL and VBMI
};

// SSE2: leaf 1 EDX bit 26. AVX2 needs the OS as well: leaf 1 OSXSAVE and AVX, XCR0 with the XMM
// and YMM states (bits 1 and 2), and leaf 7 EBX bit 5, with leaf 7 within the maximum leaf.
// AVX-512 needs AVX2 and XCR0's opmask, ZMM_Hi256 and Hi16_ZMM states (bits 5, 6, 7) as well,
// and leaf 7 EBX bits 16 (F), 30 (BW), 31 (VL) and ECX bit 1 (VBMI).
CpuFeatures CpuFeaturesFrom(const CpuRegisters& registers);

// This machine's registers; all zero on a build without x86 kernels.
CpuRegisters ReadCpuRegisters();
