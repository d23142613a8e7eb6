// A failed Win32 call reported as an HRESULT, the one way every part of the module does it.
#pragma once

#include "WinDShow.h"

// HRESULT_FROM_WIN32(GetLastError()) for a Win32 call that has just failed; E_FAIL when the
// last error reads 0, so that a failure is never reported as S_OK.
inline HRESULT HResultFromLastError() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}
