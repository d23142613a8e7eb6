#include "CSnapshotInputPin.h"

#include <cstring>

#include "BitmapLayout.h"
#include "CSnapshotSink.h"
#include "CapturePlan.h"
#include "ConvertYUY2ToRGB24.h"
#include "MediaTypeRules.h"
#include "SinkAllocation.h"

namespace {

// The first failure stays the result.
void Keep(HRESULT* result, HRESULT hr) {
    if (SUCCEEDED(*result) && FAILED(hr)) *result = hr;
}

// One write of a still's file, as its event tells it: a write that took fewer bytes than it was
// given failed too. Wine reports a full disk so (success, a short count), Windows with the error.
HRESULT WriteWhole(CSnapshotSink& sink, const void* bytes, DWORD byteCount) {
    DWORD written = 0;
    const HRESULT hr = sink.WriteOutputFile(bytes, byteCount, &written);
    if (SUCCEEDED(hr) && written < byteCount) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    return hr;
}

MediaTypeDecision Classify(const AM_MEDIA_TYPE& mediaType) {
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
      m_FrameGeometry{0, 0, 0},
      m_DeclaredColour{},
      m_bStreamTypeRefused(false),
      m_bStreamTypeUnreadable(false),
      m_pStrip(nullptr),
      m_cbStrip(0),
      m_pFrame(nullptr),
      m_cbFrame(0),
      m_dwDeliveringThread(0),
      m_dwDeliveryApartment(0),
      m_hDelivered(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    if (m_hDelivered == nullptr && phr != nullptr && SUCCEEDED(*phr)) *phr = HResultFromLastError();
}

CSnapshotInputPin::~CSnapshotInputPin() {
    if (m_hDelivered != nullptr) CloseHandle(m_hDelivered);
    delete[] m_pStrip;
    delete[] m_pFrame;
}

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
    if (FAILED(hr = CRenderedInputPin::SetMediaType(mediaType))) {
        // The connection's copy is gone (memory): on a connection that stays, no frame can be
        // read now. Not a refusal: the type itself was accepted.
        m_bStreamTypeUnreadable = true;
        return hr;
    }
    RecordStreamType(*mediaType);
    return S_OK;
}

// Every caller has just had CheckMediaType accept the type.
void CSnapshotInputPin::RecordStreamType(const CMediaType& mediaType) {
    const MediaTypeDecision decision = Classify(mediaType);
    m_bStreamTypeUnreadable = false;
    m_bStreamTypeRefused = decision.Verdict != MediaTypeVerdict::Accepted;
    if (m_bStreamTypeRefused) return;
    m_FormatKind = decision.Kind;
    m_FrameGeometry = decision.Geometry;
    m_DeclaredColour = decision.Colour;
}

HRESULT CSnapshotInputPin::BreakConnect() {
    m_pSnapshotSink->RefreshSeeking();
    return CRenderedInputPin::BreakConnect();
}

ColourSpace CSnapshotInputPin::StillColourSpace(const ColourSetting& setting) const {
    return ChooseColourSpace(setting, m_DeclaredColour, m_FrameGeometry.Height);
}

STDMETHODIMP CSnapshotInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
    if (connector == nullptr || mediaType == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!IsConnected() || connector != GetConnected()) return CRenderedInputPin::ReceiveConnection(connector, mediaType);

