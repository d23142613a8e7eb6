// The sink's state and output file: the naming rule, the file operations, IFileSinkFilter and
// ISnapshotControl, driven on a sink made by its creation function.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FilterTestSupport.h"

namespace {

const HRESULT kInvalidName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
const HRESULT kNameTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

// An absolute name of exactly `length` bytes in the folder, ending in ".bmp".
std::string NameOfLength(const ScratchFolder& folder, size_t length) {
    const size_t filler = length - folder.Path().size() - 4;
    return folder.Path() + std::string(filler, 'n') + ".bmp";
}

// Brings the counters to (requested, left) the way the application and the stream do:
// SnapMultiple, then one captured frame for every still already taken.
void SetCounters(SinkObject& s, LONG requested, LONG left) {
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
    const char* what;
    std::function<std::string(const ScratchFolder&)> name;  // the name set
    LONG requested, left;
    HRESULT result;
    std::function<std::string(const ScratchFolder&)> created;  // the one file made, or "" for none
};

std::string InFolder(const ScratchFolder& f, const char* leaf) {
    return f / leaf;
}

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
        {"no extension: the folder's name is cut", [](auto& f) { return f.Path() + "shots\\cap"; }, 2, 1, S_OK,
         [](auto& f) { return f.Path() + "shots_1.bmp"; }},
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
             const std::string name = NameOfLength(f, 257);
             return name.substr(0, name.size() - 4) + "_0.bmp";
         }},
        {"run, 258 bytes: numbered name of 260 does not fit", [](auto& f) { return NameOfLength(f, 258); }, 3, 3,
         kNameTooLong, [](auto&) { return std::string(); }},
        {"run, 256 bytes, two-digit number: 259 fits", [](auto& f) { return NameOfLength(f, 256); }, 11, 1, S_OK,
         [](auto& f) {
             const std::string name = NameOfLength(f, 256);
             return name.substr(0, name.size() - 4) + "_10.bmp";
         }},
        {"run, 257 bytes, two-digit number: 260 does not fit", [](auto& f) { return NameOfLength(f, 257); }, 11, 1,
         kNameTooLong, [](auto&) { return std::string(); }},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder("naming");
        CreateDirectoryA((folder / "shots").c_str(), nullptr);
        SinkObject s;
        s.SetName(c.name(folder));
        SetCounters(s, c.requested, c.left);
        RemoveTree(folder.Path());
        CreateDirectoryA(folder.Path().c_str(), nullptr);

        EXPECT_EQ(c.result, s.sink->OpenOutputFile());
        EXPECT_EQ(S_OK, s.sink->CloseOutputFile());
        const std::string created = c.created(folder);
        std::vector<std::string> expected;
        if (!created.empty()) expected.push_back(created.substr(folder.Path().size()));
        EXPECT_EQ(expected, folder.Files());
    }
}

// --- The file operations -------------------------------------------------------------------

TEST_F(SinkTest, OpenOutputFileWithNoNameFailsAndCreatesNothing) {
    ScratchFolder folder("noname");
    SinkObject s;
    s.control->SnapOne();
    EXPECT_EQ(kInvalidName, s.sink->OpenOutputFile());
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(SinkTest, OpeningReplacesAnExistingFileAndSharesIt) {
    ScratchFolder folder("replace");
    const std::string name = folder / "cap.bmp";
    SinkObject s;
    s.SetName(name);
    WriteFileBytes(name, {1, 2, 3});

    ASSERT_EQ(S_OK, s.sink->OpenOutputFile());
    EXPECT_EQ(0u, ReadFileBytes(name).size());
    // No sharing while the file is open.
    HANDLE other = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, other);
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
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive);
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

TEST_F(SinkTest, SetFileNameDuringAPendingRunCreatesTheNextNumberedFile) {
    ScratchFolder folder("trialrun");
    SinkObject s;
    s.control->SnapMultiple(3);
    EXPECT_EQ(S_OK, s.SetName(folder / "cap.bmp"));
    EXPECT_EQ(std::vector<std::string>{"cap_0.bmp"}, folder.Files());
}

TEST_F(SinkTest, SetFileNameRefusesANullName) {
    SinkObject s;
    EXPECT_EQ(E_POINTER, s.fileSink->SetFileName(nullptr, nullptr));
    EXPECT_EQ(L"<none>", CurrentName(s));
}

