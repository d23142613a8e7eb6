#include "RunWait.h"

#include <FrameKeep.h>

#include <algorithm>
#include <chrono>

#include "RunTrace.h"
#include "StillNames.h"

namespace {

// How long after the end of a stream an error that ended it may still come.
constexpr long kErrorAfterEndMs = 100;

}  // namespace

void TakeStillEvents(IMediaEvent* events, SnapDriver* driver) {
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        events->FreeEventParams(code, param1, param2);
        if (code == EC_FRAMEKEEP_STILL) driver->StillTold(param1, param2);
    }
}

RunEnding WaitForStills(const RunWaitParts& parts, const std::function<void(long finished)>& settle,
                        HRESULT* graphError) {
    using Clock = std::chrono::steady_clock;
    const bool timed = parts.TimeoutSeconds > 0.0;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timed ? parts.TimeoutSeconds : 0.0));
    const bool unbounded = parts.Requested == RunNames::kUnbounded;
    bool canSeek = parts.Seeking != nullptr;
    bool streamEnded = false;
    bool typeRefused = false;
    long triggered = 0;
    HRESULT hr = S_OK;
    // Woken by a graph event or by the count growing, whichever comes first.
    OAEVENT graphEvent = 0;
    if (FAILED(parts.Events->GetEventHandle(&graphEvent))) graphEvent = 0;
    const HANDLE wakers[] = {reinterpret_cast<HANDLE>(graphEvent), parts.Driver->WrittenChanged()};
    for (;;) {
        const long finished = parts.Driver->Written();
        // The events of the stills counted above are queued already, and name a failed file's
        // cause when it is settled. Any other event waits for the end of this round, after which
        // the count is read again (EC_COMPLETE must come after the count it ends).
        bool completeSeen = false;
        {
            long code = 0;
            LONG_PTR param1 = 0, param2 = 0;
            while (parts.Events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
                parts.Events->FreeEventParams(code, param1, param2);
                if (code == EC_FRAMEKEEP_STILL) parts.Driver->StillTold(param1, param2);
                if (code == EC_COMPLETE) completeSeen = true;
                if (code == EC_FRAMEKEEP_TYPE_REFUSED) typeRefused = true;
                if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                    *graphError = static_cast<HRESULT>(param1);
                    return RunEnding::GraphError;
                }
            }
        }
        settle(finished);
        if (!unbounded && finished >= parts.Requested) return RunEnding::Done;
        if (parts.Interrupt->Raised()) return RunEnding::Interrupted;
        // No still can come of the frames from here: the filter waits for a type it takes.
        if (typeRefused) return RunEnding::TypeRefused;
        // EC_COMPLETE comes after the last Receive, so the count read above is final. A source
        // that fails ends its stream first and tells the error just after: that is the ending.
        if (streamEnded) {
            long code = 0;
            LONG_PTR param1 = 0, param2 = 0;
            while (parts.Events->GetEvent(&code, &param1, &param2, kErrorAfterEndMs) == S_OK) {
                parts.Events->FreeEventParams(code, param1, param2);
                if (code == EC_FRAMEKEEP_STILL) parts.Driver->StillTold(param1, param2);
                if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                    *graphError = static_cast<HRESULT>(param1);
                    return RunEnding::GraphError;
                }
            }
            return RunEnding::StreamEnded;
        }
        long long left = 20;
        if (timed) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return RunEnding::TimedOut;
        }
        // A still pin: one trigger for each still, the next once the last one's frame has passed.
        if (parts.StillControl && parts.FramesPassed() >= triggered) {
            if (FAILED(hr = parts.StillControl->SetMode(parts.StillPin, VideoControlFlag_Trigger))) {
                *graphError = hr;
                return RunEnding::GraphError;
            }
            ++triggered;
        }
        int64_t target = 0;
        if (canSeek && parts.Driver->SeekWanted(&target)) {
            TraceStep(L"seeking");
            LONGLONG position = target;
            // A stream that turns the seek down plays on to the position instead.
            if (FAILED(parts.Seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning)))
                canSeek = false;
            parts.Driver->SeekDone();
        }
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        long waitMs = static_cast<long>(std::min<long long>(left, 20));
        if (graphEvent != 0 && wakers[1] != nullptr) {
            WaitForMultipleObjects(2, wakers, FALSE, static_cast<DWORD>(waitMs));
            waitMs = 0;
        }
        if (parts.Events->GetEvent(&code, &param1, &param2, waitMs) == S_OK) {
            parts.Events->FreeEventParams(code, param1, param2);
            if (code == EC_FRAMEKEEP_STILL) parts.Driver->StillTold(param1, param2);
            if (code == EC_COMPLETE) streamEnded = true;
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                *graphError = static_cast<HRESULT>(param1);
                return RunEnding::GraphError;
            }
            if (code == EC_FRAMEKEEP_TYPE_REFUSED) typeRefused = true;
        }
        if (completeSeen) streamEnded = true;
    }
}
