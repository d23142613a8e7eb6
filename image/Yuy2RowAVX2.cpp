// AVX2 row kernel, bit-exact to Yuy2RowScalar: 32 pixels a step, then one step of 16.
//
// A pixel's sum for one channel is 76309 Y + K, where K (the pair's chroma term and offset) is
// the same for both pixels of the pair. With a pair to each 32-bit lane, the sums of the left
// pixels and of the right pixels are each one vector, lined up with K: no spreading of K to
// pixels is needed. The 65536 Y part of 76309 Y adds nothing below bit 16, so it is left out of
// the sum and Y is added to the 16-bit result instead; pmaddwd gives 10773 Y, and pmaddubsw on
// the packed bytes scales Cb and Cr so that pmaddwd gives K with 16-bit multipliers. The top
// halves of the left and right sums, merged into one 16-bit vector, go through packuswb, which is
// the clamp.
//
// The next source row is prefetched as this one is read (the frame is walked bottom-up, a new
// stream for the hardware prefetcher at every row), the destination 1 KiB ahead of the stores.
// Non-temporal stores were measured slower here, at every frame size.
//
// Windows x64 aligns the stack to 16 bytes only (32-bit Windows to 4), and GCC has spilled
// 32-byte vectors there with aligned moves: the kernel is one leaf function, every helper inlined
// so that no vector crosses a call, and the mingw build has the assembler turn any aligned move
// into an unaligned one.
//
// No standard-library template is used here (std::min and the like): an inline function
// instantiated in this file is compiled with AVX2, and the linker may keep that copy for the
// whole program, where a CPU without AVX2 would then fault in baseline code.
#include "Yuy2Kernels.h"

#include <immintrin.h>

#include <cstddef>

#include "Yuy2Fixed.h"

#define FK_INLINE inline __attribute__((always_inline))

namespace {

using namespace yuy2;

constexpr size_t kStoreAhead = 1024;

// One 32-bit lane holding the 16-bit words (low, high).
FK_INLINE __m256i Words(int32_t low, int32_t high) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high & 0xffff) << 16) |
                                                  static_cast<uint32_t>(low & 0xffff)));
}

// pmaddubsw multipliers for the bytes Y0 Cb Y1 Cr of a pair: Cb and Cr scaled, luma dropped.
FK_INLINE __m256i ChromaScales(int32_t cb, int32_t cr) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(cr) << 24) |
                                                  (static_cast<uint32_t>(cb) << 8)));
}

// 16 pixels (8 pairs; each 128-bit half on its own) to 16-bit B, G and R, unclamped.
FK_INLINE void ConvertSixteen(__m256i yuy2, __m256i& blue, __m256i& green, __m256i& red) {
    const __m256i luma = _mm256_and_si256(yuy2, _mm256_set1_epi16(0x00ff));
    const __m256i left = _mm256_madd_epi16(luma, Words(kLumaRest, 0));
    const __m256i right = _mm256_madd_epi16(luma, Words(0, kLumaRest));

    const __m256i blueRed = _mm256_maddubs_epi16(yuy2, ChromaScales(kBlueCbScale, kRedCrScale));
    const __m256i greenChroma = _mm256_maddubs_epi16(yuy2, ChromaScales(1, kGreenCrScale));
    const __m256i kBlue = _mm256_add_epi32(_mm256_madd_epi16(blueRed, Words(kBlueFromScaledCb, 0)),
                                           _mm256_set1_epi32(kBlueBias));
    const __m256i kRed = _mm256_add_epi32(_mm256_madd_epi16(blueRed, Words(0, kRedFromScaledCr)),
                                          _mm256_set1_epi32(kRedBias));
    const __m256i kGreen = _mm256_add_epi32(
        _mm256_madd_epi16(greenChroma, Words(-kGreenFromCb, -kGreenFromScaledCr)),
        _mm256_set1_epi32(kGreenBias));

    // Top half of the left sum into the low word, the right sum's top half stays: pixel order.
    blue = _mm256_add_epi16(luma, _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(left, kBlue), 16),
                                                     _mm256_add_epi32(right, kBlue), 0xaa));
    green = _mm256_add_epi16(luma, _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(left, kGreen), 16),
                                                      _mm256_add_epi32(right, kGreen), 0xaa));
    red = _mm256_add_epi16(luma, _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(left, kRed), 16),
                                                    _mm256_add_epi32(right, kRed), 0xaa));
}

// pshufb masks that interleave, in each 128-bit half, 16 pixels held as
//   first = B0..B7 G0..G7,  second = B8..B15 G8..G15,  reds = R0..R7 R8..R15
// into their 48 bytes of BGR, 16 at a time (chunk 0, 1, 2). An index of -1 gives a zero for the
// other sources of the chunk to fill.
enum Source { kFirst, kSecond, kReds };

