/*
 * FrameKeep: the DirectShow still-capture sink "Brisel FrameKeep" (BrFrameKeep.ax).
 *
 * What an application needs to drive the filter: its class id; ISnapshotControl, which asks for
 * one still or a run of stills; ISnapshotColourSpace, which chooses the colour space a YUY2 frame
 * is converted with; ISnapshotDelivery and ISnapshotCallback, which hand each still's pixels to
 * the application in memory; and EC_FRAMEKEEP_STILL, the graph event that tells each still and
 * its result. The output file is named through the standard IFileSinkFilter. Usable from C and
 * C++; the GUIDs are defined here (selectany), so no import library is needed and any number of
 * translation units may include this header.
 *
 *     IBaseFilter* filter = NULL;
 *     CoCreateInstance(&CLSID_FrameKeep, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
 *                      (void**)&filter);    (C++: CLSID_FrameKeep, ..., reinterpret_cast<void**>(&filter))
 *     ... IFileSinkFilter::SetFileName(L"C:\\shots\\cap.bmp", NULL);
 *     ... ISnapshotControl::SnapMultiple(3);   // cap_0.bmp, cap_1.bmp, cap_2.bmp
 *
 * Three ways to have a still, any of them together:
 *   as a file     IFileSinkFilter::SetFileName, then SnapOne or SnapMultiple (below);
 *   as an event   EC_FRAMEKEEP_STILL from IMediaEvent::GetEvent once each still is complete, with
 *                 its index and its result, after ISnapshotDelivery::SetStillEvents turns it on;
 *                 a still whose file could not be opened or written counts as taken all the
 *                 same, and only this event tells which and why;
 *   in memory     ISnapshotDelivery::SetCallback with an ISnapshotCallback of the application's:
 *                 OnStill gets the still's pixels on the streaming thread; no file name is
 *                 needed then.
 *
 * What applications trip on:
 *   - The frame stamped 0 is never taken: a still comes from the first frame stamped above 0.
 *     A source that stamps from 0 never gives its first frame; after a seek the time stamps start
 *     again from 0 at the seek point, so SnapOne after a seek to 1.00 s of a 25 fps file gives the
 *     frame after it (frame 26), and frames of a preroll before the point (stamped below 0) are not
 *     taken either.
 *   - The filter does not wait on the graph's clock and takes stills whatever the graph's state:
 *     frames that reach it while the graph is paused (a source's preroll, a file played without a
 *     clock: a 4 s file plays in some 20 ms) are taken as they come. A still request is fulfilled
 *     by the next frames delivered, not by frames at given times.
 *   - SnapMultiple with a negative n takes nothing, and GetPendingSnaps then reads n, not 0.
 *   - A run of more than one still loses the name's last four characters, whatever they are:
 *     "pic.bmp" gives pic_0.bmp, "pic.jpeg" gives pic._0.bmp, "shot" gives _0.bmp beside it. End a
 *     run's name in a dot and three letters.
 *   - Every call on the filter waits while a still's file is being written (GetPendingSnaps
 *     included, as long as the write takes: a 4K still is 24 MB), since the file is written under
 *     the filter's lock on the streaming thread. ISnapshotCallback::OnStill runs outside it.
 *   - SetFileName makes the file at once, empty, to find out whether it can be written; with a
 *     run pending, that is the run's first file.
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
 *                           i = 0 .. n-1 (n of 1 behaves as SnapOne; 0 cancels; a negative n
 *                           cancels too, but GetPendingSnaps then reads n).
 *                           A new request replaces the one pending and starts again from i = 0;
 *                           the filter's Stop cancels it.
 *   GetPendingSnaps(&left)  the stills of the current request not yet taken (S_FALSE and nothing
 *                           written when the pointer is NULL). A still counts as taken once its
 *                           file is closed, whether it could be written or not (EC_FRAMEKEEP_STILL
 *                           tells which), and before OnStill is called with it: an application
 *                           that wants the pixels waits for OnStill or the event, not for 0.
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

/* {A328B0B6-7BD8-4D61-969B-804190419B2A} */
FRAMEKEEP_DEFINE_GUID(IID_ISnapshotColourSpace,
                      0xa328b0b6, 0x7bd8, 0x4d61, 0x96, 0x9b, 0x80, 0x41, 0x90, 0x41, 0x9b, 0x2a);

