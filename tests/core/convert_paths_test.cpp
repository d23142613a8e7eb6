// Whole frames: the reference kernel against the conversion written out pixel by pixel, and
// every vector kernel byte for byte against the reference, over the whole colour cube and over
// random frames of every row remainder, on misaligned buffers with guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ConvertYUY2ToRGB24.h"
#include "Yuy2Kernels.h"

namespace {

size_t RowBytes(int32_t width) { return (3 * static_cast<size_t>(width) + 3) / 4 * 4; }

// Whole pixel pairs: an odd row carries a padding luma after its last pixel.
size_t SourceRowBytes(int32_t width) { return 4 * ((static_cast<size_t>(width) + 1) / 2); }

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// The conversion as one would write it for a single pixel: bottom-up rows of whole pairs, the
// pixel's own luma with its pair's Cb and Cr (also for the last pixel of an odd row).
std::vector<uint8_t> Formula(const std::vector<uint8_t>& source, int32_t width, int32_t height) {
    std::vector<uint8_t> bgr(RowBytes(width) * height, 0);
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = &source[static_cast<size_t>(height - 1 - r) * SourceRowBytes(width)];
        for (int32_t x = 0; x < width; ++x) {
            const int32_t pair = x / 2;
            const int32_t cb = row[4 * pair + 1], cr = row[4 * pair + 3];
            const int32_t y = 76309 * row[2 * x];
            const int32_t u = cb - 128, v = cr - 128;
            uint8_t* out = &bgr[r * RowBytes(width) + 3 * x];
            out[0] = Clamp((y + 138453 * u - 1188176) >> 16);
            out[1] = Clamp((y - 13954 * u - 34903 * v - 1188176) >> 16);
            out[2] = Clamp((y + 117504 * v - 1188158) >> 16);
        }
    }
    return bgr;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<uint8_t> Convert(Yuy2Path path, const std::vector<uint8_t>& source, int32_t width, int32_t height) {
    std::vector<uint8_t> bgr(RowBytes(width) * height, 0xcd);
    ConvertYUY2ToRGB24With(path, source.data(), bgr.data(), width, height);
    return bgr;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1 : static_cast<long>(mismatch.first - a.begin());
}

class ConvertPaths : public ::testing::TestWithParam<Yuy2Path> {
protected:
    void SetUp() override {
        if (!Yuy2PathSupported(GetParam())) GTEST_SKIP() << "this CPU cannot run " << Yuy2PathName(GetParam());
    }
};

// Odd widths, widths below and just past every block size, a one-row frame, one-pixel rows; the
// source and the destination at their exact sizes, so that AddressSanitizer sees any overrun.
// 321 x 241 is the odd frame a real splitter delivers in 644-byte rows.
TEST_P(ConvertPaths, AwkwardShapesMatchTheFormula) {
    struct Shape { int32_t width, height; };
    const Shape shapes[] = {{1, 1}, {1, 4}, {1, 241}, {2, 1}, {2, 2}, {3, 2}, {5, 3}, {6, 4}, {7, 1},
                            {9, 2}, {15, 2}, {16, 2}, {17, 3}, {31, 2}, {33, 2}, {47, 2}, {49, 1},
                            {322, 3}, {321, 241}, {641, 2}, {1920, 1}};
    uint32_t seed = 1;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.width << " x " << shape.height);
        const std::vector<uint8_t> source = RandomBytes(SourceRowBytes(shape.width) * shape.height, seed++);
        const std::vector<uint8_t> expected = Formula(source, shape.width, shape.height);
        EXPECT_EQ(-1, FirstDifference(expected, Convert(GetParam(), source, shape.width, shape.height)));
    }
}

