// The built-in test pattern: a push source with one output pin that sends moving colour bars
// over a moving grey ramp, in YUY2, RGB24 or RGB555 at any size, frames stamped from 0 upward
// a few milliseconds apart and paced to those stamps, so that successive stills differ.
#pragma once

#include <CSource.h>
#include <CSourceStream.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ComPtr.h"
#include "PixelFormat.h"

class CPatternSource : public CSource {
public:
    CPatternSource(PixelFormat format, int width, int height, HRESULT* phr);
};

class CPatternStream : public CSourceStream {
public:
    CPatternStream(CPatternSource* filter, PixelFormat format, int width, int height, HRESULT* phr);

    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;

    static constexpr REFERENCE_TIME kFrameDuration = 50000;  // 5 ms

protected:
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;

private:
    void DrawFrame(int64_t frame);  // into m_Rgb: top-down, 3 bytes a pixel, red first
    void PackFrame(BYTE* out) const;

    PixelFormat m_Format;
    int m_Width;
    int m_Height;
    uint32_t m_RowBytes;
    uint32_t m_ImageBytes;
    int64_t m_Frame = 0;
    std::chrono::steady_clock::time_point m_Started;
    std::vector<uint8_t> m_Rgb;
};

// Throws ToolError when the source cannot be made.
ComPtr<IBaseFilter> CreatePatternSource(PixelFormat format, int width, int height);
