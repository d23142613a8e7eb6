// The sink's state and output file: the naming rule, the file operations, IFileSinkFilter and
// ISnapshotControl, driven on a sink made by its creation function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "FilterTestSupport.h"

namespace {

// The two refusals are distinct. This one answers a missing or empty name and a name of exactly
// 260 characters. The next one answers a name of more than 260, and a numbered name that grows to
// 260 or beyond although the name set was shorter.
const HRESULT kInvalidName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
const HRESULT kNameTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

// An absolute name of exactly `length` bytes in the folder, ending in ".bmp".
std::string NameOfLength(const ScratchFolder& folder, size_t length) {
    // The subtraction is unsigned, so length must be at least the folder's path plus 4 or the
    // filler would wrap to an enormous size. With a path of 60 bytes, 259 leaves 259 - 60 - 4 =
    // 195 filler characters.
    const size_t filler = length - folder.Path().size() - 4;
    return folder.Path() + std::string(filler, 'n') + ".bmp";
}

// Brings the counters to (requested, left) the way the application and the stream do:
// SnapMultiple, then one captured frame for every still already taken.
void SetCounters(SinkObject& s, LONG requested, LONG left) {
    // A 4 x 1 RGB24 frame is one row of 12 bytes with no padding, which is why every frame below
    // has 12 bytes.
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 1, 24));
    ASSERT_EQ(S_OK, s.control->SnapMultiple(requested));
    for (LONG taken = 0; taken < requested - left; ++taken) {
        TestSample frame(PatternFrame(12));
        ASSERT_EQ(S_OK, s.pin->Receive(&frame));
    }
    ASSERT_EQ(left, s.Pending());
}

class SinkTest : public ::testing::Test {
protected:
    ComApartment com;
};

// --- The naming rule of OpenOutputFile -----------------------------------------------------

struct NamingCase {
    // The names are functions because the scratch folder, and with it the length of its path, is
    // not known until the test runs.
    const char* what;
    std::function<std::string(const ScratchFolder&)> name;  // the name set
    LONG requested, left;
    HRESULT result;
    std::function<std::string(const ScratchFolder&)> created;  // the one file made, or "" for none
};

std::string InFolder(const ScratchFolder& f, const char* leaf) {
    return f / leaf;
}