// Every (Y, Cb, Cr), as the left and as the right pixel of a pair: one frame per Cb, a row per Cr,
// pair i of a row holding Y0 = i and Y1 = 255 - i. Spare pairs after the 256 keep the kernels'
// row tails outside the cube, so the vector loops themselves meet every value. The same pairs are
// then cut into rows of 8 (and a spare), the shortest rows a vector kernel takes, so that the
// short steps that finish longer rows meet every value as well. The reference kernel is held to
// the formula, every other kernel this CPU runs to the reference.
TEST(ConvertCube, EveryKernelMatchesTheReferenceOverTheWholeColourCube) {
    constexpr int32_t kPairs = 256 + 32;
    constexpr int32_t kWidth = 2 * kPairs, kHeight = 256;
    constexpr int32_t kShortPairs = 8, kShortWidth = 2 * (kShortPairs + 1);
    constexpr int32_t kShortRowsPerCr = 256 / kShortPairs, kShortHeight = kHeight * kShortRowsPerCr;
    std::vector<Yuy2Path> vectorPaths;
    for (Yuy2Path path : {Yuy2Path::SSE2, Yuy2Path::AVX2, Yuy2Path::AVX512}) {
        if (Yuy2PathSupported(path)) {
            vectorPaths.push_back(path);
        } else {
            std::printf("[ skipped  ] %s: this CPU cannot run it\n", Yuy2PathName(path));
        }
    }
    const auto pair = [](uint8_t* at, int32_t i, int32_t cb, int32_t cr) {
        at[0] = static_cast<uint8_t>(i);
        at[1] = static_cast<uint8_t>(cb);
        at[2] = static_cast<uint8_t>(255 - i);
        at[3] = static_cast<uint8_t>(cr);
    };
    std::vector<uint8_t> source(2 * kWidth * kHeight), shortSource(2 * kShortWidth * kShortHeight);
    for (int32_t cb = 0; cb < 256; ++cb) {
        for (int32_t cr = 0; cr < kHeight; ++cr) {
            for (int32_t i = 0; i < kPairs; ++i) pair(&source[(static_cast<size_t>(cr) * kPairs + i) * 4], i % 256, cb, cr);
            for (int32_t k = 0; k < kShortRowsPerCr; ++k) {
                uint8_t* row = &shortSource[(static_cast<size_t>(cr) * kShortRowsPerCr + k) * 2 * kShortWidth];
                for (int32_t j = 0; j <= kShortPairs; ++j) pair(row + 4 * j, (kShortPairs * k + j) % 256, cb, cr);
            }
        }
        const std::vector<uint8_t> reference = Convert(Yuy2Path::Scalar, source, kWidth, kHeight);
        const long formulaDifference = FirstDifference(Formula(source, kWidth, kHeight), reference);
        ASSERT_EQ(-1, formulaDifference) << "reference, Cb " << cb << ", destination row "
                                         << formulaDifference / RowBytes(kWidth) << " byte "
                                         << formulaDifference % RowBytes(kWidth);
        for (Yuy2Path path : vectorPaths) {
            const long difference = FirstDifference(reference, Convert(path, source, kWidth, kHeight));
            ASSERT_EQ(-1, difference) << Yuy2PathName(path) << ", Cb " << cb << ", destination row "
                                      << difference / RowBytes(kWidth) << " byte " << difference % RowBytes(kWidth);

            const std::vector<uint8_t> bgr = Convert(path, shortSource, kShortWidth, kShortHeight);
            for (int32_t r = 0; r < kShortHeight; ++r) {
                const int32_t sourceRow = kShortHeight - 1 - r;
                const int32_t cr = sourceRow / kShortRowsPerCr, firstPair = kShortPairs * (sourceRow % kShortRowsPerCr);
                const uint8_t* wide = &reference[(kHeight - 1 - cr) * RowBytes(kWidth) + 6 * firstPair];
                const uint8_t* narrow = &bgr[r * RowBytes(kShortWidth)];
                ASSERT_EQ(0, std::memcmp(wide, narrow, 6 * kShortPairs))
                    << Yuy2PathName(path) << " in rows of " << kShortWidth << ", Cb " << cb << " Cr " << cr << " pairs from " << firstPair;
            }
        }
    }
}

// Widths 1..100 leave every remainder of the 8-, 16- and 32-pixel blocks; both buffers start off
// any alignment; the source is allocated to its exact size (AddressSanitizer sees an over-read)
// and the destination has guard bytes before and after it.
TEST_P(ConvertPaths, RandomFramesOnMisalignedBuffersMatchTheReference) {
    constexpr size_t kGuard = 64;
    constexpr uint8_t kGuardByte = 0x5a;
    const size_t offsets[][2] = {{0, 0}, {1, 3}, {3, 1}, {7, 5}};  // source, destination
    uint32_t seed = 100;
    for (int32_t width = 1; width <= 100; ++width) {
        for (int32_t height : {1, 3}) {
            for (const auto& offset : offsets) {
                SCOPED_TRACE(::testing::Message() << width << " x " << height << ", offsets " << offset[0] << " " << offset[1]);
                const size_t sourceBytes = SourceRowBytes(width) * height;
                const size_t imageBytes = RowBytes(width) * height;
                std::vector<uint8_t> frame = RandomBytes(sourceBytes, seed++);
                std::vector<uint8_t> source(offset[0] + sourceBytes);
                std::copy(frame.begin(), frame.end(), source.begin() + offset[0]);

                std::vector<uint8_t> reference(imageBytes, 0xcd), destination(offset[1] + imageBytes + kGuard, kGuardByte);
                ConvertYUY2ToRGB24With(Yuy2Path::Scalar, frame.data(), reference.data(), width, height);
                ConvertYUY2ToRGB24With(GetParam(), source.data() + offset[0], destination.data() + offset[1], width, height);

                for (size_t i = 0; i < offset[1]; ++i) ASSERT_EQ(kGuardByte, destination[i]) << "written before the image";
                for (size_t i = offset[1] + imageBytes; i < destination.size(); ++i)
                    ASSERT_EQ(kGuardByte, destination[i]) << "written " << i - offset[1] - imageBytes << " bytes past the image";
                const std::vector<uint8_t> image(destination.begin() + offset[1], destination.begin() + offset[1] + imageBytes);
                ASSERT_EQ(-1, FirstDifference(reference, image));
            }
        }
    }
}

