#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <utility>

#include "ToolError.h"

const wchar_t kHelpText[] =
    L"usage: framekeep snap OUT.bmp [--count N] [--source SOURCE] [--format yuy2|rgb24|rgb555]\n"
    L"                      [--size WxH] [--skip N] [--delay SECONDS] [--interval SECONDS]\n"
    L"                      [--timeout SECONDS] [--no-overwrite] [--module PATH]\n"
    L"                      [--matrix auto|bt601|bt709] [--range auto|limited|full]\n"
    L"       framekeep devices\n"
    L"       framekeep formats device:N|device:NAME\n"
    L"       framekeep --help\n"
    L"       framekeep --version\n"
    L"\n"
    L"snap     builds a graph from SOURCE into the FrameKeep filter, asks it for stills and runs\n"
    L"         the graph until they are written, the stream ends, the timeout passes or Ctrl-C.\n"
    L"         Progress (k of N) goes to stderr; the stills written go to stdout, one a line, once\n"
    L"         each has been read back and found whole. One still is written as OUT.bmp exactly; a\n"
    L"         run of N as OUT less .bmp followed by _0.bmp ... _<N-1>.bmp. Existing files of those\n"
    L"         names are replaced: removed before the run writes (see --no-overwrite); one that\n"
    L"         cannot be (another program holds it open) refuses the run. The first frame of a\n"
    L"         stream is never captured (a file's first frame, or a live source's frame stamped 0).\n"
    L"devices  lists the video capture devices as INDEX: NAME (or \"no video capture devices\").\n"
    L"formats  lists the formats a capture device offers, as INDEX: FORMAT WxH, marking those\n"
    L"         the filter does not take.\n"
    L"--version  prints the version and the bitness of this framekeep: it loads only a filter of\n"
    L"         its own bitness (x64 or x86 BrFrameKeep.ax).\n"
    L"\n"
    L"options of snap (also as --option=VALUE; words in any case):\n"
    L"  --count N            stills to write, 1 or more (default 1)\n"
    L"  --source SOURCE      where the frames come from (default pattern):\n"
    L"                         pattern        the built-in moving test pattern\n"
    L"                         PATH           a video file, played as fast as it decodes\n"
    L"                         device:N       the video capture device of index N (see devices)\n"
    L"                         device:NAME    the video capture device of that name\n"
    L"  --format FORMAT      yuy2, rgb24 or rgb555. For the pattern: the format it sends (default\n"
    L"                       yuy2). For a file: the only format the connection may use. For a\n"
    L"                       device: the format it is set to (see formats). Default: whatever the\n"
    L"                       source and the filter agree on\n"
    L"  --size WxH           for the pattern: its frame size (default 640x480; yuy2 needs an even\n"
    L"                       width). For a file or device: the only frame size it may use\n"
    L"  --skip N             let N frames pass before the first still (a camera settling); the\n"
    L"                       first still is then frame N or later, counting from frame 0\n"
    L"  --delay SECONDS      take no still from a frame earlier than SECONDS: for a file the\n"
    L"                       position a player shows (ffmpeg -ss SECONDS), counted from its first\n"
    L"                       frame; between two frames the later; sought to where the file can\n"
    L"  --interval SECONDS   a timelapse: one still every SECONDS, --count times, counted from the\n"
    L"                       frame of still 0 and named as a run is (for a file: its positions,\n"
    L"                       played as fast as it decodes; real time for the pattern and a device)\n"
    L"  --timeout SECONDS    give up after this long, a number above 0 (default 30, plus the\n"
    L"                       delay and the intervals)\n"
    L"  --no-overwrite       write nothing when a file of the run's names exists already\n"
    L"  --module PATH        load the filter from this BrFrameKeep.ax without registration\n"
    L"                       (default: the registered filter, CLSID_FrameKeep)\n"
    L"  --matrix MATRIX      auto, bt601 or bt709: the matrix YUY2 frames are converted with\n"
    L"                       (default auto: what the stream declares, else BT.601 for a JPEG-coded\n"
    L"                       source, else by height as players do: up to 576 rows BT.601, taller\n"
    L"                       BT.709)\n"
    L"  --range RANGE        auto, limited (16-235) or full (0-255) (default auto: what the stream\n"
    L"                       declares, else full for a JPEG-coded source, else limited)\n"
    L"  --help               this text\n"
    L"\n"
    L"exit codes:\n"
    L"  0  all stills written and found whole (devices, formats: listed, none included)\n"
    L"  1  another failure (a COM or graph call failed)\n"
    L"  2  usage: unknown command or option, missing or bad value, an OUT name without .bmp\n"
    L"  3  no such file or device\n"
    L"  4  filter not registered, or the --module file cannot be loaded\n"
    L"  5  format not accepted: the source offers no format the filter accepts, or not the one asked\n"
    L"  6  timeout before all stills were written (those written are listed)\n"
    L"  7  not written: the output file cannot be created, a still was missing, short or wrong when\n"
    L"     read back (each is named; the good ones are listed), or with --no-overwrite a file of\n"
    L"     the run exists\n"
    L"  8  the stream ended before all stills were written (those written are listed)\n"
    L"  9  interrupted by Ctrl-C, Ctrl-Break or the console closing (those written are listed)\n";

