// What the user asked framekeep for. Parsing throws ToolError with kExitUsage on any bad word.
#pragma once

#include <string>
#include <vector>

#include "PixelFormat.h"

enum class SourceKind { Pattern, File, Device };

struct SnapOptions {
    std::wstring OutputFile;
    long Count = 1;
    SourceKind Source = SourceKind::Pattern;
    std::wstring SourceName;    // the file path, or the device's index or name after "device:"
    bool HasFormat = false;
    PixelFormat Format = PixelFormat::YUY2;
    bool HasSize = false;
    int Width = 640;
    int Height = 480;
    double TimeoutSeconds = 30.0;
    std::wstring ModulePath;    // empty: the registered filter
};

enum class Command { Help, Snap, Devices };

struct CommandLine {
    Command Action = Command::Help;
    SnapOptions Snap;
};

// args excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::wstring>& args);

const wchar_t* FormatName(PixelFormat format);
extern const wchar_t kHelpText[];
