// Registration records of a filter, as the published DirectShow reference names them; the
// mingw-w64 headers declare only the REGFILTER* structures they alias.
#pragma once

#include "WinDShow.h"

#ifndef FK_AMOVIESETUP_DEFINED
#define FK_AMOVIESETUP_DEFINED

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

#endif
