// Makes the filter's requests when the schedule allows them, on the streaming thread, and
// answers the main thread's questions: how many stills the filter has finished, and where a seek
// would reach the next still sooner than decoding through. One lock orders the two threads, so
// a request and the pending count it changes are always read together. The main thread never
// waits on the filter: the count it reads is kept here, updated once the filter has handled a
// frame, so a still being written (which holds the filter's lock) cannot block it.
#pragma once

#include <dshow.h>

#include <FrameKeep.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "CFrameTap.h"
#include "StillNames.h"
#include "StillSchedule.h"

class SnapDriver : public IFrameObserver {
public:
    // schedule.FromFirstFrame: a file's, whose times count from the first frame's presentation
    // time (a player's and ffmpeg's positions); else the frames' own stamps (live sources).
    // names: the run's own names, under which the filter is told to write each still.
    SnapDriver(const ScheduleOptions& schedule, const RunNames* names);
    ~SnapDriver();
    SnapDriver(const SnapDriver&) = delete;
    SnapDriver& operator=(const SnapDriver&) = delete;

    // Before the graph runs: where a file's edit list starts its presentation and the stream time
    // of the first frame shown then (its declaration). The splitter may deliver a frame before it
    // (the one the edit cuts into, stamped at the edit's start); when the first frame delivered is
    // stamped there, positions count from firstShown, else from the first frame delivered.
    void SetPresentationStart(int64_t editStart, int64_t firstShown);
    // Before the graph runs.
    void Attach(ISnapshotControl* snapshots, IFileSinkFilter* fileSink);
    bool WaitsForFrames() const { return m_Schedule.WaitsForFrames(); }
    void Started();

    static constexpr long kWholeRun = -1;  // the index of a request for the whole run

    // Stills the filter has finished (counted as taken: a still whose file failed counts), as
    // counted after the last frame it handled: never waits for a frame on its way.
    long Written() const { return m_Written.load(); }
    // Signalled (auto-reset) each time Written grows: the main thread waits on it beside the
    // graph's events, since a still's event is queued before the frame that took it has been
    // counted, and the count may grow after the last event.
    HANDLE WrittenChanged() const { return m_WrittenChanged; }
    // The failure of still index's request (SetFileName or SnapOne), or S_OK.
    HRESULT RequestError(long index);
    // The filter's EC_FRAMEKEEP_STILL (index in its request, result): where the run is one
    // request, the index is the still's, and a failure is the cause of its file's fault. Each is
    // queued before the still counts in Written.
    void StillTold(LONG_PTR index, LONG_PTR result);
    HRESULT FileError(long index);

    // A file plays as fast as it decodes, faster than stills may be read back and encoded: its
    // frames are held back while this many finished stills wait to be settled, so the run's own
    // bitmaps on disk stay few. (A live source's frames are never held.)
    static constexpr long kMostUnsettled = 4;
    // Before the run: more may wait where they are settled several at once (a pool's workers).
    void AllowUnsettled(long count);
    // The main thread: stills settled so far (wakes a frame held back).
    void Settled(long count);
    // No frame is held back from here (before the tap closes and the graph stops).
    void Release();
    // The still whose name was set for a request that is not fulfilled yet, or -1.
    long Requested();

    // A stream time (of the graph's IMediaSeeking) to seek to, when the next still is due far
    // enough ahead of the last frame seen that a seek reaches it sooner; asked once for each
    // still. False when nothing is to be sought.
    bool SeekWanted(int64_t* streamTime);
    // The seek SeekWanted asked for has returned (the graph's SetPositions flushes what was on
    // its way), or failed: frames may ask for stills again.
    void SeekDone();

    void BeforeFrame(IMediaSample* sample) override;
    void AfterFrame(IMediaSample* sample) override;
    void Segment(REFERENCE_TIME start) override;

private:
    long Pending();
    int64_t FrameTime(IMediaSample* sample);

    std::mutex m_Lock;
    StillSchedule m_Schedule;
    const ScheduleOptions m_Options;
    const RunNames* m_Names;
    std::atomic<long> m_Written{0};
    HANDLE m_WrittenChanged = nullptr;
    std::vector<std::pair<long, HRESULT>> m_RequestFailures;
    std::vector<std::pair<long, HRESULT>> m_FileFailures;  // from the still events
    ISnapshotControl* m_Snapshots = nullptr;
    IFileSinkFilter* m_FileSink = nullptr;
    std::chrono::steady_clock::time_point m_Started = std::chrono::steady_clock::now();
    long m_Requested = -1;
    bool m_FrameSeen = false;
    int64_t m_SegmentStart = 0;    // stream time of the current segment's stamp 0
    bool m_HaveFirst = false;
    int64_t m_First = 0;           // stream time of the first frame shown: position 0
    bool m_HaveStart = false;      // the file declares where its presentation starts
    int64_t m_EditStart = 0;
    int64_t m_FirstShown = 0;
    int64_t m_Last = 0;            // position of the last frame seen
    bool m_Sought = false;
    int64_t m_SoughtFor = 0;       // the position the last seek was for
    bool m_Seeking = false;        // between SeekWanted and SeekDone
    std::mutex m_BacklogLock;
    std::condition_variable m_BacklogChanged;
    long m_Settled = 0;            // under m_BacklogLock
    long m_MostUnsettled = kMostUnsettled;  // under m_BacklogLock
    bool m_Released = false;       // under m_BacklogLock
    std::atomic<bool> m_SeekOnItsWay{false};
};
