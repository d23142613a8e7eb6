// Stills kept as PNG or JPEG: the filter writes bitmaps (its contract), and once a bitmap has been
// read back whole, it is encoded through the Windows Imaging Component (part of Windows, and of
// Wine), the encoded file is decoded again and compared with the bitmap, and only then does it
// take the still's name and the bitmap go. A still that fails any step keeps its bitmap.
#pragma once

#include <string>

#include "OutputFormat.h"

// The process's WIC factory, made once on the thread that encodes (COM must be running there).
class StillEncoder {
public:
    StillEncoder();
    ~StillEncoder();
    StillEncoder(const StillEncoder&) = delete;
    StillEncoder& operator=(const StillEncoder&) = delete;

    // Encodes the bitmap at bitmapPath into encodedPath (a file there is replaced), verifies it
    // and removes the bitmap. quality: 1..100, or 0 for the encoder's default (JPEG only).
    // Empty when done; else what failed, in words, with the bitmap left as it was and nothing
    // left at encodedPath from this attempt.
    std::wstring Encode(const std::wstring& bitmapPath, const std::wstring& encodedPath, StillFormat format,
                        int quality);

private:
    struct Impl;
    Impl* m_Impl;
};