const wchar_t* FormatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::YUY2: return L"YUY2";
    case PixelFormat::RGB24: return L"RGB24";
    case PixelFormat::RGB555: return L"RGB555";
    }
    return L"?";
}

double EffectiveTimeout(const SnapOptions& options) {
    if (options.HasTimeout) return options.TimeoutSeconds;
    return options.TimeoutSeconds + options.DelaySeconds +
           options.IntervalSeconds * static_cast<double>(options.Count - 1);
}

namespace {

// Large enough for any real use, small enough that every frame size fits in 32 bits.
constexpr int kMaxDimension = 16384;
constexpr long kMaxCount = 1000000;
constexpr long kMaxSkip = 1000000000;
// Keeps every deadline finite: the largest delay plus a million intervals stays far from overflow.
constexpr double kMaxSeconds = 1e6;

[[noreturn]] void Usage(const std::wstring& message) {
    Fail(kExitUsage, message + L" (see framekeep --help)");
}

std::wstring Lower(const std::wstring& text) {
    std::wstring lower;
    for (wchar_t c : text) lower += static_cast<wchar_t>(std::towlower(c));
    return lower;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    size_t length = std::wcslen(prefix);
    return text.size() >= length && Lower(text.substr(0, length)) == prefix;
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

// A number of seconds, at least 0 (or above 0 when zeroAllowed is false).
bool ParseSeconds(const std::wstring& text, bool zeroAllowed, double* value) {
    if (text.empty() || std::iswspace(text[0])) return false;
    wchar_t* end = nullptr;
    errno = 0;
    double seconds = std::wcstod(text.c_str(), &end);
    if (errno != 0 || *end != L'\0' || !std::isfinite(seconds) || seconds > kMaxSeconds) return false;
    if (zeroAllowed ? !(seconds >= 0.0) : !(seconds > 0.0)) return false;
    *value = seconds;
    return true;
}

// One of a few keywords, in any case: "unknown WHAT 'x': use a, b or c" for any other word.
template <typename T>
T ParseKeyword(const std::wstring& text, const wchar_t* what,
               std::initializer_list<std::pair<const wchar_t*, T>> keywords) {
    const std::wstring lower = Lower(text);
    std::wstring names;
    size_t index = 0;
    for (const auto& keyword : keywords) {
        if (lower == keyword.first) return keyword.second;
        names += std::wstring(index == 0 ? L"" : index + 1 == keywords.size() ? L" or " : L", ") + keyword.first;
        ++index;
    }
    Usage(std::wstring(L"unknown ") + what + L" '" + text + L"': use " + names);
}

PixelFormat ParseFormat(const std::wstring& text) {
    return ParseKeyword<PixelFormat>(
        text, L"format", {{L"yuy2", PixelFormat::YUY2}, {L"rgb24", PixelFormat::RGB24}, {L"rgb555", PixelFormat::RGB555}});
}

MatrixOption ParseMatrix(const std::wstring& text) {
    return ParseKeyword<MatrixOption>(
        text, L"matrix", {{L"auto", MatrixOption::Auto}, {L"bt601", MatrixOption::BT601}, {L"bt709", MatrixOption::BT709}});
}

RangeOption ParseRange(const std::wstring& text) {
    return ParseKeyword<RangeOption>(
        text, L"range", {{L"auto", RangeOption::Auto}, {L"limited", RangeOption::Limited}, {L"full", RangeOption::Full}});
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
    if (Lower(text) == L"pattern") {
        options->Source = SourceKind::Pattern;
    } else if (StartsWithNoCase(text, L"device:")) {
        options->Source = SourceKind::Device;
        options->SourceName = text.substr(7);
        if (options->SourceName.empty()) Usage(L"--source device: needs an index or a name");
    } else {
        options->Source = SourceKind::File;
        options->SourceName = text;
    }
}

// A run is named from OUT less its last four characters, so anything but NAME.bmp would lose or
// mangle part of its name there ("shot" -> "_0.bmp", "x.jpeg" -> "x._0.bmp"); and every still is
// a bitmap whatever the name says.
void CheckOutputName(const std::wstring& name) {
    size_t separator = name.find_last_of(L"\\/:");
    std::wstring leaf = separator == std::wstring::npos ? name : name.substr(separator + 1);
    if (leaf.size() <= 4 || Lower(leaf.substr(leaf.size() - 4)) != L".bmp")
        Usage(L"the output name '" + name + L"' does not end in NAME.bmp: the stills are Windows bitmaps, " +
              L"and a run is named OUT less .bmp, then _0.bmp, _1.bmp ...; give a name such as shot.bmp");
}

// The value of an option: the text after '=' in --option=VALUE, else the next argument.
std::wstring TakeValue(const std::vector<std::wstring>& args, size_t* i, const std::wstring& name,
                       const std::wstring* inlineValue) {
    if (inlineValue) return *inlineValue;
    if (*i + 1 >= args.size()) Usage(L"option " + name + L" needs a value");
    return args[++*i];
}

SnapOptions ParseSnap(const std::vector<std::wstring>& args) {
    SnapOptions options;
    bool haveOutput = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& word = args[i];
        if (word.size() > 1 && word[0] == L'-') {
            size_t equals = word.find(L'=');
            std::wstring name = Lower(word.substr(0, equals));
            std::wstring inlineText = equals == std::wstring::npos ? std::wstring() : word.substr(equals + 1);
            const std::wstring* inlineValue = equals == std::wstring::npos ? nullptr : &inlineText;
            if (name == L"--no-overwrite") {
                if (inlineValue) Usage(L"option --no-overwrite takes no value");
                options.NoOverwrite = true;
                continue;
            }
            if (name == L"--count") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseWhole(value, 1, kMaxCount, &options.Count))
                    Usage(L"bad count '" + value + L"': use a whole number from 1 to 1000000");
            } else if (name == L"--source") {
                ParseSource(TakeValue(args, &i, name, inlineValue), &options);
            } else if (name == L"--format") {
                options.HasFormat = true;
                options.Format = ParseFormat(TakeValue(args, &i, name, inlineValue));
            } else if (name == L"--size") {
                ParseSize(TakeValue(args, &i, name, inlineValue), &options);
            } else if (name == L"--skip") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseWhole(value, 0, kMaxSkip, &options.Skip))
                    Usage(L"bad skip '" + value + L"': use a whole number of frames, 0 or more");
            } else if (name == L"--delay") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseSeconds(value, true, &options.DelaySeconds))
                    Usage(L"bad delay '" + value + L"': use a number of seconds, 0 or more");
            } else if (name == L"--interval") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseSeconds(value, false, &options.IntervalSeconds))
                    Usage(L"bad interval '" + value + L"': use a number of seconds above 0");
            } else if (name == L"--timeout") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseSeconds(value, false, &options.TimeoutSeconds))
                    Usage(L"bad timeout '" + value + L"': use a number of seconds above 0");
                options.HasTimeout = true;
            } else if (name == L"--module") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (value.empty()) Usage(L"empty --module");
                options.ModulePath = value;
            } else if (name == L"--matrix") {
                options.Matrix = ParseMatrix(TakeValue(args, &i, name, inlineValue));
            } else if (name == L"--range") {
                options.Range = ParseRange(TakeValue(args, &i, name, inlineValue));
            } else {
                Usage(L"unknown option '" + word + L"'");
            }
        } else if (!haveOutput) {
            options.OutputFile = word;
            haveOutput = true;
        } else {
            Usage(L"unexpected argument '" + word + L"'");
        }
    }
    if (!haveOutput || options.OutputFile.empty()) Usage(L"snap needs an output file name");
    CheckOutputName(options.OutputFile);
    // The pattern sends YUY2 unless told otherwise, and YUY2 carries pixels in pairs.
    if (options.Source == SourceKind::Pattern && options.Format == PixelFormat::YUY2 && options.Width % 2 != 0)
        Usage(L"the yuy2 pattern needs an even width (or choose --format rgb24 or rgb555)");
    return options;
}

