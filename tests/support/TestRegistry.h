// The registry and regsvr32 as the tests see them, for either bitness. A 64-bit Windows keeps a
// 32-bit view of HKEY_CLASSES_ROOT\CLSID beside the 64-bit one and a regsvr32 for each; a module
// registers in the view of the regsvr32 that loads it, and a host finds only its own view's
// entries. Link fk_test_registry.
#pragma once

#include <string>

#include "WinDShow.h"

namespace fktest {

enum class Bits { x86 = 32, x64 = 64 };

constexpr Bits kThisBuild = sizeof(void*) == 8 ? Bits::x64 : Bits::x86;
constexpr Bits OtherBits(Bits bits) { return bits == Bits::x64 ? Bits::x86 : Bits::x64; }
const char* BitsName(Bits bits);  // "32-bit", "64-bit"

// Z:\... for a Linux path (Wine's Z: drive is the Linux root).
std::wstring WindowsPathOf(const char* linuxPath);

// "CLSID\{2128095A-...}": the filter's COM server key.
std::wstring FilterClassKey();
// "CLSID\{083863F1-...}\Instance\{2128095A-...}": the filter mapper's record of the filter in
// the DirectShow filter category.
std::wstring FilterCategoryKey();

// Under HKEY_CLASSES_ROOT in the given view. A string value: false when the key or value is
// missing or not REG_SZ.
bool ClassesKeyExists(const std::wstring& key, Bits view = kThisBuild);
bool ReadClassesString(const std::wstring& key, const wchar_t* valueName, std::wstring* value,
                       Bits view = kThisBuild);

// The regsvr32 of that bitness: system32's is the 64-bit one and syswow64's the 32-bit one; a
// 32-bit process reaches the 64-bit one as sysnative, its own system32 being syswow64.
std::wstring Regsvr32Path(Bits bits);
// regsvr32 of that bitness with the switches (e.g. L"/s /u") on the module; its exit code.
int RunRegsvr32(Bits bits, const wchar_t* switches, const std::wstring& modulePath);

// Runs a command line to its end; its exit code, or -1 when it did not start. With output, what
// the program wrote to its standard output.
int RunProcess(const std::wstring& commandLine, std::string* output = nullptr);

}  // namespace fktest
