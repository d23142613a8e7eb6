// Which colour space a YUY2 still is converted with: the setting, the stream's declaration and the
// frame height, as one table; then with what framekeep knows beyond the stream (the file's tags, a
// JPEG coding), what it says of the choice, and how a file's tags become colour spaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "ColourChoice.h"

namespace {

constexpr Yuy2Matrix k601 = Yuy2Matrix::BT601;
constexpr Yuy2Matrix k709 = Yuy2Matrix::BT709;
constexpr Yuy2Matrix k2020 = Yuy2Matrix::BT2020;
constexpr Yuy2Range kLimited = Yuy2Range::Limited;
constexpr Yuy2Range kFull = Yuy2Range::Full;

constexpr DeclaredColourSpace kUntagged{};
constexpr DeclaredColourSpace kTagged601Full{true, k601, true, kFull};
constexpr DeclaredColourSpace kTagged709Limited{true, k709, true, kLimited};
constexpr DeclaredColourSpace kMatrix601Only{true, k601, false, kLimited};
constexpr DeclaredColourSpace kFullRangeOnly{false, k709, true, kFull};
constexpr DeclaredColourSpace kTagged2020Limited{true, k2020, true, kLimited};

struct ChoiceCase {
    const char* what;
    MatrixSetting matrix;
    RangeSetting range;
    DeclaredColourSpace declared;
    int32_t height;
    ColourSpace chosen;
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << c.what; }

const ChoiceCase kCases[] = {
    // Default: what existing callers get; untagged streams stay BT.709 limited at any size.
    {"default, untagged SD", MatrixSetting::Default, RangeSetting::Default, kUntagged, 480, {k709, kLimited}},
    {"default, untagged HD", MatrixSetting::Default, RangeSetting::Default, kUntagged, 1080, {k709, kLimited}},
    {"default follows a BT.601 full-range tag", MatrixSetting::Default, RangeSetting::Default, kTagged601Full, 1080,
     {k601, kFull}},
    {"default, only the matrix declared", MatrixSetting::Default, RangeSetting::Default, kMatrix601Only, 480,
     {k601, kLimited}},
    {"default, only the range declared", MatrixSetting::Default, RangeSetting::Default, kFullRangeOnly, 480,
     {k709, kFull}},
    // Auto: the tag, else the height.
    {"auto, untagged 480 rows", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, 480, {k601, kLimited}},
    {"auto, untagged 576 rows is still SD", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, 576, {k601, kLimited}},
    {"auto, untagged 577 rows is HD", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, 577, {k709, kLimited}},
    {"auto, untagged 720 rows", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, 720, {k709, kLimited}},
    {"auto, top-down 1080 rows counts its magnitude", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, -1080,
     {k709, kLimited}},
    {"auto, top-down 480 rows", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, -480, {k601, kLimited}},
    {"auto, INT32_MIN rows", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, INT32_MIN, {k709, kLimited}},
    {"auto, 0 rows", MatrixSetting::Auto, RangeSetting::Auto, kUntagged, 0, {k601, kLimited}},
    {"auto, the tag wins over the height (HD tagged 601)", MatrixSetting::Auto, RangeSetting::Auto, kTagged601Full,
     1080, {k601, kFull}},
    {"auto, the tag wins over the height (SD tagged 709)", MatrixSetting::Auto, RangeSetting::Auto, kTagged709Limited,
     480, {k709, kLimited}},
    {"auto range, full range declared", MatrixSetting::Auto, RangeSetting::Auto, kFullRangeOnly, 1080, {k709, kFull}},
    {"auto follows a BT.2020 tag", MatrixSetting::Auto, RangeSetting::Auto, kTagged2020Limited, 2160, {k2020, kLimited}},
    {"default follows a BT.2020 tag at SD height", MatrixSetting::Default, RangeSetting::Default, kTagged2020Limited,
     480, {k2020, kLimited}},
    // Fixed settings override the tag.
    {"fixed BT.709 over a 601 tag", MatrixSetting::BT709, RangeSetting::Default, kTagged601Full, 480, {k709, kFull}},
    {"fixed BT.601 over a 709 tag", MatrixSetting::BT601, RangeSetting::Default, kTagged709Limited, 1080,
     {k601, kLimited}},
    {"fixed limited over a full tag", MatrixSetting::Default, RangeSetting::Limited, kTagged601Full, 480,
     {k601, kLimited}},
    {"fixed full over an untagged stream", MatrixSetting::Auto, RangeSetting::Full, kUntagged, 480, {k601, kFull}},
    {"fixed both", MatrixSetting::BT601, RangeSetting::Full, kTagged709Limited, 1080, {k601, kFull}},
    {"fixed BT.2020 over an untagged SD stream", MatrixSetting::BT2020, RangeSetting::Auto, kUntagged, 480,
     {k2020, kLimited}},
    {"fixed BT.2020 full over a 601 tag", MatrixSetting::BT2020, RangeSetting::Full, kMatrix601Only, 1080,
     {k2020, kFull}},
    {"fixed BT.709 over a BT.2020 tag", MatrixSetting::BT709, RangeSetting::Default, kTagged2020Limited, 2160,
     {k709, kLimited}},
};

class ColourChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ColourChoiceTable, Chosen) {
    const ChoiceCase& c = GetParam();
    const ColourSpace chosen = ChooseColourSpace(ColourSetting{c.matrix, c.range}, c.declared, c.height);
    EXPECT_EQ(static_cast<int>(c.chosen.Matrix), static_cast<int>(chosen.Matrix));
    EXPECT_EQ(static_cast<int>(c.chosen.Range), static_cast<int>(chosen.Range));
}

