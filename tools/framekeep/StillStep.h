// One still from the filter's bitmap to the user's name: read back, turned as players show the
// video, encoded and checked (PNG, JPEG), committed. One function of one still: it touches no other still's names and no shared
// state but the folder, so stills may be settled one after another as they complete, or on
// several threads at once (each with COM running and an encoder of its own).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "OutputFormat.h"
#include "RunTransaction.h"
#include "StillCheck.h"
#include "StillEncoder.h"
#include "StillTurn.h"

struct StillTask {
    long Index = 0;
    StillFormat Format = StillFormat::Bmp;
    int Quality = 0;
    const std::vector<ExpectedStill>* Expected = nullptr;  // not empty
    HRESULT RequestError = S_OK;  // the filter turned the still's request down: its file is not one
    HRESULT FileError = S_OK;     // the filter's open or write of its file failed (its still event)
    BitmapTurn Turn;              // as the file's display matrix shows the video (ChooseStillTurn)
};

struct StillResult {
    long Index = 0;
    bool Committed = false;
    std::wstring Name;   // the user's name (committed) or the name the failure is told of
    std::wstring Fault;  // why not, in words
};

// encoder: for a PNG or JPEG still (may be null for a bitmap).
StillResult SettleStill(const StillTask& task, RunTransaction* transaction, StillEncoder* encoder);

// SettleStill in two halves, for stills prepared on several threads and committed in the run's
// order, one at a time, each as it is listed (an abrupt end then leaves no user's name replaced
// unlisted). PrepareStill reads back, encodes and checks, touching only the still's own names;
// CommitStill commits what it prepared, or discards it, and gives the result.
struct PreparedStill {
    StillResult Result;   // its Fault is set when the still failed before its commit
    std::wstring Staged;  // the filter's bitmap, or empty (none of its own, or removed once encoded)
    std::wstring From;    // what the commit renames (the bitmap, or the encoded file)
};
PreparedStill PrepareStill(const StillTask& task, RunTransaction* transaction, StillEncoder* encoder);
StillResult CommitStill(const PreparedStill& prepared, RunTransaction* transaction);
