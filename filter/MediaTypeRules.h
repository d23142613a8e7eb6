// Which media types the input pin accepts, and what it records for them. Pure C++: GUIDs are
// compared as their 16 bytes, the format block is read only within formatBytes.
#pragma once

#include <cstdint>

#include "SnapTypes.h"

struct Guid16 {
    uint8_t Bytes[16];
};

// The identifiers the rules compare against, as their bytes lie in memory (Data1, Data2 and Data3
// little-endian).
extern const Guid16 kGuidMediaTypeVideo;
extern const Guid16 kGuidSubtypeYUY2;
extern const Guid16 kGuidSubtypeRGB24;
extern const Guid16 kGuidSubtypeRGB555;
extern const Guid16 kGuidFormatVideoInfo;
extern const Guid16 kGuidFormatVideoInfo2;

// Layout of the format blocks, as far as the rules read them.
constexpr uint32_t kVideoInfoHeaderBytes = 88;         // sizeof(VIDEOINFOHEADER)
constexpr uint32_t kVideoInfoBitmapHeaderOffset = 48;  // offsetof(VIDEOINFOHEADER, bmiHeader)
constexpr uint32_t kVideoInfoHeader2Bytes = 112;       // sizeof(VIDEOINFOHEADER2)
constexpr uint32_t kVideoInfo2BitmapHeaderOffset = 72; // offsetof(VIDEOINFOHEADER2, bmiHeader)
constexpr uint32_t kBitmapInfoWidthOffset = 4;         // offsetof(BITMAPINFOHEADER, biWidth)
constexpr uint32_t kBitmapInfoHeightOffset = 8;        // offsetof(BITMAPINFOHEADER, biHeight)
constexpr uint32_t kBitmapInfoBitCountOffset = 14;     // offsetof(BITMAPINFOHEADER, biBitCount)

enum class MediaTypeVerdict {
    Accepted,       // S_OK
    NoFormat,       // S_FALSE: unknown format type, no block, or a block shorter than its header
    WrongType,      // E_INVALIDARG: not video, or a subtype other than YUY2, RGB24, RGB555
};

struct MediaTypeDecision {
    MediaTypeVerdict Verdict = MediaTypeVerdict::WrongType;
    SnapFormatKind Kind = 0;      // valid when Accepted
    SnapFrameGeometry Geometry{}; // valid when Accepted
};

// majorType, subtype and formatType are the AM_MEDIA_TYPE's GUIDs in memory order; format and
// formatBytes are pbFormat and cbFormat. Only the three BITMAPINFOHEADER fields are read, and only
// when the block holds the whole header its format type names; nothing else in the type decides.
MediaTypeDecision ClassifyMediaType(const Guid16& majorType, const Guid16& subtype, const Guid16& formatType,
                                    const uint8_t* format, uint32_t formatBytes);