INSTANTIATE_TEST_SUITE_P(Settings, ColourChoiceTable, testing::ValuesIn(kCases));

TEST(ColourSetting, TakesExactlyTheEnumeratedValues) {
    struct Case {
        int32_t matrix, range;
        bool taken;
    };
    // 4 (BT.2020) was appended after 0..3, whose meanings stored settings and callers rely on.
    const Case cases[] = {{0, 0, true},   {1, 1, true},   {2, 3, true},    {3, 2, true},
                          {4, 0, true},   {4, 3, true},   {5, 0, false},   {0, 4, false},
                          {-1, 0, false}, {0, -1, false}, {INT32_MIN, 0, false}, {0, INT32_MAX, false}};
    for (const Case& c : cases) {
        ColourSetting setting{MatrixSetting::BT601, RangeSetting::Full};
        EXPECT_EQ(c.taken, ColourSettingFrom(c.matrix, c.range, &setting)) << c.matrix << ", " << c.range;
        if (c.taken) {
            EXPECT_EQ(c.matrix, static_cast<int32_t>(setting.Matrix));
            EXPECT_EQ(c.range, static_cast<int32_t>(setting.Range));
        } else {
            // A refused pair changes neither part.
            EXPECT_EQ(MatrixSetting::BT601, setting.Matrix);
            EXPECT_EQ(RangeSetting::Full, setting.Range);
        }
    }
}

ColourTags Tags(uint8_t matrix, const char* matrixFrom, DeclaredRange range, const char* rangeFrom,
               uint8_t transfer = kCodeUnspecified, const char* transferFrom = nullptr) {
    ColourTags tags;
    tags.Matrix = matrix;
    tags.MatrixFrom = matrixFrom;
    tags.Range = range;
    tags.RangeFrom = rangeFrom;
    tags.Transfer = transfer;
    tags.TransferFrom = transferFrom;
    return tags;
}

