// IMediaSeeking for a source pin that keeps its own timeline, in media time only (100 ns units).
// A mix-in: the deriving class supplies the IUnknown methods (DECLARE_IUNKNOWN, or its pin's) and
// answers IID_IMediaSeeking in its NonDelegatingQueryInterface; it reacts to changes through
// ChangeStart/ChangeStop/ChangeRate, which run with m_pSeekLock held.
#pragma once

#include "CCritSec.h"

class CSourceSeeking : public IMediaSeeking {
public:
    explicit CSourceSeeking(CCritSec* seekLock);
    virtual ~CSourceSeeking() = default;

    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

protected:
    virtual HRESULT ChangeStart() { return S_OK; }
    virtual HRESULT ChangeStop() { return S_OK; }
    virtual HRESULT ChangeRate() { return S_OK; }

    REFERENCE_TIME m_rtDuration;  // the whole timeline
    REFERENCE_TIME m_rtStart;     // current position
    REFERENCE_TIME m_rtStop;
    double m_dRateSeeking;
    DWORD m_dwSeekingCaps;
    CCritSec* m_pSeekLock;
};