    CMediaType proposed;
    if (FAILED(proposed.Set(*mediaType))) return E_OUTOFMEMORY;
    // As a first connection refuses it, and without BreakConnect: the connection stays.
    if (CheckMediaType(&proposed) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return SetMediaType(&proposed);
}

STDMETHODIMP CSnapshotInputPin::ConnectionMediaType(AM_MEDIA_TYPE* mediaType) {
    CAutoLock lock(m_pLock);
    return CRenderedInputPin::ConnectionMediaType(mediaType);
}

bool CSnapshotInputPin::FollowSampleMediaType(IMediaSample* sample, LONG_PTR* refusedSubtype) {
    AM_MEDIA_TYPE* attached = nullptr;
    // S_FALSE: the type is the one before. A failure tells nothing either way.
    if (sample->GetMediaType(&attached) != S_OK || attached == nullptr) return false;
    const bool refused = Classify(*attached).Verdict != MediaTypeVerdict::Accepted;
    *refusedSubtype = static_cast<LONG_PTR>(attached->subtype.Data1);
    CMediaType changed;
    const bool copied = !refused && !SinkAllocationRefused(SinkAllocation::SampleType) &&
                        SUCCEEDED(changed.Set(*attached));
    DeleteMediaType(attached);
    if (refused) {
        const bool told = m_bStreamTypeRefused;
        m_bStreamTypeRefused = true;
        return !told;
    }
    if (!copied) {
        m_bStreamTypeUnreadable = true;  // memory, not the type: nothing to tell the graph
        return false;
    }
    SetMediaType(&changed);  // a failed copy marks the stream unreadable
    return false;
}

STDMETHODIMP CSnapshotInputPin::EndOfStream() {
    CAutoLock lock(m_pReceiveLock);
    return CRenderedInputPin::EndOfStream();
}

STDMETHODIMP CSnapshotInputPin::BeginFlush() {
    const HRESULT hr = CRenderedInputPin::BeginFlush();
    WaitForDelivery();
    return hr;
}

STDMETHODIMP CSnapshotInputPin::NewSegment(REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/, double /*rate*/) {
    return S_OK;
}

// S_FALSE as the filter has always answered, although Receive holds the delivering thread
// through a still's conversion and write. Measured with Wine's Smart Tee (scripts/bench-tee.sh):
// the tee never asks, so the answer changes nothing there; with FrameKeep on the capture pin
// the preview branch gets late frames during stills with either answer, and loses none.
STDMETHODIMP CSnapshotInputPin::ReceiveCanBlock() {
    return S_FALSE;
}

STDMETHODIMP CSnapshotInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    // Taken before the state lock, never after it: OnStill, which runs under it, may call the
    // filter.
    CAutoLock delivering(&m_DeliveryLock);
    StillDelivery still;
    HRESULT hr;
    {
        // Held through conversion and writing: requests, lookups and state changes wait for the file.
        CAutoLock lock(m_pSnapshotSink->StateLock());
        hr = CaptureStill(sample, &still);
        // Marked in the hold that took the still: a Stop that gets the lock after it finds the
        // delivery begun and waits for it.
        if (still.Taken) {
            m_dwDeliveringThread = GetCurrentThreadId();
            m_dwDeliveryApartment = still.Callback != nullptr ? still.ApartmentThread : 0;
            ResetEvent(m_hDelivered);
        }
    }
    // The application's code and the graph's Notify run with no lock of the filter's state held,
    // so either may call back into the filter, or stop it, from any thread.
    if (still.Taken) {
        DeliverStill(&still);
        CAutoLock lock(m_pSnapshotSink->StateLock());
        m_dwDeliveringThread = 0;
        m_dwDeliveryApartment = 0;
        SetEvent(m_hDelivered);
    }
    if (still.TypeRefused) m_pFilter->NotifyEvent(EC_FRAMEKEEP_TYPE_REFUSED, VFW_E_TYPE_NOT_ACCEPTED, still.RefusedSubtype);
    return hr;
}

void CSnapshotInputPin::WaitForDelivery() {
    {
        CAutoLock lock(m_pSnapshotSink->StateLock());
        const DWORD thread = GetCurrentThreadId();
        // On the delivering thread itself (OnStill called directly, or the graph's Notify,
        // stopping the filter) its own delivery cannot end before Stop returns.
        // No delivery under way: no apartment is named.
        if (m_dwDeliveryApartment != thread || m_dwDeliveringThread == thread) return;
    }
    // Another delivery may begin once this one has ended (a request made meanwhile) and reset
    // the event before it is seen: that one is waited for too, and is as bounded as OnStill.
    WaitServingApartment(m_hDelivered, INFINITE);
}

