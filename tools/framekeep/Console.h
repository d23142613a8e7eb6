// Text out of framekeep: file names on stdout (one a line, for scripts), progress and errors on
// stderr. A console gets UTF-16 through WriteConsoleW; a pipe or a file gets UTF-8, so that a
// script reads every path exactly, whatever the system's code page.
#pragma once

#include <string>

// What a C++ exception says, in the system code page.
std::wstring FromAnsi(const std::string& text);
std::string ToUtf8(const std::wstring& text);

// Each ends the line.
void PrintOut(const std::wstring& line);
void PrintErr(const std::wstring& line);
// As it is, no line end added.
void WriteOut(const std::wstring& text);

// "The system cannot find the path specified. (0x80070003)"
std::wstring DescribeHresult(long hr);

// Writes the line to stderr and ends the process at once with code: for when the main thread
// cannot be waited for (a second Ctrl-C, a call that does not return). Nothing is written after.
[[noreturn]] void EndProcessWith(const std::wstring& line, int code);

// True when stderr is a console, where progress rewrites one line.
bool ErrIsConsole();
void PrintProgress(const std::wstring& text, bool last);