// With a request above one, the number is requested minus left and replaces the last four bytes of
// the file part: (3, 1) turns cap.bmp into cap_2.bmp. A file part shorter than four is kept whole.
// Requests of one or less use the name as set. The bare names "ab" and "x.bm" are expected in the
// scratch folder, so that folder must be the current one when they are opened.
TEST_F(SinkTest, OpenOutputFileNamesEachStillByTheCounters) {
    const NamingCase cases[] = {
        {"single still: the name as set", [](auto& f) { return InFolder(f, "cap.bmp"); }, 1, 1, S_OK,
         [](auto& f) { return InFolder(f, "cap.bmp"); }},
        {"first of a run of three", [](auto& f) { return InFolder(f, "cap.bmp"); }, 3, 3, S_OK,
         [](auto& f) { return InFolder(f, "cap_0.bmp"); }},
        {"last of a run of three", [](auto& f) { return InFolder(f, "cap.bmp"); }, 3, 1, S_OK,
         [](auto& f) { return InFolder(f, "cap_2.bmp"); }},
        {"four bytes cut whatever they are", [](auto& f) { return InFolder(f, "cap.jpeg"); }, 2, 2, S_OK,
         [](auto& f) { return InFolder(f, "cap._0.bmp"); }},
        {"no extension, four characters: cut", [](auto& f) { return f.Path() + "shots\\capture"; }, 2, 1, S_OK,
         [](auto& f) { return f.Path() + "shots\\cap_1.bmp"; }},
        {"file part shorter than four: the folder's name is not cut", [](auto& f) { return f.Path() + "shots\\cap"; },
         2, 1, S_OK, [](auto& f) { return f.Path() + "shots\\cap_1.bmp"; }},
        {"file part of four: empty stem in its own folder", [](auto& f) { return f.Path() + "shots\\abcd"; }, 2, 2,
         S_OK, [](auto& f) { return f.Path() + "shots\\_0.bmp"; }},
        {"shorter than four bytes: used whole", [](auto&) { return std::string("ab"); }, 2, 2, S_OK,
         [](auto& f) { return InFolder(f, "ab_0.bmp"); }},
        {"exactly four bytes: empty stem", [](auto&) { return std::string("x.bm"); }, 2, 2, S_OK,
         [](auto& f) { return InFolder(f, "_0.bmp"); }},
        {"request of 0: the name as set, whatever its extension", [](auto& f) { return InFolder(f, "cap.txt"); }, 0,
         0, S_OK, [](auto& f) { return InFolder(f, "cap.txt"); }},
        {"negative request: the name as set", [](auto& f) { return InFolder(f, "cap.txt"); }, -4, -4, S_OK,
         [](auto& f) { return InFolder(f, "cap.txt"); }},
        {"single still, 259 bytes: converts", [](auto& f) { return NameOfLength(f, 259); }, 1, 1, S_OK,
         [](auto& f) { return NameOfLength(f, 259); }},
        {"single still, 260 bytes: no room for the terminator", [](auto& f) { return NameOfLength(f, 260); }, 1, 1,
         kInvalidName, [](auto&) { return std::string(); }},
        {"run, 257 bytes: numbered name of 259 fits", [](auto& f) { return NameOfLength(f, 257); }, 3, 3, S_OK,
         [](auto& f) {
             // Four characters go and six come, so the name grows by two: 257 becomes 259, the
             // longest that leaves room for a terminator in 260. From 258 it would be 260, which
             // is the next row's refusal.
             const std::string name = NameOfLength(f, 257);
             return name.substr(0, name.size() - 4) + "_0.bmp";
         }},
        {"run, 258 bytes: numbered name of 260 does not fit", [](auto& f) { return NameOfLength(f, 258); }, 3, 3,
         kNameTooLong, [](auto&) { return std::string(); }},
        {"run, 256 bytes, two-digit number: 259 fits", [](auto& f) { return NameOfLength(f, 256); }, 11, 1, S_OK,
         [](auto& f) {
             // A two-digit number makes the suffix seven characters, so the name grows by three:
             // 256 becomes 259. (11, 1) means ten stills taken, hence number 10.
             const std::string name = NameOfLength(f, 256);
             return name.substr(0, name.size() - 4) + "_10.bmp";
         }},
        {"run, 257 bytes, two-digit number: 260 does not fit", [](auto& f) { return NameOfLength(f, 257); }, 11, 1,
         kNameTooLong, [](auto&) { return std::string(); }},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder("naming");
        // Must exist before the name is set, because setting a name already creates a file and a
        // missing folder would make that fail.
        CreateDirectoryA((folder / "shots").c_str(), nullptr);
        SinkObject s;
        // The result is deliberately left unchecked: a 260-byte name is refused here yet kept, and
        // that is the state from which OpenOutputFile has to report the failure.
        s.SetName(c.name(folder));
        // In the last row the ten frames get the numbers 0 to 9 at 259 bytes each and succeed; the
        // eleventh still is the first whose name does not fit.
        SetCounters(s, c.requested, c.left);
        // Setting the name created a file and each captured frame wrote another. Clearing the
        // folder leaves the file made by the call under test as the only one that can appear.
        RemoveTree(folder.Path());
        CreateDirectoryA(folder.Path().c_str(), nullptr);
        CreateDirectoryA((folder / "shots").c_str(), nullptr);

        EXPECT_EQ(c.result, s.sink->OpenOutputFile());
        // Closing succeeds in the failing rows too, where no file was opened.
        EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
        const std::string created = c.created(folder);
        // The subfolder is part of every listing. A failing row expects it alone, which proves
        // that nothing was created.
        std::vector<std::wstring> expected{L"shots\\"};
        if (!created.empty()) expected.push_back(Widen(created.substr(folder.Path().size())));
        // The listing is compared element by element, so the expected entries have to be in the
        // same order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, TreeIn(Widen(folder.Path())));
    }
}