/*
 * ISnapshotColourSpace: the matrix and range a YUY2 frame is converted to RGB with (RGB frames are
 * written as they arrive). A setting takes effect from the next still.
 *
 *   matrix  FRAMEKEEP_MATRIX_DEFAULT  the stream's declaration, else BT.709 (the filter's default)
 *           FRAMEKEEP_MATRIX_AUTO     the stream's declaration, else by frame height as players
 *                                     do for untagged video: up to 576 rows BT.601, taller BT.709
 *           FRAMEKEEP_MATRIX_BT601, FRAMEKEEP_MATRIX_BT709, FRAMEKEEP_MATRIX_BT2020
 *                                     that matrix, whatever the stream says (BT2020: BT.2020's
 *                                     non-constant-luminance matrix; a PQ or HLG transfer is not
 *                                     tone-mapped)
 *   range   FRAMEKEEP_RANGE_DEFAULT, FRAMEKEEP_RANGE_AUTO    the stream's declaration, else
 *                                     limited (16-235)
 *           FRAMEKEEP_RANGE_LIMITED, FRAMEKEEP_RANGE_FULL    that range (16-235 or 0-255)
 * A stream declares its colour space in a VIDEOINFOHEADER2 whose dwControlFlags carry
 * AMCONTROL_COLORINFO_PRESENT (transfer matrix BT.601 or BT.709, or Media Foundation's BT.2020
 * values 4 and 5; nominal range 0-255 or 16-235); any other value, and a VIDEOINFOHEADER, declare
 * nothing.
 *
 *   SetColourSpace(matrix, range)        E_INVALIDARG, and nothing changes, for another value
 *   GetColourSpace(&matrix, &range)      the setting (E_POINTER when a pointer is NULL)
 *   GetStillColourSpace(&matrix, &range) what the next YUY2 still of the connected type is
 *                                        converted with: BT601, BT709 or BT2020, LIMITED or FULL
 *                                        (VFW_E_NOT_CONNECTED, both 0, while unconnected)
 */
#define FRAMEKEEP_MATRIX_DEFAULT 0
#define FRAMEKEEP_MATRIX_AUTO 1
#define FRAMEKEEP_MATRIX_BT601 2
#define FRAMEKEEP_MATRIX_BT709 3
#define FRAMEKEEP_MATRIX_BT2020 4
#define FRAMEKEEP_RANGE_DEFAULT 0
#define FRAMEKEEP_RANGE_AUTO 1
#define FRAMEKEEP_RANGE_LIMITED 2
#define FRAMEKEEP_RANGE_FULL 3

#ifndef __ISnapshotColourSpace_FWD_DEFINED__
#define __ISnapshotColourSpace_FWD_DEFINED__
typedef interface ISnapshotColourSpace ISnapshotColourSpace;
#endif

#ifndef __ISnapshotColourSpace_INTERFACE_DEFINED__
#define __ISnapshotColourSpace_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("A328B0B6-7BD8-4D61-969B-804190419B2A")
ISnapshotColourSpace : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE SetColourSpace(LONG matrix, LONG range) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColourSpace(LONG *matrix, LONG *range) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStillColourSpace(LONG *matrix, LONG *range) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ISnapshotColourSpace, 0xa328b0b6, 0x7bd8, 0x4d61, 0x96, 0x9b, 0x80, 0x41, 0x90, 0x41, 0x9b, 0x2a)
#endif

#else /* C, or C++ with CINTERFACE */

typedef struct ISnapshotColourSpaceVtbl {
    BEGIN_INTERFACE

    HRESULT (STDMETHODCALLTYPE *QueryInterface)(ISnapshotColourSpace *This, REFIID riid, void **ppvObject);
    ULONG (STDMETHODCALLTYPE *AddRef)(ISnapshotColourSpace *This);
    ULONG (STDMETHODCALLTYPE *Release)(ISnapshotColourSpace *This);

    HRESULT (STDMETHODCALLTYPE *SetColourSpace)(ISnapshotColourSpace *This, LONG matrix, LONG range);
    HRESULT (STDMETHODCALLTYPE *GetColourSpace)(ISnapshotColourSpace *This, LONG *matrix, LONG *range);
    HRESULT (STDMETHODCALLTYPE *GetStillColourSpace)(ISnapshotColourSpace *This, LONG *matrix, LONG *range);

    END_INTERFACE
} ISnapshotColourSpaceVtbl;

interface ISnapshotColourSpace {
    CONST_VTBL struct ISnapshotColourSpaceVtbl *lpVtbl;
};