HRESULT CSnapshotInputPin::CaptureStill(IMediaSample* sample, StillDelivery* still) {
    CSnapshotSink& sink = *m_pSnapshotSink;
    // Whether a still is due or not: the type holds for the samples after this one too.
    still->TypeRefused = FollowSampleMediaType(sample, &still->RefusedSubtype);

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const bool hasStart = SUCCEEDED(sample->GetTime(&start, &stop));
    BYTE* data = nullptr;
    const HRESULT hrPointer = sample->GetPointer(&data);

    // A sample that is not due costs these tests only: no copy, no allocation.
    StillRequest& request = sink.Request();
    if (!request.Due()) return S_OK;
    // The request this still is for. The lock is re-entrant: a request made on this thread while
    // the frame is captured (the sample's own methods may call back) replaces it.
    const uint32_t number = request.Number();
    const LONG index = static_cast<LONG>(request.NextStill());
    if (!hasStart || start <= 0) return S_OK;
    // Frames in a format the pin refused, or whose type it could not copy: their geometry is
    // unknown, so no still, and it stays due.
    if (m_bStreamTypeRefused || m_bStreamTypeUnreadable) return S_OK;
    const int32_t dataLength = sample->GetActualDataLength();
    if (dataLength < 1 || data == nullptr) return S_OK;
    if (FAILED(hrPointer)) return hrPointer;

    const CapturePlan plan = PlanCapture(m_FormatKind, m_FrameGeometry, dataLength);
    if (plan.Source == CaptureSource::NotAFrame) return S_OK;

    bool writeFile = true;
    DWORD cookie = 0;
    DWORD apartmentThread = 0;
    ISnapshotCallback* callback = sink.StillCallback(&writeFile, &cookie, &apartmentThread);
    if (callback == nullptr && m_pFrame != nullptr) {
        // Stills go to files alone now: no frame is kept for a callback.
        delete[] m_pFrame;
        m_pFrame = nullptr;
        m_cbFrame = 0;
    }
    const BYTE* pixels = data;
    HRESULT result = S_OK;
    if (plan.Source == CaptureSource::ConvertYUY2) {
        const ColourSpace colour = StillColourSpace(sink.Colour());
        const Yuy2Constants& constants = Yuy2ConstantsFor(colour.Matrix, colour.Range);
        if (callback == nullptr) {
            // A YUY2 plan has rows, each of ImageSize / Rows bytes.
            if (StripBuffer(plan.ImageSize / static_cast<uint32_t>(plan.Rows)) == nullptr)
                return S_OK;  // the still is taken from a later sample
            result = WriteConvertedFile(data, plan, constants);
        } else {
            // OnStill wants the whole frame at once; the file is written from it in one go.
            BYTE* frame = FrameBuffer(plan.ImageSize);
            if (frame == nullptr) {
                callback->Release();
                return S_OK;  // as without the strip buffer: a later sample is tried
            }
            ConvertYUY2ToRGB24(data, frame, plan.Width, plan.Rows, constants);
            pixels = frame;
            if (writeFile) result = WriteBitmapFile(frame, plan.BitCount, plan.Width, plan.Height);
        }
    } else if (writeFile) {
        result = WriteBitmapFile(data, plan.BitCount, plan.Width, plan.Height);
    }

    // Lowered only now that the file is closed (OpenOutputFile numbered it from the request), and
    // under the lock the file was written under: the count and the files on disk agree whenever
    // the application looks.
    request.Taken(number);
    still->Taken = true;
    still->Event = sink.StillEvents();
    still->Index = index;
    still->Result = result;
    still->Start = start;
    if (callback != nullptr) {
        uint8_t headers[kBitmapHeadersBytes];
        uint32_t imageSize = 0;
        if (BitmapImageSize(plan.BitCount, plan.Width, plan.Height, &imageSize) &&
            FillBitmapHeaders(headers, plan.Width, plan.Height, plan.BitCount, imageSize)) {
            static_assert(sizeof(BITMAPINFOHEADER) == kBitmapInfoHeaderBytes, "the file's info header");
            std::memcpy(&still->Header, headers + kBitmapFileHeaderBytes, kBitmapInfoHeaderBytes);
            still->Callback = callback;
            still->Cookie = cookie;
            still->ApartmentThread = apartmentThread;
            still->Bits = pixels;
            still->Size = imageSize;
        } else {
            callback->Release();  // the plan has checked these sizes: not reached
        }
    }
    return S_OK;
}

