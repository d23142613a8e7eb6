// What OUT's name asks for: the file format of the stills (by its extension), the name the
// filter is given (it writes bitmaps only), and the name each still is kept under.
//
// A bitmap OUT is the filter's own name: OUT.bmp, a run OUT_0.bmp ... For a PNG or JPEG OUT the
// filter writes OUT.bmp (shot.png.bmp; a run shot.png_0.bmp ...), a name no one else uses, which
// the tool replaces with the encoded still: shot.png, a run shot_0.png ... (OUT less its
// extension, the number, the extension). A still whose encoding fails keeps that bitmap.
// Pure C++: no Windows headers.
#pragma once

#include <string>

enum class StillFormat { Bmp, Png, Jpeg };

struct OutputPlan {
    bool Known = false;            // the name ends in NAME.bmp, NAME.png, NAME.jpg or NAME.jpeg
    StillFormat Format = StillFormat::Bmp;
    std::wstring FilterName;       // what the filter is given (SetFileName)
};

// By the last extension of the file part (after the last '\', '/' or ':'), in any case; the name
// before it must not be empty.
OutputPlan PlanOutput(const std::wstring& out);

// The name still `index` of a run of `count` is kept under, from OUT as given; for a bitmap,
// the filter's own name is used instead (StillFileName).
std::wstring EncodedStillName(const std::wstring& out, long count, long index);

const wchar_t* StillFormatName(StillFormat format);  // "BMP", "PNG", "JPEG"