// --- Wide names: the file opened is the file named ----------------------------------------

// Every row starts from the same tree under the scratch folder: the named folder box\ with two
// folders made for names that need them, and two files that a name converted to the ANSI code page
// with best-fit mapping would reach (U+FF3C and U+2216 become '\', U+2215 '/', U+FF0E '.',
// U+FF1A ':'). After a single still and after a run of two, the tree must hold exactly the
// fixed entries and the files named, and the two files must be untouched.
const std::vector<std::wstring> kFixedTree = {
    L"box\\", L"box\\keep.bmp", L"box\\\x65E5\x672C\\", L"box\\\xFF0E\xFF0E\\", L"keep.bmp"};

void MakeFixedTree(const std::wstring& root) {
    // Order counts in the list: a folder must come before its contents. A trailing backslash marks
    // a folder, anything else becomes a file.
    for (const std::wstring& entry : kFixedTree) {
        const std::wstring path = root + entry;
        if (entry.back() == L'\\') {
            CreateDirectoryW(path.c_str(), nullptr);
        } else {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            // Four known bytes, so a later size of 4 shows the file was left alone. An emptied
            // file would have 0 and a captured still 66.
            WriteFile(file, "keep", 4, &written, nullptr);
            CloseHandle(file);
        }
    }
}

// A missing file yields 0xFFFFFFFF, which differs from every size the tests expect, so absence
// shows up as an ordinary mismatch. The low half of the size is enough for files this small.
DWORD SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0xFFFFFFFF;
    return data.nFileSizeLow;
}

// root + box\ + filler + ".bmp", `length` characters in all; the filler starts with 20 Cyrillic
// characters, so that the limit shows to count characters, not bytes of some encoding.
std::wstring LongName(const std::wstring& root, size_t length) {
    std::wstring name = root + L"box\\" + std::wstring(20, L'\x0436');
    // Unsigned again: length must cover the root, box\, the 20 Cyrillic characters and the
    // extension. With a root of 40 characters the name has 64 so far, and 257 leaves 257 - 64 - 4
    // = 189.
    name += std::wstring(length - name.size() - 4, L'n');
    return name + L".bmp";
}

using NameOf = std::function<std::wstring(const std::wstring& root)>;
using FilesOf = std::function<std::vector<std::wstring>(const std::wstring& root)>;

NameOf In(const std::wstring& relative) {
    // The relative path is captured by value because the returned function outlives the argument
    // it was made from. The root is supplied later, once the row has its scratch folder.
    return [relative](const std::wstring& root) { return root + relative; };
}

FilesOf Files(std::vector<std::wstring> relative) {
    // The root is ignored, since expected files are listed relative to it. The long names cannot
    // use this helper because their filler depends on the length of the root.
    return [relative](const std::wstring&) { return relative; };
}

// Each name is tried twice, for a single still and for a run of two. The results are those of
// SetFileName, which may accept a name for one and refuse it for the other.
struct WideNameCase {
    const char* what;
    NameOf name;
    HRESULT singleResult;
    FilesOf singleFiles;  // relative to the scratch folder
    HRESULT runResult;
    FilesOf runFiles;
};

