#include "TestRegistry.h"

#include <vector>

#include "FrameKeep.h"

namespace fktest {

namespace {

// {083863F1-70DE-11D0-BD40-00A0C911CE86}: CLSID_LegacyAmFilterCategory, where the mapper files
// a filter registered without a category.
const wchar_t kFilterCategory[] = L"{083863F1-70DE-11D0-BD40-00A0C911CE86}";

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

REGSAM ViewFlag(Bits view) { return view == Bits::x64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

std::wstring Folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t path[MAX_PATH] = {};
    UINT length = get(path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

}  // namespace

const char* BitsName(Bits bits) { return bits == Bits::x64 ? "64-bit" : "32-bit"; }

std::wstring WindowsPathOf(const char* linuxPath) {
    std::wstring path = L"Z:";
    for (const char* c = linuxPath; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

std::wstring FilterClassKey() { return L"CLSID\\" + GuidText(CLSID_FrameKeep); }

std::wstring FilterCategoryKey() {
    return std::wstring(L"CLSID\\") + kFilterCategory + L"\\Instance\\" + GuidText(CLSID_FrameKeep);
}

bool ClassesKeyExists(const std::wstring& key, Bits view) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | ViewFlag(view), &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

bool ReadClassesString(const std::wstring& key, const wchar_t* valueName, std::wstring* value, Bits view) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view), &handle) != ERROR_SUCCESS)
        return false;
    wchar_t data[1024] = {};
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    LONG error = RegQueryValueExW(handle, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (error != ERROR_SUCCESS || type != REG_SZ) return false;
    *value = data;
    return true;
}

std::wstring Regsvr32Path(Bits bits) {
    if (bits == Bits::x86) return Folder(GetSystemWow64DirectoryW) + L"\\regsvr32.exe";
    if (kThisBuild == Bits::x64) return Folder(GetSystemDirectoryW) + L"\\regsvr32.exe";
    return Folder(GetWindowsDirectoryW) + L"\\sysnative\\regsvr32.exe";
}

int RunRegsvr32(Bits bits, const wchar_t* switches, const std::wstring& modulePath) {
    return RunProcess(L"\"" + Regsvr32Path(bits) + L"\" " + switches + L" \"" + modulePath + L"\"");
}

int RunProcess(const std::wstring& commandLine, std::string* output) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (output != nullptr) {
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    std::vector<wchar_t> command(commandLine.begin(), commandLine.end());
    command.push_back(L'\0');
    PROCESS_INFORMATION process = {};
    // Under Wine a new process now and then fails to lay itself out (its fixed areas taken by
    // address-space randomisation) and CreateProcess fails before the program ran: start it again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt)
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                                 &startup, &process);
    if (writeEnd != nullptr) CloseHandle(writeEnd);  // the child holds its own copy
    if (!started) {
        if (readEnd != nullptr) CloseHandle(readEnd);
        return -1;
    }
    if (output != nullptr) {
        output->clear();
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output->append(buffer, got);
        CloseHandle(readEnd);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace fktest
