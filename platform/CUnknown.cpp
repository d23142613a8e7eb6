/*
 * Counts the references to each COM object and, module-wide, the objects alive. An object starts
 * with no references, so its creator has to add the first; the release that brings the count back
 * to zero deletes it. With an outer unknown, the non-delegating methods still work on the object's
 * own count.
 */
#include "CUnknown.h"

namespace {

// Every live CUnknown of the module; DllCanUnloadNow reads it.
volatile LONG g_cActiveObjects = 0;

}  // namespace

CUnknown::CUnknown(const wchar_t* objectName, LPUNKNOWN outer)
    : m_cRef(0),
      m_pObjectName(objectName),
      m_pUnknown(outer != nullptr ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {
    InterlockedIncrement(&g_cActiveObjects);
}

CUnknown::CUnknown(const wchar_t* objectName, LPUNKNOWN outer, HRESULT* /*phr*/) : CUnknown(objectName, outer) {}

CUnknown::~CUnknown() { InterlockedDecrement(&g_cActiveObjects); }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    LONG count = InterlockedIncrement(&m_cRef);
    return count > 1 ? static_cast<ULONG>(count) : 1;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // A destructor that takes and drops references of its own must not delete us twice.
        m_cRef = 1;
        // With the count set to 1, an AddRef and Release pair during destruction goes 1, 2, 1 and
        // does not reach 0 again.
        delete this;
        return 0;
    }
    return count > 1 ? static_cast<ULONG>(count) : 1;
}

// Exchanging 0 for 0 changes nothing; it serves as an interlocked read.
LONG CUnknown::ObjectsActive() { return InterlockedCompareExchange(&g_cActiveObjects, 0, 0); }

STDAPI GetInterface(LPUNKNOWN unk, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = unk;
    unk->AddRef();
    return S_OK;
}
