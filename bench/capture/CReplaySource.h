// The pattern source of framekeep, made to push frames as fast as the graph takes them: the
// first frames the pattern draws are kept, then replayed in a loop (one copy a frame, as a
// camera's driver would make), so that the source costs no more than a frame copy and the sink's
// share of the time shows. It can also re-stamp the buffers without copying, which leaves
// nothing but the graph's own cost per sample.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "CPatternSource.h"

// The frames the pattern drew, shared by the sources of every graph in the run. Filled by the
// first graph that runs and read-only afterwards; only one graph runs at a time.
class CFrameCache {
public:
    CFrameCache(size_t frames, size_t frameBytes) : m_Wanted(frames), m_FrameBytes(frameBytes) {}

    bool Full() const { return m_Frames.size() >= m_Wanted; }
    size_t Count() const { return m_Frames.size(); }
    size_t FrameBytes() const { return m_FrameBytes; }
    const uint8_t* Frame(size_t index) const { return m_Frames[index % m_Frames.size()].data(); }
    bool Add(const uint8_t* bytes, size_t byteCount);

private:
    size_t m_Wanted;
    size_t m_FrameBytes;
    std::vector<std::vector<uint8_t>> m_Frames;
};

class CReplayStream : public CPatternStream {
public:
    CReplayStream(CPatternSource* filter, std::shared_ptr<CFrameCache> cache, int width, int height, HRESULT* phr);

    HRESULT FillBuffer(IMediaSample* sample) override;

    // false: each buffer gets a frame the first time it comes round, later only new stamps.
    void SetCopyFrames(bool copy) { m_bCopyFrames = copy; }
    // Samples filled since the stream was made, and the time spent filling them; read by the
    // measuring thread, so that the source's share of a frame can be told from the rest.
    int64_t Filled() const { return m_Filled.load(std::memory_order_relaxed); }
    int64_t FillNanoseconds() const { return m_FillNanoseconds.load(std::memory_order_relaxed); }

protected:
    HRESULT OnThreadCreate() override;

private:
    HRESULT Replay(IMediaSample* sample);

    std::shared_ptr<CFrameCache> m_Cache;
    int64_t m_Frame = 0;
    std::atomic<bool> m_bCopyFrames{true};
    std::atomic<int64_t> m_Filled{0};
    std::atomic<int64_t> m_FillNanoseconds{0};
    std::vector<const BYTE*> m_FilledBuffers;  // buffers that already hold a frame (no-copy mode)
};

class CReplaySource : public CPatternSource {
public:
    CReplaySource(std::shared_ptr<CFrameCache> cache, int width, int height, HRESULT* phr);

    CReplayStream* Stream() const { return m_pStream; }

private:
    CReplayStream* m_pStream = nullptr;  // owned by CSource, as every pin
};
