// A video capture device for tests on machines without a camera: framekeep's pattern source,
// offering its formats through IAMStreamConfig, served by this module and registered (regsvr32)
// in the video input device category, where the system device enumerator finds it. Like a
// webcam it has a capture pin (also in MJPG modes), a preview pin and a still pin that
// IAMVideoControl triggers (see CCameraPin.h).
#include <Platform.h>

#include <CFactoryTemplate.h>
#include <DllEntry.h>
#include <DllSetup.h>

#include <new>
#include <string>

#include "CCameraPin.h"

namespace {

// {0E1D6C9A-3B57-4E0F-A1C2-8D7F5B2E9C41}
const CLSID CLSID_FrameKeepTestCamera = {0x0e1d6c9a, 0x3b57, 0x4e0f, {0xa1, 0xc2, 0x8d, 0x7f, 0x5b, 0x2e, 0x9c, 0x41}};
const WCHAR kCameraName[] = L"FrameKeep Test Camera";

// The first is the device's default; one format is the only one of its size, one shares its size
// with another of a different format. The last two declare a colour space (VIDEOINFOHEADER2)
// other than the one their height would give untagged, and pack their frames in it.
const PatternFormat kFormats[] = {
    {PixelFormat::YUY2, 640, 480},
    {PixelFormat::YUY2, 320, 240},
    {PixelFormat::RGB24, 320, 240},
    {PixelFormat::RGB555, 160, 120},
    {PixelFormat::YUY2, 1280, 720, PatternBlock::Tagged601Limited},
    {PixelFormat::YUY2, 352, 288, PatternBlock::Tagged709Full},
};

// The still pin's picture: larger than any of the capture pin's pattern formats.
const PatternFormat kStillFormats[] = {{PixelFormat::YUY2, 1280, 960}};

// The compressed modes, as webcams offer 720p and 1080p: frames that ffmpeg made at build time,
// module resources named <FOURCC>_<W>x<H>_<n> (see tests/tools/CMakeLists.txt).
const struct {
    DWORD Fourcc;
    const wchar_t* Name;
    SIZE Size;
} kCodedModes[] = {
    {MAKEFOURCC('M', 'J', 'P', 'G'), L"MJPG", {1280, 720}},
    {MAKEFOURCC('M', 'J', 'P', 'G'), L"MJPG", {1920, 1080}},
    {MAKEFOURCC('H', '2', '6', '4'), L"H264", {1920, 1080}},
};

std::vector<CodedMode> CodedModes() {
    std::vector<CodedMode> modes;
    for (const auto& coded : kCodedModes) {
        const SIZE& size = coded.Size;
        GUID subtype = MEDIASUBTYPE_MJPG;  // the FOURCC base GUID
        subtype.Data1 = coded.Fourcc;
        CodedMode mode{subtype, coded.Fourcc, int(size.cx), int(size.cy), {}};
        for (int n = 0;; ++n) {
            const std::wstring name = std::wstring(coded.Name) + L"_" + std::to_wstring(size.cx) + L"x" +
                                      std::to_wstring(size.cy) + L"_" + std::to_wstring(n);
            HRSRC found = FindResourceW(g_hInst, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
            HGLOBAL loaded = found ? LoadResource(g_hInst, found) : nullptr;
            const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
            if (!bytes) break;
            mode.Frames.emplace_back(bytes, bytes + SizeofResource(g_hInst, found));
        }
        if (!mode.Frames.empty()) modes.push_back(std::move(mode));
    }
    return modes;
}

// The camera: three pins, and IAMVideoControl, through which an application triggers the still
// pin (VideoControlFlag_Trigger).
class CTestCamera : public CSource, public IAMVideoControl {
public:
    explicit CTestCamera(HRESULT* phr) : CSource(kCameraName, nullptr, CLSID_FrameKeepTestCamera, phr) {
        // Each pin adds itself to m_paStreams; CSource deletes them. The preview pin comes first,
        // so that only a search by category finds the capture pin.
        const std::vector<PatternFormat> formats(std::begin(kFormats), std::end(kFormats));
        new (std::nothrow) CCameraPin(this, CameraPinKind::Preview, formats, phr);
        new (std::nothrow) CCameraCapturePin(this, formats, CodedModes(), phr);
        new (std::nothrow) CCameraPin(this, CameraPinKind::Still,
                                      std::vector<PatternFormat>(std::begin(kStillFormats), std::end(kStillFormats)), phr);
        if (GetPinCount() != 3 && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IAMVideoControl)) return GetInterface(static_cast<IAMVideoControl*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }

    // IAMVideoControl: the still pin triggers; no pin flips.
    STDMETHODIMP GetCaps(IPin* pin, LONG* flags) override {
        if (!flags) return E_POINTER;
        CCameraPin* ours = PinOf(pin);
        if (!ours) return E_INVALIDARG;
        *flags = ours->Kind() == CameraPinKind::Still ? VideoControlFlag_Trigger | VideoControlFlag_ExternalTriggerEnable : 0;
        return S_OK;
    }
    STDMETHODIMP SetMode(IPin* pin, LONG mode) override {
        CCameraPin* ours = PinOf(pin);
        if (!ours) return E_INVALIDARG;
        const LONG allowed = ours->Kind() == CameraPinKind::Still ? VideoControlFlag_Trigger | VideoControlFlag_ExternalTriggerEnable : 0;
        if (mode & ~allowed) return E_INVALIDARG;
        if (mode & VideoControlFlag_Trigger) ours->Trigger();
        return S_OK;
    }
    STDMETHODIMP GetMode(IPin* pin, LONG* mode) override {
        if (!mode) return E_POINTER;
        if (!PinOf(pin)) return E_INVALIDARG;
        *mode = 0;  // a trigger is a moment, not a state
        return S_OK;
    }
    STDMETHODIMP GetCurrentActualFrameRate(IPin*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMaxAvailableFrameRate(IPin*, LONG, SIZE, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFrameRateList(IPin*, LONG, SIZE, LONG*, LONGLONG**) override { return E_NOTIMPL; }

private:
    CCameraPin* PinOf(IPin* pin) {
        for (int i = 0; i < GetPinCount(); ++i)
            if (pin && static_cast<IPin*>(GetPin(i)) == pin) return static_cast<CCameraPin*>(GetPin(i));
        return nullptr;
    }
};

CUnknown* CreateCamera(LPUNKNOWN outer, HRESULT* phr) {
    if (outer) {
        *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    CTestCamera* camera = new (std::nothrow) CTestCamera(phr);
    if (!camera) *phr = E_OUTOFMEMORY;
    return camera;
}

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};

REGFILTERPINS2 OutputPin() {
    REGFILTERPINS2 pin = {};
    pin.dwFlags = 0;
    pin.cInstances = 1;
    pin.nMediaTypes = 1;
    pin.lpMediaType = reinterpret_cast<const REGPINTYPES*>(kOutputTypes);
    pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
    pin.dwFlags = REG_PINFLAG_B_OUTPUT;
    return pin;
}

HRESULT WithMapper(HRESULT (*action)(IFilterMapper2*)) {
    HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
        hr = action(mapper);
        mapper->Release();
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return hr;
}

HRESULT RegisterCamera(IFilterMapper2* mapper) {
    REGFILTERPINS2 pin = OutputPin();
    REGFILTER2 filter = {};
    filter.dwVersion = 2;
    filter.dwMerit = MERIT_DO_NOT_USE;
    filter.cPins2 = 1;
    filter.rgPins2 = &pin;
    return mapper->RegisterFilter(CLSID_FrameKeepTestCamera, kCameraName, nullptr, &CLSID_VideoInputDeviceCategory,
                                  nullptr, &filter);
}

HRESULT UnregisterCamera(IFilterMapper2* mapper) {
    HRESULT hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, CLSID_FrameKeepTestCamera);
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kCameraName, &CLSID_FrameKeepTestCamera, CreateCamera, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

// The COM server keys first (the platform's), then the device category entry.
STDAPI DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    return FAILED(hr) ? hr : WithMapper(RegisterCamera);
}

STDAPI DllUnregisterServer() {
    HRESULT hr = WithMapper(UnregisterCamera);
    HRESULT keys = AMovieDllRegisterServer2(FALSE);
    return FAILED(hr) ? hr : keys;
}
