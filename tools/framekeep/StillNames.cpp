#include "StillNames.h"

#include <vector>

#include "StillName.h"

std::wstring StillFileName(const std::wstring& name, long requested, long index) {
    // WCHAR and char16_t are both UTF-16 code units here: copied one for one.
    const std::vector<char16_t> units(name.begin(), name.end());
    StillName still;
    if (FormStillName(units.data(), units.size(), static_cast<int32_t>(requested), index, &still) !=
        StillNameResult::Formed)
        return std::wstring();
    return std::wstring(still.text, still.text + still.length);
}
