// File-system helpers the Windows test folders share.
#pragma once

#include <string>

// Deletes a folder and everything in it; wide throughout, so names outside the code page go too.
void RemoveTreeW(const std::wstring& folder);
