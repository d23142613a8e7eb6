/*
 * Answers seeking and position calls for a filter by handing them to the pin connected upstream of
 * its input pin. Each forwarded method is a single CallPeer: PeerInterface finds the peer and
 * queries it for IMediaSeeking or IMediaPosition, the call is made, and the reference is dropped
 * again. The pin pointer is the only state and no peer is remembered between calls, so a
 * reconnected pin takes effect at the next call. The IDispatch methods that IMediaPosition brings
 * along are not forwarded.
 */
#include "CPosPassThru.h"

CPosPassThru::CPosPassThru(const wchar_t* objectName, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CUnknown(objectName, outer), m_pPin(pin) {
    // A null pin is reported here, but the object is still built: its forwarded calls then end in
    // PeerInterface with E_NOTIMPL. On success *phr is left as it was, so a failure already stored
    // there is not overwritten.
    if (pin == nullptr && phr != nullptr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The cast chooses the base whose vtable the caller will use, since each interface has its own
    // within the object. The interface is handed out whether or not the pin is connected; a
    // missing peer shows only when a method is called.
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    // IMediaPosition derives from IDispatch, so the same pointer serves both requests.
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IDispatch)) {
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    }
    // The base answers IID_IUnknown with the object's own non-delegating unknown, and clears *ppv
    // for an interface it does not know.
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
    // ConnectedTo hands back a counted pin, which is why the code below has to release it on
    // success and failure of the query alike.
    if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(iid, reinterpret_cast<void**>(out));
    // The pin's reference can go before the result is looked at: an interface obtained by
    // QueryInterface carries a reference of its own.
    peer->Release();
    // The peer's own error is replaced, so that callers see one code, E_NOTIMPL, both for an
    // unconnected pin and for a peer without the interface.
    if (FAILED(hr) || *out == nullptr) {
        *out = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// Forwards one call to the upstream pin's interface; E_NOTIMPL when there is none.
template <typename Interface, typename... Params, typename... Args>
HRESULT CallPeer(IPin* pin, REFIID iid, HRESULT (STDMETHODCALLTYPE Interface::*method)(Params...), Args... args) {
    // Params is deduced from the method's signature and Args from the values passed, as two
    // separate packs, so an argument need only convert to its parameter type. Pointers are copied
    // as they are, and the peer therefore writes straight into the caller's variables.
    Interface* peer = nullptr;
    HRESULT hr = PeerInterface(pin, iid, &peer);
    // Leaving here means the caller's output variables have not been touched.
    if (FAILED(hr)) return hr;
    hr = (peer->*method)(args...);
    peer->Release();
    // The peer's result goes back unaltered, success codes included: the S_FALSE of a
    // CheckCapabilities or IsUsingTimeFormat must not be flattened to S_OK.
    return hr;
}

}  // namespace

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* caps) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetCapabilities, caps);
}

STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* caps) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::CheckCapabilities, caps);
}

STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* format) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::IsFormatSupported, format);
}

STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* format) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::QueryPreferredFormat, format);
}

STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* format) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetTimeFormat, format);
}

STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* format) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::IsUsingTimeFormat, format);
}

STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* format) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::SetTimeFormat, format);
}

STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetDuration, duration);
}

STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetStopPosition, stop);
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetCurrentPosition, current);
}

STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::ConvertTimeFormat, target, targetFormat, source, sourceFormat);
}

// Both times are passed by pointer because they can be outputs too: with AM_SEEKING_ReturnTime in
// the flags, the peer writes the resulting time back through them.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::SetPositions, current, currentFlags, stop, stopFlags);
}

STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetPositions, current, stop);
}

STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetAvailable, earliest, latest);
}

// Goes to the peer's IMediaSeeking, while put_Rate goes to its IMediaPosition. Neither stands in
// for the other: with a peer that has only IMediaSeeking, SetRate is forwarded and put_Rate
// returns E_NOTIMPL.
STDMETHODIMP CPosPassThru::SetRate(double rate) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::SetRate, rate);
}

STDMETHODIMP CPosPassThru::GetRate(double* rate) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetRate, rate);
}

STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* preroll) {
    return CallPeer(m_pPin, IID_IMediaSeeking, &IMediaSeeking::GetPreroll, preroll);
}

// Like the other three IDispatch methods, this writes nothing to its output, so a caller has to
// look at the result first.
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

// From here on times are REFTIME, a double in seconds, whereas the IMediaSeeking methods use
// LONGLONG in the current time format. No conversion is done between the two; each peer interface
// receives its own unit.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::get_Duration, length);
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::put_CurrentPosition, time);
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* time) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::get_CurrentPosition, time);
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::get_StopTime, time);
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::put_StopTime, time);
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::get_PrerollTime, time);
}

STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME time) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::put_PrerollTime, time);
}

STDMETHODIMP CPosPassThru::put_Rate(double rate) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::put_Rate, rate);
}

STDMETHODIMP CPosPassThru::get_Rate(double* rate) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::get_Rate, rate);
}

STDMETHODIMP CPosPassThru::CanSeekForward(LONG* canSeek) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::CanSeekForward, canSeek);
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* canSeek) {
    return CallPeer(m_pPin, IID_IMediaPosition, &IMediaPosition::CanSeekBackward, canSeek);
}
