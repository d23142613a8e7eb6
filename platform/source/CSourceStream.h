// An output pin of a CSource that pushes samples from a thread of its own: started when the
// filter leaves Stopped, stopped (and joined) when it stops. FillBuffer makes each sample; the
// thread must never need the filter's lock, which Stop holds while it waits for the thread, and
// never waits inside the allocator (see GetBufferUnlessStopping).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CBaseOutputPin.h"

class CSource;

class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(const wchar_t* objectName, HRESULT* phr, CSource* filter, const wchar_t* pinName);
    virtual ~CSourceStream();  // leaves the filter; the thread is stopped by then

    // S_OK: deliver the sample; S_FALSE: the stream is over (EndOfStream is delivered);
    // a failure ends the stream too and reports EC_ERRORABORT. Neither is announced when the
    // stream ends because the filter is stopping (StopRequested).
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;

    // The types we offer, in order; VFW_S_NO_MORE_ITEMS past the last.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // Accepts exactly the types GetMediaType offers.
    HRESULT CheckMediaType(const CMediaType* mt) override;

    HRESULT Active() override;    // commits, OnThreadCreate, starts the thread
    HRESULT Inactive() override;  // asks the thread to stop, decommits, joins, OnThreadDestroy

    bool ThreadExists() const { return m_Thread.joinable(); }
    bool StopRequested() const { return m_bStopRequested.load(); }

protected:
    // Called under the filter's lock before the thread starts and after it ends.
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    // Called on the streaming thread before its first sample.
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // The loop of the streaming thread; override for other schedules.
    virtual HRESULT DoBufferProcessingLoop();

    // The next buffer for the streaming thread: S_OK with a sample; VFW_E_WRONG_STATE once a
    // stop is requested; else the allocator's failure (decommitted, ...). The allocator is asked
    // without waiting (AM_GBF_NOWAIT); while every buffer is out, the thread waits for a stop
    // request instead, kBufferRetry at a time. A Decommit does not always release a thread that
    // is waiting in GetBuffer: under load, Wine's memory allocator kept one that had just entered
    // GetBuffer as the allocator was decommitted, and the Stop joining it never returned.
    HRESULT GetBufferUnlessStopping(IMediaSample** sample);

    static constexpr std::chrono::milliseconds kBufferRetry{1};

    CSource* m_pSourceFilter;

private:
    void ThreadProc();
    void RequestStop();  // sets the flag and wakes GetBufferUnlessStopping

    std::thread m_Thread;
    std::atomic<bool> m_bStopRequested;
    std::mutex m_StopMutex;  // with m_StopWake: the wait for a stop request between buffer asks
    std::condition_variable m_StopWake;
};
