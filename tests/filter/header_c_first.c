/* FrameKeep.h from C: the C vtable and the COBJMACROS wrappers, on a real sink. */
#define COBJMACROS
#include "FrameKeep.h"

const GUID* HeaderFirstIid(void) { return &IID_ISnapshotControl; }
const GUID* HeaderFirstClsid(void) { return &CLSID_FrameKeep; }

/* QueryInterface for ISnapshotControl, SnapMultiple(count), GetPendingSnaps, Release. */
HRESULT HeaderFirstSnapMultiple(IUnknown* object, LONG count, LONG* pending) {
    ISnapshotControl* control = NULL;
    HRESULT hr = IUnknown_QueryInterface(object, &IID_ISnapshotControl, (void**)&control);
    if (FAILED(hr)) return hr;
    hr = ISnapshotControl_SnapMultiple(control, count);
    if (SUCCEEDED(hr)) hr = ISnapshotControl_GetPendingSnaps(control, pending);
    if (SUCCEEDED(hr) && ISnapshotControl_GetPendingSnaps(control, NULL) != S_FALSE) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = ISnapshotControl_SnapOne(control);
    ISnapshotControl_Release(control);
    return hr;
}
