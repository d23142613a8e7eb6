#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "ToolError.h"

const wchar_t kHelpText[] =
    L"usage: framekeep snap OUT.bmp [--count N] [--source SOURCE] [--format yuy2|rgb24|rgb555]\n"
    L"                      [--size WxH] [--timeout SECONDS] [--module PATH]\n"
    L"       framekeep devices\n"
    L"       framekeep --help\n"
    L"       framekeep --version\n"
    L"\n"
    L"snap     builds a graph from SOURCE into the FrameKeep filter, asks it for stills and runs\n"
    L"         the graph until they are written, the stream ends or the timeout passes. Progress\n"
    L"         (k of N) goes to stderr; the files written go to stdout, one a line. One still is\n"
    L"         written as OUT.bmp exactly; a run of N as OUT less its last 4 characters followed by\n"
    L"         _0.bmp ... _<N-1>.bmp. The first frame of a stream (stamped 0) is never captured.\n"
    L"devices  lists the video capture devices as INDEX: NAME (or \"no video capture devices\").\n"
    L"--version  prints the version and the bitness of this framekeep: it loads only a filter of\n"
    L"         its own bitness (x64 or x86 BrFrameKeep.ax).\n"
    L"\n"
    L"options of snap:\n"
    L"  --count N          stills to write, 1 or more (default 1)\n"
    L"  --source SOURCE    where the frames come from (default pattern):\n"
    L"                       pattern        the built-in moving test pattern\n"
    L"                       PATH           a video file, played as fast as it decodes\n"
    L"                       device:N       the video capture device of index N (see devices)\n"
    L"                       device:NAME    the video capture device of that name\n"
    L"  --format FORMAT    yuy2, rgb24 or rgb555. For the pattern: the format it sends (default\n"
    L"                     yuy2). For a file or device: the only format the connection may use\n"
    L"                     (default: whatever the source and the filter agree on)\n"
    L"  --size WxH         for the pattern: its frame size (default 640x480; yuy2 needs an even\n"
    L"                     width). For a file or device: the only frame size the connection may use\n"
    L"  --timeout SECONDS  give up after this long, a number above 0 (default 30)\n"
    L"  --module PATH      load the filter from this BrFrameKeep.ax without registration\n"
    L"                     (default: the registered filter, CLSID_FrameKeep)\n"
    L"  --help             this text\n"
    L"\n"
    L"exit codes:\n"
    L"  0  all stills written (devices: listed, none included)\n"
    L"  1  another failure (a COM or graph call failed)\n"
    L"  2  usage: unknown command or option, missing or bad value\n"
    L"  3  no such file or device\n"
    L"  4  filter not registered, or the --module file cannot be loaded\n"
    L"  5  format not accepted: the source offers no format the filter accepts, or not the one asked\n"
    L"  6  timeout before all stills were written\n"
    L"  7  the output file cannot be written\n"
    L"  8  the stream ended before all stills were written\n";

const wchar_t* FormatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::YUY2: return L"YUY2";
    case PixelFormat::RGB24: return L"RGB24";
    case PixelFormat::RGB555: return L"RGB555";
    }
    return L"?";
}

