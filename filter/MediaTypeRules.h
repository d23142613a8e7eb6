// Which media types the input pin accepts, and what it records for them. Pure C++: GUIDs are
// compared as their 16 bytes, the format block is read only within formatBytes.
#pragma once

#include <cstdint>

#include "SnapTypes.h"

struct Guid16 {
    uint8_t Bytes[16];
};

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
// formatBytes are pbFormat and cbFormat.
MediaTypeDecision ClassifyMediaType(const Guid16& majorType, const Guid16& subtype, const Guid16& formatType,
                                    const uint8_t* format, uint32_t formatBytes);
