#include "StillSchedule.h"

StillSchedule::StillSchedule(const ScheduleOptions& options) : m_Options(options) {}

bool StillSchedule::WaitsForFrames() const {
    return m_Options.Skip > 0 || m_Options.Delay > 0 || (m_Options.Interval > 0 && m_Options.Count > 1) ||
           m_Options.FromFirstFrame;
}

bool StillSchedule::Eligible(int64_t time) const {
    return m_Frames >= m_Options.Skip && time >= m_Options.Delay && (!m_Options.FromFirstFrame || m_Frames > 0);
}

bool StillSchedule::NextDue(int64_t* time) const {
    if (m_Frames < m_Options.Skip || (m_Options.FromFirstFrame && m_Frames == 0)) return false;
    if (m_Options.Interval <= 0 || m_Options.Count <= 1) {
        if (m_RunIssued) return false;
        *time = m_Options.Delay;
        return true;
    }
    if (m_Outstanding || m_Next >= m_Options.Count) return false;
    if (m_Next == 0) {
        *time = m_Options.Delay;
        return true;
    }
    // Still k is due at the time of still 0's frame plus k intervals, when that fits.
    if (m_FirstTaken < 0 || m_Next > (INT64_MAX - m_FirstTaken) / m_Options.Interval) return false;
    const int64_t due = m_FirstTaken + m_Next * m_Options.Interval;
    *time = due > m_Options.Delay ? due : m_Options.Delay;
    return true;
}

StillRequest StillSchedule::BeforeFrame(int64_t time, long /*pending*/) {
    StillRequest request = StillRequest::None;
    if (m_Options.Interval <= 0 || m_Options.Count <= 1) {
        if (!m_RunIssued && Eligible(time)) {
            m_RunIssued = true;
            request = StillRequest::Run;
        }
    } else if (!m_Outstanding && m_Next < m_Options.Count && Eligible(time) &&
               (m_Next == 0 || (time >= m_FirstTaken && (time - m_FirstTaken) / m_Options.Interval >= m_Next))) {
        m_Outstanding = true;
        request = StillRequest::Single;
    }
    ++m_Frames;
    return request;
}

void StillSchedule::AfterFrame(int64_t time, long pending) {
    if (!m_Outstanding || pending > 0) return;
    if (m_Next == 0) m_FirstTaken = time;
    ++m_Next;
    m_Outstanding = false;
}

long StillSchedule::Written(long pending) const {
    if (m_Options.Interval > 0 && m_Options.Count > 1) return m_Next;
    if (!m_RunIssued && WaitsForFrames()) return 0;
    long written = m_Options.Count - pending;
    return written < 0 ? 0 : written > m_Options.Count ? m_Options.Count : written;
}
