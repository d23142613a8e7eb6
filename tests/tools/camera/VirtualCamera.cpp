// A video capture device for tests on machines without a camera: framekeep's pattern source,
// offering six formats through IAMStreamConfig, served by this module and registered (regsvr32)
// in the video input device category, where the system device enumerator finds it.
#include <Platform.h>

#include <CFactoryTemplate.h>
#include <DllSetup.h>

#include <new>

#include "CPatternSource.h"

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

CUnknown* CreateCamera(LPUNKNOWN outer, HRESULT* phr) {
    if (outer) {
        *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    CPatternSource* camera = new (std::nothrow)
        CPatternSource(std::vector<PatternFormat>(std::begin(kFormats), std::end(kFormats)), CLSID_FrameKeepTestCamera, phr);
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
