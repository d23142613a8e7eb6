/*
 * FrameKeep: the DirectShow still-capture sink "Brisel FrameKeep" (BrFrameKeep.ax).
 *
 * What an application needs to drive the filter: its class id, and ISnapshotControl, which asks
 * for one still or a run of stills. The output file is named through the standard
 * IFileSinkFilter. Usable from C and C++; the GUIDs are defined here (selectany), so no import
 * library is needed and any number of translation units may include this header.
 *
 *     IBaseFilter* filter;
 *     CoCreateInstance(&CLSID_FrameKeep, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, &filter);
 *     ... IFileSinkFilter::SetFileName(L"C:\\shots\\cap.bmp", NULL);
 *     ... ISnapshotControl::SnapMultiple(3);   // cap_0.bmp, cap_1.bmp, cap_2.bmp
 */
#ifndef FRAMEKEEP_H_
#define FRAMEKEEP_H_

#include <objbase.h>

#ifdef __cplusplus
#define FRAMEKEEP_EXTERN_C extern "C"
#else
#define FRAMEKEEP_EXTERN_C
#endif

/* One definition per program however many translation units include this header. */
#define FRAMEKEEP_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    FRAMEKEEP_EXTERN_C const GUID __declspec(selectany) name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

/* {2128095A-54AA-4CBC-939A-1BC98BABE228} */
FRAMEKEEP_DEFINE_GUID(CLSID_FrameKeep,
                      0x2128095a, 0x54aa, 0x4cbc, 0x93, 0x9a, 0x1b, 0xc9, 0x8b, 0xab, 0xe2, 0x28);

/* {3A6605E0-7B6E-44E5-87EF-5F0E5C501484} */
FRAMEKEEP_DEFINE_GUID(IID_ISnapshotControl,
                      0x3a6605e0, 0x7b6e, 0x44e5, 0x87, 0xef, 0x5f, 0x0e, 0x5c, 0x50, 0x14, 0x84);

/*
 * ISnapshotControl
 *   SnapOne()               the next suitable frame is written under the file name as set.
 *   SnapMultiple(n)         the next n frames are written as <name less its last 4 bytes>_<i>.bmp,
 *                           i = 0 .. n-1 (n of 1 behaves as SnapOne; 0 or less cancels).
 *                           A new request replaces the one pending; the filter's Stop cancels it.
 *   GetPendingSnaps(&left)  the stills of the current request not yet taken
 *                           (S_FALSE and nothing written when the pointer is NULL).
 */
#ifndef __ISnapshotControl_FWD_DEFINED__
#define __ISnapshotControl_FWD_DEFINED__
typedef interface ISnapshotControl ISnapshotControl;
#endif

#ifndef __ISnapshotControl_INTERFACE_DEFINED__
#define __ISnapshotControl_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("3A6605E0-7B6E-44E5-87EF-5F0E5C501484")
ISnapshotControl : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE SnapOne(void) = 0;
    virtual HRESULT STDMETHODCALLTYPE SnapMultiple(LONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPendingSnaps(LONG *pending) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ISnapshotControl, 0x3a6605e0, 0x7b6e, 0x44e5, 0x87, 0xef, 0x5f, 0x0e, 0x5c, 0x50, 0x14, 0x84)
#endif

#else /* C, or C++ with CINTERFACE */

typedef struct ISnapshotControlVtbl {
    BEGIN_INTERFACE

    HRESULT (STDMETHODCALLTYPE *QueryInterface)(ISnapshotControl *This, REFIID riid, void **ppvObject);
    ULONG (STDMETHODCALLTYPE *AddRef)(ISnapshotControl *This);
    ULONG (STDMETHODCALLTYPE *Release)(ISnapshotControl *This);

    HRESULT (STDMETHODCALLTYPE *SnapOne)(ISnapshotControl *This);
    HRESULT (STDMETHODCALLTYPE *SnapMultiple)(ISnapshotControl *This, LONG count);
    HRESULT (STDMETHODCALLTYPE *GetPendingSnaps)(ISnapshotControl *This, LONG *pending);

    END_INTERFACE
} ISnapshotControlVtbl;

interface ISnapshotControl {
    CONST_VTBL struct ISnapshotControlVtbl *lpVtbl;
};

#ifdef COBJMACROS
#define ISnapshotControl_QueryInterface(This, riid, ppvObject) (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define ISnapshotControl_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ISnapshotControl_Release(This) (This)->lpVtbl->Release(This)
#define ISnapshotControl_SnapOne(This) (This)->lpVtbl->SnapOne(This)
#define ISnapshotControl_SnapMultiple(This, count) (This)->lpVtbl->SnapMultiple(This, count)
#define ISnapshotControl_GetPendingSnaps(This, pending) (This)->lpVtbl->GetPendingSnaps(This, pending)
#endif

#endif

#endif /* __ISnapshotControl_INTERFACE_DEFINED__ */

#endif /* FRAMEKEEP_H_ */
