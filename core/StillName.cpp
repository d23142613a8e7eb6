#include "StillName.h"

#include <initializer_list>

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Where the file part of the name starts.
size_t FilePartStart(const char16_t* name, size_t length) {
    for (size_t i = length; i > 0; --i)
        if (IsSeparator(name[i - 1])) return i;
    if (length >= 2 && name[1] == u':' && IsDriveLetter(name[0])) return 2;
    return 0;
}

// The length of the stem: the name less its last four characters when its file part has four,
// else the whole name.
size_t StemLength(const char16_t* name, size_t length) {
    const size_t start = FilePartStart(name, length);
    size_t end = length;
    for (int cut = 0; cut < 4; ++cut) {
        if (end == start) return length;
        --end;
        if (end > start && IsLowSurrogate(name[end]) && IsHighSurrogate(name[end - 1])) --end;
    }
    return end;
}

// The decimal digits of number, '-' first when negative, into digits (20 places at most).
size_t FormatNumber(int64_t number, char16_t (&digits)[20]) {
    // Worked in unsigned arithmetic so that the smallest int64_t has a magnitude too.
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    char16_t reversed[20];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (number < 0) digits[length++] = u'-';
    while (count > 0) digits[length++] = reversed[--count];
    return length;
}

}  // namespace

StillNameResult FormStillName(const char16_t* name, size_t length, int32_t requested, int64_t number,
                              StillName* out) {
    out->length = 0;
    out->text[0] = u'\0';
    if (length >= kStillNameCapacity) return StillNameResult::NameTooLong;

    size_t stem = length;
    char16_t suffix[1 + 20 + 4];
    size_t suffixLength = 0;
    if (requested > 1) {
        stem = StemLength(name, length);
        char16_t digits[20];
        const size_t digitCount = FormatNumber(number, digits);
        suffix[suffixLength++] = u'_';
        for (size_t i = 0; i < digitCount; ++i) suffix[suffixLength++] = digits[i];
        for (char16_t c : {u'.', u'b', u'm', u'p'}) suffix[suffixLength++] = c;
        // A cut-off name would be some other file: refuse it.
        if (stem + suffixLength >= kStillNameCapacity) return StillNameResult::NumberedNameTooLong;
    }

    for (size_t i = 0; i < stem; ++i) out->text[i] = name[i];
    for (size_t i = 0; i < suffixLength; ++i) out->text[stem + i] = suffix[i];
    out->length = stem + suffixLength;
    out->text[out->length] = u'\0';
    return StillNameResult::Formed;
}
