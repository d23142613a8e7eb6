#include "Console.h"

#include <chrono>
#include <mutex>

#include <dshow.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "ToolError.h"

std::wstring FromAnsi(const std::string& text) {
    if (text.empty()) return std::wstring();
    int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    if (chars <= 0) return std::wstring();
    std::wstring result(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &result[0], chars);
    return result;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &result[0], bytes, nullptr, nullptr);
    return result;
}

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Whether standard output or error is a console, asked once: the process never changes them,
// and each question is a round trip to the system (under Wine, to its server, which the
// streaming thread and the encoding workers wait on too), three a still otherwise.
bool StdIsConsole(DWORD which) {
    static const bool out = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
    static const bool err = IsConsole(GetStdHandle(STD_ERROR_HANDLE));
    return which == STD_OUTPUT_HANDLE ? out : err;
}

// One text at a time, so that the line written as the process is ended (EndProcessWith) is
// never cut into another.
std::timed_mutex g_WriteLock;

// Straight to the handle, past the C runtime's buffers and code page: output and error
// interleave in the order written.
void WriteUnlocked(DWORD which, const std::wstring& text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    if (StdIsConsole(which)) {
        DWORD written = 0;
        WriteConsoleW(handle, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::string bytes = ToUtf8(text);
    const char* next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, next, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        next += written;
        left -= written;
    }
}

void WriteText(DWORD which, const std::wstring& text) {
    std::lock_guard<std::timed_mutex> lock(g_WriteLock);
    WriteUnlocked(which, text);
}

}  // namespace

void PrintOut(const std::wstring& line) { WriteText(STD_OUTPUT_HANDLE, line + L"\n"); }

void WriteOut(const std::wstring& text) { WriteText(STD_OUTPUT_HANDLE, text); }

void PrintErr(const std::wstring& line) { WriteText(STD_ERROR_HANDLE, line + L"\n"); }

void EndProcessWith(const std::wstring& line, int code) {
    // A writer stuck on a full pipe must not keep the process alive: the line is then left out.
    // The lock stays taken, so nothing is written after the line.
    if (g_WriteLock.try_lock_for(std::chrono::milliseconds(200))) WriteUnlocked(STD_ERROR_HANDLE, line + L"\n");
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) Sleep(INFINITE);
}

bool ErrIsConsole() { return StdIsConsole(STD_ERROR_HANDLE); }

void PrintProgress(const std::wstring& text, bool last) {
    if (ErrIsConsole()) {
        WriteText(STD_ERROR_HANDLE, L"\r" + text + (last ? L"\n" : L""));
    } else {
        PrintErr(text);
    }
}

std::wstring DescribeHresult(long hr) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (length > 0 && text) {
        // Inserts (%1, %2!s!, ...) stand for a name that we do not have here; the text before
        // the message names it. A placeholder printed as such helps no one: say "it".
        for (DWORD i = 0; i < length; ++i) {
            if (text[i] == L'%' && i + 1 < length && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
                DWORD end = i + 1;
                while (end < length && text[end] >= L'0' && text[end] <= L'9') ++end;
                if (end < length && text[end] == L'!') {
                    const wchar_t* close = std::wmemchr(text + end + 1, L'!', length - end - 1);
                    if (close != nullptr) end = static_cast<DWORD>(close - text) + 1;
                }
                result += L"it";
                i = end - 1;
            } else {
                result += text[i];
            }
        }
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
            result.pop_back();
    }
    if (text) LocalFree(text);
    // DirectShow's own codes are in no system message table (and Wine's AMGetErrorText only
    // repeats the number): the ones a snap graph meets.
    static const struct {
        HRESULT Code;
        const wchar_t* Text;
    } kDirectShowErrors[] = {
        {VFW_E_CANNOT_CONNECT, L"no combination of filters could make the connection"},
        {VFW_E_NO_ACCEPTABLE_TYPES, L"the pins have no media type in common"},
        {VFW_E_TYPE_NOT_ACCEPTED, L"the media type was not accepted"},
        {VFW_E_UNSUPPORTED_STREAM, L"the file's stream format is not supported"},
        {VFW_E_UNKNOWN_FILE_TYPE, L"the file type is not recognised"},
        {VFW_E_INVALID_FILE_FORMAT, L"the file format is invalid"},
        {VFW_E_CANNOT_RENDER, L"no combination of filters could render the stream"},
        {VFW_E_NOT_FOUND, L"not found"},
        {VFW_E_ALREADY_CONNECTED, L"the pin is already connected"},
        {VFW_E_NOT_CONNECTED, L"the pin is not connected"},
    };
    for (const auto& known : kDirectShowErrors)
        if (result.empty() && known.Code == static_cast<HRESULT>(hr)) result = known.Text;
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return result.empty() ? std::wstring(code) : result + L" (" + code + L")";
}

void FailWith(int code, const std::wstring& message, long hr) {
    throw ToolError{code, message + L": " + DescribeHresult(hr)};
}