void CSnapshotInputPin::DeliverStill(StillDelivery* still) {
    if (still->Callback != nullptr) {
        // The pointer set may be a proxy that only the setter's apartment may call: this thread's
        // own comes from the table. Without it (no COM on this thread, the callback replaced
        // meanwhile) the pointer set is called directly, which serves a callback of this apartment.
        ISnapshotCallback* here = m_pSnapshotSink->CallbackForThisThread(still->Cookie);
        ISnapshotCallback* target = here != nullptr ? here : still->Callback;
        const HRESULT hr = target->OnStill(still->Index, &still->Header, still->Bits, still->Size, still->Start);
        if (here != nullptr) here->Release();
        if (SUCCEEDED(still->Result) && FAILED(hr)) still->Result = hr;
        still->Callback->Release();  // a callback cleared meanwhile may go now
        still->Callback = nullptr;
    }
    if (still->Event) m_pFilter->NotifyEvent(EC_FRAMEKEEP_STILL, still->Index, static_cast<LONG_PTR>(still->Result));
}

bool CSnapshotInputPin::BeginBitmapFile(int32_t bitCount, int32_t width, int32_t height, uint32_t* imageSize,
                                        HRESULT* result) {
    CSnapshotSink& sink = *m_pSnapshotSink;
    uint8_t headers[kBitmapHeadersBytes];
    // Receive's plan has checked these sizes against the buffer already; a geometry that fails
    // them here writes nothing rather than a wrong header.
    if (!BitmapImageSize(bitCount, width, height, imageSize) ||
        !FillBitmapHeaders(headers, width, height, bitCount, *imageSize)) {
        *result = E_UNEXPECTED;
        return false;
    }
    if (FAILED(*result = sink.OpenOutputFile())) return false;
    // A still whose file failed counts as taken all the same; a failed write does not stop the
    // next, so the file keeps as much as could be written. The first failure is the result.
    Keep(result, WriteWhole(sink, headers, kBitmapFileHeaderBytes));
    Keep(result, WriteWhole(sink, headers + kBitmapFileHeaderBytes, kBitmapInfoHeaderBytes));
    return true;
}

HRESULT CSnapshotInputPin::WriteBitmapFile(const BYTE* pixels, int32_t bitCount, int32_t width, int32_t height) {
    uint32_t imageSize = 0;
    HRESULT result = S_OK;
    if (BeginBitmapFile(bitCount, width, height, &imageSize, &result))
        Keep(&result, WriteWhole(*m_pSnapshotSink, pixels, imageSize));
    m_pSnapshotSink->CloseOutputFile();
    return result;
}

HRESULT CSnapshotInputPin::WriteConvertedFile(const BYTE* source, const CapturePlan& plan,
                                              const Yuy2Constants& constants) {
    CSnapshotSink& sink = *m_pSnapshotSink;
    uint32_t imageSize = 0;
    HRESULT result = S_OK;
    if (BeginBitmapFile(plan.BitCount, plan.Width, plan.Height, &imageSize, &result)) {
        const size_t rowBytes = imageSize / static_cast<uint32_t>(plan.Rows);
        // StripBuffer made room for one row at least.
        const int32_t stripRows = static_cast<int32_t>(m_cbStrip / rowBytes);
        for (int32_t first = 0; first < plan.Rows; first += stripRows) {
            const int32_t end = plan.Rows - first > stripRows ? first + stripRows : plan.Rows;
            ConvertYUY2RowsToRGB24(source, plan.Width, plan.Rows, first, end, m_pStrip, constants);
            Keep(&result, WriteWhole(sink, m_pStrip, static_cast<DWORD>(rowBytes * static_cast<size_t>(end - first))));
        }
    }
    sink.CloseOutputFile();
    return result;
}

BYTE* CSnapshotInputPin::FrameBuffer(uint32_t imageSize) {
    if (m_pFrame != nullptr && m_cbFrame >= imageSize) return m_pFrame;
    BYTE* frame = TryNewArray<BYTE>(SinkAllocation::FrameBuffer, imageSize);
    if (frame == nullptr) return nullptr;
    delete[] m_pFrame;
    m_pFrame = frame;
    m_cbFrame = imageSize;
    return m_pFrame;
}

BYTE* CSnapshotInputPin::StripBuffer(size_t rowBytes) {
    const size_t wanted = rowBytes > kStripBytes ? rowBytes : kStripBytes;
    if (m_cbStrip >= wanted) return m_pStrip;
    BYTE* strip = TryNewArray<BYTE>(SinkAllocation::StripBuffer, wanted);
    if (strip == nullptr) return nullptr;  // the buffer held, if any, stays for narrower frames
    delete[] m_pStrip;
    m_pStrip = strip;
    m_cbStrip = wanted;
    return m_pStrip;
}
