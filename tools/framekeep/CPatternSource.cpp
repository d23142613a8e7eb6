#include "CPatternSource.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

#include "ToolError.h"

namespace {

// {4871FE5D-9F86-4B1A-9BA2-37E97B2DE733}: the pattern's own class id; it is never registered.
const CLSID CLSID_FrameKeepPattern = {0x4871fe5d, 0x9f86, 0x4b1a, {0x9b, 0xa2, 0x37, 0xe9, 0x7b, 0x2d, 0xe7, 0x33}};

uint32_t RowBytesOf(PixelFormat format, int width) {
    const uint32_t bytesPerPixel = AcceptedSubtypeOf(format).BitCount / 8u;
    // YUY2 rows are 2 * width bytes, width even: always a multiple of 4 as well.
    return (static_cast<uint32_t>(width) * bytesPerPixel + 3) & ~3u;
}

uint8_t ClampByte(double value) {
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(value + 0.5))));
}

}  // namespace

CPatternSource::CPatternSource(PixelFormat format, int width, int height, HRESULT* phr)
    : CSource(L"FrameKeep pattern", nullptr, CLSID_FrameKeepPattern, phr) {
    // The stream adds itself to m_paStreams; CSource deletes it.
    new (std::nothrow) CPatternStream(this, format, width, height, phr);
}

CPatternStream::CPatternStream(CPatternSource* filter, PixelFormat format, int width, int height, HRESULT* phr)
    : CSourceStream(L"FrameKeep pattern output", phr, filter, L"Output"),
      m_Format(format),
      m_Width(width),
      m_Height(height),
      m_RowBytes(RowBytesOf(format, width)),
      m_ImageBytes(RowBytesOf(format, width) * static_cast<uint32_t>(height)) {}

HRESULT CPatternStream::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;

    VIDEOINFOHEADER format = {};
    format.AvgTimePerFrame = kFrameDuration;
    format.dwBitRate = static_cast<DWORD>(std::min<uint64_t>(0xffffffffu, uint64_t(m_ImageBytes) * 8 * 200));
    BITMAPINFOHEADER& header = format.bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = m_Width;
    header.biHeight = m_Height;  // RGB bottom-up; YUY2 is top-down whatever the sign
    header.biPlanes = 1;
    header.biBitCount = AcceptedSubtypeOf(m_Format).BitCount;
    header.biCompression = m_Format == PixelFormat::YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    header.biSizeImage = m_ImageBytes;

    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    const GUID subtype = SubtypeGuidOf(m_Format);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(m_ImageBytes);
    if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof(format))) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CPatternStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = std::max<long>(wanted.cBuffers, 2);
    wanted.cbBuffer = std::max<long>(wanted.cbBuffer, static_cast<long>(m_ImageBytes));
    if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < static_cast<long>(m_ImageBytes) ? E_FAIL : S_OK;
}

HRESULT CPatternStream::OnThreadCreate() {
    m_Frame = 0;
    try {
        m_Rgb.assign(static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height) * 3, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CPatternStream::OnThreadStartPlay() {
    m_Started = std::chrono::steady_clock::now();
    return S_OK;
}

HRESULT CPatternStream::FillBuffer(IMediaSample* sample) {
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    if (!data || sample->GetSize() < static_cast<long>(m_ImageBytes)) return E_FAIL;

    // Paced to the stamps, like a camera: a run of N stills takes about N frame times, and a
    // timeout can be met. A stop request ends the wait early.
    const auto due = m_Started + std::chrono::microseconds(m_Frame * kFrameDuration / 10);
    while (!StopRequested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= due) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::milliseconds(2)));
    }
    if (StopRequested()) return S_FALSE;  // the loop sends no end of stream while stopping

    DrawFrame(m_Frame);
    PackFrame(data);
    REFERENCE_TIME start = m_Frame * kFrameDuration;
    REFERENCE_TIME stop = start + kFrameDuration;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(static_cast<long>(m_ImageBytes));
    ++m_Frame;
    return S_OK;
}

