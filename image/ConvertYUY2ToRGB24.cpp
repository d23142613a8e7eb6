#include "ConvertYUY2ToRGB24.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "CpuFeatures.h"
#include "Yuy2Constants.h"
#include "Yuy2Kernels.h"
#include "Yuy2WordConstants.h"

namespace {

using RowKernel = int32_t (*)(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next,
                              const Yuy2Constants& constants);

// v is a sum shifted down by 16 bits, within -289..547. Negative -> 0, above 255 -> 255,
// by masks rather than branches: the branches would be unpredictable on real pictures.
inline uint8_t ClampToByte(int32_t v) {
    v &= ~(v >> 31);
    v |= (255 - v) >> 31;
    return static_cast<uint8_t>(v);
}

inline void StorePixel(uint8_t* bgr, int32_t luma, int32_t blueTerm, int32_t greenTerm, int32_t redTerm) {
    bgr[0] = ClampToByte((luma + blueTerm) >> 16);
    bgr[1] = ClampToByte((luma + greenTerm) >> 16);
    bgr[2] = ClampToByte((luma + redTerm) >> 16);
}

inline void StorePair(uint8_t* bgr, int32_t y0, int32_t y1, int32_t cb, int32_t cr, bool both,
                      const Yuy2Constants& k) {
    const int32_t u = cb - 128;
    const int32_t v = cr - 128;
    // The chroma terms with their offsets, once for the pair.
    const int32_t blueTerm = k.BlueFromCb * u - k.BlueOffset;
    const int32_t greenTerm = -k.GreenFromCb * u - k.GreenFromCr * v - k.GreenOffset;
    const int32_t redTerm = k.RedFromCr * v - k.RedOffset;
    StorePixel(bgr, k.LumaScale * y0, blueTerm, greenTerm, redTerm);
    if (both) StorePixel(bgr + 3, k.LumaScale * y1, blueTerm, greenTerm, redTerm);
}

#if FRAMEKEEP_X86_KERNELS
const CpuFeatures& Cpu() {
    static const CpuFeatures features = CpuFeaturesFrom(ReadCpuRegisters());
    return features;
}
#endif

#if FRAMEKEEP_X86_KERNELS
bool TakesWordSets(const Yuy2Constants& constants) { return yuy2::WordsFit(constants); }
bool TakesMaddSets(const Yuy2Constants& constants) { return constants.Madd.Exact; }

// The vector rows, fastest first, and the sets each is exact for, a line each. A set that a row
// does not take goes to the next row down, and past the last to the reference.
struct VectorRow {
    Yuy2Path path;
    RowKernel row;
    bool (*takes)(const Yuy2Constants& constants);
};
const VectorRow kVectorRows[] = {
    {Yuy2Path::AVX512, Yuy2RowAVX512, TakesWordSets},
    {Yuy2Path::AVX2, Yuy2RowAVX2, TakesWordSets},
    {Yuy2Path::SSE2, Yuy2RowSSE2, TakesMaddSets},
};
#endif

RowKernel KernelFor(Yuy2Path path, const Yuy2Constants& constants) {
#if FRAMEKEEP_X86_KERNELS
    const Yuy2Path runs = Yuy2PathFor(path, constants);
    for (const VectorRow& row : kVectorRows)
        if (row.path == runs) return row.row;
#else
    (void)path;
    (void)constants;
#endif
    return nullptr;
}

// The one place that knows the frame geometry: rows bottom-up, padded to 4 bytes. Writes
// destination rows [firstRow, endRow) of the frame into strip, the first of them at its start.
void WalkRows(RowKernel kernel, const Yuy2Constants& constants, const uint8_t* source, int32_t width,
              int32_t height, int32_t firstRow, int32_t endRow, uint8_t* strip) {
    if (width <= 0 || height <= 0 || firstRow < 0 || endRow > height || firstRow >= endRow) return;
    // Rows of whole pixel pairs: an odd row ends in a pair whose second luma is padding.
    const size_t sourceStride = 4 * ((static_cast<size_t>(width) + 1) / 2);
    const size_t pixelBytes = 3 * static_cast<size_t>(width);
    const size_t rowBytes = (pixelBytes + 3) & ~static_cast<size_t>(3);
    for (int32_t r = firstRow; r < endRow; ++r) {
        const uint8_t* row = source + static_cast<size_t>(height - 1 - r) * sourceStride;
        // The row converted after this one, also across the end of a strip: the kernels prefetch it.
        const uint8_t* next = r + 1 < height ? row - sourceStride : row;
        uint8_t* bgr = strip + static_cast<size_t>(r - firstRow) * rowBytes;
        const int32_t done = kernel ? kernel(row, bgr, width, next, constants) : 0;
        Yuy2RowScalar(row, bgr, done, width, constants);
        std::memset(bgr + pixelBytes, 0, rowBytes - pixelBytes);
    }
}

}  // namespace

void Yuy2RowScalar(const uint8_t* row, uint8_t* bgr, int32_t first, int32_t width, const Yuy2Constants& constants) {
    int32_t x = first;
    for (; x + 1 < width; x += 2) {
        const uint8_t* pair = row + 2 * static_cast<size_t>(x);
        StorePair(bgr + 3 * static_cast<size_t>(x), pair[0], pair[2], pair[1], pair[3], true, constants);
    }
    if (x < width) {
        // The odd last pixel: the left one of a pair whose right luma is padding.
        const uint8_t* pair = row + 2 * static_cast<size_t>(x);
        StorePair(bgr + 3 * static_cast<size_t>(x), pair[0], 0, pair[1], pair[3], false, constants);
    }
}

