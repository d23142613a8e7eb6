#include "CFramePacer.h"

#include "LastError.h"

namespace {

// synchapi.h of mingw-w64 does not name it; the value is the documented one.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// S_OK: `due` was set; S_FALSE: `stop` was; else the failure of the wait.
HRESULT WaitForEither(HANDLE due, HANDLE stop) {
    HANDLE handles[2] = {stop, due};
    switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
    case WAIT_OBJECT_0: return S_FALSE;
    case WAIT_OBJECT_0 + 1: return S_OK;
    default: return HResultFromLastError();
    }
}

}  // namespace

HANDLE CreatePreciseTimer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return timer;
}

HRESULT WaitForTimerOrStop(HANDLE timer, REFERENCE_TIME relative, HANDLE stop) {
    if (relative <= 0) return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0 ? S_FALSE : S_OK;
    LARGE_INTEGER due;
    due.QuadPart = -relative;  // negative: relative to now
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return HResultFromLastError();
    return WaitForEither(timer, stop);
}

CFramePacer::~CFramePacer() {
    UseClock(nullptr);
    if (m_hAdvise != nullptr) CloseHandle(m_hAdvise);
    if (m_hTimer != nullptr) CloseHandle(m_hTimer);
}

void CFramePacer::UseClock(IReferenceClock* clock) {
    if (clock != nullptr) clock->AddRef();
    if (m_pClock != nullptr) m_pClock->Release();
    m_pClock = clock;
}

REFERENCE_TIME CFramePacer::Now() const {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const LONGLONG seconds = count.QuadPart / frequency.QuadPart;
    const LONGLONG rest = count.QuadPart % frequency.QuadPart;
    return seconds * 10000000 + rest * 10000000 / frequency.QuadPart;
}

HRESULT CFramePacer::Start() {
    if (m_pClock != nullptr) {
        if (m_hAdvise == nullptr && (m_hAdvise = CreateEventW(nullptr, FALSE, FALSE, nullptr)) == nullptr)
            return HResultFromLastError();
        const HRESULT hr = m_pClock->GetTime(&m_Base);  // S_FALSE: the same time as last asked
        return FAILED(hr) ? hr : S_OK;
    }
    if (m_hTimer == nullptr && (m_hTimer = CreatePreciseTimer()) == nullptr) return HResultFromLastError();
    m_Base = Now();
    return S_OK;
}

// Either way the wait is asked again until the time is reached: a timer or a clock's advise may
// fire a little before it by the other's reading.
HRESULT CFramePacer::WaitUntil(REFERENCE_TIME offset, HANDLE stop) {
    if (m_pClock == nullptr) {
        for (;;) {
            const REFERENCE_TIME left = m_Base + offset - Now();
            if (left <= 0) return WaitForTimerOrStop(m_hTimer, 0, stop);
            HRESULT hr = WaitForTimerOrStop(m_hTimer, left, stop);
            if (hr != S_OK) return hr;
        }
    }
    for (;;) {
        REFERENCE_TIME now = 0;
        HRESULT hr = m_pClock->GetTime(&now);
        if (FAILED(hr)) return hr;
        if (now >= m_Base + offset) return WaitForTimerOrStop(m_hTimer, 0, stop);
        DWORD_PTR cookie = 0;
        ResetEvent(m_hAdvise);  // a notice of an advise cancelled after it fired
        if (FAILED(hr = m_pClock->AdviseTime(m_Base, offset, reinterpret_cast<HEVENT>(m_hAdvise), &cookie))) return hr;
        hr = WaitForEither(m_hAdvise, stop);
        if (hr != S_OK) {
            m_pClock->Unadvise(cookie);
            return hr;
        }
    }
}
