// SSE2 row kernel, bit-exact to Yuy2RowScalar for every set whose Madd form is exact
// (Yuy2Constants.h): 8 pixels a step. A pair to each 32-bit lane, so that the left and the right
// pixels' sums are each one vector, lined up with the pair's chroma term. Each chroma term is one
// pmaddwd on the (Cb, Cr) words with the set's multipliers, and the multiple of 65536 beyond them
// from the chroma lane by a shift; the luma terms are pmaddwd too, without the 65536 Y, which is
// added to the 16-bit result. The top halves of the left and right sums, merged into one 16-bit
// vector, go through packuswb, which is the clamp. No pshufb, so BGR is packed with unpacks and
// 64-bit shifts.
//
// The multipliers and biases are broadcast once a row from the set; the set's multiples of 65536
// for green and red pick one of four copies of the loop, whose shifts are immediate. The 32-bit
// build has 8 vector registers: the compiler keeps what does not fit on the stack, which that
// build realigns at entry.
//
// No standard-library template is used here: on 32-bit x86 SSE2 is above the baseline, and an
// inline function instantiated here could replace the baseline copy.
#include "Yuy2Kernels.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#define FK_INLINE inline __attribute__((always_inline))

namespace {

FK_INLINE __m128i Broadcast(uint32_t words) { return _mm_set1_epi32(static_cast<int32_t>(words)); }

// The top 16 bits of the left and right sums, in pixel order, plus Y (the 65536 Y left out).
FK_INLINE __m128i Channel(__m128i luma, __m128i left, __m128i right, __m128i k, __m128i highWords) {
    return _mm_add_epi16(luma, _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(left, k), 16),
                                            _mm_and_si128(_mm_add_epi32(right, k), highWords)));
}

// Four BGR0 pixels, one to a 32-bit lane, to two 6-byte groups: bytes 0..5 and 8..13.
FK_INLINE __m128i CompactPairs(__m128i pixels) {
    const __m128i low = _mm_and_si128(pixels, _mm_set1_epi64x(0x0000000000ffffff));
    const __m128i high = _mm_and_si128(_mm_srli_epi64(pixels, 8), _mm_set1_epi64x(0x0000ffffff000000));
    return _mm_or_si128(low, high);
}

// The chroma lane times 0, 1 or 2.
template <int kTimes>
FK_INLINE __m128i LaneTimes(__m128i lane) {
    static_assert(kTimes >= 0 && kTimes <= 2, "the form's multiples of 65536");
    return kTimes == 0 ? _mm_setzero_si128() : kTimes == 1 ? lane : _mm_slli_epi32(lane, 1);
}

template <int kGreenHigh, int kRedHigh>
int32_t Rows(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next, const Yuy2MaddForm& m) {
    const __m128i lumaLeft = Broadcast(m.LumaLeft), lumaRight = Broadcast(m.LumaRight);
    const __m128i blueWords = Broadcast(m.Blue), greenWords = Broadcast(m.Green), redWords = Broadcast(m.Red);
    const __m128i blueBias = _mm_set1_epi32(m.BlueBias), greenBias = _mm_set1_epi32(m.GreenBias),
                  redBias = _mm_set1_epi32(m.RedBias);
    const __m128i zero = _mm_setzero_si128();
    const __m128i highWords = _mm_set1_epi32(static_cast<int32_t>(0xffff0000u));
    int32_t x = 0;
    // Each step stores 8 bytes at a time, the last store 2 bytes past its 24: so a step runs only
    // while another pixel follows, whose bytes are written afterwards.
    for (; x + 8 < width; x += 8) {
        const __m128i yuy2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * static_cast<size_t>(x)));
        _mm_prefetch(reinterpret_cast<const char*>(next + 2 * static_cast<size_t>(x)), _MM_HINT_T0);
        const __m128i luma = _mm_and_si128(yuy2, _mm_set1_epi16(0x00ff));
        const __m128i left = _mm_madd_epi16(luma, lumaLeft);
        const __m128i right = _mm_madd_epi16(luma, lumaRight);

        const __m128i chroma = _mm_srli_epi16(yuy2, 8);  // (Cb, Cr) words: the lane Cb + 65536 Cr
        const __m128i kBlue = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(chroma, blueWords), _mm_slli_epi32(chroma, 17)), blueBias);
        const __m128i kGreen = _mm_add_epi32(
            _mm_sub_epi32(_mm_madd_epi16(chroma, greenWords), LaneTimes<kGreenHigh>(chroma)), greenBias);
        const __m128i kRed = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(chroma, redWords), LaneTimes<kRedHigh>(chroma)), redBias);

        const __m128i blue = Channel(luma, left, right, kBlue, highWords);
        const __m128i green = Channel(luma, left, right, kGreen, highWords);
        const __m128i red = Channel(luma, left, right, kRed, highWords);

        const __m128i blueRed = _mm_packus_epi16(blue, red);        // B0..B7 R0..R7, clamped
        const __m128i greens = _mm_packus_epi16(green, green);
        const __m128i blueGreen = _mm_unpacklo_epi8(blueRed, greens);  // B0 G0 B1 G1 ...
        const __m128i reds = _mm_unpackhi_epi8(blueRed, zero);         // R0 0 R1 0 ...
        const __m128i pixels0 = CompactPairs(_mm_unpacklo_epi16(blueGreen, reds));  // pixels 0..3
        const __m128i pixels1 = CompactPairs(_mm_unpackhi_epi16(blueGreen, reds));  // pixels 4..7

        uint8_t* out = bgr + 3 * static_cast<size_t>(x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 0), pixels0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(out + 6), _mm_castsi128_ps(pixels0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), pixels1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(out + 18), _mm_castsi128_ps(pixels1));
    }
    return x;
}

}  // namespace

int32_t Yuy2RowSSE2(const uint8_t* row, uint8_t* bgr, int32_t width, const uint8_t* next,
                    const Yuy2Constants& constants) {
    const Yuy2MaddForm& m = constants.Madd;
    if (!m.Exact) return 0;
    if (m.GreenHigh == 0) return m.RedHigh == 1 ? Rows<0, 1>(row, bgr, width, next, m) : Rows<0, 2>(row, bgr, width, next, m);
    return m.RedHigh == 1 ? Rows<1, 1>(row, bgr, width, next, m) : Rows<1, 2>(row, bgr, width, next, m);
}
