// framekeep: takes stills from a video source with the FrameKeep filter, as an application
// would (include/FrameKeep.h and COM). See kHelpText for the commands and exit codes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FrameKeepVersion.h"
#include "Console.h"
#include "SnapCommand.h"
#include "StreamsCommand.h"
#include "ToolError.h"

namespace {

// A fault no code of the process handles (ours, the filter's, a codec's the graph loaded, on any
// thread) ends the process with exit 1 and says so: Wine's own handler starts its debugger and
// then often leaves the process with exit 0, which would pass a run cut off part way as done.
// Nothing is cleaned: the stills listed are committed, and what the run left under names of its
// own the next run of OUT removes. Only the stack and the handle are used, not the heap, which
// the fault may have broken.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    char text[256];
    const int length = std::snprintf(
        text, sizeof text,
        "framekeep: crashed (exception 0x%08lX at %p): the stills listed are written, no other; "
        "the next run of the same OUT removes what this one left\n",
        record ? static_cast<unsigned long>(record->ExceptionCode) : 0ul, record ? record->ExceptionAddress : nullptr);
    DWORD written = 0;
    if (length > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::min<int>(length, sizeof text - 1)),
                  &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kExitFailure);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(EndOnCrash);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    try {
        CommandLine line = ParseCommandLine(args);
        switch (line.Action) {
        case Command::Help:
            WriteOut(kHelpText);
            return kExitOk;
        case Command::Version:
            // A filter loads only into a process of its own bitness: say which this one is.
            std::printf("framekeep %s (%d-bit)\n", FRAMEKEEP_VERSION, static_cast<int>(8 * sizeof(void*)));
            return kExitOk;
        case Command::Options:
            WriteOut(DescribeSnapOptions());
            return kExitOk;
        case Command::Snap: return RunSnap(line.Snap);
        case Command::Devices: return RunDevices();
        case Command::Formats: return RunFormats(line.Snap);
        case Command::Streams: return RunStreams(line.Snap);
        }
    } catch (const ToolError& error) {
        PrintErr(L"framekeep: " + error.Message);
        return error.Code;
    } catch (const std::exception& error) {
        PrintErr(L"framekeep: " + FromAnsi(error.what()));
        return kExitFailure;
    }
    return kExitFailure;
}