TEST_F(SinkTest, SetFileNameOfMoreThan260CharactersKeepsTheOldName) {
    ScratchFolder folder("toolong");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "old.bmp"));
    EXPECT_EQ(kNameTooLong, s.SetName(std::string(261, 'a')));
    EXPECT_EQ(Widen(folder / "old.bmp"), CurrentName(s));

    // Exactly 260 characters passes the length test but not the conversion.
    const std::string name260 = NameOfLength(folder, 260);
    EXPECT_EQ(kInvalidName, s.SetName(name260));
    EXPECT_EQ(Widen(name260), CurrentName(s));
    EXPECT_EQ(std::vector<std::string>{"old.bmp"}, folder.Files());
}

TEST_F(SinkTest, SetFileNameReadsNoFurtherThanTheLengthLimit) {
    // 261 characters and no terminator within the block: the refusal must not need one.
    std::vector<WCHAR> unterminated(261, L'a');
    SinkObject s;
    EXPECT_EQ(kNameTooLong, s.fileSink->SetFileName(unterminated.data(), nullptr));
}

TEST_F(SinkTest, SetFileNameInAMissingFolderFailsButKeepsTheName) {
    ScratchFolder folder("missing");
    const std::string name = folder / "absent\\cap.bmp";
    SinkObject s;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), s.SetName(name));
    EXPECT_EQ(Widen(name), CurrentName(s));
    const BYTE byte = 0;  // no file left open
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), s.sink->WriteOutputFile(&byte, 1));
}

TEST_F(SinkTest, SetFileNameTwiceHoldsTheSecondName) {
    ScratchFolder folder("twice");
    SinkObject s;
    EXPECT_EQ(S_OK, s.SetName(folder / "first.bmp"));
    EXPECT_EQ(S_OK, s.SetName(folder / "second.bmp"));
    EXPECT_EQ(Widen(folder / "second.bmp"), CurrentName(s));
}

TEST_F(SinkTest, GetCurFileRoundTripsTheNameAndClearsTheMediaType) {
    ScratchFolder folder("roundtrip");
    SinkObject s;
    AM_MEDIA_TYPE type;
    std::memset(&type, 0xcd, sizeof type);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);

    // Before any name: S_OK, no name, the cleared type.
    EXPECT_EQ(S_OK, s.fileSink->GetCurFile(&name, &type));
    EXPECT_EQ(nullptr, name);
    AM_MEDIA_TYPE cleared{};
    EXPECT_EQ(0, std::memcmp(&cleared, &type, sizeof type));
    EXPECT_EQ(GUID_NULL, type.majortype);
    EXPECT_EQ(GUID_NULL, type.subtype);

    s.SetName(folder / "cap.bmp");
    std::memset(&type, 0xcd, sizeof type);
    EXPECT_EQ(S_OK, s.fileSink->GetCurFile(&name, &type));
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(Widen(folder / "cap.bmp"), std::wstring(name));
    EXPECT_EQ(0, std::memcmp(&cleared, &type, sizeof type));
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
    EXPECT_EQ(0xcdu, reinterpret_cast<const BYTE*>(&type)[0]);
}

// --- Allocation failures -------------------------------------------------------------------

SinkAllocation g_refused;
bool RefuseOne(SinkAllocation what) {
    return what == g_refused;
}

struct RefuseAllocation {
    explicit RefuseAllocation(SinkAllocation what) {
        g_refused = what;
        SetSinkAllocationHook(RefuseOne);
    }
    ~RefuseAllocation() { SetSinkAllocationHook(nullptr); }
};

TEST_F(SinkTest, NoMemoryForTheNameLeavesNoName) {
    ScratchFolder folder("nomemory");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "old.bmp"));
    {
        RefuseAllocation refuse(SinkAllocation::FileName);
        EXPECT_EQ(E_OUTOFMEMORY, s.SetName(folder / "new.bmp"));
    }
    EXPECT_EQ(L"<none>", CurrentName(s));
    EXPECT_EQ(std::vector<std::string>{"old.bmp"}, folder.Files());
}

TEST_F(SinkTest, NoMemoryForTheCopyOfTheNameIsReported) {
    ScratchFolder folder("nocopy");
    SinkObject s;
    ASSERT_EQ(S_OK, s.SetName(folder / "cap.bmp"));
    RefuseAllocation refuse(SinkAllocation::FileNameCopy);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    AM_MEDIA_TYPE type;
    std::memset(&type, 0xcd, sizeof type);
    EXPECT_EQ(E_OUTOFMEMORY, s.fileSink->GetCurFile(&name, &type));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(GUID_NULL, type.majortype);
}

}  // namespace
