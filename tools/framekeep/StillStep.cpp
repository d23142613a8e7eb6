#include "StillStep.h"

#include "Console.h"
#include "StillName.h"

PreparedStill PrepareStill(const StillTask& task, RunTransaction* transaction, StillEncoder* encoder) {
    const RunNames& names = transaction->Names();
    PreparedStill prepared;
    StillResult& result = prepared.Result;
    result.Index = task.Index;
    result.Name = names.Kept(task.Index);
    const std::wstring staged = names.Staged(task.Index);
    prepared.Staged = staged;
    if (staged.empty() || result.Name.empty()) {
        result.Name = L"number " + std::to_wstring(task.Index) + L" of " + names.Out();
        result.Fault = L"its numbered name does not fit in " + std::to_wstring(kStillNameCapacity) +
                       L" characters with its terminator, as the run's own name the filter writes it under";
        prepared.Staged.clear();  // nothing of its own to discard
        return prepared;
    }
    if (FAILED(task.RequestError)) {
        result.Fault = L"the filter could not take it there: " + DescribeHresult(task.RequestError);
        return prepared;
    }
    std::wstring fault = CheckStill(staged, *task.Expected);
    if (!fault.empty() && FAILED(task.FileError)) fault += L"; the filter: " + DescribeHresult(task.FileError);
    // Checked as the filter wrote it, then turned before any encoding: every format holds the turn.
    if (fault.empty() && !IsIdentityTurn(task.Turn)) fault = TurnStillFile(staged, task.Turn);
    std::wstring from = staged;
    if (task.Format != StillFormat::Bmp) {
        from = names.Encoding(task.Index);
        if (fault.empty()) fault = encoder ? encoder->Encode(staged, from, task.Format, task.Quality) : L"no encoder";
        // Encoded and checked, or failed: the bitmap is of no more use. It goes here, on the
        // still's own thread, not in the commits, which are made one at a time in the run's order.
        transaction->Discard(staged);
        prepared.Staged.clear();
    }
    result.Fault = fault;
    prepared.From = from;
    return prepared;
}

StillResult CommitStill(const PreparedStill& prepared, RunTransaction* transaction) {
    StillResult result = prepared.Result;
    if (result.Fault.empty()) result.Fault = transaction->Commit(result.Index, prepared.From);
    // The bitmap of a PNG or JPEG still, and any still's own name that failed, go.
    if (!prepared.Staged.empty() && (prepared.From != prepared.Staged || !result.Fault.empty()))
        transaction->Discard(prepared.Staged);
    result.Committed = result.Fault.empty();
    return result;
}

StillResult SettleStill(const StillTask& task, RunTransaction* transaction, StillEncoder* encoder) {
    return CommitStill(PrepareStill(task, transaction, encoder), transaction);
}
