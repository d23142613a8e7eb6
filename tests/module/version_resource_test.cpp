// The version resources of BrFrameKeep.ax and framekeep.exe as Windows tools read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameKeepVersion.h"
#include "module_support.h"

namespace {

// The version block of a file and its fixed part, as Windows tools read them.
void ReadVersionBlock(const std::wstring& path, std::vector<BYTE>* block, VS_FIXEDFILEINFO** fixed) {
    DWORD handle = 0;
    // A size of 0 means Windows could not read a version resource there, as with a wrong path, so
    // the helper ends here, before the block is sized and read.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    block->resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block->data()));
    UINT length = 0;
    // The root query yields a pointer into block's own storage, not a copy. The caller must
    // therefore keep block alive and unresized for as long as it reads fixed.
    ASSERT_TRUE(VerQueryValueW(block->data(), L"\\", reinterpret_cast<void**>(fixed), &length));
    ASSERT_GE(length, sizeof **fixed);
}

// The module's fixed versions stay 8.0.0.0 (callers read them); its product version string is the
// project's.
TEST(VersionResource, EveryValue) {
    std::vector<BYTE> block;
    VS_FIXEDFILEINFO* fixed = nullptr;
    // An ASSERT inside the helper only returns from the helper. This wrapper also ends the test,
    // which would otherwise go on to read through a null fixed.
    ASSERT_NO_FATAL_FAILURE(ReadVersionBlock(fktest::ModulePath(), &block, &fixed));
    UINT length = 0;
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    // MAKELONG takes the low word first, so (0, 8) is 0x00080000: major version 8 in the high
    // word, minor 0 in the low one.
    EXPECT_EQ(MAKELONG(0, 8), fixed->dwFileVersionMS);
    EXPECT_EQ(0u, fixed->dwFileVersionLS);
    EXPECT_EQ(MAKELONG(0, 8), fixed->dwProductVersionMS);
    EXPECT_EQ(0u, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // The length is in bytes: 4 is one pair of WORDs, a language and a code page, so the file must
    // declare exactly one translation.
    ASSERT_EQ(4u, length);
    EXPECT_EQ(0x0409, translation[0]);
    // 1252 is 0x04E4. Together with language 0x0409 it forms the key 040904E4, under which the
    // string queries below look.
    EXPECT_EQ(1252, translation[1]);

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileDescription", L"Brisel FrameKeep"},
        {L"ProductName", L"Brisel FrameKeep"},
        {L"InternalName", L"BrFrameKeep.ax"},
        {L"OriginalFilename", L"BrFrameKeep.ax"},
        {L"ProductVersion", FRAMEKEEP_VERSION_W},
        {L"ActiveMovie", L"Filter dll"},
        {L"OLESelfRegister", L"AM20"},
    };
    for (const auto& s : strings) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + s.name;
        wchar_t* value = nullptr;
        // EXPECT rather than ASSERT lets one run report every missing string. value starts as null
        // in each round, so a failed query skips the comparison instead of reusing the previous
        // string.
        EXPECT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << "missing " << std::string(s.name, s.name + wcslen(s.name));
        if (value != nullptr) {
            EXPECT_STREQ(s.value, value);
        }
    }
}

// framekeep.exe carries the project's version in its fixed fields and its strings.
TEST(VersionResource, FramekeepCarriesTheProductVersion) {
    std::vector<BYTE> block;
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReadVersionBlock(fktest::WindowsPathOf(FK_TOOL_PATH), &block, &fixed));
    UINT length = 0;
    const WORD fields[] = {FRAMEKEEP_VERSION_FIELDS};
    // The fields run from major to build, while MAKELONG wants the low word first, hence the
    // swapped indexes. Fields 1, 2, 3, 4 would give 0x00010002 here and 0x00030004 for the low
    // half.
    EXPECT_EQ(MAKELONG(fields[1], fields[0]), fixed->dwProductVersionMS);
    EXPECT_EQ(MAKELONG(fields[3], fields[2]), fixed->dwProductVersionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
    for (const wchar_t* name : {L"ProductVersion", L"FileVersion"}) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(FRAMEKEEP_VERSION_W, value);
    }
}

}  // namespace