// Two checks work together here. If box\a, U+FF3C, two dots, U+FF3C, keep.bmp were turned into
// plain backslashes, it would resolve to box\keep.bmp. The listing would then lack the named file,
// and the existing file would no longer have its 4 bytes.
TEST_F(SinkTest, StillsGoToTheFileNamedWhateverItsCharacters) {
    const auto noFiles = Files({});
    const WideNameCase cases[] = {
        {"fullwidth reverse solidus (U+FF3C) and dots", In(L"box\\a\xFF3C..\xFF3Ckeep.bmp"), S_OK,
         Files({L"box\\a\xFF3C..\xFF3Ckeep.bmp"}), S_OK,
         Files({L"box\\a\xFF3C..\xFF3Ckeep_0.bmp", L"box\\a\xFF3C..\xFF3Ckeep_1.bmp"})},
        {"fullwidth full stops (U+FF0E U+FF0E) as a folder", In(L"box\\\xFF0E\xFF0E\\keep.bmp"), S_OK,
         Files({L"box\\\xFF0E\xFF0E\\keep.bmp"}), S_OK,
         Files({L"box\\\xFF0E\xFF0E\\keep_0.bmp", L"box\\\xFF0E\xFF0E\\keep_1.bmp"})},
        {"fullwidth full stops, no such folder", In(L"box\\x\\\xFF0E\xFF0E\\..\\keep.bmp"),
         HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), noFiles, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), noFiles},
        {"division slash (U+2215)", In(L"box\\a\x2215..\x2215..\x2215keep.bmp"), S_OK,
         Files({L"box\\a\x2215..\x2215..\x2215keep.bmp"}), S_OK,
         Files({L"box\\a\x2215..\x2215..\x2215keep_0.bmp", L"box\\a\x2215..\x2215..\x2215keep_1.bmp"})},
        {"set minus (U+2216)", In(L"box\\a\x2216..\x2216keep.bmp"), S_OK, Files({L"box\\a\x2216..\x2216keep.bmp"}),
         S_OK, Files({L"box\\a\x2216..\x2216keep_0.bmp", L"box\\a\x2216..\x2216keep_1.bmp"})},
        {"fullwidth colon (U+FF1A)", In(L"box\\c\xFF1Akeep.bmp"), S_OK, Files({L"box\\c\xFF1Akeep.bmp"}), S_OK,
         Files({L"box\\c\xFF1Akeep_0.bmp", L"box\\c\xFF1Akeep_1.bmp"})},
        {"CJK in a CJK folder", In(L"box\\\x65E5\x672C\\\x5199\x771F.bmp"), S_OK,
         Files({L"box\\\x65E5\x672C\\\x5199\x771F.bmp"}), S_OK,
         Files({L"box\\\x65E5\x672C\\\x5199\x771F_0.bmp", L"box\\\x65E5\x672C\\\x5199\x771F_1.bmp"})},
        {"CJK file part of two characters", In(L"box\\\x65E5\x672C\\\x5199\x771F"), S_OK,
         Files({L"box\\\x65E5\x672C\\\x5199\x771F"}), S_OK,
         Files({L"box\\\x65E5\x672C\\\x5199\x771F_0.bmp", L"box\\\x65E5\x672C\\\x5199\x771F_1.bmp"})},
        {"Cyrillic", In(L"box\\\x0441\x043D\x0438\x043C\x043E\x043A.bmp"), S_OK,
         Files({L"box\\\x0441\x043D\x0438\x043C\x043E\x043A.bmp"}), S_OK,
         Files({L"box\\\x0441\x043D\x0438\x043C\x043E\x043A_0.bmp", L"box\\\x0441\x043D\x0438\x043C\x043E\x043A_1.bmp"})},
        {"Latin-1", In(L"box\\Z\x00FCrich.bmp"), S_OK, Files({L"box\\Z\x00FCrich.bmp"}), S_OK,
         Files({L"box\\Z\x00FCrich_0.bmp", L"box\\Z\x00FCrich_1.bmp"})},
        {"file part of two in a folder", In(L"box\\ab"), S_OK, Files({L"box\\ab"}), S_OK,
         Files({L"box\\ab_0.bmp", L"box\\ab_1.bmp"})},
        {"file part of three in a folder", In(L"box\\cap"), S_OK, Files({L"box\\cap"}), S_OK,
         Files({L"box\\cap_0.bmp", L"box\\cap_1.bmp"})},
        {"file part of four in a folder", In(L"box\\abcd"), S_OK, Files({L"box\\abcd"}), S_OK,
         Files({L"box\\_0.bmp", L"box\\_1.bmp"})},
        {"257 characters: numbered names of 259 fit",
         [](const std::wstring& root) { return LongName(root, 257); }, S_OK,
         [](const std::wstring& root) { return std::vector<std::wstring>{LongName(root, 257).substr(root.size())}; },
         S_OK,
         [](const std::wstring& root) {
             // Takes the path relative to the root without its last four characters. With the
             // suffix of six, the full name comes to 257 - 4 + 6 = 259 characters.
             const std::wstring stem = LongName(root, 257).substr(root.size(), 257 - root.size() - 4);
             return std::vector<std::wstring>{stem + L"_0.bmp", stem + L"_1.bmp"};
         }},
        {"259 characters: one still fits, numbered names do not",
         [](const std::wstring& root) { return LongName(root, 259); }, S_OK,
         [](const std::wstring& root) { return std::vector<std::wstring>{LongName(root, 259).substr(root.size())}; },
         kNameTooLong, noFiles},
        {"260 characters: no room for the terminator", [](const std::wstring& root) { return LongName(root, 260); },
         kInvalidName, noFiles, kInvalidName, noFiles},
        {"261 characters: refused as set", [](const std::wstring& root) { return LongName(root, 261); },
         kNameTooLong, noFiles, kNameTooLong, noFiles},
    };
    for (const WideNameCase& c : cases) {
        for (const bool run : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (run ? ", run of two" : ", single still"));
            // A fresh tree for every row and mode, since the single still's file would otherwise
            // appear in the listing of the run.
            ScratchFolder folder("wide");
            const std::wstring root = Widen(folder.Path());
            MakeFixedTree(root);
            SinkObject s;
            s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 1, 24));
            // The request has to precede the name: SetFileName tries the name out under the
            // current counters. That is how the 259-character name passes for one still and is
            // refused at once for a run.
            ASSERT_EQ(S_OK, run ? s.control->SnapMultiple(2) : s.control->SnapOne());
            EXPECT_EQ(run ? c.runResult : c.singleResult, s.fileSink->SetFileName(c.name(root).c_str(), nullptr));
            // Two frames in both modes. The run writes numbers 0 and 1, the first going into the
            // file the trial had created. The single still is done after one frame, so the second
            // must add nothing. Receive answers S_OK even where the name was refused and no file
            // can be written.
            for (int frame = 0; frame < 2; ++frame) {
                TestSample sample(PatternFrame(12));
                EXPECT_EQ(S_OK, s.pin->Receive(&sample));
            }

            const std::vector<std::wstring> made = run ? c.runFiles(root) : c.singleFiles(root);
            // Starts from a copy of the fixed entries, so a missing original fails the comparison
            // just as an unexpected file does.
            std::vector<std::wstring> expected = kFixedTree;
            expected.insert(expected.end(), made.begin(), made.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, TreeIn(root));
            // The file header of 14 bytes and the info header of 40 make 54; the single row of 4
            // pixels adds 12. A trial file that was never filled would have size 0.
            for (const std::wstring& file : made) EXPECT_EQ(54u + 12u, SizeOf(root + file)) << "a whole bitmap";
            EXPECT_EQ(4u, SizeOf(root + L"keep.bmp"));
            EXPECT_EQ(4u, SizeOf(root + L"box\\keep.bmp"));
        }
    }
}

