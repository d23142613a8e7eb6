// The name of the file a still is written to, formed from the name the application set.
//
// One still is written under the name as set. The stills of a run of more than one are written
// under the name less its last four characters (for cap.bmp, the extension), then "_<n>.bmp" with
// n the running number from 0. The cut never reaches into the folder part: when the file part
// (after the last '\' or '/', or after a drive "X:") has fewer than four characters, nothing is
// cut, so C:\shots\ab gives C:\shots\ab_0.bmp. A surrogate pair counts as one character.
//
// Names are UTF-16 code units, as Windows hands them over (WCHAR). char16_t keeps that width in
// the native build too, where wchar_t has 32 bits. Every character is taken as it is: a fullwidth
// solidus or dot is a character of the name, never a separator.
#pragma once

#include <cstddef>
#include <cstdint>

// MAX_PATH: a name with its terminator, set or numbered, must fit into this many code units.
constexpr size_t kStillNameCapacity = 260;

enum class StillNameResult {
    Formed,
    NameTooLong,          // the name as set does not fit with its terminator
    NumberedNameTooLong,  // the numbered name does not fit with its terminator
};

struct StillName {
    char16_t text[kStillNameCapacity];  // terminated when formed
    size_t length;                      // code units before the terminator
};

// name: `length` code units, no terminator needed. requested: the size of the run (numbered
// only when above 1); number: the running number of the still. Nothing is written past `out`.
StillNameResult FormStillName(const char16_t* name, size_t length, int32_t requested, int64_t number,
                              StillName* out);