bool Yuy2PathSupported(Yuy2Path path) {
#if FRAMEKEEP_X86_KERNELS
    switch (path) {
        case Yuy2Path::Scalar: return true;
        case Yuy2Path::SSE2: return Cpu().Sse2;
        case Yuy2Path::AVX2: return Cpu().Avx2;
        case Yuy2Path::AVX512: return Cpu().Avx512;
    }
    return false;
#else
    return path == Yuy2Path::Scalar;
#endif
}

Yuy2Path Yuy2PathFor(Yuy2Path path, const Yuy2Constants& constants) {
    if (!Yuy2PathSupported(path)) return Yuy2Path::Scalar;
#if FRAMEKEEP_X86_KERNELS
    bool below = false;
    for (const VectorRow& row : kVectorRows) {
        below = below || row.path == path;
        if (below && Yuy2PathSupported(row.path) && row.takes(constants)) return row.path;
    }
#else
    (void)constants;
#endif
    return Yuy2Path::Scalar;
}

Yuy2Path ChooseYuy2Path(bool sse2, bool avx2, bool avx512, const char* forced) {
    Yuy2Path cap = Yuy2Path::AVX512;
    if (forced != nullptr) {
        const auto is = [forced](const char* name) {
            size_t i = 0;
            for (; name[i] != '\0'; ++i) {
                const char c = forced[i];
                if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != name[i]) return false;
            }
            return forced[i] == '\0';
        };
        if (is("scalar")) cap = Yuy2Path::Scalar;
        if (is("sse2")) cap = Yuy2Path::SSE2;
        if (is("avx2")) cap = Yuy2Path::AVX2;
    }
    if (cap == Yuy2Path::AVX512 && avx512) return Yuy2Path::AVX512;
    if ((cap == Yuy2Path::AVX512 || cap == Yuy2Path::AVX2) && avx2) return Yuy2Path::AVX2;
    if (cap != Yuy2Path::Scalar && sse2) return Yuy2Path::SSE2;
    return Yuy2Path::Scalar;
}

const char* Yuy2PathName(Yuy2Path path) {
    switch (path) {
        case Yuy2Path::Scalar: return "scalar";
        case Yuy2Path::SSE2: return "SSE2";
        case Yuy2Path::AVX2: return "AVX2";
        case Yuy2Path::AVX512: return "AVX512";
    }
    return "?";
}

Yuy2Path Yuy2BestPath() {
    // Read once: the process's conversions all run on one kernel.
    static const Yuy2Path path =
        ChooseYuy2Path(Yuy2PathSupported(Yuy2Path::SSE2), Yuy2PathSupported(Yuy2Path::AVX2),
                       kYuy2PicksAvx512 && Yuy2PathSupported(Yuy2Path::AVX512), std::getenv(kYuy2KernelVariable));
    return path;
}

void ConvertYUY2RowsToRGB24With(Yuy2Path path, const Yuy2Constants& constants, const uint8_t* source, int32_t width,
                                int32_t height, int32_t firstRow, int32_t endRow, uint8_t* strip) {
    WalkRows(KernelFor(path, constants), constants, source, width, height, firstRow, endRow, strip);
}

void ConvertYUY2RowsToRGB24With(Yuy2Path path, const uint8_t* source, int32_t width, int32_t height,
                                int32_t firstRow, int32_t endRow, uint8_t* strip) {
    WalkRows(KernelFor(path, Yuy2DefaultConstants()), Yuy2DefaultConstants(), source, width, height, firstRow, endRow, strip);
}

void ConvertYUY2ToRGB24With(Yuy2Path path, const Yuy2Constants& constants, const uint8_t* source,
                            uint8_t* destination, int32_t width, int32_t height) {
    WalkRows(KernelFor(path, constants), constants, source, width, height, 0, height, destination);
}

void ConvertYUY2ToRGB24With(Yuy2Path path, const uint8_t* source, uint8_t* destination,
                            int32_t width, int32_t height) {
    WalkRows(KernelFor(path, Yuy2DefaultConstants()), Yuy2DefaultConstants(), source, width, height, 0, height, destination);
}

void ConvertYUY2RowsToRGB24(const uint8_t* source, int32_t width, int32_t height, int32_t firstRow, int32_t endRow,
                            uint8_t* strip, const Yuy2Constants& constants) {
    WalkRows(KernelFor(Yuy2BestPath(), constants), constants, source, width, height, firstRow, endRow, strip);
}

void ConvertYUY2RowsToRGB24(const uint8_t* source, int32_t width, int32_t height, int32_t firstRow, int32_t endRow,
                            uint8_t* strip) {
    WalkRows(KernelFor(Yuy2BestPath(), Yuy2DefaultConstants()), Yuy2DefaultConstants(), source, width, height, firstRow, endRow, strip);
}

void ConvertYUY2ToRGB24(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                        const Yuy2Constants& constants) {
    WalkRows(KernelFor(Yuy2BestPath(), constants), constants, source, width, height, 0, height, destination);
}

void ConvertYUY2ToRGB24(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
    WalkRows(KernelFor(Yuy2BestPath(), Yuy2DefaultConstants()), Yuy2DefaultConstants(), source, width, height, 0, height, destination);
}