constexpr int8_t MaskByte(int chunk, Source source, int offset) {
    const int byte = 16 * chunk + offset;
    const int pixel = byte / 3;
    const int component = byte % 3;  // 0 blue, 1 green, 2 red
    if (component == 2) return source == kReds ? static_cast<int8_t>(pixel) : -1;
    if (source != (pixel < 8 ? kFirst : kSecond)) return -1;
    return static_cast<int8_t>(8 * component + pixel % 8);
}

#define FK_MASK_HALF(c, s)                                                                        \
    MaskByte(c, s, 0), MaskByte(c, s, 1), MaskByte(c, s, 2), MaskByte(c, s, 3), MaskByte(c, s, 4), \
        MaskByte(c, s, 5), MaskByte(c, s, 6), MaskByte(c, s, 7), MaskByte(c, s, 8),                \
        MaskByte(c, s, 9), MaskByte(c, s, 10), MaskByte(c, s, 11), MaskByte(c, s, 12),             \
        MaskByte(c, s, 13), MaskByte(c, s, 14), MaskByte(c, s, 15)
#define FK_MASK(c, s) _mm256_setr_epi8(FK_MASK_HALF(c, s), FK_MASK_HALF(c, s))

FK_INLINE __m256i LoadHalves(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

}  // namespace

int32_t Yuy2RowAVX2(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next, const Yuy2Constants&) {
    const __m256i first0 = FK_MASK(0, kFirst), reds0 = FK_MASK(0, kReds);
    const __m256i first1 = FK_MASK(1, kFirst), second1 = FK_MASK(1, kSecond), reds1 = FK_MASK(1, kReds);
    const __m256i second2 = FK_MASK(2, kSecond), reds2 = FK_MASK(2, kReds);

    // Destination lines are asked for ahead of the stores, but never past the row; two
    // prefetches 48 bytes apart in each 96-byte step reach every 64-byte line. The clamp works in
    // offsets, so that no pointer outside the row is ever formed: the loop runs only for rows of
    // 32 pixels or more (96 bytes), where the last offset, 49 bytes before the row's end, is >= 0.
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* in = row + 2 * static_cast<size_t>(x);
        _mm_prefetch(reinterpret_cast<const char*>(next + 2 * static_cast<size_t>(x)), _MM_HINT_T0);
        const size_t lastAhead = rowBytes - 49;
        size_t ahead = 3 * static_cast<size_t>(x) + kStoreAhead;
        if (ahead > lastAhead) ahead = lastAhead;
        _mm_prefetch(reinterpret_cast<const char*>(bgr + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(bgr + ahead + 48), _MM_HINT_T0);
        // Low halves: pixels 0..7 and 8..15; high halves: 16..23 and 24..31. Each half then
        // gives 48 consecutive output bytes.
        __m256i b0, g0, r0, b1, g1, r1;
        ConvertSixteen(LoadHalves(in, in + 32), b0, g0, r0);
        ConvertSixteen(LoadHalves(in + 16, in + 48), b1, g1, r1);
        const __m256i first = _mm256_packus_epi16(b0, g0);
        const __m256i second = _mm256_packus_epi16(b1, g1);
        const __m256i reds = _mm256_packus_epi16(r0, r1);

        const __m256i c0 = _mm256_or_si256(_mm256_shuffle_epi8(first, first0), _mm256_shuffle_epi8(reds, reds0));
        const __m256i c1 = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(first, first1), _mm256_shuffle_epi8(second, second1)),
            _mm256_shuffle_epi8(reds, reds1));
        const __m256i c2 = _mm256_or_si256(_mm256_shuffle_epi8(second, second2), _mm256_shuffle_epi8(reds, reds2));

        __m256i* out = reinterpret_cast<__m256i*>(bgr + 3 * static_cast<size_t>(x));
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(c0, c1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(c2, c0, 0x30));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(c1, c2, 0x31));
    }
    if (x + 16 <= width) {
        // Pixels 0..7 in the low half, 8..15 in the high; 24 bytes out of each half.
        const uint8_t* in = row + 2 * static_cast<size_t>(x);
        __m256i b, g, r;
        ConvertSixteen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), b, g, r);
        const __m256i first = _mm256_packus_epi16(b, g);
        const __m256i reds = _mm256_packus_epi16(r, r);
        const __m256i c0 = _mm256_or_si256(_mm256_shuffle_epi8(first, first0), _mm256_shuffle_epi8(reds, reds0));
        const __m256i c1 = _mm256_or_si256(_mm256_shuffle_epi8(first, first1), _mm256_shuffle_epi8(reds, reds1));
        uint8_t* out = bgr + 3 * static_cast<size_t>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(c0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(c1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(c0, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(c1, 1));
        x += 16;
    }
    return x;
}
