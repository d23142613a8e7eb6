// AVX2 row kernel, bit-exact to Yuy2RowScalar for every set of constants that splits into 16-bit
// words (Yuy2WordConstants.h): 32 pixels a step, then one step of 16.
//
// A pixel's sum for one channel is L Y + K, where K (the pair's chroma term and offset) is the
// same for both pixels of the pair. With a pair to each 32-bit lane, the sums of the left pixels
// and of the right pixels are each one vector, lined up with K: no spreading of K to pixels is
// needed. The top halves of the left and right sums, merged into one 16-bit vector, go through
// packuswb, which is the clamp.
//
// The sums are made in one of two forms, chosen once a row:
// - split (any set): pshufb and a flipped top bit make each pmaddwd input ((s - 128) << 8, s),
//   against the set's constants split as 256 hi + lo; K is one pmaddwd a term.
// - factored (the default set): its constants happen to factor into an 8-bit scale and a 16-bit
//   multiplier (Yuy2Fixed.h), so pmaddubsw scales Cb and Cr straight from the packed bytes, with
//   no shuffle, and both green terms come from one pmaddwd; luma is 65536 Y (added to the 16-bit
//   result) + 10773 Y. Four operations fewer for 16 pixels, about 10 % of the row here. No other
//   set of Yuy2ConstantsFor factors so (121622, 53279 and 104597 have no divisor that fits).
//
// On the Zen 5 this was measured on, the row is bound by the number of operations, not by one
// kind of port: merging with and/or instead of the word blend (fewer shuffle-port operations,
// more in all) was slower, as was prefetching the destination (the hardware follows the stores);
// the next source row is prefetched as this one is read (the frame is walked bottom-up, a new
// stream for the hardware prefetcher at every row). Non-temporal stores were measured slower too,
// at every frame size.
//
// Windows x64 aligns the stack to 16 bytes only (32-bit Windows to 4), and GCC has spilled
// 32-byte vectors there with aligned moves: the kernel is one leaf function, every helper inlined
// so that no vector crosses a call, and the mingw build has the assembler turn any aligned move
// into an unaligned one.
//
// No standard-library template is used here (std::min and the like), nor any inline function of
// a header (the constants' operator==): an inline function instantiated in this file is compiled
// with AVX2, and the linker may keep that copy for the whole program, where a CPU without AVX2
// would then fault in baseline code.
#include "Yuy2Kernels.h"

#include <immintrin.h>

#include <cstddef>

#include "Yuy2Fixed.h"
#include "Yuy2WordConstants.h"

#define FK_INLINE inline __attribute__((always_inline))

namespace {

using namespace yuy2;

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

// The top halves of the left and right sums (each with K) in pixel order.
FK_INLINE __m256i Tops(__m256i left, __m256i right, __m256i k) {
    return _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(left, k), 16), _mm256_add_epi32(right, k), 0xaa);
}

FK_INLINE bool IsFactoredSet(const Yuy2Constants& c) {
    return c.LumaScale == kLumaScale && c.BlueFromCb == kBlueFromCb && c.GreenFromCb == kGreenFromCb &&
           c.GreenFromCr == kGreenFromCr && c.RedFromCr == kRedFromCr && c.BlueOffset == kBlueGreenOffset &&
           c.GreenOffset == kBlueGreenOffset && c.RedOffset == kRedOffset;
}

// 16 pixels (8 pairs; each 128-bit half on its own) to 16-bit B, G and R, unclamped: the default
// set's factored form.
struct Factored {
    FK_INLINE void operator()(__m256i yuy2, __m256i& blue, __m256i& green, __m256i& red) const {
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
            _mm256_madd_epi16(greenChroma, Words(-kGreenFromCb, -kGreenFromScaledCr)), _mm256_set1_epi32(kGreenBias));

        // The 65536 Y left out of the sums, added to their top halves.
        blue = _mm256_add_epi16(luma, Tops(left, right, kBlue));
        green = _mm256_add_epi16(luma, Tops(left, right, kGreen));
        red = _mm256_add_epi16(luma, Tops(left, right, kRed));
    }
};

