// A push source for graph tests: one output pin "Out" offering the given media types, which
// delivers frames only as the test allows them, so that a test decides in which filter state
// each frame arrives. Its pin answers IMediaSeeking with a fixed duration.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform.h"

class TestSource;

class TestSourceStream : public CSourceStream, public CSourceSeeking {
public:
    TestSourceStream(HRESULT* phr, TestSource* source, REFERENCE_TIME duration);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;

protected:
    HRESULT DoBufferProcessingLoop() override;

private:
    TestSource* m_pSource;
    CCritSec m_SeekLock;
    LONG m_nSequence = 0;
};

class TestSource : public CSource {
public:
    // No reference is held yet: AddRef it (or hand it to a graph) as with any new COM object.
    explicit TestSource(std::vector<CMediaType> types, REFERENCE_TIME duration = 100000000);

    IPin* OutputPin() { return m_pStream; }
    const std::vector<CMediaType>& Types() const { return m_Types; }

    void Allow(int frames);           // lets the streaming thread deliver this many more frames
    void EndStream();                 // delivers EndOfStream once the allowed frames are out
    bool WaitDelivered(int total);    // until `total` frames have come back from Receive (or 20 s)
    bool WaitEnded();                 // until the EndOfStream asked for has been delivered
    int Delivered();

private:
    friend class TestSourceStream;
    enum class Work { Stop, Frame, End };
    Work WaitForWork(TestSourceStream* stream);
    void FrameDelivered();
    void EndDelivered();

    std::vector<CMediaType> m_Types;
    TestSourceStream* m_pStream;  // owned by CSource
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nAllowed = 0;
    int m_nDelivered = 0;
    bool m_bEndPending = false;
    bool m_bEnded = false;
};
