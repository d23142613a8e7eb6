// Text out of framekeep: file names on stdout (one a line, for scripts), progress and errors on
// stderr. Wide text goes out in the ANSI code page, the code page in which the filter forms its
// file names.
#pragma once

#include <string>

std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);

void PrintOut(const std::string& line);
void PrintErr(const std::wstring& line);

// "The system cannot find the path specified. (0x80070003)"
std::wstring DescribeHresult(long hr);

// True when stderr is a console, where progress rewrites one line.
bool ErrIsConsole();
void PrintProgress(const std::wstring& text, bool last);
