// When framekeep asks the filter for its stills, frame by frame, for --skip, --delay, --interval
// and --at. Pure C++: the tool's frame tap feeds it each frame's time and the filter's count of
// pending stills, and issues the requests it returns. The filter's own rules still decide which
// frame a pending still is taken from (never one stamped 0, for one); the schedule only holds the
// request back until the frame it allows.
#pragma once

#include <cstdint>
#include <vector>

struct ScheduleOptions {
    ScheduleOptions(long count = 1, long skip = 0, int64_t delay = 0, int64_t interval = 0, bool fromFirstFrame = false)
        : Count(count), Skip(skip), Delay(delay), Interval(interval), FromFirstFrame(fromFirstFrame) {}

    long Count;          // stills in all
    long Skip;           // frames let pass before the first request
    int64_t Delay;       // no request before a frame of this time (100 ns units)
    int64_t Interval;    // 0: one request for the whole run; else one still each Interval
    // A file's times: positions counted from its first frame shown, which is never taken (as the
    // filter never takes a frame stamped 0, whatever time the file gives its first frame). A frame
    // of a negative position is one an edit list cuts (shown before the presentation starts,
    // though the splitter delivers it): it is no frame of the stream, never asked for or counted.
    bool FromFirstFrame;
    // Listed positions, ascending, one still each (Count of them; Delay and Interval unused): an
    // interval run is the same with positions evenly spaced from still 0's frame.
    std::vector<int64_t> At;
};

// The call the schedule has the tool make to the filter before a frame.
enum class SnapCall {
    None,
    Run,     // SnapOne, or SnapMultiple(Count): the whole run at once
    Single,  // SnapOne for the still of number Index, under that still's name
};

class StillSchedule {
public:
    explicit StillSchedule(const ScheduleOptions& options);

    // True when requests wait for frames; false when the tool can make its one request up front.
    bool WaitsForFrames() const;

    // Before the filter sees a frame of this time. Whether a still is outstanding is the
    // schedule's own record (AfterFrame reads the filter's count).
    SnapCall BeforeFrame(int64_t time);
    // The still number for SnapCall::Single.
    long Index() const { return m_Next; }
    // After the filter has handled that frame.
    void AfterFrame(int64_t time, long pending);

    // The time of the frame the next request waits for, when only time holds it back (no frame
    // count left to skip, no request outstanding): what a seek may jump to. False otherwise.
    bool NextDue(int64_t* time) const;

    // Stills written so far, given the filter's pending count.
    long Written(long pending) const;
    // One request a still (an interval or listed positions), not one for the whole run.
    bool PerStill() const;

private:
    bool Eligible(int64_t time) const;
    // When still k is due; false when that time does not fit.
    bool Due(long k, int64_t* time) const;

    ScheduleOptions m_Options;
    long m_Frames = 0;         // frames seen
    bool m_RunIssued = false;
    long m_Next = 0;           // per still: the still asked for, or to ask for next
    bool m_Outstanding = false;
    int64_t m_FirstTaken = 0;  // interval: the time of the frame still 0 was taken from
};
