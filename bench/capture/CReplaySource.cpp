/*
 * Feeds a graph from a small cache of frames instead of drawing each one. While the shared cache
 * is short, the stream lets the pattern draw and keeps a copy; once it is full, samples are filled
 * from it in a loop. The frame number picks both the cached frame and the time stamp, and restarts
 * with each streaming thread, while the fill counters run on across runs, so readers must take
 * differences.
 */
#include "CReplaySource.h"

#include <algorithm>
#include <cstring>
#include <new>

bool CFrameCache::Add(const uint8_t* bytes, size_t byteCount) {
    // Exactly m_FrameBytes are kept: a longer sample is cut, a shorter one refused, so Replay can
    // copy that many from any cached frame.
    if (Full() || byteCount < m_FrameBytes) return false;
    try {
        m_Frames.emplace_back(bytes, bytes + m_FrameBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

CReplayStream::CReplayStream(CPatternSource* filter, std::shared_ptr<CFrameCache> cache, int width, int height,
                             HRESULT* phr)
    : CPatternStream(filter, {PatternFormat{PixelFormat::YUY2, width, height}}, phr), m_Cache(std::move(cache)) {}

HRESULT CReplayStream::OnThreadCreate() {
    m_Frame = 0;
    // Buffer addresses from an earlier run say nothing about what those buffers hold now.
    m_FilledBuffers.clear();
    return CPatternStream::OnThreadCreate();
}

HRESULT CReplayStream::FillBuffer(IMediaSample* sample) {
    HRESULT hr;
    if (m_Cache->Full()) {
        // Only replayed frames are timed; drawing includes the pattern's pacing and would swamp
        // the figure.
        const auto started = std::chrono::steady_clock::now();
        if (FAILED(hr = Replay(sample))) return hr;
        const auto spent = std::chrono::steady_clock::now() - started;
        m_FillNanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                                    std::memory_order_relaxed);
    } else {
        // Drawn (and paced) by the pattern itself, then kept.
        if (FAILED(hr = CPatternStream::FillBuffer(sample))) return hr;
        BYTE* data = nullptr;
        if (FAILED(hr = sample->GetPointer(&data))) return hr;
        if (!m_Cache->Add(data, static_cast<size_t>(std::max<long>(0, sample->GetActualDataLength())))) return E_OUTOFMEMORY;
    }
    // Stamped from 0 each run, like the pattern; every stamp after the first can be captured.
    REFERENCE_TIME start = m_Frame * kFrameDuration;
    // Stop equals the next frame's start, so the stamps leave no gaps.
    REFERENCE_TIME stop = start + kFrameDuration;
    sample->SetTime(&start, &stop);
    ++m_Frame;
    m_Filled.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CReplayStream::Replay(IMediaSample* sample) {
    BYTE* data = nullptr;
    HRESULT hr;
    if (FAILED(hr = sample->GetPointer(&data))) return hr;
    const size_t bytes = m_Cache->FrameBytes();
    if (!data || sample->GetSize() < static_cast<long>(bytes)) return E_FAIL;

    bool copy = m_bCopyFrames.load(std::memory_order_relaxed);
    // Without copying, a buffer not seen in this run still gets one real frame, so no sample goes
    // out with undefined content.
    if (!copy && std::find(m_FilledBuffers.begin(), m_FilledBuffers.end(), data) == m_FilledBuffers.end()) {
        try {
            m_FilledBuffers.push_back(data);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        copy = true;
    }
    // Frame wraps the number: with 8 frames cached, number 10 replays frame 2.
    if (copy) std::memcpy(data, m_Cache->Frame(static_cast<size_t>(m_Frame)), bytes);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(static_cast<long>(bytes));
    return S_OK;
}

CReplaySource::CReplaySource(std::shared_ptr<CFrameCache> cache, int width, int height, HRESULT* phr)
    : CPatternSource({PatternFormat{PixelFormat::YUY2, width, height}}, GUID_NULL, phr) {
    // The pattern's constructor made its paced stream; replace it (a pin's destructor takes it
    // out of the pin list).
    while (!m_paStreams.empty()) delete m_paStreams.back();
    // The old stream is deleted first, leaving this one as the filter's only pin. If allocation
    // fails, Stream() returns null and the caller learns of it through phr.
    m_pStream = new (std::nothrow) CReplayStream(this, std::move(cache), width, height, phr);
    if (!m_pStream && phr) *phr = E_OUTOFMEMORY;
}
