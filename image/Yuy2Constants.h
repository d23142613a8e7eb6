// The colour spaces the YUY2 converter knows, and each one's conversion constants in the 16.16
// fixed point of the converter. Every kernel takes its constants as data, so one kernel serves
// every colour space.
#pragma once

#include <cstdint>

// The matrix the chroma was made with, and the range of the samples.
enum class Yuy2Matrix : uint8_t { BT709, BT601 };
enum class Yuy2Range : uint8_t { Limited, Full };

// One colour space's conversion, as the reference row applies it to a pixel of luma Y whose pair
// carries Cb and Cr (u = Cb - 128, v = Cr - 128):
//   blue  = (LumaScale Y + BlueFromCb u                  - BlueOffset) >> 16
//   green = (LumaScale Y - GreenFromCb u - GreenFromCr v - GreenOffset) >> 16
//   red   = (LumaScale Y + RedFromCr v                   - RedOffset) >> 16
// each clamped to 0..255. The offsets remove the black level's luma term and add one half for
// rounding. Every sum stays well inside 32 bits.
struct Yuy2Constants {
    int32_t LumaScale;
    int32_t BlueFromCb;
    int32_t GreenFromCb;
    int32_t GreenFromCr;
    int32_t RedFromCr;
    int32_t BlueOffset;
    int32_t GreenOffset;
    int32_t RedOffset;
};

inline bool operator==(const Yuy2Constants& a, const Yuy2Constants& b) {
    return a.LumaScale == b.LumaScale && a.BlueFromCb == b.BlueFromCb && a.GreenFromCb == b.GreenFromCb &&
           a.GreenFromCr == b.GreenFromCr && a.RedFromCr == b.RedFromCr && a.BlueOffset == b.BlueOffset &&
           a.GreenOffset == b.GreenOffset && a.RedOffset == b.RedOffset;
}

// The constants of a colour space; BT.709 limited is the filter's default set.
const Yuy2Constants& Yuy2ConstantsFor(Yuy2Matrix matrix, Yuy2Range range);
const Yuy2Constants& Yuy2DefaultConstants();

// "BT.709", "BT.601"; "limited", "full": how tools and tests name them.
const char* Yuy2MatrixName(Yuy2Matrix matrix);
const char* Yuy2RangeName(Yuy2Range range);
