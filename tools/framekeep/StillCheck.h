// Reading a still back after the run: the filter counts a still whose file failed as taken, so
// framekeep lists a still only once its file is on disk, whole, with the headers that the
// connection's format implies. Those headers come from the filter's own rules (MediaTypeRules,
// CapturePlan, BitmapLayout), not from a copy of them.
#pragma once

#include <dshow.h>

#include <cstdint>
#include <string>
#include <vector>

struct ExpectedStill {
    uint8_t Headers[54];   // BITMAPFILEHEADER + BITMAPINFOHEADER, as the filter writes them
    uint64_t FileBytes;    // headers and pixels
};

// False when the filter would take no still of this type.
bool ExpectStillOf(const AM_MEDIA_TYPE& connection, ExpectedStill* expected);

// Empty when the file at path is one of the stills expected (the types a run connected with: at
// the start, then each a sample brought); else what is wrong with it, in words, against the
// first. expected is not empty.
std::wstring CheckStill(const std::wstring& path, const std::vector<ExpectedStill>& expected);
