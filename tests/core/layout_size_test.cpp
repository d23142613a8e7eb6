// Bitmap size arithmetic: exact results for real frames, refusal (never a wrapped value) at the
// edges of the 32-bit fields.
#include <gtest/gtest.h>

#include <cstdint>

#include "BitmapLayout.h"

namespace {

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;
// Four times this is exactly 2^32, one past the largest uint32_t, which makes it handy for the
// overflow edges below.
constexpr int32_t k2Pow30 = 1 << 30;

TEST(BitmapLayout, BytesPerPixelKnowsOnly24_16_15) {
    EXPECT_EQ(3u, BytesPerPixel(24));
    EXPECT_EQ(2u, BytesPerPixel(16));
    EXPECT_EQ(2u, BytesPerPixel(15));
    // 24 + 65536 has the same low 16 bits as 24, so a bit count narrowed before the comparison
    // would wrongly match. The negative values catch a comparison by magnitude.
    for (int32_t other : {0, 1, 8, 14, 17, 23, 25, 32, -24, -16, 24 + 65536, kMin, kMax})
        EXPECT_EQ(0u, BytesPerPixel(other)) << other;
}

TEST(BitmapLayout, RowCountIsExactForEveryHeight) {
    EXPECT_EQ(480u, BitmapRowCount(480));
    EXPECT_EQ(480u, BitmapRowCount(-480));
    EXPECT_EQ(0u, BitmapRowCount(0));
    EXPECT_EQ(2147483647u, BitmapRowCount(kMax));
    // The magnitude of INT32_MIN, 2^31, fits uint32_t but not int32_t, so negating the height as a
    // signed value would overflow.
    EXPECT_EQ(2147483648u, BitmapRowCount(kMin));
}

// When fits is false, rowBytes is a placeholder that the test does not compare.
struct RowCase {
    int32_t width;
    uint32_t bytesPerPixel;
    bool fits;
    uint32_t rowBytes;
};

TEST(BitmapLayout, RowBytesPadToFourAndRefuseOverflow) {
    // A row is width times bytes per pixel, rounded up to a multiple of 4. The largest possible
    // result is therefore 2^32 - 4 = 4294967292, which 1431655764 * 3 hits with no padding. A zero
    // pixel size gives an empty row even at the greatest width, while a negative width is refused.
    const RowCase cases[] = {
        {0, 3, true, 0},
        {1, 3, true, 4},
        {2, 3, true, 8},
        {4, 3, true, 12},
        {322, 3, true, 968},  // 966 bytes of pixels, 2 of padding
        {640, 3, true, 1920},
        {1, 2, true, 4},
        {2, 2, true, 4},
        {3, 2, true, 8},
        {320, 2, true, 640},
        {kMax, 0, true, 0},
        {-1, 3, false, 0},
        {kMin, 2, false, 0},
        {1431655764, 3, true, 4294967292u},  // the widest 24-bit row
        {1431655765, 3, false, 0},           // 2^32 - 1 bytes of pixels: the padding overflows
        {kMax - 1, 2, true, 4294967292u},
        {kMax, 2, false, 0},  // 2^32 - 2 bytes of pixels, 2^32 padded
        {kMax, 3, false, 0},
        {k2Pow30 - 1, 4, true, 4294967292u},
        {k2Pow30, 4, false, 0},
    };
    for (const RowCase& c : cases) {
        // An odd number can't be a padded row size, so a function that returns true without
        // storing its result fails the comparison.
        uint32_t rowBytes = 0xDEADBEEF;
        EXPECT_EQ(c.fits, BitmapRowBytes(c.width, c.bytesPerPixel, &rowBytes)) << c.width << " x " << c.bytesPerPixel;
        if (c.fits) {
            EXPECT_EQ(c.rowBytes, rowBytes) << c.width << " x " << c.bytesPerPixel;
        }
    }
}

// The sign of height gives the row order and must not change the size. imageSize is compared for
// rows that fit.
struct ImageCase {
    int32_t bitCount;
    int32_t width;
    int32_t height;
    bool fits;
    uint32_t imageSize;
};

TEST(BitmapLayout, ImageSizeIsRowBytesTimesRowsWithoutWrapping) {
    // The product is where wrapping hides best: 65536 x 65536 at 24 bits has rows of 196608 bytes
    // and needs 3 * 2^32 bytes, whose low 32 bits are 0. An unknown bit count has 0 bytes per
    // pixel, so its size is 0 even for kMax x kMin.
    const ImageCase cases[] = {
        {24, 640, 480, true, 921600},
        {24, 322, 2, true, 1936},
        {16, 320, 240, true, 153600},
        {15, 320, 240, true, 153600},
        {24, 640, -480, true, 921600},  // top-down: same bytes
        {24, 0, 5, true, 0},
        {24, 5, 0, true, 0},
        {32, 640, 480, true, 0},  // no pixel data for an unknown bit count
        {32, kMax, kMin, true, 0},
        {24, -1, 1, false, 0},
        {24, 1, 1073741823, true, 4294967292u},
        {24, 1, 1073741824, false, 0},  // 4 * 2^30 = 2^32
        {24, 1, kMin, false, 0},
        {24, 1, kMax, false, 0},
        {16, k2Pow30, 1, true, 2147483648u},
        {16, k2Pow30, 2, false, 0},
        {16, k2Pow30, -2, false, 0},
        {24, kMax, 1, false, 0},  // the row alone does not fit
        {24, 65536, 65536, false, 0},
        {24, 1431655764, 1, true, 4294967292u},
    };
    for (const ImageCase& c : cases) {
        // Preset to a value no row expects, so a missing store shows.
        uint32_t imageSize = 0xDEADBEEF;
        EXPECT_EQ(c.fits, BitmapImageSize(c.bitCount, c.width, c.height, &imageSize))
            << c.bitCount << " bits " << c.width << " x " << c.height;
        if (c.fits) {
            EXPECT_EQ(c.imageSize, imageSize) << c.bitCount << " bits " << c.width << " x " << c.height;
        }
    }
}

// As in the other tables, the size counts when fits is true.
struct Yuy2Case {
    int32_t width;
    int32_t height;
    bool fits;
    uint32_t sourceBytes;
};

TEST(BitmapLayout, Yuy2SourceSizeIsWholePixelPairsWithoutWrapping) {
    // YUY2 packs two pixels into 4 bytes, so a row takes (width + 1) / 2 pairs: 321 pixels make
    // 161 pairs, 644 bytes, and 241 such rows 155204. For kMax the + 1 must not be done in
    // int32_t, where it would overflow. 65536 x 32768 is exactly 2^32 bytes and is refused; one
    // row less fits.
    const Yuy2Case cases[] = {
        {640, 480, true, 614400},
        {640, -480, true, 614400},
        {322, 2, true, 1288},
        {3, 1, true, 8},           // odd width: the last pair's second luma is padding
        {321, 241, true, 155204},  // 644-byte rows, as ffmpeg and the splitter lay them out
        {1, 5, true, 20},
        {0, 100, true, 0},
        {100, 0, true, 0},
        {-2, 2, false, 0},
        {kMin, 1, false, 0},
        {kMax, 1, false, 0},  // 2^30 pairs: 2^32 bytes
        {kMax - 1, 1, true, 4294967292u},
        {kMax - 1, 2, false, 0},
        {k2Pow30, 1, true, 2147483648u},
        {k2Pow30, 2, false, 0},
        {2, kMin, false, 0},  // 4 * 2^31
        {1, kMin, false, 0},
        {1, 1073741823, true, 4294967292u},
        {1, 1073741824, false, 0},
        {65536, 32768, false, 0},
        {65536, 32767, true, 4294836224u},
    };
    for (const Yuy2Case& c : cases) {
        uint32_t sourceBytes = 0xDEADBEEF;
        EXPECT_EQ(c.fits, Yuy2SourceSize(c.width, c.height, &sourceBytes)) << c.width << " x " << c.height;
        if (c.fits) {
            EXPECT_EQ(c.sourceBytes, sourceBytes) << c.width << " x " << c.height;
        }
    }
    // One row alone.
    uint32_t rowBytes = 0;
    // 321 and 322 pixels both need 161 pairs, so both rows take 644 bytes.
    EXPECT_TRUE(Yuy2SourceRowBytes(321, &rowBytes));
    EXPECT_EQ(644u, rowBytes);
    EXPECT_TRUE(Yuy2SourceRowBytes(322, &rowBytes));
    EXPECT_EQ(644u, rowBytes);
    EXPECT_FALSE(Yuy2SourceRowBytes(-1, &rowBytes));
}

}  // namespace