namespace {

// Large enough for any real use, small enough that every frame size fits in 32 bits.
constexpr int kMaxDimension = 16384;
constexpr long kMaxCount = 1000000;

[[noreturn]] void Usage(const std::wstring& message) {
    Fail(kExitUsage, message + L" (see framekeep --help)");
}

bool ParseWhole(const std::wstring& text, long minimum, long maximum, long* value) {
    if (text.empty() || text[0] == L'+' || text[0] == L'-' || std::iswspace(text[0])) return false;
    wchar_t* end = nullptr;
    errno = 0;
    long parsed = std::wcstol(text.c_str(), &end, 10);
    if (errno != 0 || *end != L'\0' || parsed < minimum || parsed > maximum) return false;
    *value = parsed;
    return true;
}

PixelFormat ParseFormat(const std::wstring& text) {
    std::wstring lower;
    for (wchar_t c : text) lower += static_cast<wchar_t>(std::towlower(c));
    if (lower == L"yuy2") return PixelFormat::YUY2;
    if (lower == L"rgb24") return PixelFormat::RGB24;
    if (lower == L"rgb555") return PixelFormat::RGB555;
    Usage(L"unknown format '" + text + L"': use yuy2, rgb24 or rgb555");
}

void ParseSize(const std::wstring& text, SnapOptions* options) {
    size_t x = text.find_first_of(L"xX");
    long width = 0, height = 0;
    if (x == std::wstring::npos || !ParseWhole(text.substr(0, x), 1, kMaxDimension, &width) ||
        !ParseWhole(text.substr(x + 1), 1, kMaxDimension, &height))
        Usage(L"bad size '" + text + L"': use WxH, each from 1 to 16384");
    options->HasSize = true;
    options->Width = static_cast<int>(width);
    options->Height = static_cast<int>(height);
}

void ParseSource(const std::wstring& text, SnapOptions* options) {
    if (text.empty()) Usage(L"empty --source");
    if (text == L"pattern") {
        options->Source = SourceKind::Pattern;
    } else if (text.compare(0, 7, L"device:") == 0) {
        options->Source = SourceKind::Device;
        options->SourceName = text.substr(7);
        if (options->SourceName.empty()) Usage(L"--source device: needs an index or a name");
    } else {
        options->Source = SourceKind::File;
        options->SourceName = text;
    }
}

double ParseTimeout(const std::wstring& text) {
    wchar_t* end = nullptr;
    errno = 0;
    double seconds = text.empty() ? 0.0 : std::wcstod(text.c_str(), &end);
    // An upper bound keeps the deadline arithmetic finite.
    if (text.empty() || errno != 0 || *end != L'\0' || !(seconds > 0.0) || seconds > 1e6)
        Usage(L"bad timeout '" + text + L"': use a number of seconds above 0");
    return seconds;
}

SnapOptions ParseSnap(const std::vector<std::wstring>& args) {
    SnapOptions options;
    bool haveOutput = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& word = args[i];
        if (word.size() > 1 && word[0] == L'-') {
            if (word == L"--help") continue;  // handled before parsing
            static const wchar_t* const kWithValue[] = {L"--count", L"--source", L"--format", L"--size",
                                                        L"--timeout", L"--module"};
            bool known = false;
            for (const wchar_t* name : kWithValue) known = known || word == name;
            if (!known) Usage(L"unknown option '" + word + L"'");
            if (i + 1 >= args.size()) Usage(L"option " + word + L" needs a value");
            const std::wstring& value = args[++i];
            if (word == L"--count") {
                if (!ParseWhole(value, 1, kMaxCount, &options.Count))
                    Usage(L"bad count '" + value + L"': use a whole number from 1 to 1000000");
            } else if (word == L"--source") {
                ParseSource(value, &options);
            } else if (word == L"--format") {
                options.HasFormat = true;
                options.Format = ParseFormat(value);
            } else if (word == L"--size") {
                ParseSize(value, &options);
            } else if (word == L"--timeout") {
                options.TimeoutSeconds = ParseTimeout(value);
            } else {
                if (value.empty()) Usage(L"empty --module");
                options.ModulePath = value;
            }
        } else if (!haveOutput) {
            options.OutputFile = word;
            haveOutput = true;
        } else {
            Usage(L"unexpected argument '" + word + L"'");
        }
    }
    if (!haveOutput || options.OutputFile.empty()) Usage(L"snap needs an output file name");
    // The pattern sends YUY2 unless told otherwise, and YUY2 carries pixels in pairs.
    if (options.Source == SourceKind::Pattern && options.Format == PixelFormat::YUY2 && options.Width % 2 != 0)
        Usage(L"the yuy2 pattern needs an even width (or choose --format rgb24 or rgb555)");
    return options;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
    CommandLine line;
    for (const std::wstring& word : args)
        if (word == L"--help" || word == L"-h" || word == L"/?") return line;
    if (args.empty()) Usage(L"no command given");
    if (args.size() == 1 && args[0] == L"--version") {
        line.Action = Command::Version;
        return line;
    }
    if (args[0] == L"snap") {
        line.Action = Command::Snap;
        line.Snap = ParseSnap(args);
    } else if (args[0] == L"devices") {
        if (args.size() > 1) Usage(L"devices takes no arguments");
        line.Action = Command::Devices;
    } else if (args[0] == L"help") {
        line.Action = Command::Help;
    } else {
        Usage(L"unknown command '" + args[0] + L"'");
    }
    return line;
}
