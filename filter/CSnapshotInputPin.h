// The filter's only pin, "Input": accepts YUY2, RGB24 and RGB555 video, records the kind and
// geometry of the connected type, and writes a bitmap from each sample while stills are due.
#pragma once

#include "Platform.h"

#include "SnapTypes.h"

class CSnapshotSink;

class CSnapshotInputPin : public CRenderedInputPin {
public:
    // owner is not used: the pin's reference count is the filter's.
    CSnapshotInputPin(CSnapshotSink* sink, LPUNKNOWN owner, CBaseFilter* filter, CCritSec* stateLock,
                      CCritSec* receiveLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* mediaType) override;
    HRESULT SetMediaType(const CMediaType* mediaType) override;
    HRESULT BreakConnect() override;

    // IPin
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IMemInputPin
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // One bitmap file: headers and rows through the sink's output file. Failures are not
    // reported; the caller counts the still as taken in any case.
    void WriteBitmapFile(const BYTE* pixels, int32_t bitCount, int32_t width, int32_t height);

private:
    CSnapshotSink* const m_pSnapshotSink;  // the owner; not a counted reference
    CCritSec* const m_pReceiveLock;
    SnapFormatKind m_FormatKind;
    SnapFrameGeometry m_FrameGeometry;
};
