// What a file's video is coded in, where the file itself says so, and which family of pixel
// formats its decoder puts out: the connection to the filter then takes that family, so that
// an RGB-coded video (Cinepak, Microsoft Video 1) is not turned into YUV by the decoder and back
// into RGB by the filter. Pure C++: no Windows headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The first video stream's compression (BITMAPINFOHEADER biCompression: a FOURCC, or BI_RGB 0,
// BI_RLE8 1, BI_RLE4 2, BI_BITFIELDS 3) from the start of an AVI file; false when the bytes are
// not an AVI's or its headers are not within them. Reads nothing outside [data, data + size).
bool ReadAviVideoCoding(const uint8_t* data, size_t size, uint32_t* compression);

enum class PixelFamily { Unknown, Rgb, Yuv };

// The family a decoder of this coding produces, for the codings known here.
PixelFamily DecodedFamilyOf(uint32_t compression);

// "cvid", "CRAM", or the BI_ name / number of a non-FOURCC compression.
std::wstring CodingLabel(uint32_t compression);

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
