// The built-in test pattern: a push source with one output pin that sends moving colour bars
// over a moving grey ramp, in YUY2, RGB24 or RGB555 at any size, frames stamped from 0 upward
// a few milliseconds apart and paced to those stamps (on the graph's clock, or a precise timer
// without one), so that successive stills differ.
// The pin offers a list of formats and lets an application choose one through IAMStreamConfig,
// as a capture device's pin does; framekeep's own pattern offers one.
#pragma once

#include <CSource.h>
#include <CFramePacer.h>
#include <CSourceStream.h>

#include <cstdint>
#include <vector>

#include "PixelFormat.h"

// The format block a format is offered in, which also says how its YUY2 frames are packed: a
// VIDEOINFOHEADER, untagged, packed as players read untagged video (up to 576 rows BT.601, taller
// BT.709, limited range); or a VIDEOINFOHEADER2 whose control flags declare the matrix and range
// the frames are packed in.
enum class PatternBlock { VideoInfo, Tagged601Limited, Tagged601Full, Tagged709Limited, Tagged709Full };

struct PatternFormat {
    PixelFormat Format;
    int Width;
    int Height;
    PatternBlock Block = PatternBlock::VideoInfo;
};

class CPatternSource : public CSource {
public:
    // formats: at least one; clsid: what GetClassID reports.
    CPatternSource(const std::vector<PatternFormat>& formats, REFCLSID clsid, HRESULT* phr);
};

class CPatternStream : public CSourceStream, public IAMStreamConfig {
public:
    // filter: any push source (a camera has several pins of this kind).
    CPatternStream(CSource* filter, const std::vector<PatternFormat>& formats, HRESULT* phr,
                   const wchar_t* pinName = L"Output");

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // adds IAMStreamConfig

    // Every format in order; only the chosen one once SetFormat has chosen.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override;

    static constexpr REFERENCE_TIME kFrameDuration = 50000;  // 5 ms

protected:
    HRESULT OnThreadCreate() override;  // takes the filter's clock to pace by
    HRESULT OnThreadDestroy() override;
    HRESULT OnThreadStartPlay() override;

private:
    void UseFormat(int index);
    HRESULT MediaTypeOf(const PatternFormat& format, CMediaType* mt) const;
    int FindFormat(const AM_MEDIA_TYPE& type) const;  // -1: none of ours
    void DrawFrame(int64_t frame);  // into m_Rgb: top-down, 3 bytes a pixel, red first
    void PackFrame(BYTE* out) const;

    std::vector<PatternFormat> m_Formats;
    int m_Chosen = -1;   // by SetFormat; -1: any
    int m_Current = 0;   // the format of the connection, which the fields below describe
    PixelFormat m_Format;
    PatternBlock m_Block;
    int m_Width;
    int m_Height;
    uint32_t m_RowBytes;
    uint32_t m_ImageBytes;
    int64_t m_Frame = 0;
    CFramePacer m_Pacer;  // the graph's clock, or a timer without one
    std::vector<uint8_t> m_Rgb;
};

// The first reference to a new pattern source's IBaseFilter, or a failure.
HRESULT CreatePatternSource(const std::vector<PatternFormat>& formats, REFCLSID clsid, IBaseFilter** filter);

// The bytes of one row and of one frame of the pattern in that format.
uint32_t PatternRowBytes(PixelFormat format, int width);
