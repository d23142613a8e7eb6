// The one place the platform layer pulls in the Windows and DirectShow headers, so every
// file sees the same settings (strsafe.h would otherwise poison the C string functions).
#pragma once

#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
#include <dshow.h>
