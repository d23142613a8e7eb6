#include "CSnapshotInputPin.h"


#include "BitmapLayout.h"
#include "CSnapshotSink.h"
#include "CapturePlan.h"
#include "ConvertYUY2ToRGB24.h"
#include "MediaTypeRules.h"

namespace {

MediaTypeDecision Classify(const CMediaType& mediaType) {
    return ClassifyMediaType(Guid16Of(mediaType.majortype), Guid16Of(mediaType.subtype),
                             Guid16Of(mediaType.formattype), mediaType.pbFormat, mediaType.cbFormat);
}

}  // namespace

CSnapshotInputPin::CSnapshotInputPin(CSnapshotSink* sink, LPUNKNOWN /*owner*/, CBaseFilter* filter,
                                     CCritSec* stateLock, CCritSec* receiveLock, HRESULT* phr)
    : CRenderedInputPin(nullptr, filter, stateLock, phr, L"Input"),
      m_pSnapshotSink(sink),
      m_pReceiveLock(receiveLock),
      m_FormatKind(kSnapFormatYUY2),
      m_FrameGeometry{0, 0, 0} {}

// Reads the proposed type and records nothing: QueryAccept calls it on any thread, unlocked.
HRESULT CSnapshotInputPin::CheckMediaType(const CMediaType* mediaType) {
    if (mediaType == nullptr) return E_POINTER;
    switch (Classify(*mediaType).Verdict) {
    case MediaTypeVerdict::Accepted:
        return S_OK;
    case MediaTypeVerdict::NoFormat:
        return S_FALSE;
    case MediaTypeVerdict::WrongType:
        break;
    }
    return E_INVALIDARG;
}

HRESULT CSnapshotInputPin::SetMediaType(const CMediaType* mediaType) {
    HRESULT hr;
    if (FAILED(hr = CRenderedInputPin::SetMediaType(mediaType))) return hr;
    const MediaTypeDecision decision = Classify(*mediaType);
    // The platform sets only a type that CheckMediaType has just accepted.
    if (decision.Verdict == MediaTypeVerdict::Accepted) {
        m_FormatKind = decision.Kind;
        m_FrameGeometry = decision.Geometry;
    }
    return S_OK;
}

HRESULT CSnapshotInputPin::BreakConnect() {
    if (m_pSnapshotSink->m_pSeekingPassThru != nullptr) m_pSnapshotSink->m_pSeekingPassThru->ForceRefresh();
    return CRenderedInputPin::BreakConnect();
}

STDMETHODIMP CSnapshotInputPin::EndOfStream() {
    CAutoLock lock(m_pReceiveLock);
    return CRenderedInputPin::EndOfStream();
}

STDMETHODIMP CSnapshotInputPin::NewSegment(REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/, double /*rate*/) {
    return S_OK;
}

STDMETHODIMP CSnapshotInputPin::ReceiveCanBlock() {
    return S_FALSE;
}

STDMETHODIMP CSnapshotInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    CSnapshotSink& sink = *m_pSnapshotSink;
    // Held through conversion and writing: requests, lookups and state changes wait for the file.
    CAutoLock lock(&sink.m_StateLock);

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const bool hasStart = SUCCEEDED(sample->GetTime(&start, &stop));
    BYTE* data = nullptr;
    const HRESULT hrPointer = sample->GetPointer(&data);

    // A sample that is not due costs these tests only: no copy, no allocation.
    if (sink.m_nSnapsRequested <= 0 || sink.m_nSnapsLeft <= 0) return S_OK;
    // The request this still is for. The lock is re-entrant: a request made on this thread while
    // the frame is captured (the sample's own methods may call back) replaces it.
    const ULONG request = sink.m_nRequestNumber;
    if (!hasStart || start <= 0) return S_OK;
    const int32_t dataLength = sample->GetActualDataLength();
    if (dataLength < 1 || data == nullptr) return S_OK;
    if (FAILED(hrPointer)) return hrPointer;

    const CapturePlan plan = PlanCapture(m_FormatKind, m_FrameGeometry, dataLength);
    switch (plan.Source) {
    case CaptureSource::NotAFrame:
        return S_OK;
    case CaptureSource::ConvertYUY2: {
        BYTE* frame = TryNewArray<BYTE>(SinkAllocation::FrameBuffer, plan.ImageSize);
        if (frame == nullptr) return S_OK;  // the still is taken from a later sample
        ConvertYUY2ToRGB24(data, frame, plan.Width, plan.Rows);
        WriteBitmapFile(frame, plan.BitCount, plan.Width, plan.Height);
        delete[] frame;
        break;
    }
    case CaptureSource::SampleRows:
        WriteBitmapFile(data, plan.BitCount, plan.Width, plan.Height);
        break;
    }

    // Lowered only now that the file is closed (OpenOutputFile numbered it from these counters),
    // and only if the request it was for is still the one pending, with stills left.
    if (sink.m_nRequestNumber == request && sink.m_nSnapsLeft > 0 && --sink.m_nSnapsLeft == 0)
        sink.m_nSnapsRequested = 0;
    return S_OK;
}

void CSnapshotInputPin::WriteBitmapFile(const BYTE* pixels, int32_t bitCount, int32_t width, int32_t height) {
    CSnapshotSink& sink = *m_pSnapshotSink;
    uint32_t imageSize = 0;
    uint8_t headers[kBitmapHeadersBytes];
    // Receive's plan has checked these sizes against the buffer already; a geometry that fails
    // them here writes nothing rather than a wrong header.
    if (!BitmapImageSize(bitCount, width, height, &imageSize) ||
        !FillBitmapHeaders(headers, width, height, bitCount, imageSize))
        return;

    // Results not examined: a still whose file failed counts as taken all the same.
    sink.OpenOutputFile();
    sink.WriteOutputFile(headers, kBitmapFileHeaderBytes);
    sink.WriteOutputFile(headers + kBitmapFileHeaderBytes, kBitmapInfoHeaderBytes);
    sink.WriteOutputFile(pixels, imageSize);
    sink.CloseOutputFile();
}
