// The fixed-point BT.709 constants of the YUY2 converter, and the forms of them that the AVX2
// row kernel has built in (the SSE2 row reads any set's form, Yuy2Constants.h). Every kernel must
// reproduce the scalar arithmetic bit for bit, so the derived values are tied to the originals by
// static_asserts rather than typed twice.
#pragma once

#include <cstdint>

namespace yuy2 {

// 16 fraction bits, video-range input, H.262 BT.709 weights.
constexpr int32_t kLumaScale = 76309;      // 65536 * 255 / 219
constexpr int32_t kRedFromCr = 117504;     // 65536 * 255 / 224 * 2 (1 - Kr)
constexpr int32_t kBlueFromCb = 138453;    // 65536 * 255 / 224 * 2 (1 - Kb)
constexpr int32_t kGreenFromCb = 13954;    // subtracted
constexpr int32_t kGreenFromCr = 34903;    // subtracted
constexpr int32_t kBlueGreenOffset = 1188176;  // 16 * 76309 - 32768
constexpr int32_t kRedOffset = 1188158;        // 18 less than blue and green

// The vector kernels add 32-bit sums per pixel with pmaddwd, whose constants are signed 16-bit,
// and make their inputs with pmaddubsw, whose constants are signed 8-bit. Each large constant is
// therefore written as (8-bit scale of the sample) x (16-bit multiplier), exactly:
//   76309 Y  = 65536 Y + 10773 Y      (the 65536 Y is added to the shifted-down result)
//   138453 Cb = 6593 x (21 Cb)
//   117504 Cr = 29376 x (4 Cr)
//   13954 Cb + 34903 Cr = 13954 x Cb + 3173 x (11 Cr)
constexpr int32_t kLumaRest = kLumaScale - 65536;
constexpr int32_t kBlueCbScale = 21;
constexpr int32_t kRedCrScale = 4;
constexpr int32_t kGreenCrScale = 11;
constexpr int32_t kBlueFromScaledCb = kBlueFromCb / kBlueCbScale;
constexpr int32_t kRedFromScaledCr = kRedFromCr / kRedCrScale;
constexpr int32_t kGreenFromScaledCr = kGreenFromCr / kGreenCrScale;
// The chroma term with its offset, for Cb and Cr taken unsigned (the 128s folded in).
constexpr int32_t kBlueBias = -128 * kBlueFromCb - kBlueGreenOffset;
constexpr int32_t kGreenBias = 128 * (kGreenFromCb + kGreenFromCr) - kBlueGreenOffset;
constexpr int32_t kRedBias = -128 * kRedFromCr - kRedOffset;

static_assert(kLumaRest == 10773, "");
static_assert(kBlueFromScaledCb * kBlueCbScale == kBlueFromCb, "21 divides 138453");
static_assert(kRedFromScaledCr * kRedCrScale == kRedFromCr, "4 divides 117504");
static_assert(kGreenFromScaledCr * kGreenCrScale == kGreenFromCr, "11 divides 34903");
static_assert(kLumaRest < 32768 && kBlueFromScaledCb < 32768 && kRedFromScaledCr < 32768 &&
                  kGreenFromCb < 32768 && kGreenFromScaledCr < 32768,
              "pmaddwd multipliers are signed 16-bit");
static_assert(255 * kBlueCbScale < 32768 && 255 * kGreenCrScale < 32768, "no pmaddubsw saturation");
static_assert(kBlueBias == -18910160 && kGreenBias == 5065520 && kRedBias == -16228670, "");

}  // namespace yuy2
