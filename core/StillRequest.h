// The application's still request and its whole life: asked for (SnapOne, SnapMultiple),
// cancelled (the filter's Stop), counted down as stills are taken (Receive), and the number of the
// still being taken. One value type, kept by the sink under its state lock; the sink, the filter
// and the pin change it only through these calls. Pure C++.
#pragma once

#include <cstdint>

class StillRequest {
public:
    // SnapOne is Ask(1), SnapMultiple(n) Ask(n), whatever n: both counts become n, and the request
    // is a new one (a run in progress starts over from number 0).
    void Ask(int32_t count) {
        m_nSnapsRequested = count;
        m_nSnapsLeft = count;
        ++m_nRequestNumber;
    }

    // Nothing pending: the filter's Stop.
    void Cancel() {
        m_nSnapsRequested = 0;
        m_nSnapsLeft = 0;
    }

    // A still is due when both counts are above 0 (a negative request captures nothing).
    bool Due() const { return m_nSnapsRequested > 0 && m_nSnapsLeft > 0; }

    // Which request is pending; a still taken for an earlier one does not count against this one.
    uint32_t Number() const { return m_nRequestNumber; }

    // A still of request `number` has been taken (its file written or not): one fewer is left,
    // and the request ends with its last still. Nothing changes when another request has taken
    // its place meanwhile, or when none is left.
    void Taken(uint32_t number) {
        if (number != m_nRequestNumber || m_nSnapsLeft <= 0) return;
        if (--m_nSnapsLeft == 0) m_nSnapsRequested = 0;
    }

    // What GetPendingSnaps reports: the stills of the request not yet taken.
    int32_t Left() const { return m_nSnapsLeft; }
    // The stills asked for, which the file naming reads (a run of more than one is numbered).
    int32_t Requested() const { return m_nSnapsRequested; }
    // The number of the still that is next: 0 for the first of a run.
    int64_t NextStill() const { return static_cast<int64_t>(m_nSnapsRequested) - m_nSnapsLeft; }

private:
    int32_t m_nSnapsRequested = 0;
    int32_t m_nSnapsLeft = 0;
    uint32_t m_nRequestNumber = 0;
};