// The facts in the order they count for Auto: stream, file, JPEG, height; and the same facts
// decide the same way for the filter (ChooseColourSpace) when the tool knows nothing more.
TEST(ColourChoiceWithTheFile, EachFactInItsOrder) {
    const ColourTags none;
    const ColourTags vui709 = Tags(kMatrixBT709, "H.264 VUI", DeclaredRange::Limited, "H.264 VUI");
    const ColourTags vui601Full = Tags(kMatrixSmpte170M, "H.264 VUI", DeclaredRange::Full, "H.264 VUI");
    const ColourTags fullOnly = Tags(kCodeUnspecified, nullptr, DeclaredRange::Full, "H.264 VUI");
    const ColourTags mpeg709 = Tags(kMatrixBT709, "MPEG-2 sequence display extension", DeclaredRange::Unstated, nullptr);
    const ColourTags hlg2020 = Tags(kMatrixBT2020Ncl, "H.265 VUI", DeclaredRange::Limited, "H.265 VUI", kTransferHLG,
                                    "H.265 VUI");
    const ColourTags ycgco = Tags(8, "Matroska Colour", DeclaredRange::Unstated, nullptr);
    const struct {
        const char* what;
        DeclaredColourSpace stream;
        ColourTags file;
        bool jpeg;
        int32_t height;
        ColourSpace chosen;
        ColourBasis matrix, range;
        const char* says;
    } cases[] = {
        {"SD tagged BT.709 in the file", kUntagged, vui709, false, 240, {k709, kLimited}, ColourBasis::File,
         ColourBasis::File, "tagged in the file: H.264 VUI"},
        {"tall, tagged BT.601 full", kUntagged, vui601Full, false, 1920, {k601, kFull}, ColourBasis::File,
         ColourBasis::File, "tagged in the file: H.264 VUI"},
        {"HD with the full-range flag only", kUntagged, fullOnly, false, 1080, {k709, kFull}, ColourBasis::Height,
         ColourBasis::File, "matrix untagged in the file: by its height, 1080 rows; range tagged in the file: H.264 VUI"},
        {"MPEG-2's display extension: no range of its own", kUntagged, mpeg709, false, 240, {k709, kLimited},
         ColourBasis::File, ColourBasis::Untagged, "tagged in the file: MPEG-2 sequence display extension"},
        {"BT.2020 HLG", kUntagged, hlg2020, false, 2160, {k2020, kLimited}, ColourBasis::File, ColourBasis::File,
         "tagged in the file: H.265 VUI"},
        {"the stream's declaration over the file's", kTagged601Full, vui709, false, 240, {k601, kFull},
         ColourBasis::Stream, ColourBasis::Stream, "as the stream declares"},
        {"the file's tag over the JPEG rule", kUntagged, vui709, true, 240, {k709, kLimited}, ColourBasis::File,
         ColourBasis::File, "tagged in the file: H.264 VUI"},
        {"JPEG in any container, untagged", kUntagged, none, true, 1080, {k601, kFull}, ColourBasis::Jpeg,
         ColourBasis::Jpeg, "untagged in the file: a JPEG-coded source"},
        {"untagged: the height", kUntagged, none, false, 480, {k601, kLimited}, ColourBasis::Height,
         ColourBasis::Untagged, "untagged in the file: by its height, 480 rows"},
        {"a matrix not converted here counts as unstated", kUntagged, ycgco, false, 1080, {k709, kLimited},
         ColourBasis::Height, ColourBasis::Untagged, "untagged in the file: by its height, 1080 rows"},
    };
    for (const auto& c : cases) {
        ColourFacts facts;
        facts.Stream = c.stream;
        facts.Height = c.height;
        facts.JpegCoded = c.jpeg;
        ColourOfTags(c.file, &facts);
        const ColourChoice choice = ChooseColourSpaceFrom(ColourSetting{MatrixSetting::Auto, RangeSetting::Auto}, facts);
        EXPECT_EQ(static_cast<int>(c.chosen.Matrix), static_cast<int>(choice.Space.Matrix)) << c.what;
        EXPECT_EQ(static_cast<int>(c.chosen.Range), static_cast<int>(choice.Space.Range)) << c.what;
        EXPECT_EQ(static_cast<int>(c.matrix), static_cast<int>(choice.Matrix)) << c.what;
        EXPECT_EQ(static_cast<int>(c.range), static_cast<int>(choice.Range)) << c.what;
        EXPECT_EQ(std::string(c.says), DescribeColourChoice(choice, facts)) << c.what;
        // "untagged" is never said of a file that tags the part it chose.
        if (c.file.MatrixFrom && facts.File.HasMatrix) {
            EXPECT_EQ(std::string::npos, DescribeColourChoice(choice, facts).find("untagged")) << c.what;
        }
    }
}

