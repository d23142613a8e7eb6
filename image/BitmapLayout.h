// Size arithmetic and header layout of a Windows bitmap file (BITMAPFILEHEADER + BITMAPINFOHEADER).
// Pure C++: no Windows header. Every size is checked: a size that does not fit in 32 bits is
// refused (false), never wrapped.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kBitmapFileHeaderBytes = 14;
constexpr uint32_t kBitmapInfoHeaderBytes = 40;
constexpr uint32_t kBitmapHeadersBytes = kBitmapFileHeaderBytes + kBitmapInfoHeaderBytes;  // 54

// |height| as an unsigned count, exact also for INT32_MIN (2^31).
uint32_t BitmapRowCount(int32_t height);

// 24 -> 3; 15 and 16 -> 2; any other bit count -> 0 (no pixel data).
uint32_t BytesPerPixel(int32_t bitCount);

// width * bytesPerPixel rounded up to a multiple of 4. False for width < 0 or overflow.
bool BitmapRowBytes(int32_t width, uint32_t bytesPerPixel, uint32_t* rowBytes);

// Row size (for the bit count) times |height| rows. False on overflow or width < 0.
bool BitmapImageSize(int32_t bitCount, int32_t width, int32_t height, uint32_t* imageSize);

// The bytes of one YUY2 row: whole pixel pairs of 4 bytes, so 2 * width for an even width and
// 2 * width + 2 for an odd one (the last pair's second luma is padding). False for width < 0.
bool Yuy2SourceRowBytes(int32_t width, uint32_t* rowBytes);

// Yuy2SourceRowBytes times |height|: the bytes a YUY2 frame takes. False on overflow or width < 0.
bool Yuy2SourceSize(int32_t width, int32_t height, uint32_t* sourceBytes);

// Fills the 54 header bytes, little-endian and packed: "BM", bfSize = 54 + imageSize,
// bfOffBits = 54, biSize = 40, biWidth = width, biHeight = height (sign kept), biPlanes = 1,
// biBitCount = low 16 bits of bitCount, BI_RGB, biSizeImage = imageSize, every other field 0.
// False when 54 + imageSize does not fit in 32 bits (nothing is written then).
bool FillBitmapHeaders(uint8_t headers[kBitmapHeadersBytes], int32_t width, int32_t height,
                       int32_t bitCount, uint32_t imageSize);
