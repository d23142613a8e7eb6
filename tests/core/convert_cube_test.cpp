// The whole colour cube, for every colour set: the reference kernel against the conversion
// written out pixel by pixel, and every vector kernel that takes the set byte for byte against the
// reference. Kept apart from the other converter tests, which also run once more for each
// FRAMEKEEP_KERNEL cap: the cube names its kernels itself, and is the slow one under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ConvertYUY2ToRGB24.h"
#include "Yuy2Kernels.h"
#include "convert_support.h"

namespace {

// Every (Y, Cb, Cr), as the left and as the right pixel of a pair: one frame per Cb, a row per Cr,
// pair i of a row holding Y0 = i and Y1 = 255 - i. Spare pairs after the 256 keep the kernels'
// row tails outside the cube, so the vector loops themselves meet every value. The same pairs are
// then cut into rows of 8 (and a spare), the shortest rows a vector kernel takes, so that the
// short steps that finish longer rows meet every value as well. The reference kernel is held to
// the formula, every other kernel this CPU runs to the reference, each with every colour set.
class ConvertCube : public ::testing::TestWithParam<size_t> {};

TEST_P(ConvertCube, EveryKernelMatchesTheReferenceOverTheWholeColourCube) {
    const Yuy2Constants& constants = TestConstantSets()[GetParam()].constants;
    constexpr int32_t kPairs = 256 + 32;
    constexpr int32_t kWidth = 2 * kPairs, kHeight = 256;
    constexpr int32_t kShortPairs = 8, kShortWidth = 2 * (kShortPairs + 1);
    constexpr int32_t kShortRowsPerCr = 256 / kShortPairs, kShortHeight = kHeight * kShortRowsPerCr;
    std::vector<Yuy2Path> vectorPaths;
    for (Yuy2Path path : {Yuy2Path::SSE2, Yuy2Path::AVX2, Yuy2Path::AVX512}) {
        if (!Yuy2PathSupported(path)) {
            std::printf("[ skipped  ] %s: this CPU cannot run it\n", Yuy2PathName(path));
        } else if (Yuy2PathFor(path, constants) != path) {
            std::printf("[ handed   ] %s: does not take this set, %s converts it\n", Yuy2PathName(path),
                        Yuy2PathName(Yuy2PathFor(path, constants)));
        } else {
            vectorPaths.push_back(path);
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
        const std::vector<uint8_t> reference = Convert(Yuy2Path::Scalar, constants, source, kWidth, kHeight);
        const long formulaDifference = FirstDifference(Formula(source, kWidth, kHeight, constants), reference);
        ASSERT_EQ(-1, formulaDifference) << "reference, Cb " << cb << ", destination row "
                                         << formulaDifference / RowBytes(kWidth) << " byte "
                                         << formulaDifference % RowBytes(kWidth);
        for (Yuy2Path path : vectorPaths) {
            const long difference = FirstDifference(reference, Convert(path, constants, source, kWidth, kHeight));
            ASSERT_EQ(-1, difference) << Yuy2PathName(path) << ", Cb " << cb << ", destination row "
                                      << difference / RowBytes(kWidth) << " byte " << difference % RowBytes(kWidth);

            const std::vector<uint8_t> bgr = Convert(path, constants, shortSource, kShortWidth, kShortHeight);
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

INSTANTIATE_TEST_SUITE_P(Sets, ConvertCube, ::testing::Range(size_t{0}, TestConstantSets().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return TestConstantSets()[info.param].name; });

}  // namespace
