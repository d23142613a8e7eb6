#include "BitmapLayout.h"

namespace {

// Sizes are worked out in 64 bits, where none of the products below can wrap (each factor is
// below 2^32 and at most one of them exceeds 2^31), then checked against the 32-bit fields.
bool FitsIn32(uint64_t value, uint32_t* out) {
    if (value > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

uint32_t BitmapRowCount(int32_t height) {
    // Negating in unsigned arithmetic: -INT32_MIN does not exist as an int32_t.
    return height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
}

uint32_t BytesPerPixel(int32_t bitCount) {
    switch (bitCount) {
    case 24:
        return 3;
    case 15:
    case 16:
        return 2;
    default:
        return 0;
    }
}

bool BitmapRowBytes(int32_t width, uint32_t bytesPerPixel, uint32_t* rowBytes) {
    if (width < 0 || rowBytes == nullptr) return false;
    const uint64_t pixelBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    return FitsIn32((pixelBytes + 3) & ~uint64_t{3}, rowBytes);
}

bool BitmapImageSize(int32_t bitCount, int32_t width, int32_t height, uint32_t* imageSize) {
    uint32_t rowBytes = 0;
    if (imageSize == nullptr || !BitmapRowBytes(width, BytesPerPixel(bitCount), &rowBytes)) return false;
    return FitsIn32(static_cast<uint64_t>(rowBytes) * BitmapRowCount(height), imageSize);
}

bool Yuy2SourceRowBytes(int32_t width, uint32_t* rowBytes) {
    if (width < 0 || rowBytes == nullptr) return false;
    return FitsIn32(4 * ((static_cast<uint64_t>(width) + 1) / 2), rowBytes);
}

bool Yuy2SourceSize(int32_t width, int32_t height, uint32_t* sourceBytes) {
    uint32_t rowBytes = 0;
    if (sourceBytes == nullptr || !Yuy2SourceRowBytes(width, &rowBytes)) return false;
    return FitsIn32(static_cast<uint64_t>(rowBytes) * BitmapRowCount(height), sourceBytes);
}

bool FillBitmapHeaders(uint8_t headers[kBitmapHeadersBytes], int32_t width, int32_t height,
                       int32_t bitCount, uint32_t imageSize) {
    uint32_t fileSize = 0;
    if (headers == nullptr || !FitsIn32(uint64_t{kBitmapHeadersBytes} + imageSize, &fileSize)) return false;

    for (uint32_t i = 0; i < kBitmapHeadersBytes; ++i) headers[i] = 0;

    // BITMAPFILEHEADER
    headers[0] = 'B';
    headers[1] = 'M';
    Put32(headers + 2, fileSize);
    Put32(headers + 10, kBitmapHeadersBytes);  // bfOffBits: pixels follow the headers, no colour table

    // BITMAPINFOHEADER; compression BI_RGB (0), resolution and palette fields stay 0
    uint8_t* info = headers + kBitmapFileHeaderBytes;
    Put32(info + 0, kBitmapInfoHeaderBytes);
    Put32(info + 4, static_cast<uint32_t>(width));
    Put32(info + 8, static_cast<uint32_t>(height));
    Put16(info + 12, 1);
    Put16(info + 14, static_cast<uint32_t>(bitCount) & 0xFFFF);
    Put32(info + 20, imageSize);
    return true;
}
