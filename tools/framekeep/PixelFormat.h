// The formats framekeep asks for (--format) and its pattern source sends: the filter's accepted
// subtypes, so that their GUIDs, bit counts and names come from the filter's own table.
#pragma once

#include <windows.h>

#include <cstring>

#include "MediaTypeRules.h"

enum class PixelFormat { YUY2, RGB24, RGB555 };

inline const AcceptedSubtype& AcceptedSubtypeOf(PixelFormat format) {
    SnapFormatKind kind = kSnapFormatYUY2;
    switch (format) {
    case PixelFormat::YUY2: kind = kSnapFormatYUY2; break;
    case PixelFormat::RGB24: kind = kSnapFormatRGB24; break;
    case PixelFormat::RGB555: kind = kSnapFormatRGB555; break;
    }
    return *FindAcceptedKind(kind);
}

inline GUID SubtypeGuidOf(PixelFormat format) {
    GUID guid;
    static_assert(sizeof guid == sizeof(Guid16), "a GUID is 16 bytes");
    std::memcpy(&guid, AcceptedSubtypeOf(format).Subtype.Bytes, sizeof guid);
    return guid;
}
