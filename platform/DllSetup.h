// Self-registration of a filter module: its COM server keys and its filters, from the factory table.
#pragma once

#include "WinDShow.h"

// TRUE: write the COM server keys of every table entry under HKEY_CLASSES_ROOT, then register each
// entry's filter with the filter mapper (IFilterMapper2, else IFilterMapper). FALSE: unregister the
// filters, then delete the keys. Returns the first failure; a mapper's "not found" is success.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