void CPatternStream::DrawFrame(int64_t frame) {
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const int barsBottom = m_Height - m_Height / 4;
    const int64_t shift = frame * 4;  // pixels a frame, leftwards
    for (int y = 0; y < m_Height; ++y) {
        uint8_t* row = &m_Rgb[static_cast<size_t>(y) * static_cast<size_t>(m_Width) * 3];
        for (int x = 0; x < m_Width; ++x) {
            uint8_t* pixel = row + static_cast<size_t>(x) * 3;
            if (y < barsBottom) {
                int64_t position = (x + shift) % m_Width;
                const uint8_t* bar = kBars[position * 8 / m_Width];
                pixel[0] = bar[0];
                pixel[1] = bar[1];
                pixel[2] = bar[2];
            } else {
                uint8_t grey = static_cast<uint8_t>((x * 255 / std::max(1, m_Width - 1) + frame * 8) & 0xff);
                pixel[0] = pixel[1] = pixel[2] = grey;
            }
        }
    }
}

void CPatternStream::PackFrame(BYTE* out) const {
    const size_t width = static_cast<size_t>(m_Width);
    for (int y = 0; y < m_Height; ++y) {
        const uint8_t* rgb = &m_Rgb[static_cast<size_t>(y) * width * 3];
        // RGB is bottom-up (positive height), YUY2 top-down.
        int outRow = m_Format == PixelFormat::YUY2 ? y : m_Height - 1 - y;
        BYTE* dst = out + static_cast<size_t>(outRow) * m_RowBytes;
        std::fill(dst, dst + m_RowBytes, BYTE(0));
        switch (m_Format) {
        case PixelFormat::RGB24:
            for (size_t x = 0; x < width; ++x) {
                dst[x * 3 + 0] = rgb[x * 3 + 2];
                dst[x * 3 + 1] = rgb[x * 3 + 1];
                dst[x * 3 + 2] = rgb[x * 3 + 0];
            }
            break;
        case PixelFormat::RGB555:
            for (size_t x = 0; x < width; ++x) {
                unsigned value = (unsigned(rgb[x * 3 + 0] >> 3) << 10) | (unsigned(rgb[x * 3 + 1] >> 3) << 5) |
                                 unsigned(rgb[x * 3 + 2] >> 3);
                dst[x * 2 + 0] = static_cast<BYTE>(value & 0xff);
                dst[x * 2 + 1] = static_cast<BYTE>(value >> 8);
            }
            break;
        case PixelFormat::YUY2:
            // BT.709, video range; a pair shares the mean of its two pixels' chroma.
            for (size_t x = 0; x + 1 < width; x += 2) {
                double yy[2], cb = 0, cr = 0;
                for (int i = 0; i < 2; ++i) {
                    const uint8_t* p = rgb + (x + i) * 3;
                    double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
                    double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                    yy[i] = 16 + 219 * luma;
                    cb += 0.5 * (128 + 224 * (b - luma) / 1.8556);
                    cr += 0.5 * (128 + 224 * (r - luma) / 1.5748);
                }
                dst[x * 2 + 0] = ClampByte(yy[0]);
                dst[x * 2 + 1] = ClampByte(cb);
                dst[x * 2 + 2] = ClampByte(yy[1]);
                dst[x * 2 + 3] = ClampByte(cr);
            }
            break;
        }
    }
}

ComPtr<IBaseFilter> CreatePatternSource(PixelFormat format, int width, int height) {
    HRESULT hr = S_OK;
    CPatternSource* source = new (std::nothrow) CPatternSource(format, width, height, &hr);
    if (!source) Fail(kExitFailure, L"out of memory for the pattern source");
    ComPtr<IBaseFilter> filter;
    // The first reference; from here the source deletes itself.
    HRESULT qi = source->NonDelegatingQueryInterface(IID_IBaseFilter, filter.OutVoid());
    if (FAILED(qi)) {
        delete source;
        FailWith(kExitFailure, L"cannot make the pattern source", qi);
    }
    if (FAILED(hr) || source->GetPinCount() != 1) FailWith(kExitFailure, L"cannot make the pattern source", FAILED(hr) ? hr : E_OUTOFMEMORY);
    return filter;
}
