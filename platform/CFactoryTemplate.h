// The class factory table of a filter module and the setup records that registration walks.
#pragma once

#include "AMovieSetup.h"
#include "WinDShow.h"

class CUnknown;

// Creates an object for the given outer IUnknown (or none); reports failure through the result.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
// Called with TRUE at process attach and FALSE at process detach.
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return m_ClsID != nullptr && IsEqualCLSID(*m_ClsID, clsid); }
};

// Defined by the module that links the platform's module code.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