#ifdef COBJMACROS
#define ISnapshotColourSpace_QueryInterface(This, riid, ppvObject) (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define ISnapshotColourSpace_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ISnapshotColourSpace_Release(This) (This)->lpVtbl->Release(This)
#define ISnapshotColourSpace_SetColourSpace(This, matrix, range) (This)->lpVtbl->SetColourSpace(This, matrix, range)
#define ISnapshotColourSpace_GetColourSpace(This, matrix, range) (This)->lpVtbl->GetColourSpace(This, matrix, range)
#define ISnapshotColourSpace_GetStillColourSpace(This, matrix, range) \
    (This)->lpVtbl->GetStillColourSpace(This, matrix, range)
#endif

#endif

#endif /* __ISnapshotColourSpace_INTERFACE_DEFINED__ */

/*
 * EC_FRAMEKEEP_STILL (EC_USER + 0x4B01): one graph event for each still taken, through the graph's
 * IMediaEventSink, read with IMediaEvent::GetEvent (FreeEventParams has nothing to free), while
 * ISnapshotDelivery::SetStillEvents(FRAMEKEEP_EVENTS_ON) holds. Off by default: a graph keeps
 * every event until the application reads it, and a program that never reads its events would
 * hold one more for every still.
 *   param1  the still's index in its request: 0 .. n-1 for SnapMultiple(n), 0 for SnapOne
 *   param2  its result, an HRESULT: S_OK, or the failure of the file's open (a folder that does
 *           not exist, a file another program holds, no file name and no callback:
 *           HRESULT_FROM_WIN32(ERROR_INVALID_NAME), a run's numbered name too long:
 *           HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) or of its write (a full disk: the file
 *           stays as far as it was written), else the failure OnStill returned.
 * Sent once the still is complete: its file closed and OnStill returned. The events of a request
 * come in index order, and on the streaming thread before the EC_COMPLETE of its stream. No lock
 * of the filter is held while it is sent, so an application may call into the filter and the
 * graph from its event handler on any thread. Sent only while the filter is in a graph; a still
 * whose file was being written when a Stop or a new request came is told after it, under its old
 * index.
 */
#define EC_FRAMEKEEP_STILL (0x8000 + 0x4B01)

/*
 * EC_FRAMEKEEP_TYPE_REFUSED (EC_USER + 0x4B02): a graph event (IMediaEvent::GetEvent) telling that
 * a sample brought a media type the filter's pin refuses.
 *   lParam1  VFW_E_TYPE_NOT_ACCEPTED
 *   lParam2  the first 32 bits of the refused subtype GUID (Data1: the FOURCC of a FOURCC subtype)
 * Sent once each time the stream turns from a type the filter takes to one it refuses; the samples
 * after it, and other refused types, send nothing more until an accepted type comes. No still is
 * taken meanwhile and the request stays pending (GetPendingSnaps). The graph does not act on it.
 */
#define EC_FRAMEKEEP_TYPE_REFUSED (0x8000 + 0x4B02)

/* {8BC096E7-218A-4FB5-89ED-8C9E9D406AA9} */
FRAMEKEEP_DEFINE_GUID(IID_ISnapshotCallback,
                      0x8bc096e7, 0x218a, 0x4fb5, 0x89, 0xed, 0x8c, 0x9e, 0x9d, 0x40, 0x6a, 0xa9);

/* {ABE033E3-290C-4C63-8606-7E1BBA752598} */
FRAMEKEEP_DEFINE_GUID(IID_ISnapshotDelivery,
                      0xabe033e3, 0x290c, 0x4c63, 0x86, 0x06, 0x7e, 0x1b, 0xba, 0x75, 0x25, 0x98);

