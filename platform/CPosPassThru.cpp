#include "CPosPassThru.h"

CPosPassThru::CPosPassThru(const wchar_t* objectName, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CUnknown(objectName, outer), m_pPin(pin) {
    if (pin == nullptr && phr != nullptr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IDispatch)) {
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::ForceRefresh() { return S_OK; }

namespace {

// The interface iid of the pin upstream of ours, or E_NOTIMPL when there is none.
template <typename Interface>
HRESULT PeerInterface(IPin* pin, REFIID iid, Interface** out) {
    *out = nullptr;
    if (pin == nullptr) return E_NOTIMPL;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(iid, reinterpret_cast<void**>(out));
    peer->Release();
    if (FAILED(hr) || *out == nullptr) {
        *out = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

}  // namespace

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** seeking) { return PeerInterface(m_pPin, IID_IMediaSeeking, seeking); }

HRESULT CPosPassThru::GetPeerPosition(IMediaPosition** position) {
    return PeerInterface(m_pPin, IID_IMediaPosition, position);
}

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* caps) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetCapabilities(caps);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* caps) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->CheckCapabilities(caps);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* format) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->IsFormatSupported(format);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* format) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->QueryPreferredFormat(format);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* format) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetTimeFormat(format);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* format) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->IsUsingTimeFormat(format);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* format) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->SetTimeFormat(format);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetDuration(duration);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetStopPosition(stop);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetCurrentPosition(current);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->SetPositions(current, currentFlags, stop, stopFlags);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetPositions(current, stop);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetAvailable(earliest, latest);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::SetRate(double rate) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->SetRate(rate);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetRate(double* rate) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetRate(rate);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* preroll) {
    IMediaSeeking* peer = nullptr;
    HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->GetPreroll(preroll);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* /*count*/) { return E_NOTIMPL; }

STDMETHODIMP CPosPassThru::GetTypeInfo(UINT /*index*/, LCID /*lcid*/, ITypeInfo** /*info*/) { return E_NOTIMPL; }

STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*names*/, UINT /*count*/, LCID /*lcid*/,
                                         DISPID* /*ids*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CPosPassThru::Invoke(DISPID /*id*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*flags*/,
                                  DISPPARAMS* /*params*/, VARIANT* /*result*/, EXCEPINFO* /*excepInfo*/,
                                  UINT* /*argErr*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->get_Duration(length);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->put_CurrentPosition(time);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* time) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->get_CurrentPosition(time);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->get_StopTime(time);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->put_StopTime(time);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->get_PrerollTime(time);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME time) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->put_PrerollTime(time);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::put_Rate(double rate) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->put_Rate(rate);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::get_Rate(double* rate) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->get_Rate(rate);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::CanSeekForward(LONG* canSeek) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->CanSeekForward(canSeek);
    peer->Release();
    return hr;
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* canSeek) {
    IMediaPosition* peer = nullptr;
    HRESULT hr = GetPeerPosition(&peer);
    if (FAILED(hr)) return hr;
    hr = peer->CanSeekBackward(canSeek);
    peer->Release();
    return hr;
}