// --- The file operations -------------------------------------------------------------------

TEST_F(SinkTest, OpenOutputFileWithNoNameFailsAndCreatesNothing) {
    ScratchFolder folder("noname");
    SinkObject s;
    // A still is pending, so it is the absence of a name that makes the opening fail and not the
    // absence of a request.
    s.control->SnapOne();
    EXPECT_EQ(kInvalidName, s.sink->OpenOutputFile());
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(SinkTest, OpeningReplacesAnExistingFileAndSharesIt) {
    ScratchFolder folder("replace");
    const std::string name = folder / "cap.bmp";
    SinkObject s;
    s.SetName(name);
    // Written after SetName, which itself leaves the file empty, so that OpenOutputFile has old
    // content to replace.
    WriteFileBytes(name, {1, 2, 3});

    ASSERT_EQ(S_OK, s.sink->OpenOutputFile());
    EXPECT_EQ(0u, ReadFileBytes(name).size());
    // No sharing while the file is open.
    HANDLE other = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, other);
    // Tells a sharing conflict from other reasons for failure, such as a missing file, which would
    // give the same invalid handle.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    s.sink->CloseOutputFile();
}

TEST_F(SinkTest, OpenWhileOpenKeepsTheOpenFileAsTarget) {
    ScratchFolder folder("reopen");
    SinkObject s;
    s.SetName(folder / "cap.bmp");
    ASSERT_EQ(S_OK, s.sink->OpenOutputFile());
    s.control->SnapMultiple(2);  // would name the next file cap_0.bmp
    // Success without a new file: the open handle stays the target although the counters now call
    // for another name. The listing and the bytes read back below confirm both halves.
    EXPECT_EQ(S_OK, s.sink->OpenOutputFile());
    const BYTE bytes[] = {'B', 'M', 7};
    EXPECT_EQ(S_OK, s.sink->WriteOutputFile(bytes, sizeof bytes));
    EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
    EXPECT_EQ(std::vector<std::string>{"cap.bmp"}, folder.Files());
    EXPECT_EQ((std::vector<BYTE>{'B', 'M', 7}), ReadFileBytes(folder / "cap.bmp"));
}

