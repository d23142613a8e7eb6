// The names under which stills are written: one table over the name set, the size of the run and
// the running number. Each name is handed over in a buffer of exactly its length, with no
// terminator, so that a read past it shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "StillName.h"

namespace {

constexpr StillNameResult kFormed = StillNameResult::Formed;
constexpr StillNameResult kNameTooLong = StillNameResult::NameTooLong;
constexpr StillNameResult kNumberedTooLong = StillNameResult::NumberedNameTooLong;

// A name of exactly `length` code units: `head`, filler, then `tail`.
std::u16string OfLength(size_t length, const std::u16string& head, const std::u16string& tail) {
    return head + std::u16string(length - head.size() - tail.size(), u'n') + tail;
}

const std::u16string kFolder = u"C:\\shots\\";

struct NameCase {
    const char* what;
    std::u16string name;
    int32_t requested;
    int64_t number;
    StillNameResult result;
    std::u16string expected;  // empty when not formed
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.what; }

class StillNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(StillNameTable, FormsTheNameOfTheFile) {
    const NameCase& c = GetParam();
    const std::vector<char16_t> exact(c.name.begin(), c.name.end());
    StillName out;
    out.length = 12345;
    ASSERT_EQ(c.result, FormStillName(exact.data(), exact.size(), c.requested, c.number, &out));
    if (c.result != kFormed) {
        EXPECT_EQ(0u, out.length) << "a refused name reads empty";
        return;
    }
    ASSERT_LT(out.length, kStillNameCapacity);
    EXPECT_EQ(u'\0', out.text[out.length]);
    EXPECT_EQ(c.expected, std::u16string(out.text, out.length));
}

INSTANTIATE_TEST_SUITE_P(
    Names, StillNameTable,
    testing::Values(
        // The single still: the name exactly as set, whatever it ends in.
        NameCase{"single still: the name as set", kFolder + u"cap.bmp", 1, 0, kFormed, kFolder + u"cap.bmp"},
        NameCase{"request of 0: no number, no extension added", kFolder + u"cap.txt", 0, 0, kFormed,
                 kFolder + u"cap.txt"},
        NameCase{"negative request: no number", kFolder + u"cap.txt", -4, 8, kFormed, kFolder + u"cap.txt"},
        NameCase{"single still, empty name: empty", u"", 1, 0, kFormed, u""},

        // A run: four characters cut whatever they are, then _<n>.bmp.
        NameCase{"first of a run", kFolder + u"cap.bmp", 3, 0, kFormed, kFolder + u"cap_0.bmp"},
        NameCase{"last of a run of three", kFolder + u"cap.bmp", 3, 2, kFormed, kFolder + u"cap_2.bmp"},
        NameCase{"four characters cut, not the extension", kFolder + u"cap.jpeg", 2, 0, kFormed,
                 kFolder + u"cap._0.bmp"},
        NameCase{"file part without an extension loses four characters", kFolder + u"capture", 2, 1, kFormed,
                 kFolder + u"cap_1.bmp"},
        NameCase{"number of two digits", u"cap.bmp", 12, 11, kFormed, u"cap_11.bmp"},
        NameCase{"number written signed", u"cap.bmp", 3, -2, kFormed, u"cap_-2.bmp"},
        NameCase{"largest number", u"cap.bmp", 2, INT64_MAX, kFormed, u"cap_9223372036854775807.bmp"},
        NameCase{"smallest number", u"cap.bmp", 2, INT64_MIN, kFormed, u"cap_-9223372036854775808.bmp"},

        // The cut stays inside the file part.
        NameCase{"bare name shorter than four: used whole", u"ab", 2, 0, kFormed, u"ab_0.bmp"},
        NameCase{"bare name of exactly four: empty stem", u"x.bm", 2, 0, kFormed, u"_0.bmp"},
        NameCase{"file part of three in a folder: used whole", kFolder + u"cap", 2, 1, kFormed,
                 kFolder + u"cap_1.bmp"},
        NameCase{"file part of two in a folder: used whole", kFolder + u"ab", 2, 0, kFormed, kFolder + u"ab_0.bmp"},
        NameCase{"file part of four in a folder: empty stem in that folder", kFolder + u"abcd", 2, 0, kFormed,
                 kFolder + u"_0.bmp"},
        NameCase{"name ends in a separator: nothing cut", kFolder, 2, 0, kFormed, kFolder + u"_0.bmp"},
        NameCase{"forward slash is a separator", u"C:/shots/ab", 2, 0, kFormed, u"C:/shots/ab_0.bmp"},
        NameCase{"drive-relative name: the drive is not cut", u"C:ab", 2, 0, kFormed, u"C:ab_0.bmp"},
        NameCase{"drive-relative name of four", u"C:abcd", 2, 0, kFormed, u"C:_0.bmp"},
        NameCase{"a colon past the drive is a character", u"ab:cd", 2, 0, kFormed, u"a_0.bmp"},
        NameCase{"server share", u"\\\\server\\share\\ab", 2, 0, kFormed, u"\\\\server\\share\\ab_0.bmp"},

        // Characters that look like separators, dots or a colon are characters of the name.
        NameCase{"fullwidth reverse solidus is no separator", kFolder + u"a\uFF3Cb.bmp", 2, 0, kFormed,
                 kFolder + u"a\uFF3Cb_0.bmp"},
        NameCase{"fullwidth reverse solidus, single still", kFolder + u"\uFF0E\uFF0E\uFF3Ccap.bmp", 1, 0, kFormed,
                 kFolder + u"\uFF0E\uFF0E\uFF3Ccap.bmp"},
        NameCase{"fullwidth solidus before a short tail: one file part", kFolder + u"ab\uFF3Ccd", 2, 0, kFormed,
                 kFolder + u"a_0.bmp"},
        NameCase{"division slash and set minus are characters", kFolder + u"x\u2215\u2216yz", 2, 0, kFormed,
                 kFolder + u"x_0.bmp"},
        NameCase{"fullwidth colon is no drive: four characters cut", u"C\uFF1Aab", 2, 0, kFormed, u"_0.bmp"},

        // Names outside any single-byte code page.
        NameCase{"CJK name in a CJK folder", u"\u65E5\u672C\\\u5199\u771F.bmp", 2, 0, kFormed,
                 u"\u65E5\u672C\\\u5199\u771F_0.bmp"},
        NameCase{"CJK file part of two characters: used whole", u"\u65E5\u672C\\\u5199\u771F", 2, 1, kFormed,
                 u"\u65E5\u672C\\\u5199\u771F_1.bmp"},
        NameCase{"Cyrillic", u"\u0441\u043D\u0438\u043C\u043E\u043A.bmp", 2, 0, kFormed,
                 u"\u0441\u043D\u0438\u043C\u043E\u043A_0.bmp"},
        NameCase{"Latin-1", kFolder + u"Z\u00FCrich.bmp", 3, 2, kFormed, kFolder + u"Z\u00FCrich_2.bmp"},
        // U+1F4F7 (camera) is the pair D83D DCF7: one character.
        NameCase{"a surrogate pair is one character of the four", u"ab\U0001F4F7cde", 2, 0, kFormed, u"ab_0.bmp"},
        NameCase{"a pair is never split", u"a\U0001F4F7bcd", 2, 0, kFormed, u"a_0.bmp"},
        NameCase{"file part of three characters in four code units: used whole", u"x\\\U0001F4F7ab", 2, 0, kFormed,
                 u"x\\\U0001F4F7ab_0.bmp"},

        // Limits: the name and its terminator, set or numbered, fit into 260 code units.
        NameCase{"single still, 259 characters", OfLength(259, kFolder, u".bmp"), 1, 0, kFormed,
                 OfLength(259, kFolder, u".bmp")},
        NameCase{"single still, 259 characters outside the code page", OfLength(259, u"\u65E5\\", u"\u5199.bmp"), 1,
                 0, kFormed, OfLength(259, u"\u65E5\\", u"\u5199.bmp")},
        NameCase{"single still, 260 characters: no room for the terminator", OfLength(260, kFolder, u".bmp"), 1, 0,
                 kNameTooLong, u""},
        NameCase{"run, 260 characters: the name set is refused first", OfLength(260, kFolder, u".bmp"), 2, 0,
                 kNameTooLong, u""},
        NameCase{"single still, 261 characters", OfLength(261, kFolder, u".bmp"), 1, 0, kNameTooLong, u""},
        NameCase{"run, 257 characters: numbered name of 259", OfLength(257, kFolder, u".bmp"), 3, 0, kFormed,
                 OfLength(259, kFolder, u"_0.bmp")},
        NameCase{"run, 258 characters: numbered name of 260", OfLength(258, kFolder, u".bmp"), 3, 0,
                 kNumberedTooLong, u""},
        NameCase{"run, 256 characters, two digits: 259", OfLength(256, kFolder, u".bmp"), 11, 10, kFormed,
                 OfLength(259, kFolder, u"_10.bmp")},
        NameCase{"run, 257 characters, two digits: 260", OfLength(257, kFolder, u".bmp"), 11, 10, kNumberedTooLong,
                 u""},
        NameCase{"run, 259 characters with a short file part: nothing cut, too long", OfLength(259, u"", u"\\ab"),
                 2, 0, kNumberedTooLong, u""},
        NameCase{"run, 253 characters with a short file part: 259", OfLength(253, u"", u"\\ab"), 2, 0, kFormed,
                 OfLength(259, u"", u"\\ab_0.bmp")}));

}  // namespace
