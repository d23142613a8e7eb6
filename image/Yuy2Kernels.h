// The row kernels behind ConvertYUY2ToRGB24 and a seam to run the frame through one of them.
// Production code calls ConvertYUY2ToRGB24, which picks the fastest kernel the CPU has, once;
// tests and benchmarks name the kernel to compare them byte for byte and to time them.
#pragma once

#include <cstdint>

#include "Yuy2Constants.h"

enum class Yuy2Path { Scalar, SSE2, AVX2, AVX512 };

// True when this build has the kernel and this CPU (and OS) can run it. Scalar always is.
bool Yuy2PathSupported(Yuy2Path path);

// The environment variable that caps the kernel ConvertYUY2ToRGB24 uses, so that the whole
// product can run on each path on one machine: "scalar", "sse2", "avx2" or "avx512" (any case) name the
// fastest kernel allowed; unset, empty or any other value leaves the choice to the CPU. It is
// read once, at the first conversion.
constexpr const char* kYuy2KernelVariable = "FRAMEKEEP_KERNEL";

// The fastest kernel that the CPU runs (sse2, avx2, avx512) and the variable's value (or null) allow.
Yuy2Path ChooseYuy2Path(bool sse2, bool avx2, bool avx512, const char* forced);

// Whether the converter picks the AVX-512 kernel where the CPU runs it: in 64-bit builds only.
// With 8 vector registers the 32-bit kernel keeps its constants on the stack and, measured on a
// Zen 5, is slower than the AVX2 one from memory and at 3840x2160 (faster cache-hot at 1920x1080
// and below); it is built and tested there, and reached through ConvertYUY2ToRGB24With.
constexpr bool kYuy2PicksAvx512 = sizeof(void*) == 8;

// The kernel ConvertYUY2ToRGB24 uses in this process: the CPU's fastest (AVX-512 only where
// kYuy2PicksAvx512), capped by the variable.
Yuy2Path Yuy2BestPath();

// The kernel that converts with these constants when `path` is asked for: path itself if it takes
// them, else the next vector kernel down that does, else Scalar (also for an unsupported path).
Yuy2Path Yuy2PathFor(Yuy2Path path, const Yuy2Constants& constants);

// "scalar", "SSE2", "AVX2" or "AVX512": how tests and benchmarks name a kernel.
const char* Yuy2PathName(Yuy2Path path);

// ConvertYUY2ToRGB24 and ConvertYUY2RowsToRGB24 through the given kernel, or the one
// Yuy2PathFor gives for these constants. Without constants: the default set.
void ConvertYUY2ToRGB24With(Yuy2Path path, const uint8_t* source, uint8_t* destination,
                            int32_t width, int32_t height);
void ConvertYUY2ToRGB24With(Yuy2Path path, const Yuy2Constants& constants, const uint8_t* source,
                            uint8_t* destination, int32_t width, int32_t height);
void ConvertYUY2RowsToRGB24With(Yuy2Path path, const uint8_t* source, int32_t width, int32_t height,
                                int32_t firstRow, int32_t endRow, uint8_t* strip);
void ConvertYUY2RowsToRGB24With(Yuy2Path path, const Yuy2Constants& constants, const uint8_t* source, int32_t width,
                                int32_t height, int32_t firstRow, int32_t endRow, uint8_t* strip);

// The reference row: converts pixels [first, width) of one source row (whole pairs: 2 * width
// bytes, or 2 * width + 2 for an odd width) into 3 * (width - first) bytes of BGR at
// bgr + 3 * first. first is even. The last pixel of an odd width is the left pixel of a pair
// whose right luma is padding: it takes its own luma and its pair's Cb and Cr.
void Yuy2RowScalar(const uint8_t* row, uint8_t* bgr, int32_t first, int32_t width, const Yuy2Constants& constants);

// Vector rows: each converts the leading pixels of the row in whole blocks and returns how many
// it converted (an even count, at most width); the caller finishes the row with Yuy2RowScalar.
// They read no more than 2 * width bytes of row and write no more than 3 * width bytes of bgr.
// next is the source row converted after this one (or row itself): the kernel prefetches it as
// it goes, since the bottom-up walk leaves the hardware prefetcher a new stream at every row.
// Every kernel takes the colour space's constants. The SSE2 row is exact for every set whose Madd
// form is (Yuy2Constants.h); the AVX2 and AVX-512 rows for every set whose constants split into
// 16-bit words (yuy2::WordsFit, Yuy2WordConstants.h). The frame walk gives each row only the sets
// it takes.
int32_t Yuy2RowSSE2(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next,
                    const Yuy2Constants& constants);
int32_t Yuy2RowAVX2(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next,
                    const Yuy2Constants& constants);
int32_t Yuy2RowAVX512(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next,
                      const Yuy2Constants& constants);