TEST_F(SinkTest, WriteWithNoFileOpenFailsWithTheInvalidHandleError) {
    SinkObject s;
    const BYTE byte = 0;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), s.sink->WriteOutputFile(&byte, 1));
    // Closing tolerates having nothing open and can be repeated, so callers need not track whether
    // an opening succeeded.
    EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
    EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
}

TEST_F(SinkTest, CloseAfterCloseDoesNothing) {
    ScratchFolder folder("close");
    SinkObject s;
    s.SetName(folder / "cap.bmp");
    ASSERT_EQ(S_OK, s.sink->OpenOutputFile());
    EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
    EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
    const BYTE byte = 0;
    // The same error as when no file was ever opened, so closing must forget the handle and not
    // merely close it.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), s.sink->WriteOutputFile(&byte, 1));
}

// --- ISnapshotControl ----------------------------------------------------------------------

TEST_F(SinkTest, RequestsSetBothCountersAndPendingReadsTheStillsLeft) {
    SinkObject s;
    EXPECT_EQ(0, s.Pending());
    EXPECT_EQ(S_OK, s.control->SnapOne());
    EXPECT_EQ(1, s.Pending());
    EXPECT_EQ(S_OK, s.control->SnapMultiple(5));
    EXPECT_EQ(5, s.Pending());
    EXPECT_EQ(S_OK, s.control->SnapMultiple(0));
    EXPECT_EQ(0, s.Pending());
    EXPECT_EQ(S_OK, s.control->SnapMultiple(-3));
    EXPECT_EQ(-3, s.Pending());
    EXPECT_EQ(S_OK, s.control->SnapMultiple(LONG_MAX));
    EXPECT_EQ(LONG_MAX, s.Pending());
}

TEST_F(SinkTest, PendingWithANullPointerIsFalseAndChangesNothing) {
    SinkObject s;
    s.control->SnapMultiple(4);
    // S_FALSE rather than an error code: a caller testing with SUCCEEDED would see this as
    // success.
    EXPECT_EQ(S_FALSE, s.control->GetPendingSnaps(nullptr));
    EXPECT_EQ(4, s.Pending());
}

// --- IFileSinkFilter -----------------------------------------------------------------------

std::wstring CurrentName(SinkObject& s) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(S_OK, s.fileSink->GetCurFile(&name, nullptr));
    std::wstring copy = name ? name : L"<none>";
    CoTaskMemFree(name);
    return copy;
}

TEST_F(SinkTest, SetFileNameCreatesTheFileEmptyAtOnce) {
    ScratchFolder folder("trial");
    const std::string name = folder / "cap.bmp";
    WriteFileBytes(name, {1, 2, 3, 4});
    SinkObject s;
    EXPECT_EQ(S_OK, s.SetName(name));
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(0u, ReadFileBytes(name).size());
    // Closed again: an exclusive open succeeds.
    HANDLE exclusive = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Asking for the file with no sharing fails while any other handle to it is open, so success
    // shows that SetFileName closed its own.
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive);
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

