#include "ColourChoice.h"

bool ColourSettingFrom(int32_t matrix, int32_t range, ColourSetting* setting) {
    if (matrix < static_cast<int32_t>(MatrixSetting::Default) || matrix > static_cast<int32_t>(MatrixSetting::BT2020))
        return false;
    if (range < static_cast<int32_t>(RangeSetting::Default) || range > static_cast<int32_t>(RangeSetting::Full))
        return false;
    setting->Matrix = static_cast<MatrixSetting>(matrix);
    setting->Range = static_cast<RangeSetting>(range);
    return true;
}

ColourChoice ChooseColourSpaceFrom(const ColourSetting& setting, const ColourFacts& facts) {
    ColourChoice chosen;
    ColourSpace& space = chosen.Space;
    const DeclaredColourSpace& stream = facts.Stream;
    switch (setting.Matrix) {
    case MatrixSetting::BT601: space.Matrix = Yuy2Matrix::BT601; break;
    case MatrixSetting::BT709: space.Matrix = Yuy2Matrix::BT709; break;
    case MatrixSetting::BT2020: space.Matrix = Yuy2Matrix::BT2020; break;
    case MatrixSetting::Default:
        // The filter's behaviour of before Auto: the stream's declaration, else BT.709.
        space.Matrix = stream.HasMatrix ? stream.Matrix : Yuy2Matrix::BT709;
        chosen.Matrix = stream.HasMatrix ? ColourBasis::Stream : ColourBasis::Setting;
        break;
    case MatrixSetting::Auto: {
        // In 64 bits: the magnitude of INT32_MIN does not fit an int32_t.
        const int64_t rows = facts.Height < 0 ? -static_cast<int64_t>(facts.Height) : facts.Height;
        if (stream.HasMatrix) {
            space.Matrix = stream.Matrix;
            chosen.Matrix = ColourBasis::Stream;
        } else if (facts.File.HasMatrix) {
            space.Matrix = facts.File.Matrix;
            chosen.Matrix = ColourBasis::File;
        } else if (facts.JpegCoded) {
            space.Matrix = Yuy2Matrix::BT601;
            chosen.Matrix = ColourBasis::Jpeg;
        } else {
            space.Matrix = rows > kHighestStandardDefinitionRows ? Yuy2Matrix::BT709 : Yuy2Matrix::BT601;
            chosen.Matrix = ColourBasis::Height;
        }
        break;
    }
    }
    switch (setting.Range) {
    case RangeSetting::Limited: space.Range = Yuy2Range::Limited; break;
    case RangeSetting::Full: space.Range = Yuy2Range::Full; break;
    case RangeSetting::Default:
        space.Range = stream.HasRange ? stream.Range : Yuy2Range::Limited;
        chosen.Range = stream.HasRange ? ColourBasis::Stream : ColourBasis::Setting;
        break;
    case RangeSetting::Auto:
        if (stream.HasRange) {
            space.Range = stream.Range;
            chosen.Range = ColourBasis::Stream;
        } else if (facts.File.HasRange) {
            space.Range = facts.File.Range;
            chosen.Range = ColourBasis::File;
        } else if (facts.JpegCoded) {
            space.Range = Yuy2Range::Full;
            chosen.Range = ColourBasis::Jpeg;
        } else {
            space.Range = Yuy2Range::Limited;
            chosen.Range = ColourBasis::Untagged;
        }
        break;
    }
    return chosen;
}

ColourSpace ChooseColourSpace(const ColourSetting& setting, const DeclaredColourSpace& declared, int32_t height) {
    ColourFacts facts;
    facts.Stream = declared;
    facts.Height = height;
    return ChooseColourSpaceFrom(setting, facts).Space;
}

namespace {

bool ConvertedMatrix(uint8_t code, Yuy2Matrix* matrix) {
    switch (code) {
    case kMatrixBT709: *matrix = Yuy2Matrix::BT709; return true;
    case kMatrixFcc:
    case kMatrixBT470BG:
    case kMatrixSmpte170M: *matrix = Yuy2Matrix::BT601; return true;
    case kMatrixBT2020Ncl:
    case kMatrixBT2020Cl: *matrix = Yuy2Matrix::BT2020; return true;
    default: return false;
    }
}

}  // namespace

