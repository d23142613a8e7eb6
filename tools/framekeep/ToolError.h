// The exit codes of framekeep and the error that carries one to main.
#pragma once

#include <string>

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,           // anything else: a COM or graph call failed unexpectedly
    kExitUsage = 2,             // unknown command or option, missing or bad value
    kExitNoSource = 3,          // no such file or device
    kExitNoFilter = 4,          // filter not registered, or the --module file cannot be loaded
    kExitFormat = 5,            // the source offers no (or not the asked) format the filter accepts
    kExitTimeout = 6,           // the timeout passed before all stills were written
    kExitNotWritable = 7,       // a file cannot be created, a still failed its check, or --no-overwrite met a file
    kExitStreamEnded = 8,       // the stream ended before all stills were written
    kExitInterrupted = 9,       // Ctrl-C, Ctrl-Break or the console closing stopped the run
};

struct ToolError {
    int Code;
    std::wstring Message;
};

// Throws ToolError{code, message + ": " + the system's text for hr}.
[[noreturn]] void FailWith(int code, const std::wstring& message, long hr);
[[noreturn]] inline void Fail(int code, const std::wstring& message) { throw ToolError{code, message}; }