TEST(ColourChoiceWithTheFile, TheFilterDecidesAlikeOnTheFactsItHas) {
    // With nothing beyond the stream, the tool's rule is the filter's, setting by setting.
    for (const ChoiceCase& c : kCases) {
        ColourFacts facts;
        facts.Stream = c.declared;
        facts.Height = c.height;
        const ColourChoice choice = ChooseColourSpaceFrom(ColourSetting{c.matrix, c.range}, facts);
        EXPECT_EQ(ChooseColourSpace(ColourSetting{c.matrix, c.range}, c.declared, c.height), choice.Space) << c.what;
    }
    // Fixed settings win over the file and the JPEG rule, and are not explained.
    ColourFacts facts;
    facts.JpegCoded = true;
    ColourOfTags(Tags(kMatrixBT709, "MP4 colr", DeclaredRange::Full, "MP4 colr"), &facts);
    const ColourChoice fixed = ChooseColourSpaceFrom(ColourSetting{MatrixSetting::BT601, RangeSetting::Limited}, facts);
    EXPECT_EQ((ColourSpace{k601, kLimited}), fixed.Space);
    EXPECT_EQ("", DescribeColourChoice(fixed, facts));
    // One part fixed, the other from the file: each part says its own reason.
    ColourFacts tagged;
    ColourOfTags(Tags(kMatrixSmpte170M, "H.264 VUI", DeclaredRange::Limited, "H.264 VUI"), &tagged);
    const ColourChoice matrixSet = ChooseColourSpaceFrom(ColourSetting{MatrixSetting::BT709, RangeSetting::Auto}, tagged);
    EXPECT_EQ((ColourSpace{k709, kLimited}), matrixSet.Space);
    EXPECT_EQ("matrix as set; range tagged in the file: H.264 VUI", DescribeColourChoice(matrixSet, tagged));
    const ColourChoice rangeSet = ChooseColourSpaceFrom(ColourSetting{MatrixSetting::Auto, RangeSetting::Full}, tagged);
    EXPECT_EQ((ColourSpace{k601, kFull}), rangeSet.Space);
    EXPECT_EQ("matrix tagged in the file: H.264 VUI; range as set", DescribeColourChoice(rangeSet, tagged));
    // A source that is no file says "untagged" plainly.
    ColourFacts live;
    live.Height = 480;
    const ColourChoice byHeight = ChooseColourSpaceFrom(ColourSetting{MatrixSetting::Auto, RangeSetting::Auto}, live);
    EXPECT_EQ("untagged: by its height, 480 rows", DescribeColourChoice(byHeight, live));
}

TEST(ColourChoiceWithTheFile, TagsAsColourSpacesAndNotes) {
    const struct {
        uint8_t code;
        bool converted;
        Yuy2Matrix matrix;
    } matrices[] = {{1, true, k709},   {5, true, k601},  {6, true, k601},  {4, true, k601}, {9, true, k2020},
                    {10, true, k2020}, {0, false, k709}, {7, false, k709}, {8, false, k709}, {2, false, k709}};
    for (const auto& m : matrices) {
        ColourFacts facts;
        ColourOfTags(Tags(m.code, "MP4 colr", DeclaredRange::Unstated, nullptr), &facts);
        EXPECT_EQ(m.converted, facts.File.HasMatrix) << int(m.code);
        if (m.converted) {
            EXPECT_EQ(static_cast<int>(m.matrix), static_cast<int>(facts.File.Matrix)) << int(m.code);
        }
        EXPECT_FALSE(facts.File.HasRange);
        EXPECT_TRUE(facts.FromFile);
    }
    EXPECT_EQ("", ColourTagNotes(Tags(kMatrixBT709, "H.264 VUI", DeclaredRange::Limited, "H.264 VUI", 1, "H.264 VUI")));
    const std::string hlg =
        ColourTagNotes(Tags(kMatrixBT2020Ncl, "H.265 VUI", DeclaredRange::Limited, "H.265 VUI", kTransferHLG, "H.265 VUI"));
    EXPECT_NE(std::string::npos, hlg.find("HLG (H.265 VUI): the still is not tone-mapped")) << hlg;
    const std::string pq = ColourTagNotes(Tags(kMatrixBT2020Ncl, "MP4 colr", DeclaredRange::Unstated, nullptr, kTransferPQ,
                                               "MP4 colr"));
    EXPECT_NE(std::string::npos, pq.find("PQ")) << pq;
    const std::string ycgco = ColourTagNotes(Tags(8, "Matroska Colour", DeclaredRange::Unstated, nullptr));
    EXPECT_NE(std::string::npos, ycgco.find("code 8, Matroska Colour) is not one converted here")) << ycgco;
}

}  // namespace