void ColourOfTags(const ColourTags& tags, ColourFacts* facts) {
    facts->FromFile = true;
    if (tags.MatrixFrom && ConvertedMatrix(tags.Matrix, &facts->File.Matrix)) {
        facts->File.HasMatrix = true;
        facts->FileMatrixFrom = tags.MatrixFrom;
    }
    if (tags.RangeFrom && tags.Range != DeclaredRange::Unstated) {
        facts->File.HasRange = true;
        facts->File.Range = tags.Range == DeclaredRange::Full ? Yuy2Range::Full : Yuy2Range::Limited;
        facts->FileRangeFrom = tags.RangeFrom;
    }
}

const char* MatrixName(Yuy2Matrix matrix) {
    switch (matrix) {
    case Yuy2Matrix::BT601: return "BT.601";
    case Yuy2Matrix::BT709: return "BT.709";
    case Yuy2Matrix::BT2020: return "BT.2020";
    }
    return "?";
}

const char* RangeName(Yuy2Range range) { return range == Yuy2Range::Full ? "full range" : "limited range"; }

std::string DescribeColourChoice(const ColourChoice& choice, const ColourFacts& facts) {
    const int64_t rows = facts.Height < 0 ? -static_cast<int64_t>(facts.Height) : facts.Height;
    const std::string untagged = facts.FromFile ? "untagged in the file" : "untagged";
    auto part = [&](ColourBasis basis, const char* from) -> std::string {
        switch (basis) {
        case ColourBasis::Stream: return "as the stream declares";
        case ColourBasis::File: return std::string("tagged in the file: ") + from;
        case ColourBasis::Jpeg: return untagged + ": a JPEG-coded source";
        case ColourBasis::Height: return untagged + ": by its height, " + std::to_string(rows) + " rows";
        case ColourBasis::Untagged: return untagged;
        case ColourBasis::Setting: break;
        }
        return std::string();
    };
    const std::string matrix = part(choice.Matrix, facts.FileMatrixFrom);
    const std::string range = part(choice.Range, facts.FileRangeFrom);
    // A part the options fixed is said as such beside the other's reason, which is not the whole
    // choice's ("tagged in the file" alone would claim the matrix the user set for the file's).
    if (choice.Matrix == ColourBasis::Setting && choice.Range == ColourBasis::Setting) return std::string();
    if (range.empty()) return "matrix " + matrix + "; range as set";
    if (matrix.empty()) return choice.Range == ColourBasis::Untagged ? std::string() : "matrix as set; range " + range;
    // An untagged range says nothing beside a matrix that says why.
    if (range == matrix || choice.Range == ColourBasis::Untagged) return matrix;
    if (choice.Matrix == ColourBasis::File && choice.Range == ColourBasis::File)
        return "tagged in the file: " + std::string(facts.FileMatrixFrom) + ", " + facts.FileRangeFrom;
    return "matrix " + matrix + "; range " + range;
}

std::string ColourTagNotes(const ColourTags& tags) {
    std::string notes;
    if (tags.TransferFrom && (tags.Transfer == kTransferPQ || tags.Transfer == kTransferHLG))
        notes = std::string("the file's transfer is ") + (tags.Transfer == kTransferPQ ? "PQ (SMPTE ST 2084)" : "HLG") +
                " (" + tags.TransferFrom + "): the still is not tone-mapped, its values are as coded";
    Yuy2Matrix unused;
    if (tags.MatrixFrom && !ConvertedMatrix(tags.Matrix, &unused)) {
        if (!notes.empty()) notes += "; ";
        notes += "the file's matrix (H.273 code " + std::to_string(tags.Matrix) + ", " + tags.MatrixFrom +
                 ") is not one converted here: not used";
    }
    return notes;
}
