/*
 * Lists the video capture devices that DirectShow knows, opens one by number or name, and finds
 * and sets up its output pin. OpenCaptureDevice selects from a fresh ListCaptureDevices,
 * FindPinOfCategory picks a pin of the opened filter, and ChooseStreamFormat sets the first of the
 * pin's StreamFormats that a restriction allows. Errors the user must hear of go through Fail or
 * FailWith, while a pin that lacks an interface yields an empty or false result for the caller to
 * judge. COM must be initialised on the calling thread.
 */
#include "CaptureDevices.h"

#include <cwctype>

#include "ToolError.h"

namespace {

// Returns an empty string when the name cannot be read; the device is still listed and can be
// opened by its number.
std::wstring FriendlyName(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) return std::wstring();
    VARIANT value;
    VariantInit(&value);
    std::wstring name;
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        name = value.bstrVal;
    // Frees the string the property bag returned, which is why the name is copied out first.
    VariantClear(&value);
    return name;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

bool ParseIndex(const std::wstring& text, size_t* index) {
    // Six digits at most, so the value cannot overflow; anything longer is treated as a name. The
    // output is written only on success.
    if (text.empty() || text.size() > 6) return false;
    size_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<size_t>(c - L'0');
    }
    *index = value;
    return true;
}

}  // namespace

std::vector<CaptureDevice> ListCaptureDevices() {
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  devices.OutVoid());
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot create the system device enumerator", hr);
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Out(), 0);
    if (FAILED(hr)) FailWith(kExitFailure, L"cannot enumerate the video capture devices", hr);
    std::vector<CaptureDevice> result;
    if (hr != S_OK || !monikers) return result;  // S_FALSE: the category is empty
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Out(), nullptr) == S_OK) {
        CaptureDevice device;
        device.Name = FriendlyName(moniker.Get());
        device.Moniker = moniker;
        result.push_back(device);
    }
    return result;
}

ComPtr<IBaseFilter> OpenCaptureDevice(const std::wstring& selector, std::wstring* name) {
    std::vector<CaptureDevice> devices = ListCaptureDevices();
    const CaptureDevice* chosen = nullptr;
    size_t index = 0;
    // A number that is out of range is not refused yet: with two devices, "5" is still compared
    // with the names below. Of several devices with the same name the first is opened, so the
    // others need their number.
    if (ParseIndex(selector, &index)) {
        if (index < devices.size()) chosen = &devices[index];
    }
    for (size_t i = 0; !chosen && i < devices.size(); ++i)
        if (SameText(devices[i].Name, selector)) chosen = &devices[i];
    if (!chosen) {
        std::wstring known = devices.empty() ? L"there are no video capture devices"
                                             : L"see framekeep devices for the list";
        // The code below uses chosen without another check, so it relies on Fail not returning.
        Fail(kExitNoSource, L"no such device: " + selector + L" (" + known + L")");
    }
    ComPtr<IBaseFilter> filter;
    HRESULT hr = chosen->Moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.OutVoid());
    if (FAILED(hr)) FailWith(kExitNoSource, L"cannot open the device " + chosen->Name, hr);
    *name = chosen->Name;
    return filter;
}

std::vector<CMediaType> StreamFormats(IPin* out) {
    std::vector<CMediaType> formats;
    ComPtr<IAMStreamConfig> config;
    // A pin without IAMStreamConfig has no list to give, which is an empty result and not an
    // error.
    if (FAILED(out->QueryInterface(IID_IAMStreamConfig, config.OutVoid())) || !config) return formats;
    int count = 0, size = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || count <= 0 || size <= 0) return formats;
    // The caps record is the pin's to size (VIDEO_STREAM_CONFIG_CAPS for video); we only pass it.
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        // A single entry that cannot be read is skipped and the rest are kept. S_FALSE is a
        // success code that comes without a type, hence the comparison with S_OK.
        if (config->GetStreamCaps(i, &type, caps.data()) != S_OK || !type) continue;
        formats.emplace_back(*type);
        DeleteMediaType(type);
    }
    return formats;
}

namespace {

// True only when the driver filled in a whole GUID; a short answer counts as no category.
bool PinCategory(IPin* pin, GUID* category) {
    ComPtr<IKsPropertySet> properties;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, properties.OutVoid())) || !properties) return false;
    DWORD returned = 0;
    return SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, category, sizeof(GUID),
                                     &returned)) &&
           returned == sizeof(GUID);
}

}  // namespace

ComPtr<IPin> FindPinOfCategory(IBaseFilter* device, const GUID& category) {
    ComPtr<IEnumPins> pins;
    if (FAILED(device->EnumPins(pins.Out())) || !pins) return ComPtr<IPin>();
    ComPtr<IPin> pin, first;
    bool anyCategory = false;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        if (!first) first = pin;
        GUID found = GUID_NULL;
        if (!PinCategory(pin.Get(), &found)) continue;
        anyCategory = true;
        if (found == category) return pin;
    }
    // Where no output pin reports a category, the first one stands in for the capture pin. Once
    // any pin reports one, nothing is guessed: a device whose only labelled pin is a preview pin
    // gives null for capture.
    return !anyCategory && category == PIN_CATEGORY_CAPTURE ? first : ComPtr<IPin>();
}

// False means only that the pin cannot be configured. Formats are tried in the device's own order,
// and the first allowed one is final: if the device refuses it, the call fails instead of trying
// the next.
bool ChooseStreamFormat(IPin* out, const TypeRestriction& restriction, const std::wstring& deviceLabel) {
    ComPtr<IAMStreamConfig> config;
    if (FAILED(out->QueryInterface(IID_IAMStreamConfig, config.OutVoid())) || !config) return false;
    for (CMediaType& format : StreamFormats(out)) {
        if (!restriction.Allows(format)) continue;
        HRESULT hr = config->SetFormat(&format);
        if (FAILED(hr))
            FailWith(kExitFormat, L"format not accepted: " + deviceLabel + L" refuses its own " + DescribeMediaType(format), hr);
        return true;
    }
    // Also reached when the pin has the interface but lists no formats.
    Fail(kExitFormat, L"format not accepted: " + deviceLabel + L" does not offer " + restriction.Describe() +
                          L" (framekeep formats lists what it offers)");
}