/*
 * ISnapshotCallback: implemented by the application, set on the filter through ISnapshotDelivery.
 *
 *   OnStill(index, header, bits, size, start)
 *     once for each still, on the thread that delivers the frame (the source's streaming
 *     thread), after the still's file (if any) is closed and before its EC_FRAMEKEEP_STILL. A
 *     callback set from an STA thread (directly, or through a proxy of the filter) is called in
 *     its own apartment, marshaled through the module's proxy/stub: that thread must pump
 *     messages while stills are delivered, or the streaming thread waits for it. The filter's
 *     Stop (the graph's Stop calls it before the source's) and its pin's BeginFlush (a seek),
 *     called on that thread, serve the apartment's calls while they wait for the still under
 *     way, so a UI's Stop returns with that still's OnStill returned and its event sent; on any
 *     other thread they do not wait for OnStill.
 *     index   the still's index in its request, as in EC_FRAMEKEEP_STILL
 *     header  the still's BITMAPINFOHEADER, as its file holds it: biWidth; biHeight (positive,
 *             bottom row first; negative for an RGB type that states a top-down frame);
 *             biBitCount 24 (YUY2, RGB24) or the RGB555 type's own (16 or 15); BI_RGB;
 *             biSizeImage = size
 *     bits    the pixel rows, each padded to 4 bytes: the bytes the file holds after its
 *             headers, converted in the colour space ISnapshotColourSpace chose
 *     size    the number of bytes at bits
 *     start   the frame's start time (REFERENCE_TIME, 100 ns units; always above 0)
 *   header and bits are valid only during the call: copy what is kept. The return value is the
 *   still's result in EC_FRAMEKEEP_STILL when its file was written (or none was wanted); a failure
 *   or a slow return costs only this still: the still is counted as taken, and the next frame
 *   after the return can be the next still. The thread waits for OnStill, so the source's frames
 *   wait too: a live source may drop frames meanwhile.
 *   OnStill may call the filter (GetPendingSnaps no longer counts the still being delivered;
 *   SnapOne and SetCallback take effect from the next still); it must not stop the graph (nor,
 *   in an STA's callback, the filter) or wait for a thread that does (the graph's Stop waits
 *   for this thread), nor block on a thread that waits for it.
 */
#ifndef __ISnapshotCallback_FWD_DEFINED__
#define __ISnapshotCallback_FWD_DEFINED__
typedef interface ISnapshotCallback ISnapshotCallback;
#endif

#ifndef __ISnapshotCallback_INTERFACE_DEFINED__
#define __ISnapshotCallback_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("8BC096E7-218A-4FB5-89ED-8C9E9D406AA9")
ISnapshotCallback : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE OnStill(LONG index, const BITMAPINFOHEADER *header, const BYTE *bits,
                                              DWORD size, LONGLONG start) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ISnapshotCallback, 0x8bc096e7, 0x218a, 0x4fb5, 0x89, 0xed, 0x8c, 0x9e, 0x9d, 0x40, 0x6a, 0xa9)
#endif

#else /* C, or C++ with CINTERFACE */

typedef struct ISnapshotCallbackVtbl {
    BEGIN_INTERFACE

    HRESULT (STDMETHODCALLTYPE *QueryInterface)(ISnapshotCallback *This, REFIID riid, void **ppvObject);
    ULONG (STDMETHODCALLTYPE *AddRef)(ISnapshotCallback *This);
    ULONG (STDMETHODCALLTYPE *Release)(ISnapshotCallback *This);

    HRESULT (STDMETHODCALLTYPE *OnStill)(ISnapshotCallback *This, LONG index, const BITMAPINFOHEADER *header,
                                         const BYTE *bits, DWORD size, LONGLONG start);

    END_INTERFACE
} ISnapshotCallbackVtbl;

interface ISnapshotCallback {
    CONST_VTBL struct ISnapshotCallbackVtbl *lpVtbl;
};

#ifdef COBJMACROS
#define ISnapshotCallback_QueryInterface(This, riid, ppvObject) (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define ISnapshotCallback_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ISnapshotCallback_Release(This) (This)->lpVtbl->Release(This)
#define ISnapshotCallback_OnStill(This, index, header, bits, size, start) \
    (This)->lpVtbl->OnStill(This, index, header, bits, size, start)
#endif

#endif

#endif /* __ISnapshotCallback_INTERFACE_DEFINED__ */

