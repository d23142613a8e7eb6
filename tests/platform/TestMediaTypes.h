// Media types for tests: uncompressed video with a VIDEOINFOHEADER or VIDEOINFOHEADER2 block.
#pragma once

#include "CMediaType.h"

#include <dvdmedia.h>

namespace fktest {

// width x height (negative: top-down) at bitCount bits, described by formatType
// (FORMAT_VideoInfo or FORMAT_VideoInfo2; anything else gets no block).
inline CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount,
                                const GUID& formatType = FORMAT_VideoInfo,
                                REFERENCE_TIME frameDuration = 400000) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&formatType);
    // A negative height only marks the row order, so the sizes use its magnitude: -480 counts as
    // 480 rows.
    LONG rows = height < 0 ? -height : height;
    // Rows are padded to whole 32-bit units. At 24 bits a width of 5 needs 120 bits, which rounds
    // up to 4 units or 16 bytes. The width must not be negative, since the cast would turn it into
    // a huge number.
    DWORD rowBytes = ((static_cast<DWORD>(width) * bitCount + 31) / 32) * 4;
    DWORD imageSize = rowBytes * static_cast<DWORD>(rows);
    mt.SetSampleSize(imageSize);
    BITMAPINFOHEADER* bih = nullptr;
    if (IsEqualGUID(formatType, FORMAT_VideoInfo)) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        // When the allocation fails, the caller gets a type with its GUIDs and sample size set but
        // no format block.
        if (vih == nullptr) return mt;
        vih->AvgTimePerFrame = frameDuration;
        bih = &vih->bmiHeader;
    } else if (IsEqualGUID(formatType, FORMAT_VideoInfo2)) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        if (vih == nullptr) return mt;
        vih->AvgTimePerFrame = frameDuration;
        bih = &vih->bmiHeader;
    } else {
        return mt;
    }
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    // The sign is kept here, so the header still tells top-down from bottom-up.
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = bitCount;
    // YUY2 is the one subtype given a FOURCC. Any other is written as BI_RGB, so a further FOURCC
    // format needs its own case here.
    bih->biCompression = IsEqualGUID(subtype, MEDIASUBTYPE_YUY2) ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    bih->biSizeImage = imageSize;
    return mt;
}

inline CMediaType MakeYuy2Type(LONG width, LONG height) { return MakeVideoType(MEDIASUBTYPE_YUY2, width, height, 16); }
inline CMediaType MakeRgb24Type(LONG width, LONG height) { return MakeVideoType(MEDIASUBTYPE_RGB24, width, height, 24); }

}  // namespace fktest