// pshufb masks that put the sample at byte `offset` of each pair (0 Y0, 1 Cb, 2 Y1, 3 Cr) into
// bytes 1 and 2 of its lane, zeros around it; flipping the top bit of byte 1 then gives the
// words ((s - 128) << 8, s).
constexpr int8_t SampleByte(int offset, int byte) {
    return byte % 4 == 1 || byte % 4 == 2 ? static_cast<int8_t>(byte / 4 * 4 + offset) : -1;
}
#define FK_SAMPLE_HALF(o)                                                                            \
    SampleByte(o, 0), SampleByte(o, 1), SampleByte(o, 2), SampleByte(o, 3), SampleByte(o, 4),          \
        SampleByte(o, 5), SampleByte(o, 6), SampleByte(o, 7), SampleByte(o, 8), SampleByte(o, 9),      \
        SampleByte(o, 10), SampleByte(o, 11), SampleByte(o, 12), SampleByte(o, 13), SampleByte(o, 14), \
        SampleByte(o, 15)
#define FK_SAMPLE(o) _mm256_setr_epi8(FK_SAMPLE_HALF(o), FK_SAMPLE_HALF(o))

FK_INLINE __m256i SampleWords(__m256i yuy2, __m256i mask) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(yuy2, mask), _mm256_set1_epi32(0x8000));
}

// The same for any set that splits into words, its constants broadcast once a row.
struct Split {
    __m256i luma, blue, greenCb, greenCr, red, blueBias, greenBias, redBias;

    explicit FK_INLINE Split(const WordConstants& w)
        : luma(_mm256_set1_epi32(w.Luma)),
          blue(_mm256_set1_epi32(w.Blue)),
          greenCb(_mm256_set1_epi32(w.GreenCb)),
          greenCr(_mm256_set1_epi32(w.GreenCr)),
          red(_mm256_set1_epi32(w.Red)),
          blueBias(_mm256_set1_epi32(w.BlueBias)),
          greenBias(_mm256_set1_epi32(w.GreenBias)),
          redBias(_mm256_set1_epi32(w.RedBias)) {}

    FK_INLINE void operator()(__m256i yuy2, __m256i& blueOut, __m256i& greenOut, __m256i& redOut) const {
        const __m256i y0 = SampleWords(yuy2, FK_SAMPLE(0)), cb = SampleWords(yuy2, FK_SAMPLE(1));
        const __m256i y1 = SampleWords(yuy2, FK_SAMPLE(2)), cr = SampleWords(yuy2, FK_SAMPLE(3));
        const __m256i left = _mm256_madd_epi16(y0, luma);
        const __m256i right = _mm256_madd_epi16(y1, luma);
        const __m256i kBlue = _mm256_add_epi32(_mm256_madd_epi16(cb, blue), blueBias);
        const __m256i kRed = _mm256_add_epi32(_mm256_madd_epi16(cr, red), redBias);
        const __m256i kGreen = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(cb, greenCb), greenBias),
                                                _mm256_madd_epi16(cr, greenCr));
        blueOut = Tops(left, right, kBlue);
        greenOut = Tops(left, right, kGreen);
        redOut = Tops(left, right, kRed);
    }
};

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

template <class Form>
FK_INLINE int32_t Row(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next, const Form& convert) {
    const __m256i first0 = FK_MASK(0, kFirst), reds0 = FK_MASK(0, kReds);
    const __m256i first1 = FK_MASK(1, kFirst), second1 = FK_MASK(1, kSecond), reds1 = FK_MASK(1, kReds);
    const __m256i second2 = FK_MASK(2, kSecond), reds2 = FK_MASK(2, kReds);

    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* in = row + 2 * static_cast<size_t>(x);
        _mm_prefetch(reinterpret_cast<const char*>(next + 2 * static_cast<size_t>(x)), _MM_HINT_T0);
        // Low halves: pixels 0..7 and 8..15; high halves: 16..23 and 24..31. Each half then
        // gives 48 consecutive output bytes.
        __m256i b0, g0, r0, b1, g1, r1;
        convert(LoadHalves(in, in + 32), b0, g0, r0);
        convert(LoadHalves(in + 16, in + 48), b1, g1, r1);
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
        convert(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), b, g, r);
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

}  // namespace

int32_t Yuy2RowAVX2(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next,
                    const Yuy2Constants& constants) {
    if (IsFactoredSet(constants)) return Row(row, bgr, width, next, Factored{});
    return Row(row, bgr, width, next, Split(WordsFrom(constants)));
}
