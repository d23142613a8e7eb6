/*
 * Decides from the three GUIDs of a media type and its raw format block whether the pin can take
 * stills from it. The GUIDs are compared as 16 bytes in memory order, so the constants are built
 * in that same layout. ClassifyMediaType tests major type, subtype, format type and block length
 * in that order, and reads the frame's geometry only once all have passed. It keeps no state and
 * takes no lock, which lets the pin's CheckMediaType call it on any thread.
 */
#include "MediaTypeRules.h"

#include <cstring>

namespace {

// A GUID as written (Data1-Data2-Data3-Data4) to its bytes in memory: the first three fields
// little-endian, Data4 as it stands.
constexpr Guid16 GuidFromFields(uint32_t data1, uint16_t data2, uint16_t data3, uint8_t d0, uint8_t d1, uint8_t d2,
                                uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
    // For example, data1 0x32595559 becomes the bytes 59 55 59 32, the characters "YUY2".
    return Guid16{{static_cast<uint8_t>(data1), static_cast<uint8_t>(data1 >> 8), static_cast<uint8_t>(data1 >> 16),
                   static_cast<uint8_t>(data1 >> 24), static_cast<uint8_t>(data2), static_cast<uint8_t>(data2 >> 8),
                   static_cast<uint8_t>(data3), static_cast<uint8_t>(data3 >> 8), d0, d1, d2, d3, d4, d5, d6, d7}};
}

}  // namespace

const Guid16 kGuidMediaTypeVideo =
    GuidFromFields(0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
const Guid16 kGuidSubtypeYUY2 =
    GuidFromFields(0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
const Guid16 kGuidSubtypeRGB24 =
    GuidFromFields(0xe436eb7d, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const Guid16 kGuidSubtypeRGB555 =
    GuidFromFields(0xe436eb7c, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const Guid16 kGuidFormatVideoInfo =
    GuidFromFields(0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
const Guid16 kGuidFormatVideoInfo2 =
    GuidFromFields(0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);

namespace {

bool SameGuid(const Guid16& a, const Guid16& b) {
    return std::memcmp(a.Bytes, b.Bytes, sizeof a.Bytes) == 0;
}

// Little-endian whatever the host, and byte by byte: pbFormat carries no alignment promise.
uint32_t Read32(const uint8_t* at) {
    // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more would
    // overflow into the sign bit.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint32_t Read16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

}  // namespace

MediaTypeDecision ClassifyMediaType(const Guid16& majorType, const Guid16& subtype, const Guid16& formatType,
                                    const uint8_t* format, uint32_t formatBytes) {
    MediaTypeDecision decision;
    if (!SameGuid(majorType, kGuidMediaTypeVideo)) return decision;

    SnapFormatKind kind;
    if (SameGuid(subtype, kGuidSubtypeRGB24))
        kind = kSnapFormatRGB24;
    else if (SameGuid(subtype, kGuidSubtypeRGB555))
        kind = kSnapFormatRGB555;
    else if (SameGuid(subtype, kGuidSubtypeYUY2))
        kind = kSnapFormatYUY2;
    else
        return decision;

    // Major type and subtype fit from here on, so a later refusal reports NoFormat, which
    // CheckMediaType answers with S_FALSE instead of E_INVALIDARG.
    decision.Verdict = MediaTypeVerdict::NoFormat;
    uint32_t headerBytes;
    uint32_t bitmapHeaderOffset;
    if (SameGuid(formatType, kGuidFormatVideoInfo)) {
        headerBytes = kVideoInfoHeaderBytes;
        bitmapHeaderOffset = kVideoInfoBitmapHeaderOffset;
    } else if (SameGuid(formatType, kGuidFormatVideoInfo2)) {
        headerBytes = kVideoInfoHeader2Bytes;
        bitmapHeaderOffset = kVideoInfo2BitmapHeaderOffset;
    } else {
        return decision;
    }
    // Must come before the reads at fixed offsets below. A longer block passes, and its extra
    // bytes are not looked at.
    if (format == nullptr || formatBytes < headerBytes) return decision;

    const uint8_t* bitmapHeader = format + bitmapHeaderOffset;
    decision.Verdict = MediaTypeVerdict::Accepted;
    decision.Kind = kind;
    decision.Geometry.Width = static_cast<int32_t>(Read32(bitmapHeader + kBitmapInfoWidthOffset));
    // The cast keeps the sign: bytes 10 ff ff ff give a height of -240.
    decision.Geometry.Height = static_cast<int32_t>(Read32(bitmapHeader + kBitmapInfoHeightOffset));
    decision.Geometry.BitCount = Read16(bitmapHeader + kBitmapInfoBitCountOffset);
    return decision;
}