/*
 * ISnapshotDelivery: where each still goes besides its file, and whether it is told as an event,
 * on the filter's QueryInterface.
 *
 *   SetCallback(callback, flags)
 *     callback  an ISnapshotCallback, which the filter holds (AddRef) until it is replaced or
 *               cleared, or the filter is released; NULL clears it (flags must be 0 then)
 *     flags     FRAMEKEEP_CALLBACK_FILES     the still's file is written too when a file name is
 *                                            set; with none set, the still is in memory only
 *               FRAMEKEEP_CALLBACK_NO_FILES  in memory only, whatever name is set
 *     E_INVALIDARG, and nothing changes, for other flags. Any state, any thread; it takes effect
 *     from the next still: a still whose file is being written when it is called is delivered to
 *     the callback set before (which the filter holds until that OnStill returns), and no later
 *     one is. It does not wait for an OnStill under way on another thread.
 *   GetCallback(&callback, &flags)
 *     the callback set (AddRef'd, or NULL) and its flags (E_POINTER when a pointer is NULL).
 *   SetStillEvents(events)
 *     FRAMEKEEP_EVENTS_ON: an EC_FRAMEKEEP_STILL for each still from the next on;
 *     FRAMEKEEP_EVENTS_OFF (a new filter's setting): none. E_INVALIDARG for another value.
 *   GetStillEvents(&events)
 *     the setting (E_POINTER when the pointer is NULL).
 *
 * Against the graph's Stop: Stop cancels the stills not yet begun; a still already being written
 * is delivered (OnStill, EC_FRAMEKEEP_STILL) before the streaming thread ends, so once the graph's
 * Stop has returned no OnStill runs until the next request. Against a new request: a still being
 * delivered finishes under its old index, then the new request's stills follow from index 0.
 */
#define FRAMEKEEP_CALLBACK_FILES 0
#define FRAMEKEEP_CALLBACK_NO_FILES 1
#define FRAMEKEEP_EVENTS_OFF 0
#define FRAMEKEEP_EVENTS_ON 1

#ifndef __ISnapshotDelivery_FWD_DEFINED__
#define __ISnapshotDelivery_FWD_DEFINED__
typedef interface ISnapshotDelivery ISnapshotDelivery;
#endif

#ifndef __ISnapshotDelivery_INTERFACE_DEFINED__
#define __ISnapshotDelivery_INTERFACE_DEFINED__

#if defined(__cplusplus) && !defined(CINTERFACE)

MIDL_INTERFACE("ABE033E3-290C-4C63-8606-7E1BBA752598")
ISnapshotDelivery : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE SetCallback(ISnapshotCallback *callback, LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCallback(ISnapshotCallback **callback, LONG *flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStillEvents(LONG events) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStillEvents(LONG *events) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ISnapshotDelivery, 0xabe033e3, 0x290c, 0x4c63, 0x86, 0x06, 0x7e, 0x1b, 0xba, 0x75, 0x25, 0x98)
#endif

#else /* C, or C++ with CINTERFACE */

typedef struct ISnapshotDeliveryVtbl {
    BEGIN_INTERFACE

    HRESULT (STDMETHODCALLTYPE *QueryInterface)(ISnapshotDelivery *This, REFIID riid, void **ppvObject);
    ULONG (STDMETHODCALLTYPE *AddRef)(ISnapshotDelivery *This);
    ULONG (STDMETHODCALLTYPE *Release)(ISnapshotDelivery *This);

    HRESULT (STDMETHODCALLTYPE *SetCallback)(ISnapshotDelivery *This, ISnapshotCallback *callback, LONG flags);
    HRESULT (STDMETHODCALLTYPE *GetCallback)(ISnapshotDelivery *This, ISnapshotCallback **callback, LONG *flags);
    HRESULT (STDMETHODCALLTYPE *SetStillEvents)(ISnapshotDelivery *This, LONG events);
    HRESULT (STDMETHODCALLTYPE *GetStillEvents)(ISnapshotDelivery *This, LONG *events);

    END_INTERFACE
} ISnapshotDeliveryVtbl;

interface ISnapshotDelivery {
    CONST_VTBL struct ISnapshotDeliveryVtbl *lpVtbl;
};

#ifdef COBJMACROS
#define ISnapshotDelivery_QueryInterface(This, riid, ppvObject) (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define ISnapshotDelivery_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ISnapshotDelivery_Release(This) (This)->lpVtbl->Release(This)
#define ISnapshotDelivery_SetCallback(This, callback, flags) (This)->lpVtbl->SetCallback(This, callback, flags)
#define ISnapshotDelivery_GetCallback(This, callback, flags) (This)->lpVtbl->GetCallback(This, callback, flags)
#define ISnapshotDelivery_SetStillEvents(This, events) (This)->lpVtbl->SetStillEvents(This, events)
#define ISnapshotDelivery_GetStillEvents(This, events) (This)->lpVtbl->GetStillEvents(This, events)
#endif

#endif

#endif /* __ISnapshotDelivery_INTERFACE_DEFINED__ */

#endif /* FRAMEKEEP_H_ */
