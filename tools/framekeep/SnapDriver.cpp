#include "SnapDriver.h"

#include "RunTrace.h"

namespace {

// Decoding on from the last frame is as quick as a seek, which flushes the graph and decodes
// again from the keyframe before the position, when the next still is this close (x264's
// keyframes are up to 250 frames apart).
constexpr int64_t kSeekGain = 3 * 10000000LL;
constexpr int64_t kSeekLead = 10000000LL;

}  // namespace

SnapDriver::SnapDriver(const ScheduleOptions& schedule, const RunNames* names)
    : m_Schedule(schedule), m_Options(schedule), m_Names(names), m_WrittenChanged(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

SnapDriver::~SnapDriver() {
    if (m_WrittenChanged) CloseHandle(m_WrittenChanged);
}

void SnapDriver::Attach(ISnapshotControl* snapshots, IFileSinkFilter* fileSink) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Snapshots = snapshots;
    m_FileSink = fileSink;
}

void SnapDriver::SetPresentationStart(int64_t editStart, int64_t firstShown) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HaveStart = true;
    m_EditStart = editStart;
    m_FirstShown = firstShown;
}

void SnapDriver::Started() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Started = std::chrono::steady_clock::now();
}

void SnapDriver::StillTold(LONG_PTR index, LONG_PTR result) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A run of single requests tells every still as index 0 of its own request.
    if (m_Schedule.PerStill() || SUCCEEDED(static_cast<HRESULT>(result))) return;
    m_FileFailures.emplace_back(static_cast<long>(index), static_cast<HRESULT>(result));
}

HRESULT SnapDriver::FileError(long index) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& failure : m_FileFailures)
        if (failure.first == index) return failure.second;
    return S_OK;
}

HRESULT SnapDriver::RequestError(long index) {
    std::lock_guard<std::mutex> lock(m_Lock);
    HRESULT error = S_OK;
    for (const auto& failure : m_RequestFailures)
        if (failure.first == index || failure.first == kWholeRun) error = failure.second;
    return error;
}

long SnapDriver::Requested() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Requested;
}

bool SnapDriver::SeekWanted(int64_t* streamTime) {
    std::lock_guard<std::mutex> lock(m_Lock);
    int64_t due = 0;
    if (!m_HaveFirst || !m_Schedule.NextDue(&due)) return false;
    if (due <= m_Last || due - m_Last <= kSeekGain) return false;
    if (m_Sought && m_SoughtFor == due) return false;
    m_Sought = true;
    m_SoughtFor = due;
    m_Seeking = true;
    {
        std::lock_guard<std::mutex> backlog(m_BacklogLock);
        m_SeekOnItsWay.store(true);
    }
    m_BacklogChanged.notify_all();
    // The seeking timeline starts at the first frame: Wine's splitter stamps an MP4's first frame
    // after 0 (the composition delay of its B-frames) and every segment's frames by the same
    // offset, and a seek to T starts the segment at position T. A second early: a frame shown
    // just before a keyframe may be decoded after it (H.265's open GOPs), and a seek straight to
    // it starts at that keyframe and loses it; the splitter then starts from the keyframe before.
    // The frames up to the position arrive, stamped from the seek, and the request waits for
    // the frame at it, which the filter takes (stamped above 0, as it must be).
    *streamTime = due > kSeekLead ? due - kSeekLead : 0;
    return true;
}

void SnapDriver::SeekDone() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Seeking = false;
    m_SeekOnItsWay.store(false);
}

void SnapDriver::Settled(long count) {
    {
        std::lock_guard<std::mutex> lock(m_BacklogLock);
        m_Settled = count;
    }
    m_BacklogChanged.notify_all();
}

void SnapDriver::Release() {
    {
        std::lock_guard<std::mutex> lock(m_BacklogLock);
        m_Released = true;
    }
    m_BacklogChanged.notify_all();
}

void SnapDriver::BeforeFrame(IMediaSample* sample) {
    if (m_Options.FromFirstFrame) {
        std::unique_lock<std::mutex> backlog(m_BacklogLock);
        // Not while a seek is on its way: the graph's SetPositions may wait for this thread.
        m_BacklogChanged.wait(backlog, [this]() {
            return m_Released || m_SeekOnItsWay.load() || m_Written.load() - m_Settled < m_MostUnsettled;
        });
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_FrameSeen) {
        m_FrameSeen = true;
        TraceStep(L"first frame");
    }
    const int64_t time = FrameTime(sample);
    // A frame decoded on while the seek is on its way asks for nothing: were it the frame due, a
    // run asked for here would go on taking the frames the seek then brings, a second before it.
    if (m_Seeking) return;
    switch (m_Schedule.BeforeFrame(time)) {
    case SnapCall::None: break;
    case SnapCall::Run: {
        TraceStep(L"still asked for");
        const long count = m_Options.Count;
        HRESULT hr = count == 1 ? m_Snapshots->SnapOne() : m_Snapshots->SnapMultiple(count);
        if (FAILED(hr)) m_RequestFailures.emplace_back(kWholeRun, hr);
        break;
    }
    case SnapCall::Single: {
        // The name first, and the still asked for only once its trial file was made: a name
        // whose trial open fails stays the filter's name all the same, so a request then would
        // send the still to a file that cannot be written. The still is counted as failed instead.
        const long index = m_Schedule.Index();
        m_Requested = index;
        HRESULT hr = m_FileSink->SetFileName(m_Names->Staged(index).c_str(), nullptr);
        if (SUCCEEDED(hr)) hr = m_Snapshots->SnapOne();
        if (FAILED(hr)) m_RequestFailures.emplace_back(index, hr);
        break;
    }
    }
}

void SnapDriver::AfterFrame(IMediaSample* sample) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const long pending = Pending();
    m_Schedule.AfterFrame(FrameTime(sample), pending);
    const long written = m_Schedule.Written(pending);
    if (m_Written.exchange(written) != written && m_WrittenChanged) SetEvent(m_WrittenChanged);
}

void SnapDriver::AllowUnsettled(long count) {
    {
        std::lock_guard<std::mutex> lock(m_BacklogLock);
        m_MostUnsettled = count > kMostUnsettled ? count : kMostUnsettled;
    }
    m_BacklogChanged.notify_all();
}

void SnapDriver::Segment(REFERENCE_TIME start) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_SegmentStart = start;
}

long SnapDriver::Pending() {
    LONG pending = 0;
    if (!m_Snapshots || FAILED(m_Snapshots->GetPendingSnaps(&pending))) return 0;
    return pending;
}

// The frame's time as the schedule counts it. A frame without a stamp is placed by the time
// since the graph ran.
int64_t SnapDriver::FrameTime(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) {
        auto elapsed = std::chrono::steady_clock::now() - m_Started;
        return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 10;
    }
    if (!m_Options.FromFirstFrame) return start;
    // A file's position: its stream time (the segment's start plus the stamp) from the first frame's.
    const int64_t streamTime = m_SegmentStart + start;
    if (!m_HaveFirst) {
        m_HaveFirst = true;
        // Wine's splitter stamps in the file's own timeline from the edit's start (GStreamer's
        // segment): there the declared first frame is position 0. A splitter that stamps
        // otherwise is counted from its first frame, as before.
        const int64_t kSlack = 10000;  // 1 ms: the splitter's rounding of the timescale
        const bool onTheEdit = m_HaveStart && streamTime >= m_EditStart - kSlack && streamTime <= m_EditStart + kSlack &&
                               m_FirstShown >= m_EditStart;
        m_First = onTheEdit ? m_FirstShown : streamTime;
    }
    m_Last = streamTime - m_First;
    return m_Last;
}
