// The filter's only pin, "Input": accepts YUY2, RGB24 and RGB555 video, records the kind,
// geometry and declared colour space of the connected type, follows the type changes the upstream
// filter makes while connected (on a sample, or by ReceiveConnection), and writes a bitmap from
// each sample while stills are due.
#pragma once

#include "Platform.h"

#include "CapturePlan.h"
#include "ColourChoice.h"
#include "FrameKeep.h"
#include "SnapTypes.h"

class CSnapshotSink;

class CSnapshotInputPin : public CRenderedInputPin {
public:
    // owner is not used: the pin's reference count is the filter's.
    CSnapshotInputPin(CSnapshotSink* sink, LPUNKNOWN owner, CBaseFilter* filter, CCritSec* stateLock,
                      CCritSec* receiveLock, HRESULT* phr);
    ~CSnapshotInputPin() override;

    HRESULT CheckMediaType(const CMediaType* mediaType) override;
    HRESULT SetMediaType(const CMediaType* mediaType) override;
    HRESULT BreakConnect() override;

    // The colour space the next YUY2 still of the connected type is converted with.
    ColourSpace StillColourSpace(const ColourSetting& setting) const;

    // IPin
    // From the connected upstream pin, also while the filter runs: a new type for the connection
    // (a format change whose frames need larger buffers), taken when CheckMediaType accepts it;
    // a refused one leaves the connection as it was. Anything else is the platform's connection.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
    // Under the state lock: the connection's type changes while streaming (above, and in Receive),
    // and a copy must not meet the format block being replaced.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
    STDMETHODIMP EndOfStream() override;
    // A source that seeks calls it before it waits for its streaming thread, like the graph's
    // Stop calls the filter's before the source's: it waits for the still under way as Stop does
    // (WaitForDelivery).
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IMemInputPin
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // Called by the filter's Stop and by BeginFlush, with no lock of the filter held. On the thread of the
    // single-threaded apartment whose callback the still under way is marshaled to, it returns
    // once that still is delivered (OnStill returned, its event sent), serving the apartment's
    // incoming calls meanwhile, OnStill's among them: the source's Stop that the graph calls next
    // on this thread waits for its streaming thread without serving them. Elsewhere it returns
    // at once: no call waits for an OnStill of another thread's making.
    void WaitForDelivery();

    // One bitmap file: headers and rows through the sink's output file. The result is the first
    // failure of the open or a write (every write is tried), which the still's event tells; the
    // caller counts the still as taken in any case.
    HRESULT WriteBitmapFile(const BYTE* pixels, int32_t bitCount, int32_t width, int32_t height);

    // The strip buffer's usual size: a strip of a 1080p still is 182 rows, 6 strips a frame.
    // Each WriteFile costs about 15 us under Wine; at 256 KiB those calls alone kept a 1080p still
    // near 1.5x a single write of the same bytes, at 1 MiB it is within 1.25x.
    static constexpr size_t kStripBytes = 1024 * 1024;

private:
    // What a still taken under the state lock leaves to be delivered after it: the callback's
    // call and the graph's event.
    struct StillDelivery {
        bool Taken = false;
        bool Event = false;       // EC_FRAMEKEEP_STILL is wanted
        LONG Index = 0;           // its index in its request
        HRESULT Result = S_OK;    // of its file's open and writes, then of OnStill
        ISnapshotCallback* Callback = nullptr;  // counted, for this delivery
        DWORD Cookie = 0;                       // its entry in the Global Interface Table, or 0
        DWORD ApartmentThread = 0;              // the STA thread OnStill is marshaled to, or 0
        BITMAPINFOHEADER Header = {};
        const BYTE* Bits = nullptr;  // the sample's rows, or the frame buffer
        DWORD Size = 0;
        REFERENCE_TIME Start = 0;
        bool TypeRefused = false;     // the stream has just turned to a refused type: tell the graph
        LONG_PTR RefusedSubtype = 0;  // its subtype's first 32 bits
    };

    // Receive's work under the state lock: the tests of the sample, the file, and the still's
    // pixels for the callback. Fills still when a still was taken.
    HRESULT CaptureStill(IMediaSample* sample, StillDelivery* still);
    // Outside the state lock, under the delivery lock: OnStill, then the event.
    void DeliverStill(StillDelivery* still);

    // A type attached to the sample holds for it and the samples after it: an accepted one becomes
    // the connection's type, a refused one leaves the stream in a format no still is taken from
    // until an accepted type comes. True when the stream has just turned to a refused type (the
    // graph is told once, EC_FRAMEKEEP_TYPE_REFUSED, with the subtype's first 32 bits).
    bool FollowSampleMediaType(IMediaSample* sample, LONG_PTR* refusedSubtype);
    // Records what SetMediaType has set, or that the stream's frames cannot be read (refused).
    void RecordStreamType(const CMediaType& mediaType);

    // Opens the still's file and writes the two headers. False when there is nothing to write to
    // (a geometry without headers, or a file that did not open); the file is closed then.
    // result: the failure of the open, else the first of the two writes.
    bool BeginBitmapFile(int32_t bitCount, int32_t width, int32_t height, uint32_t* imageSize, HRESULT* result);

    // A YUY2 still, converted a strip of rows at a time into the strip buffer and each strip
    // written as soon as it is converted, the bottom row first: the file's bytes are those of the
    // whole frame converted at once, and no buffer the size of the frame is ever made.
    HRESULT WriteConvertedFile(const BYTE* source, const CapturePlan& plan, const Yuy2Constants& constants);

    // The strip buffer, made at the first YUY2 still and kept for the next: kStripBytes, or one
    // row where a row is longer. Null when it cannot be had (the still waits for a later sample).
    BYTE* StripBuffer(size_t rowBytes);
    // The whole converted frame, for a callback: made at its first YUY2 still, kept while stills
    // go to a callback, let go at the first still without one. Null when it cannot be had.
    BYTE* FrameBuffer(uint32_t imageSize);

    CSnapshotSink* const m_pSnapshotSink;  // the owner; not a counted reference
    CCritSec* const m_pReceiveLock;
    SnapFormatKind m_FormatKind;
    SnapFrameGeometry m_FrameGeometry;
    DeclaredColourSpace m_DeclaredColour;
    bool m_bStreamTypeRefused;     // the last type the upstream filter changed to was refused
    bool m_bStreamTypeUnreadable;  // memory ran out copying the type changed to: no frame can be read
    BYTE* m_pStrip;    // the strip buffer, touched by Receive alone (under the state lock)
    size_t m_cbStrip;
    BYTE* m_pFrame;    // the frame buffer, touched by Receive alone (under the delivery lock)
    uint32_t m_cbFrame;
    // Held by Receive throughout, outside the state lock: one still's delivery at a time, and the
    // frame buffer OnStill reads stays as it is until OnStill returns. Nothing else takes it, and
    // it is never taken with the state lock held.
    CCritSec m_DeliveryLock;
    // The still delivered outside the state lock, as Stop sees it, from the state lock's hold
    // that takes the still until it is delivered: the thread delivering it and the STA thread its
    // OnStill is marshaled to (both 0 while none is under way; the apartment 0 for a callback of
    // no STA). Under the state lock. The event is set while no delivery is under way.
    DWORD m_dwDeliveringThread;
    DWORD m_dwDeliveryApartment;
    HANDLE m_hDelivered;
};
