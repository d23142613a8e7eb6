// What a sample may become: every field of the plan, for real frames, for geometry and sample
// lengths that must not become a frame, and at the edges where a size stops fitting.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "BitmapLayout.h"
#include "CapturePlan.h"

namespace {

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

constexpr CaptureSource kNone = CaptureSource::NotAFrame;
constexpr CaptureSource kConvert = CaptureSource::ConvertYUY2;
constexpr CaptureSource kRows = CaptureSource::SampleRows;

struct PlanCase {
    const char* what;
    SnapFormatKind kind;
    SnapFrameGeometry geometry;
    int32_t dataLength;
    // Expected plan; a NotAFrame plan has every other field 0.
    CaptureSource source;
    uint32_t sourceBytes;
    int32_t bitCount;
    int32_t width;
    int32_t height;
    int32_t rows;
    uint32_t imageSize;
};

std::ostream& operator<<(std::ostream& out, const PlanCase& c) { return out << c.what; }

class CapturePlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(CapturePlanTable, PlanHasEveryFieldAsExpected) {
    const PlanCase& c = GetParam();
    const CapturePlan plan = PlanCapture(c.kind, c.geometry, c.dataLength);
    EXPECT_EQ(static_cast<int>(c.source), static_cast<int>(plan.Source));
    EXPECT_EQ(c.sourceBytes, plan.SourceBytes);
    EXPECT_EQ(c.bitCount, plan.BitCount);
    EXPECT_EQ(c.width, plan.Width);
    EXPECT_EQ(c.height, plan.Height);
    EXPECT_EQ(c.rows, plan.Rows);
    EXPECT_EQ(c.imageSize, plan.ImageSize);
}

// The largest YUY2 frame two pixels wide whose file size still fits: 8 * rows + 54 <= 2^32 - 1.
constexpr int32_t kTallestYuy2 = 536870905;

const PlanCase kYuy2Cases[] = {
    {"YUY2 640x480", 0, {640, 480, 16}, 614400, kConvert, 614400, 24, 640, 480, 480, 921600},
    {"YUY2 322x2 pads rows", 0, {322, 2, 16}, 1288, kConvert, 1288, 24, 322, 2, 2, 1936},
    {"YUY2 longer sample reads the frame only", 0, {640, 480, 16}, 700000, kConvert, 614400, 24, 640, 480, 480, 921600},
    {"YUY2 negative height is written bottom-up", 0, {640, -480, 16}, 614400, kConvert, 614400, 24, 640, 480, 480,
     921600},
    {"YUY2 odd width: rows of whole pairs", 0, {3, 2, 16}, 16, kConvert, 16, 24, 3, 2, 2, 24},
    {"YUY2 odd width short of the padding luma", 0, {3, 2, 16}, 15, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 321x241 in 644-byte rows", 0, {321, 241, 16}, 155204, kConvert, 155204, 24, 321, 241, 241, 232324},
    {"YUY2 321x241 one byte short", 0, {321, 241, 16}, 155203, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 one pixel wide", 0, {1, 3, 16}, 12, kConvert, 12, 24, 1, 3, 3, 12},
    {"YUY2 bit count is not looked at", 0, {2, 1, 0}, 4, kConvert, 4, 24, 2, 1, 1, 8},
    {"YUY2 one byte short", 0, {640, 480, 16}, 614399, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 short top-down", 0, {640, -480, 16}, 614399, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 tallest frame that fits with its headers", 0, {2, kTallestYuy2, 16}, kMax, kConvert, 2147483620, 24, 2,
     kTallestYuy2, kTallestYuy2, 4294967240u},
    {"YUY2 image fits 32 bits only without the headers", 0, {2, kTallestYuy2 + 1, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 image of 2^32 - 8 bytes", 0, {2, (1 << 29) - 1, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 source of 2^31 bytes", 0, {1 << 30, 1, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 source wraps 32 bits", 0, {1 << 16, 1 << 16, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 INT32_MIN height", 0, {2, kMin, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"YUY2 INT32_MAX width", 0, {kMax, 1, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
};

const PlanCase kRgbCases[] = {
    {"RGB555 320x240", 4, {320, 240, 16}, 153600, kRows, 153600, 16, 320, 240, 240, 153600},
    {"RGB555 stating 15 bits", 4, {320, 240, 15}, 153600, kRows, 153600, 15, 320, 240, 240, 153600},
    {"RGB24 640x480", 2, {640, 480, 24}, 921600, kRows, 921600, 24, 640, 480, 480, 921600},
    {"RGB24 top-down keeps its height", 2, {320, -240, 24}, 230400, kRows, 230400, 24, 320, -240, 240, 230400},
    {"RGB24 odd width has padded rows", 2, {3, 2, 24}, 24, kRows, 24, 24, 3, 2, 2, 24},
    {"RGB longer sample writes the image only", 2, {320, 240, 24}, 300000, kRows, 230400, 24, 320, 240, 240, 230400},
    {"RGB bit count of the other subtype", 2, {320, 240, 16}, 153600, kRows, 153600, 16, 320, 240, 240, 153600},
    {"RGB24 one byte short", 2, {320, 240, 24}, 230399, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB24 short top-down", 2, {320, -240, 24}, 230399, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB555 row short of padding", 4, {3, 1, 16}, 6, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB unknown bit count: headers alone", 2, {320, 240, 32}, 1, kRows, 0, 32, 320, 240, 0, 0},
    {"RGB bit count 0: headers alone", 4, {320, -240, 0}, 1, kRows, 0, 0, 320, -240, 0, 0},
    {"RGB unknown bit count at INT32_MIN height", 2, {kMax, kMin, 8}, 1, kRows, 0, 8, kMax, kMin, 0, 0},
    {"RGB555 image of 2^31 bytes", 4, {1 << 30, 1, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB555 image wraps 32 bits", 4, {1 << 30, 2, 16}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB24 row wraps 32 bits", 2, {kMax, 1, 24}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB24 INT32_MIN height", 2, {1, kMin, 24}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB24 largest sample", 2, {1, 536870911, 24}, kMax, kRows, 2147483644, 24, 1, 536870911, 536870911, 2147483644},
};

const PlanCase kNoFrameCases[] = {
    {"width 0", 0, {0, 480, 16}, 614400, kNone, 0, 0, 0, 0, 0, 0},
    {"width negative", 0, {-640, 480, 16}, 614400, kNone, 0, 0, 0, 0, 0, 0},
    {"width INT32_MIN", 2, {kMin, 1, 24}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"height 0", 0, {640, 0, 16}, 614400, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB width 0", 2, {0, 240, 24}, 230400, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB height 0", 4, {320, 0, 16}, 153600, kNone, 0, 0, 0, 0, 0, 0},
    {"RGB unknown bit count, width 0", 2, {0, 240, 32}, 1, kNone, 0, 0, 0, 0, 0, 0},
    {"empty sample", 0, {640, 480, 16}, 0, kNone, 0, 0, 0, 0, 0, 0},
    {"negative data length", 2, {320, 240, 24}, -1, kNone, 0, 0, 0, 0, 0, 0},
    {"INT32_MIN data length", 4, {320, 240, 16}, kMin, kNone, 0, 0, 0, 0, 0, 0},
    {"unknown bit count, empty sample", 2, {320, 240, 32}, 0, kNone, 0, 0, 0, 0, 0, 0},
    {"planar 4:2:0 kind", 1, {640, 480, 12}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"kind 3", 3, {640, 480, 24}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"kind 5", 5, {640, 480, 24}, kMax, kNone, 0, 0, 0, 0, 0, 0},
    {"kind -1", -1, {640, 480, 24}, kMax, kNone, 0, 0, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Yuy2, CapturePlanTable, testing::ValuesIn(kYuy2Cases));
INSTANTIATE_TEST_SUITE_P(Rgb, CapturePlanTable, testing::ValuesIn(kRgbCases));
INSTANTIATE_TEST_SUITE_P(NoFrame, CapturePlanTable, testing::ValuesIn(kNoFrameCases));

// The plan and the headers together give the file sizes a reader sees.
TEST(CapturePlan, FileSizesOfKnownFrames) {
    struct FileCase {
        SnapFormatKind kind;
        SnapFrameGeometry geometry;
        int32_t dataLength;
        uint32_t fileSize;
    };
    const FileCase cases[] = {
        {0, {640, 480, 16}, 614400, 921654},
        {0, {322, 2, 16}, 1288, 1990},
        {4, {320, 240, 16}, 153600, 153654},
        {2, {320, 240, 32}, 153600, 54},
    };
    for (const FileCase& c : cases) {
        const CapturePlan plan = PlanCapture(c.kind, c.geometry, c.dataLength);
        ASSERT_NE(static_cast<int>(CaptureSource::NotAFrame), static_cast<int>(plan.Source));
        uint8_t headers[kBitmapHeadersBytes];
        ASSERT_TRUE(FillBitmapHeaders(headers, plan.Width, plan.Height, plan.BitCount, plan.ImageSize));
        const uint32_t fileSize = headers[2] | headers[3] << 8 | headers[4] << 16 | uint32_t{headers[5]} << 24;
        EXPECT_EQ(c.fileSize, fileSize) << c.geometry.Width << " x " << c.geometry.Height;
    }
}

}  // namespace
