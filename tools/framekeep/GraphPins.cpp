#include "GraphPins.h"

#include <dvdmedia.h>

#include <cstdio>
#include <cstdlib>

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction, bool unconnectedOnly) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out())) || !pins) return ComPtr<IPin>();
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (FAILED(pin->QueryDirection(&pinDirection)) || pinDirection != direction) continue;
        if (unconnectedOnly) {
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(peer.Out()) == S_OK && peer) continue;
        }
        return pin;
    }
    return ComPtr<IPin>();
}

void FreeMediaTypeFields(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0 && type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

const GUID& SubtypeOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGB24: return MEDIASUBTYPE_RGB24;
    case PixelFormat::RGB555: return MEDIASUBTYPE_RGB555;
    case PixelFormat::YUY2: break;
    }
    return MEDIASUBTYPE_YUY2;
}

namespace {

const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& type) {
    if (!type.pbFormat) return nullptr;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
    return nullptr;
}

std::wstring SubtypeName(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) return L"YUY2";
    if (subtype == MEDIASUBTYPE_RGB24) return L"RGB24";
    if (subtype == MEDIASUBTYPE_RGB555) return L"RGB555";
    if (subtype == MEDIASUBTYPE_RGB565) return L"RGB565";
    if (subtype == MEDIASUBTYPE_RGB32) return L"RGB32";
    wchar_t text[40];
    StringFromGUID2(subtype, text, 40);
    return text;
}

}  // namespace

bool VideoFrameSize(const AM_MEDIA_TYPE& type, long* width, long* height) {
    const BITMAPINFOHEADER* header = BitmapHeader(type);
    if (!header) return false;
    *width = header->biWidth;
    *height = header->biHeight;
    return true;
}

bool TypeRestriction::Allows(const AM_MEDIA_TYPE& type) const {
    if (type.majortype != MEDIATYPE_Video) return false;
    if (HasFormat && type.subtype != SubtypeOf(Format)) return false;
    if (HasSize) {
        long width = 0, height = 0;
        if (!VideoFrameSize(type, &width, &height)) return false;
        if (width != Width || std::labs(height) != Height) return false;
    }
    return true;
}

std::wstring TypeRestriction::Describe() const {
    std::wstring text = HasFormat ? FormatName(Format) : L"any format";
    if (HasSize) text += L" " + std::to_wstring(Width) + L"x" + std::to_wstring(Height);
    return text;
}

std::wstring DescribeMediaType(const AM_MEDIA_TYPE& type) {
    std::wstring text = SubtypeName(type.subtype);
    long width = 0, height = 0;
    if (VideoFrameSize(type, &width, &height)) {
        text += L" " + std::to_wstring(width) + L"x" + std::to_wstring(std::labs(height));
        if (type.subtype != MEDIASUBTYPE_YUY2) text += height < 0 ? L" (top-down)" : L" (bottom-up)";
    }
    return text;
}

bool ConnectRestricted(IGraphBuilder* graph, IPin* out, IPin* in, const TypeRestriction& restriction) {
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(out->EnumMediaTypes(types.Out())) && types) {
        AM_MEDIA_TYPE* type = nullptr;
        while (types->Next(1, &type, nullptr) == S_OK && type) {
            bool connected = restriction.Allows(*type) && SUCCEEDED(graph->ConnectDirect(out, in, type));
            FreeMediaTypeFields(*type);
            CoTaskMemFree(type);
            type = nullptr;
            if (connected) return true;
        }
    }
    if (!restriction.HasFormat || restriction.HasSize) return false;
    AM_MEDIA_TYPE partial = {};
    partial.majortype = MEDIATYPE_Video;
    partial.subtype = SubtypeOf(restriction.Format);
    return SUCCEEDED(graph->ConnectDirect(out, in, &partial));
}

std::wstring DescribeConnection(IPin* in, AM_MEDIA_TYPE* copy) {
    AM_MEDIA_TYPE type = {};
    if (in->ConnectionMediaType(&type) != S_OK) return std::wstring();
    std::wstring text = DescribeMediaType(type);
    if (copy) {
        *copy = type;
    } else {
        FreeMediaTypeFields(type);
    }
    return text;
}
