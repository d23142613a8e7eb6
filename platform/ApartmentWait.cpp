#include "ApartmentWait.h"

namespace {

bool InSingleThreadedApartment() {
    APTTYPE type = APTTYPE_MTA;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    // CO_E_NOTINITIALIZED: no apartment, nothing to serve.
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA ||
           (type == APTTYPE_NA && (qualifier == APTTYPEQUALIFIER_NA_ON_STA ||
                                   qualifier == APTTYPEQUALIFIER_NA_ON_MAINSTA));
}

}  // namespace

DWORD WaitServingApartment(HANDLE handle, DWORD timeout) {
    if (!InSingleThreadedApartment()) return WaitForSingleObject(handle, timeout);
    // COWAIT_DISPATCH_CALLS is what an ASTA needs to take calls at all; an STA ignores it and
    // serves the calls COM marshals to it either way (Wine 8 does with and without it). A COM
    // older than the flag (before Windows 8) may refuse it: then the STA's own wait.
    DWORD index = 0;
    HRESULT hr = CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, timeout, 1, &handle, &index);
    if (hr == E_INVALIDARG) hr = CoWaitForMultipleHandles(0, timeout, 1, &handle, &index);
    if (hr == S_OK) return WAIT_OBJECT_0;
    if (hr == RPC_S_CALLPENDING) return WAIT_TIMEOUT;
    return WAIT_FAILED;
}