TEST_F(SinkTest, SetFileNameDuringAPendingRunCreatesTheNextNumberedFile) {
    ScratchFolder folder("trialrun");
    SinkObject s;
    // Requested before the name is set: with three requested and three left the next number is 0,
    // and the trial creates cap_0.bmp and no cap.bmp.
    s.control->SnapMultiple(3);
    EXPECT_EQ(S_OK, s.SetName(folder / "cap.bmp"));
    EXPECT_EQ(std::vector<std::string>{"cap_0.bmp"}, folder.Files());
}

TEST_F(SinkTest, SetFileNameRefusesANullName) {
    SinkObject s;
    EXPECT_EQ(E_POINTER, s.fileSink->SetFileName(nullptr, nullptr));
    // The refusal leaves the sink in its initial state, with no name at all.
    EXPECT_EQ(L"<none>", CurrentName(s));
}

TEST_F(SinkTest, SetFileNameOfMoreThan260CharactersKeepsTheOldName) {
    ScratchFolder folder("toolong");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "old.bmp"));
    // Refused by the length test, before the stored name is touched.
    EXPECT_EQ(kNameTooLong, s.SetName(std::string(261, 'a')));
    EXPECT_EQ(Widen(folder / "old.bmp"), CurrentName(s));

    // Exactly 260 characters passes the length test but not the conversion.
    const std::string name260 = NameOfLength(folder, 260);
    // This name is stored first and fails when the file is to be opened, so unlike the longer one
    // it replaces the old name despite the error.
    EXPECT_EQ(kInvalidName, s.SetName(name260));
    EXPECT_EQ(Widen(name260), CurrentName(s));
    EXPECT_EQ(std::vector<std::string>{"old.bmp"}, folder.Files());
}

TEST_F(SinkTest, SetFileNameRefusesAnEmptyNameAndKeepsTheOldOne) {
    ScratchFolder folder("empty");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "old.bmp"));
    s.control->SnapMultiple(2);  // an empty name would make _0.bmp in the current folder
    // Refused before anything is stored or opened, as the old name and the unchanged listing show.
    EXPECT_EQ(kInvalidName, s.fileSink->SetFileName(L"", nullptr));
    EXPECT_EQ(Widen(folder / "old.bmp"), CurrentName(s));
    EXPECT_EQ(std::vector<std::string>{"old.bmp"}, folder.Files());
}

TEST_F(SinkTest, SetFileNameReadsNoFurtherThanTheLengthLimit) {
    // 261 characters and no terminator within the block: the refusal must not need one.
    std::vector<WCHAR> unterminated(261, L'a');
    SinkObject s;
    // The block ends after 261 characters, so the decision has to fall without looking at a
    // further one.
    EXPECT_EQ(kNameTooLong, s.fileSink->SetFileName(unterminated.data(), nullptr));
}

TEST_F(SinkTest, SetFileNameInAMissingFolderFailsButKeepsTheName) {
    ScratchFolder folder("missing");
    const std::string name = folder / "absent\\cap.bmp";
    SinkObject s;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), s.SetName(name));
    // A failed opening does not undo the naming. A maintainer who changes this must expect the
    // name to read back after an error.
    EXPECT_EQ(Widen(name), CurrentName(s));
    const BYTE byte = 0;  // no file left open
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), s.sink->WriteOutputFile(&byte, 1));
}

TEST_F(SinkTest, SetFileNameTwiceHoldsTheSecondName) {
    ScratchFolder folder("twice");
    SinkObject s;
    EXPECT_EQ(S_OK, s.SetName(folder / "first.bmp"));
    EXPECT_EQ(S_OK, s.SetName(folder / "second.bmp"));
    // The second call replaces the first name completely, even though both succeeded.
    EXPECT_EQ(Widen(folder / "second.bmp"), CurrentName(s));
}

