#include "CSourceSeeking.h"

namespace {

bool IsMediaTime(const GUID* format) { return format == nullptr || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME); }

// The new position for one SetPositions argument; false for flags we do not understand.
bool NewPosition(LONGLONG current, LONGLONG value, DWORD flags, bool isStop, LONGLONG* result) {
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_NoPositioning: *result = current; return true;
    case AM_SEEKING_AbsolutePositioning: *result = value; return true;
    case AM_SEEKING_RelativePositioning: *result = current + value; return true;
    case AM_SEEKING_IncrementalPositioning:
        if (!isStop) return false;
        *result = current + value;
        return true;
    default: return false;
    }
}

}  // namespace

CSourceSeeking::CSourceSeeking(CCritSec* seekLock)
    : m_rtDuration(0),
      m_rtStart(0),
      m_rtStop(0),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                      AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pSeekLock(seekLock) {}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* caps) {
    if (caps == nullptr) return E_POINTER;
    *caps = m_dwSeekingCaps;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* caps) {
    if (caps == nullptr) return E_POINTER;
    DWORD asked = *caps;
    *caps &= m_dwSeekingCaps;
    if (*caps == asked) return S_OK;
    return *caps != 0 ? S_FALSE : E_FAIL;
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* format) {
    if (format == nullptr) return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* format) {
    if (format == nullptr) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* format) {
    if (format == nullptr) return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* duration) {
    if (duration == nullptr) return E_POINTER;
    CAutoLock lock(m_pSeekLock);
    *duration = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* stop) {
    if (stop == nullptr) return E_POINTER;
    CAutoLock lock(m_pSeekLock);
    *stop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* current) {
    if (current == nullptr) return E_POINTER;
    CAutoLock lock(m_pSeekLock);
    *current = m_rtStart;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                               const GUID* sourceFormat) {
    if (target == nullptr) return E_POINTER;
    if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    DWORD currentBits = currentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopBits = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentBits != AM_SEEKING_NoPositioning && current == nullptr) ||
        (stopBits != AM_SEEKING_NoPositioning && stop == nullptr)) {
        return E_POINTER;
    }
    CAutoLock lock(m_pSeekLock);
    LONGLONG newStart = m_rtStart, newStop = m_rtStop;
    if (!NewPosition(m_rtStart, current != nullptr ? *current : 0, currentFlags, false, &newStart) ||
        !NewPosition(m_rtStop, stop != nullptr ? *stop : 0, stopFlags, true, &newStop)) {
        return E_INVALIDARG;
    }
    if (newStart < 0 || newStop < newStart) return E_INVALIDARG;

    HRESULT hr = S_OK;
    bool startChanged = currentBits != AM_SEEKING_NoPositioning;
    bool stopChanged = stopBits != AM_SEEKING_NoPositioning;
    m_rtStart = newStart;
    m_rtStop = newStop;
    if (startChanged) hr = ChangeStart();
    if (SUCCEEDED(hr) && stopChanged) hr = ChangeStop();
    if (current != nullptr && (currentFlags & AM_SEEKING_ReturnTime)) *current = m_rtStart;
    if (stop != nullptr && (stopFlags & AM_SEEKING_ReturnTime)) *stop = m_rtStop;
    return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    CAutoLock lock(m_pSeekLock);
    if (current != nullptr) *current = m_rtStart;
    if (stop != nullptr) *stop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    CAutoLock lock(m_pSeekLock);
    if (earliest != nullptr) *earliest = 0;
    if (latest != nullptr) *latest = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double rate) {
    if (rate == 0.0) return E_INVALIDARG;
    CAutoLock lock(m_pSeekLock);
    m_dRateSeeking = rate;
    return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* rate) {
    if (rate == nullptr) return E_POINTER;
    CAutoLock lock(m_pSeekLock);
    *rate = m_dRateSeeking;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* preroll) {
    if (preroll == nullptr) return E_POINTER;
    *preroll = 0;
    return S_OK;
}
