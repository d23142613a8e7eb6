// The format kind and frame geometry that the input pin records for its connected media type.
// Pure C++: shared by the pin and the pure capture rules.
#pragma once

#include <cstdint>

typedef int32_t SnapFormatKind;
constexpr SnapFormatKind kSnapFormatYUY2 = 0;
constexpr SnapFormatKind kSnapFormatPlanar420 = 1;  // never recorded by the pin
constexpr SnapFormatKind kSnapFormatRGB24 = 2;
constexpr SnapFormatKind kSnapFormatRGB555 = 4;

struct SnapFrameGeometry {
    int32_t Width;     // biWidth
    int32_t Height;    // biHeight with its sign (negative: a top-down RGB frame)
    uint32_t BitCount; // biBitCount as stated
};
