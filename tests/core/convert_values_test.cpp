// The colours, row order and padding of ConvertYUY2ToRGB24 on known inputs, on every kernel, in
// each colour set.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ConvertYUY2ToRGB24.h"
#include "Yuy2Kernels.h"

namespace {

// Long enough that every vector kernel converts most of it in its main loop, not in a tail.
constexpr int32_t kRowPixels = 64;

class ConvertValues : public ::testing::TestWithParam<Yuy2Path> {
protected:
    void SetUp() override {
        if (!Yuy2PathSupported(GetParam())) GTEST_SKIP() << "this CPU cannot run " << Yuy2PathName(GetParam());
    }

    // One row of kRowPixels pixels made of the same pair Y0 Cb Y1 Cr, converted on the kernel
    // (the default set unless one is named).
    std::vector<uint8_t> ConvertPairs(uint8_t y0, uint8_t cb, uint8_t y1, uint8_t cr,
                                      const Yuy2Constants& constants = Yuy2DefaultConstants()) const {
        std::vector<uint8_t> source;
        for (int32_t i = 0; i < kRowPixels / 2; ++i) source.insert(source.end(), {y0, cb, y1, cr});
        std::vector<uint8_t> bgr(3 * kRowPixels, 0xcd);
        ConvertYUY2ToRGB24With(GetParam(), constants, source.data(), bgr.data(), kRowPixels, 1);
        return bgr;
    }
};

struct ColourCase {
    const char* what;  // the fault a wrong answer points at
    Yuy2Matrix matrix;
    Yuy2Range range;
    uint8_t y, cb, cr;
    int blue, green, red;  // -1: not checked
};

constexpr Yuy2Matrix k709 = Yuy2Matrix::BT709, k601 = Yuy2Matrix::BT601;
constexpr Yuy2Range kLimited = Yuy2Range::Limited, kFull = Yuy2Range::Full;

// The primaries of each set are its own matrix's (a set with another matrix's weights misses them
// by tens of levels): 100% red, green and blue quantized for that matrix and range.
const ColourCase kColours[] = {
    {"black level 16 is not removed", k709, kLimited, 16, 128, 128, 0, 0, 0},
    {"luma scale is not 255/219", k709, kLimited, 235, 128, 128, 255, 255, 255},
    {"mid grey is not rounded", k709, kLimited, 126, 128, 128, 128, 128, 128},
    {"luma below black does not clamp to 0", k709, kLimited, 0, 128, 128, 0, 0, 0},
    {"luma above white does not clamp to 255", k709, kLimited, 255, 128, 128, 255, 255, 255},
    {"red primary: Cr weights or green terms wrong", k709, kLimited, 63, 102, 240, 0, 1, 255},
    {"green primary: green chroma weights wrong", k709, kLimited, 173, 42, 26, 1, 255, 0},
    {"blue primary: Cb weight wrong", k709, kLimited, 32, 240, 118, 255, 0, 1},
    {"red uses the blue/green offset 1188176, not 1188158", k709, kLimited, 52, 128, 159, -1, -1, 98},
    {"BT.601 limited: black level 16 is not removed", k601, kLimited, 16, 128, 128, 0, 0, 0},
    {"BT.601 limited: luma 235 is not white", k601, kLimited, 235, 128, 128, 255, 255, 255},
    {"BT.601 limited red primary: not the 601 Cr weights", k601, kLimited, 81, 90, 240, 0, 0, 254},
    {"BT.601 limited green primary: not the 601 green terms", k601, kLimited, 145, 54, 34, 1, 255, 0},
    {"BT.601 limited blue primary: not the 601 Cb weight", k601, kLimited, 41, 240, 110, 255, 0, 0},
    {"BT.601 limited: red takes the rule's offset, not the default set's", k601, kLimited, 30, 128, 229, -1, -1, 177},
    {"BT.601 full: luma 0 is not black", k601, kFull, 0, 128, 128, 0, 0, 0},
    {"BT.601 full: luma is scaled (235 is grey, not white)", k601, kFull, 235, 128, 128, 235, 235, 235},
    {"BT.601 full: mid grey is not rounded", k601, kFull, 128, 128, 128, 128, 128, 128},
    {"BT.601 full (JFIF) red primary", k601, kFull, 76, 85, 255, 0, 0, 254},
    {"BT.601 full (JFIF) green primary", k601, kFull, 150, 44, 21, 1, 255, 0},
    {"BT.601 full (JFIF) blue primary", k601, kFull, 29, 255, 107, 254, 0, 0},
    {"BT.709 full: luma 255 is white", k709, kFull, 255, 128, 128, 255, 255, 255},
    {"BT.709 full red primary", k709, kFull, 54, 99, 255, 0, 0, 254},
    {"BT.709 full green primary", k709, kFull, 182, 30, 12, 0, 255, 0},
    {"BT.709 full blue primary", k709, kFull, 18, 255, 116, 254, 0, 0},
};

TEST_P(ConvertValues, KnownColours) {
    for (const ColourCase& c : kColours) {
        SCOPED_TRACE(::testing::Message() << c.what << " (" << Yuy2MatrixName(c.matrix) << " " << Yuy2RangeName(c.range)
                                          << ", " << Yuy2PathName(Yuy2PathFor(GetParam(), Yuy2ConstantsFor(c.matrix, c.range)))
                                          << " converts)");
        const std::vector<uint8_t> bgr = ConvertPairs(c.y, c.cb, c.y, c.cr, Yuy2ConstantsFor(c.matrix, c.range));
        for (int32_t x = 0; x < kRowPixels; ++x) {
            const int expected[3] = {c.blue, c.green, c.red};
            for (int i = 0; i < 3; ++i) {
                if (expected[i] >= 0) {
                    ASSERT_EQ(expected[i], bgr[3 * x + i]) << "pixel " << x << " component " << i;
                }
            }
        }
    }
}

// Catches a kernel that gives the left pixel Cb and the right one Cr (or any other mix): each
// pixel of the pair 16 200 235 60 must equal a pixel of its own luma and the pair's Cb and Cr.
TEST_P(ConvertValues, BothPixelsOfAPairTakeItsChroma) {
    const std::vector<uint8_t> pair = ConvertPairs(16, 200, 235, 60);
    const std::vector<uint8_t> left = ConvertPairs(16, 200, 16, 60);
    const std::vector<uint8_t> right = ConvertPairs(235, 200, 235, 60);
    for (int32_t x = 0; x < kRowPixels; ++x) {
        const std::vector<uint8_t>& alone = x % 2 == 0 ? left : right;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(alone[3 * x + c], pair[3 * x + c]) << "pixel " << x;
    }
    EXPECT_NE(pair[0], pair[3]);  // the pair's two pixels do differ, through luma alone
}

// The last pixel of an odd row is the left pixel of a pair whose right luma is padding: it takes
// that pair's Cb and Cr (not the pair before it, not neutral chroma), and the padding luma gives
// no pixel. The row before it is a grey pair, so borrowed chroma would show as grey; the padding
// luma is 255, so a pixel made of it would show as white past the row's end.
TEST_P(ConvertValues, TheLastPixelOfAnOddRowTakesItsOwnPairsChroma) {
    // Rows of one pixel, and odd rows just past the kernels' block sizes: width - 1 grey, then red.
    for (int32_t width : {1, 3, 17, 33, kRowPixels + 1}) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> source;
        for (int32_t i = 0; i < width / 2; ++i) source.insert(source.end(), {126, 128, 126, 128});
        source.insert(source.end(), {63, 102, 255, 240});
        const size_t rowBytes = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
        std::vector<uint8_t> bgr(rowBytes, 0xcd);
        ConvertYUY2ToRGB24With(GetParam(), source.data(), bgr.data(), width, 1);
        for (int32_t x = 0; x + 1 < width; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(128, bgr[3 * x + c]) << "pixel " << x;
        const uint8_t* last = &bgr[3 * (width - 1)];
        EXPECT_EQ(0, last[0]);
        EXPECT_EQ(1, last[1]);
        EXPECT_EQ(255, last[2]);
        for (size_t i = 3 * static_cast<size_t>(width); i < rowBytes; ++i) EXPECT_EQ(0, bgr[i]) << "padding byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ConvertValues,
                         ::testing::Values(Yuy2Path::Scalar, Yuy2Path::SSE2, Yuy2Path::AVX2, Yuy2Path::AVX512),
                         [](const ::testing::TestParamInfo<Yuy2Path>& info) { return Yuy2PathName(info.param); });

// A 2 x 2 frame, white on top and black below: the first row written is the bottom one.
TEST(ConvertGeometry, FirstDestinationRowIsTheLastSourceRow) {
    const uint8_t source[] = {235, 128, 235, 128,   // top row: white
                              16, 128, 16, 128};    // bottom row: black
    uint8_t bgr[16];
    ConvertYUY2ToRGB24(source, bgr, 2, 2);
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0,  // black, 2 bytes of padding
                                  255, 255, 255, 255, 255, 255, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(expected[i], bgr[i]) << "byte " << i;
}

// Rows are 3 * width bytes rounded up to 4, the rounding bytes zeroed, and not one byte more.
TEST(ConvertGeometry, RowsArePaddedWithZerosToFourBytes) {
    struct Shape { int32_t width; size_t rowBytes; };
    const Shape shapes[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {33, 100}};
    constexpr int32_t kHeight = 3;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.width);
        const std::vector<uint8_t> source(4 * ((shape.width + 1) / 2) * kHeight, 200);
        std::vector<uint8_t> bgr(shape.rowBytes * kHeight + 16, 0xcd);
        ConvertYUY2ToRGB24(source.data(), bgr.data(), shape.width, kHeight);
        for (int32_t r = 0; r < kHeight; ++r) {
            for (size_t i = 3 * shape.width; i < shape.rowBytes; ++i)
                EXPECT_EQ(0, bgr[r * shape.rowBytes + i]) << "row " << r << " byte " << i;
        }
        for (size_t i = shape.rowBytes * kHeight; i < bgr.size(); ++i) EXPECT_EQ(0xcd, bgr[i]) << "byte " << i;
    }
}

TEST(ConvertGeometry, NothingIsWrittenForAnEmptyOrNegativeSize) {
    struct Size { int32_t width, height; };
    const Size sizes[] = {{2, 0}, {0, 2}, {0, 0}, {2, -1}, {-2, 2}, {-2, -2}};
    const std::vector<uint8_t> source(64, 16);
    for (const Size& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        std::vector<uint8_t> bgr(64, 0xcd);
        ConvertYUY2ToRGB24(source.data(), bgr.data(), size.width, size.height);
        for (uint8_t byte : bgr) ASSERT_EQ(0xcd, byte);
    }
}

}  // namespace