SnapOptions ParseFormats(const std::vector<std::wstring>& args) {
    SnapOptions options;
    if (args.size() != 2) Usage(L"formats takes one device: formats device:N or formats device:NAME");
    ParseSource(args[1], &options);
    if (options.Source != SourceKind::Device)
        Usage(L"formats lists a capture device's formats: formats device:N or formats device:NAME");
    return options;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
    CommandLine line;
    for (const std::wstring& word : args) {
        std::wstring lower = Lower(word);
        if (lower == L"--help" || lower == L"-h" || lower == L"/?") return line;
    }
    if (args.empty()) Usage(L"no command given");
    if (args.size() == 1 && Lower(args[0]) == L"--version") {
        line.Action = Command::Version;
        return line;
    }
    std::wstring command = Lower(args[0]);
    if (command == L"snap") {
        line.Action = Command::Snap;
        line.Snap = ParseSnap(args);
    } else if (command == L"devices") {
        if (args.size() > 1) Usage(L"devices takes no arguments");
        line.Action = Command::Devices;
    } else if (command == L"formats") {
        line.Action = Command::Formats;
        line.Snap = ParseFormats(args);
    } else if (command == L"help") {
        line.Action = Command::Help;
    } else {
        Usage(L"unknown command '" + args[0] + L"'");
    }
    return line;
}