TEST_F(SinkTest, GetCurFileRoundTripsTheNameAndClearsTheMediaType) {
    ScratchFolder folder("roundtrip");
    SinkObject s;
    AM_MEDIA_TYPE type;
    // Filled with a pattern, so that zeros found afterwards can only have been written by
    // GetCurFile. The name pointer starts non-null for the same reason.
    std::memset(&type, 0xcd, sizeof type);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);

    // Before any name: S_OK, no name, the cleared type.
    EXPECT_EQ(S_OK, s.fileSink->GetCurFile(&name, &type));
    EXPECT_EQ(nullptr, name);
    AM_MEDIA_TYPE cleared{};
    // Compares the whole structure, so the format pointer and its length must be zero as well as
    // the GUIDs.
    EXPECT_EQ(0, std::memcmp(&cleared, &type, sizeof type));
    EXPECT_EQ(GUID_NULL, type.majortype);
    EXPECT_EQ(GUID_NULL, type.subtype);

    s.SetName(folder / "cap.bmp");
    // Soiled again, since the type is still clear from the first call and would pass without being
    // written.
    std::memset(&type, 0xcd, sizeof type);
    EXPECT_EQ(S_OK, s.fileSink->GetCurFile(&name, &type));
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(Widen(folder / "cap.bmp"), std::wstring(name));
    EXPECT_EQ(0, std::memcmp(&cleared, &type, sizeof type));
    // Each call hands out its own copy of the name, and the caller frees each of them.
    CoTaskMemFree(name);

    // Without a media type pointer only the name comes back.
    name = nullptr;
    EXPECT_EQ(S_OK, s.fileSink->GetCurFile(&name, nullptr));
    ASSERT_NE(nullptr, name);
    CoTaskMemFree(name);
}

TEST_F(SinkTest, GetCurFileWithANullNamePointerLeavesTheMediaTypeAlone) {
    SinkObject s;
    AM_MEDIA_TYPE type;
    std::memset(&type, 0xcd, sizeof type);
    EXPECT_EQ(E_POINTER, s.fileSink->GetCurFile(nullptr, &type));
    // The pattern is still there, so the null name pointer is rejected before the media type is
    // cleared.
    EXPECT_EQ(0xcdu, reinterpret_cast<const BYTE*>(&type)[0]);
}

// --- Allocation failures -------------------------------------------------------------------

SinkAllocation g_refused;
// True means that the allocation must fail; other kinds go through as usual.
bool RefuseOne(SinkAllocation what) {
    return what == g_refused;
}

// Makes one kind of allocation fail for as long as the object lives. Use one at a time: a second
// would overwrite the kind, and its destructor would remove the hook for both.
struct RefuseAllocation {
    explicit RefuseAllocation(SinkAllocation what) {
        // Set before the hook is installed, so the hook does not run with a stale kind.
        g_refused = what;
        SetSinkAllocationHook(RefuseOne);
    }
    // Runs on early returns from a failed ASSERT too, so a refusal cannot leak into the next test.
    ~RefuseAllocation() { SetSinkAllocationHook(nullptr); }
};

TEST_F(SinkTest, NoMemoryForTheNameLeavesNoName) {
    ScratchFolder folder("nomemory");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "old.bmp"));
    {
        // The inner scope ends the refusal before the name is read back.
        RefuseAllocation refuse(SinkAllocation::FileName);
        EXPECT_EQ(E_OUTOFMEMORY, s.SetName(folder / "new.bmp"));
    }
    // The old name is gone although the new one could not be stored: it is given up before the
    // allocation for its successor. This differs from the refusals for length and emptiness, which
    // keep it.
    EXPECT_EQ(L"<none>", CurrentName(s));
    EXPECT_EQ(std::vector<std::string>{"old.bmp"}, folder.Files());
}

TEST_F(SinkTest, NoMemoryForTheCopyOfTheNameIsReported) {
    ScratchFolder folder("nocopy");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "cap.bmp"));
    // Created after the name is set and refuses only the copy made for the caller, so the stored
    // name exists and the failure must come from GetCurFile.
    RefuseAllocation refuse(SinkAllocation::FileNameCopy);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    AM_MEDIA_TYPE type;
    std::memset(&type, 0xcd, sizeof type);
    EXPECT_EQ(E_OUTOFMEMORY, s.fileSink->GetCurFile(&name, &type));
    // The caller gets null rather than the value it passed in, so freeing the result after an
    // error does no harm. The media type is cleared even though the call fails.
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(GUID_NULL, type.majortype);
}

}  // namespace
