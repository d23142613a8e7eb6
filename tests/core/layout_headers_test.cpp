// The 54 header bytes of a bitmap file, checked byte by byte against the packed little-endian
// layout that any bitmap reader expects.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "BitmapLayout.h"

namespace {

using Headers = std::array<uint8_t, kBitmapHeadersBytes>;

// Reports differing bytes through EXPECT, so one run shows the whole damage. The index is the file
// offset, which names the field: 18 to 21 are biWidth, 22 to 25 biHeight.
void ExpectHeaders(const Headers& expected, const Headers& actual) {
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], actual[i]) << "header byte " << i;
}

TEST(BitmapHeaders, Yuy2Frame640x480) {
    Headers headers;
    headers.fill(0xCC);  // every byte not named must come out 0
    // The file size is the image plus the headers: 921600 + 54 = 921654, or 0x0E1036, stored low
    // byte first as 36 10 0E 00.
    ASSERT_TRUE(FillBitmapHeaders(headers.data(), 640, 480, 24, 921600));
    const Headers expected = {
        'B', 'M',               // bfType
        0x36, 0x10, 0x0E, 0x00, // bfSize 921654
        0, 0, 0, 0,             // bfReserved1, bfReserved2
        54, 0, 0, 0,            // bfOffBits
        40, 0, 0, 0,            // biSize
        0x80, 0x02, 0, 0,       // biWidth 640
        0xE0, 0x01, 0, 0,       // biHeight 480
        1, 0,                   // biPlanes
        24, 0,                  // biBitCount
        0, 0, 0, 0,             // biCompression BI_RGB
        0x00, 0x10, 0x0E, 0x00, // biSizeImage 921600
        0, 0, 0, 0,             // biXPelsPerMeter
        0, 0, 0, 0,             // biYPelsPerMeter
        0, 0, 0, 0,             // biClrUsed
        0, 0, 0, 0,             // biClrImportant
    };
    ExpectHeaders(expected, headers);
}

TEST(BitmapHeaders, TopDownRgb555KeepsTheNegativeHeight) {
    Headers headers{};
    // -240 in two's complement is 0xFFFFFF10, so the sign that marks a top-down bitmap survives as
    // 10 FF FF FF.
    ASSERT_TRUE(FillBitmapHeaders(headers.data(), 320, -240, 16, 153600));
    const Headers expected = {
        'B', 'M', 0x36, 0x58, 0x02, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0,
        0x40, 0x01, 0, 0,       // biWidth 320
        0x10, 0xFF, 0xFF, 0xFF, // biHeight -240
        1, 0,
        16, 0,
        0, 0, 0, 0,
        0x00, 0x58, 0x02, 0x00, // biSizeImage 153600
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    ExpectHeaders(expected, headers);
}

TEST(BitmapHeaders, HeadersAloneForAnImageOfNoBytes) {
    Headers headers{};
    ASSERT_TRUE(FillBitmapHeaders(headers.data(), 320, 240, 32, 0));
    // With no image bytes bfSize is the 54 header bytes alone. Offset 28 is biBitCount and offset
    // 34 starts biSizeImage.
    EXPECT_EQ(54, headers[2]);
    EXPECT_EQ(0, headers[3] | headers[4] | headers[5]);
    EXPECT_EQ(32, headers[28]);
    EXPECT_EQ(0, headers[34] | headers[35] | headers[36] | headers[37]);
}

TEST(BitmapHeaders, BitCountKeepsItsLow16BitsAndExtremeGeometryIsWrittenAsGiven) {
    Headers headers{};
    // 0x12345678 does not fit the 16-bit biBitCount. The low half 0x5678 is kept, and the two
    // bytes after it must still hold biCompression 0.
    ASSERT_TRUE(FillBitmapHeaders(headers.data(), INT32_MIN, INT32_MAX, 0x12345678, 7));
    const uint8_t expected[] = {
        0x00, 0x00, 0x00, 0x80, // biWidth INT32_MIN
        0xFF, 0xFF, 0xFF, 0x7F, // biHeight INT32_MAX
        1, 0,                   // biPlanes, untouched by its neighbours
        0x78, 0x56,             // biBitCount: low 16 bits only
        0, 0, 0, 0,             // biCompression
    };
    // The table starts at biWidth: 14 bytes of file header and 4 of biSize come before it, hence
    // the 18.
    for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(expected[i], headers[18 + i]) << "header byte " << 18 + i;
}

TEST(BitmapHeaders, FileSizeAtTheTopOfTheRange) {
    Headers headers{};
    // The largest image that still fits: 0xFFFFFFC9 + 54 = 0xFFFFFFFF, which fills bfSize exactly.
    ASSERT_TRUE(FillBitmapHeaders(headers.data(), 1, 1, 24, UINT32_MAX - kBitmapHeadersBytes));
    for (int i = 2; i < 6; ++i) EXPECT_EQ(0xFF, headers[i]) << "bfSize byte " << i;
    EXPECT_EQ(0xC9, headers[34]);  // biSizeImage 0xFFFFFFC9
    EXPECT_EQ(0xFF, headers[37]);
}

TEST(BitmapHeaders, ImageThatFitsOnlyWithoutTheHeadersIsRefusedAndNothingWritten) {
    // The first size is one more than the largest accepted: 0xFFFFFFCA + 54 = 2^32, which would
    // wrap bfSize to 0.
    for (uint32_t imageSize : {UINT32_MAX - kBitmapHeadersBytes + 1, UINT32_MAX - 1, UINT32_MAX}) {
        Headers headers;
        headers.fill(0xCC);
        EXPECT_FALSE(FillBitmapHeaders(headers.data(), 1, 1, 24, imageSize)) << imageSize;
        // The 0xCC filler must survive, so the size has to be checked before the first byte is
        // stored.
        for (size_t i = 0; i < headers.size(); ++i) ASSERT_EQ(0xCC, headers[i]) << "byte " << i << " written";
    }
}

}  // namespace
