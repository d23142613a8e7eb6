// What the user asked framekeep for. Parsing throws ToolError with kExitUsage on any bad word.
#pragma once

#include <string>
#include <vector>

#include "PixelFormat.h"

enum class SourceKind { Pattern, File, Device };

// --matrix and --range: Auto goes by the stream (its declaration, a JPEG coding, its height).
enum class MatrixOption { Auto, BT601, BT709 };
enum class RangeOption { Auto, Limited, Full };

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
    long Skip = 0;                  // frames let pass before the first still
    double DelaySeconds = 0.0;      // stream time before the first still
    double IntervalSeconds = 0.0;   // 0: a run takes consecutive frames; else one still every so long
    bool HasTimeout = false;
    double TimeoutSeconds = 30.0;
    bool NoOverwrite = false;
    std::wstring ModulePath;    // empty: the registered filter
    MatrixOption Matrix = MatrixOption::Auto;
    RangeOption Range = RangeOption::Auto;
};

enum class Command { Help, Version, Snap, Devices, Formats };

struct CommandLine {
    Command Action = Command::Help;
    SnapOptions Snap;           // Formats uses Source and SourceName only
};

// args excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::wstring>& args);

// The timeout a snap runs under: as given, else 30 s beyond the time its delay and intervals take.
double EffectiveTimeout(const SnapOptions& options);

const wchar_t* FormatName(PixelFormat format);
extern const wchar_t kHelpText[];