// A frame converted in strips, bottom strip first as the capture writes them and in another
// order, each strip in a buffer of exactly its rows: laid end to end, the bytes of the whole frame.
TEST_P(ConvertPaths, StripsLaidEndToEndAreTheWholeFrame) {
    struct Shape { int32_t width, height; };
    const Shape shapes[] = {{1, 5}, {33, 10}, {64, 7}, {321, 241}};
    uint32_t seed = 500;
    for (const Shape& shape : shapes) {
        const std::vector<uint8_t> source = RandomBytes(SourceRowBytes(shape.width) * shape.height, seed++);
        const std::vector<uint8_t> whole = Convert(GetParam(), source, shape.width, shape.height);
        const size_t rowBytes = RowBytes(shape.width);
        for (int32_t rows : {1, 3, 64, shape.height}) {
            for (bool backwards : {false, true}) {
                SCOPED_TRACE(::testing::Message() << shape.width << " x " << shape.height << " in strips of " << rows
                                                  << (backwards ? ", last strip first" : ""));
                std::vector<uint8_t> laid(whole.size(), 0xcd);
                const int32_t strips = (shape.height + rows - 1) / rows;
                for (int32_t k = 0; k < strips; ++k) {
                    const int32_t first = (backwards ? strips - 1 - k : k) * rows;
                    const int32_t end = std::min(first + rows, shape.height);
                    std::vector<uint8_t> strip(rowBytes * (end - first), 0xcd);
                    ConvertYUY2RowsToRGB24With(GetParam(), source.data(), shape.width, shape.height, first, end,
                                               strip.data());
                    std::copy(strip.begin(), strip.end(), laid.begin() + first * rowBytes);
                }
                ASSERT_EQ(-1, FirstDifference(whole, laid));
            }
        }
    }
}

// A range outside the frame, or empty, writes nothing.
TEST_P(ConvertPaths, AStripOutsideTheFrameWritesNothing) {
    const std::vector<uint8_t> source = RandomBytes(SourceRowBytes(5) * 4, 9);
    const int32_t ranges[][2] = {{-1, 2}, {2, 5}, {2, 2}, {3, 1}, {4, 4}, {0, 0}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(::testing::Message() << "[" << range[0] << ", " << range[1] << ")");
        std::vector<uint8_t> strip(RowBytes(5) * 6, 0xcd);
        ConvertYUY2RowsToRGB24With(GetParam(), source.data(), 5, 4, range[0], range[1], strip.data());
        for (uint8_t byte : strip) ASSERT_EQ(0xcd, byte);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ConvertPaths,
                         ::testing::Values(Yuy2Path::Scalar, Yuy2Path::SSE2, Yuy2Path::AVX2, Yuy2Path::AVX512),
                         [](const ::testing::TestParamInfo<Yuy2Path>& info) { return Yuy2PathName(info.param); });

// What production code calls is the fastest kernel this CPU has (unless the kernel switch caps
// it), with the same bytes.
TEST(ConvertDispatch, DefaultConversionIsTheBestKernel) {
    EXPECT_TRUE(Yuy2PathSupported(Yuy2Path::Scalar));
    EXPECT_TRUE(Yuy2PathSupported(Yuy2BestPath()));
    if (std::getenv(kYuy2KernelVariable) == nullptr) {
        if (kYuy2PicksAvx512 && Yuy2PathSupported(Yuy2Path::AVX512)) {
            EXPECT_EQ(Yuy2Path::AVX512, Yuy2BestPath());
        } else if (Yuy2PathSupported(Yuy2Path::AVX2)) {
            EXPECT_EQ(Yuy2Path::AVX2, Yuy2BestPath());
        }
    }
    const std::vector<uint8_t> source = RandomBytes(SourceRowBytes(99) * 5, 7);
    std::vector<uint8_t> bgr(RowBytes(99) * 5, 0xcd);
    ConvertYUY2ToRGB24(source.data(), bgr.data(), 99, 5);
    EXPECT_EQ(-1, FirstDifference(Formula(source, 99, 5), bgr));
    std::printf("[ kernels  ] best %s; SSE2 %s, AVX2 %s, AVX512 %s\n", Yuy2PathName(Yuy2BestPath()),
                Yuy2PathSupported(Yuy2Path::SSE2) ? "yes" : "no", Yuy2PathSupported(Yuy2Path::AVX2) ? "yes" : "no",
                Yuy2PathSupported(Yuy2Path::AVX512) ? "yes" : "no");
}

}  // namespace
