/*
 * Turns the words of the command line into a CommandLine: a command and, for snap, formats and
 * streams, a filled SnapOptions. ParseCommandLine picks the command and hands the words to one
 * parser for it; ParseSnap walks them, looks each option up in kSnapOptions and passes its value
 * to a small parser. Checks that involve several options wait until the walk is over, because
 * options may come in any order. Bad input ends in Usage, which does not return, so a result that
 * comes back has passed the checks here. The help text, the option list for wrappers, the display
 * names of formats and pins, and the time limit of a run are kept here too.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <utility>

#include "OutputFormat.h"
#include "ToolError.h"

// The limits and defaults in this text are copies kept by hand. A change to kMaxDimension, to the
// quality range, to the words ParseFormat or ParseKeyword take, or to a default has to be repeated
// here.
const wchar_t kHelpText[] =
    L"usage: framekeep snap OUT.bmp|OUT.png|OUT.jpg [--count N] [--source SOURCE]\n"
    L"                      [--format yuy2|rgb24|rgb555|mjpg|h264] [--size WxH] [--pin capture|preview|still]\n"
    L"                      [--skip N] [--delay SECONDS] [--interval SECONDS] [--at T1,T2,...]\n"
    L"                      [--quality N]\n"
    L"                      [--timeout SECONDS] [--no-overwrite] [--module PATH]\n"
    L"                      [--stream N] [--matrix auto|bt601|bt709|bt2020] [--range auto|limited|full]\n"
    L"                      [--no-autorotate]\n"
    L"       framekeep devices\n"
    L"       framekeep formats device:N|device:NAME\n"
    L"       framekeep streams FILE\n"
    L"       framekeep --help\n"
    L"       framekeep --version\n"
    L"\n"
    L"snap     builds a graph from SOURCE into the FrameKeep filter, asks it for stills and runs\n"
    L"         the graph until they are written, the stream ends, the timeout passes or Ctrl-C.\n"
    L"         Progress (k of N stills committed) goes to stderr; each still goes to stdout, one a\n"
    L"         line, as it is committed. One still is named OUT exactly; a run of N OUT less its\n"
    L"         extension followed by _0 ... _<N-1> and the extension. The filter writes each still\n"
    L"         under a name of the run's own beside OUT (.OUT.fkPPPPPPPP_N.bmp); it is read back\n"
    L"         and found whole (OUT.png, OUT.jpg or .jpeg: encoded, decoded again and compared),\n"
    L"         then committed over its name by one rename: a file there is replaced whole, or left\n"
    L"         as it was when the still fails, however the run ends. A file of those names that\n"
    L"         another program holds open or that is read-only refuses the run (nothing changes);\n"
    L"         nothing of the run's own is left, and what a killed run left the next one removes.\n"
    L"         The first frame of a stream is never captured (a file's first frame, or a live\n"
    L"         source's frame stamped 0).\n"
    L"devices  lists the video capture devices as INDEX: NAME (or \"no video capture devices\").\n"
    L"formats  lists the formats a capture device offers, as INDEX: FORMAT WxH, marking those\n"
    L"         the filter does not take itself (MJPG, H264: a decoder takes them, see --format);\n"
    L"         then a still pin's, as still INDEX: FORMAT WxH (see --pin still).\n"
    L"streams  lists a file's video streams as its headers declare them, as INDEX: CODING WxH,\n"
    L"         the colour tags and where they were read, the turn a player shows it with and\n"
    L"         where an edit list starts it (the INDEX is --stream's).\n"
    L"--version  prints the version and the bitness of this framekeep: it loads only a filter of\n"
    L"         its own bitness (x64 or x86 BrFrameKeep.ax).\n"
    L"--options  lists the options of snap, one a line, as NAME flag|word|path|source (for\n"
    L"         wrappers that must tell values and paths from OUT).\n"
    L"\n"
    L"options of snap (also as --option=VALUE; words in any case):\n"
    L"  --count N            stills to write, 1 or more (default 1)\n"
    L"  --source SOURCE      where the frames come from (default pattern):\n"
    L"                         pattern        the built-in moving test pattern\n"
    L"                         PATH           a video file, played as fast as it decodes\n"
    L"                         device:N       the video capture device of index N (see devices)\n"
    L"                         device:NAME    the video capture device of that name\n"
    L"  --stream N           a file's video stream N, from 0 in the file's order (ffmpeg's\n"
    L"                       -map 0:v:N; default 0, the first; see streams FILE)\n"
    L"  --format FORMAT      yuy2, rgb24 or rgb555. For the pattern: the format it sends (default\n"
    L"                       yuy2). For a file: the only format the connection may use. For a\n"
    L"                       device: the format it is set to (see formats); mjpg or h264 set a\n"
    L"                       device's compressed mode, which a decoder of the system turns into a\n"
    L"                       format of the filter's. Default: for a file, the connection that\n"
    L"                       converts least (RGB24 for RGB-coded video such as Cinepak); else\n"
    L"                       whatever the source and the filter agree on\n"
    L"  --size WxH           for the pattern: its frame size (default 640x480; yuy2 needs an even\n"
    L"                       width). For a file or device: the only frame size it may use\n"
    L"  --pin PIN            which pin of a device, by its category: capture (default), still (the\n"
    L"                       device is triggered once for each still, which has the still pin's\n"
    L"                       size) or preview (refused: its samples carry no time stamps)\n"
    L"  --quality N          JPEG quality 1 to 100 for an OUT.jpg (default: the encoder's)\n"
    L"  --skip N             let N frames pass before the first still (a camera settling); the\n"
    L"                       first still is then frame N or later, counting from frame 0\n"
    L"  --delay SECONDS      take no still from a frame earlier than SECONDS: for a file the\n"
    L"                       position a player shows (ffmpeg -ss SECONDS), counted from its first\n"
    L"                       frame; between two frames the later; sought to where the file can\n"
    L"  --interval SECONDS   a timelapse: one still every SECONDS, --count times, counted from the\n"
    L"                       frame of still 0 and named as a run is (for a file: its positions,\n"
    L"                       played as fast as it decodes; real time for the pattern and a device).\n"
    L"                       Without --count: until a file's stream ends, or on the pattern or a\n"
    L"                       device until --timeout or Ctrl-C (no default timeout)\n"
    L"  --at T1,T2,...       one still at each position, counted as --delay counts, named as a run\n"
    L"                       is (_0 at T1, ...); ascending, each above the one before; --count is\n"
    L"                       their number; not with --delay or --interval\n"
    L"  --timeout SECONDS    give up after this long, a number above 0 (default 30, plus the\n"
    L"                       delay and the intervals, or the last --at position)\n"
    L"  --no-overwrite       write nothing when a file of the run's names exists already\n"
    L"  --module PATH        load the filter from this BrFrameKeep.ax without registration\n"
    L"                       (default: the registered filter, CLSID_FrameKeep)\n"
    L"  --matrix MATRIX      auto, bt601, bt709 or bt2020: the matrix YUY2 frames are converted with\n"
    L"                       (default auto: what the stream declares, else what the file tags\n"
    L"                       (its H.264/H.265 VUI, MP4 colr, Matroska Colour, MPEG-2 display\n"
    L"                       extension), else BT.601 for a JPEG-coded source, else by height as\n"
    L"                       players do: up to 576 rows BT.601, taller\n"
    L"                       BT.709; bt2020 is BT.2020's non-constant-luminance matrix, without\n"
    L"                       tone mapping of a PQ or HLG transfer)\n"
    L"  --range RANGE        auto, limited (16-235) or full (0-255) (default auto: what the stream\n"
    L"                       declares, else what the file tags, else full for a JPEG-coded source,\n"
    L"                       else limited)\n"
    L"  --no-autorotate      keep the coded frame of a file whose display matrix turns or mirrors\n"
    L"                       it (default: stills are turned as players show the video)\n"
    L"  --help               this text\n"
    L"\n"
    L"exit codes:\n"
    L"  0  all stills written and found whole (devices, formats: listed, none included); for\n"
    L"     --interval without --count: the end came after at least one still\n"
    L"  1  another failure (a COM or graph call failed), or the process crashed\n"
    L"  2  usage: unknown command or option, missing or bad value, an OUT name without .bmp,\n"
    L"     .png, .jpg or .jpeg\n"
    L"  3  no such file or device, or a folder given as the source file\n"
    L"  4  filter not registered, or the --module file cannot be loaded\n"
    L"  5  format not accepted: the source offers no format the filter accepts, or not the one asked;\n"
    L"     a file that is empty, not media (or damaged), without video, or without a decoder\n"
    L"  6  timeout before all stills were written (those written are listed)\n"
    L"  7  not written: the output file cannot be created (or is a folder), a still was missing,\n"
    L"     short or wrong when read back, could not be encoded and verified as PNG or JPEG, or\n"
    L"     could not be committed over its name (held open, read-only, its deletion denied, a\n"
    L"     folder in the way; each is named with its cause, the good ones are listed); or the run\n"
    L"     was refused before it began (a file of its names held open or read-only, or with\n"
    L"     --no-overwrite a file of the run exists)\n"
    L"  8  the stream ended before all stills were written (those written are listed)\n"
    L"  9  interrupted by Ctrl-C, Ctrl-Break or the console closing (those written are listed)\n";

// ParseSnap accepts an option only if it has a row here, and DescribeSnapOptions prints the same
// rows. Names must be in lower case, since the word typed is lowered before the comparison. A row
// alone is not enough: an option with a value also needs a branch in ParseSnap, or it ends there
// as unknown, and a flag needs its own line there, or it is accepted without effect.
const SnapOption kSnapOptions[] = {
    {L"--count", OptionValue::Word},   {L"--source", OptionValue::Source}, {L"--format", OptionValue::Word},
    {L"--size", OptionValue::Word},    {L"--pin", OptionValue::Word},      {L"--quality", OptionValue::Word},
    {L"--skip", OptionValue::Word},    {L"--delay", OptionValue::Word},    {L"--interval", OptionValue::Word},
    {L"--at", OptionValue::Word},      {L"--timeout", OptionValue::Word},  {L"--module", OptionValue::Path},
    {L"--matrix", OptionValue::Word},  {L"--range", OptionValue::Word},    {L"--no-overwrite", OptionValue::None},
    {L"--stream", OptionValue::Word},  {L"--no-autorotate", OptionValue::None},
};
// Derived from the table, so a new row needs no second edit.
const size_t kSnapOptionCount = sizeof kSnapOptions / sizeof kSnapOptions[0];

// Builds one line for each row of kSnapOptions, in table order: --count gives "--count word",
// --module gives "--module path". Wrappers read this form, so the kind words and the single space
// between the two columns are an interface.
std::wstring DescribeSnapOptions() {
    std::wstring text;
    for (const SnapOption& option : kSnapOptions) {
        // The last case has no test of its own: a kind added to OptionValue would be printed as
        // "source" until it gets a branch here.
        const wchar_t* kind = option.Value == OptionValue::None   ? L"flag"
                              : option.Value == OptionValue::Word ? L"word"
                              : option.Value == OptionValue::Path ? L"path"
                                                                  : L"source";
        text += std::wstring(option.Name) + L" " + kind + L"\n";
    }
    return text;
}

// The switch has no default, so a compiler can warn when an enumerator lacks a case; the "?" after
// it answers for a value outside the enumeration.
const wchar_t* FormatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::YUY2: return L"YUY2";
    case PixelFormat::RGB24: return L"RGB24";
    case PixelFormat::RGB555: return L"RGB555";
    }
    return L"?";
}

// None yields an empty string rather than "?", as it is a valid state: no compressed mode was
// asked for.
const wchar_t* CodedFormatName(CodedFormat format) {
    switch (format) {
    case CodedFormat::None: return L"";
    case CodedFormat::MJPG: return L"MJPG";
    case CodedFormat::H264: return L"H264";
    }
    return L"?";
}

// Builds the media subtype of a compressed mode. The caller must pass MJPG or H264, because
// whatever is not MJPG gets the H264 code, None included.
GUID CodedSubtypeOf(CodedFormat format) {
    // FOURCC subtypes: the FOURCC in the first field of the base GUID.
    GUID subtype = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    // The code is stored little-endian, so its first letter is the lowest byte: 'M' is 0x4d, 'J'
    // 0x4a, 'P' 0x50 and 'G' 0x47, which makes 0x47504a4d and the GUID
    // 47504A4D-0000-0010-8000-00AA00389B71.
    subtype.Data1 = format == CodedFormat::MJPG ? 0x47504a4d : 0x34363248;  // 'MJPG', 'H264'
    return subtype;
}

// Returns the same words that ParsePin accepts, so a pin named in a message can be typed back as
// the value of --pin.
const wchar_t* PinName(DevicePin pin) {
    switch (pin) {
    case DevicePin::Capture: return L"capture";
    case DevicePin::Preview: return L"preview";
    case DevicePin::Still: return L"still";
    }
    return L"?";
}

// Works out the seconds a run may take, where 0 stands for no limit. A --timeout given by the user
// is taken as it is; otherwise the time the run must wait by its own options is added to the
// default, so that a long delay or timelapse does not run out of time by design.
double EffectiveTimeout(const SnapOptions& options) {
    if (options.HasTimeout) return options.TimeoutSeconds;
    // Until the end: a file's stream end, a live source's Ctrl-C.
    if (options.Count == kCountUntilTheEnd) return 0.0;
    // The positions ascend, so the last one is the furthest the run has to reach; adding the
    // others would count the same stretch again. With the default of 30, --at 5,20 gives 50
    // seconds.
    if (!options.AtSeconds.empty()) return options.TimeoutSeconds + options.AtSeconds.back();
    // N stills have N - 1 gaps between them. With the default of 30, --delay 2 --interval 10
    // --count 5 gives 30 + 2 + 10 * 4 = 72 seconds; a single still adds no interval. The count
    // that means "until the end" must have been handled before this line, as it is no number of
    // stills.
    return options.TimeoutSeconds + options.DelaySeconds +
           options.IntervalSeconds * static_cast<double>(options.Count - 1);
}

namespace {

// Large enough for any real use, small enough that every frame size fits in 32 bits.
constexpr int kMaxDimension = 16384;
// Bounds both --count and the length of the --at list. The error messages of the two spell the
// number out, so they change with it.
constexpr long kMaxCount = 1000000;
// Still fits a 32-bit long, which is what long is on Windows and what ParseWhole parses into.
constexpr long kMaxSkip = 1000000000;
// Keeps every deadline finite: the largest delay plus a million intervals stays far from overflow.
constexpr double kMaxSeconds = 1e6;

// Ends the parse with the exit code for usage errors. Callers rely on it not returning: they go on
// to use a value without an else, and ParseKeyword has no return after its call.
[[noreturn]] void Usage(const std::wstring& message) {
    Fail(kExitUsage, message + L" (see framekeep --help)");
}

// Lowers one wchar_t at a time, so the result has the length of the input and a position found in
// one is valid in the other. It serves for comparing; paths and device names are stored as typed.
std::wstring Lower(const std::wstring& text) {
    std::wstring lower;
    for (wchar_t c : text) lower += static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
// prefix is no match.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    size_t length = std::wcslen(prefix);
    return text.size() >= length && Lower(text.substr(0, length)) == prefix;
}

// Reads a decimal number that must fill the whole text and lie within minimum and maximum, both
// included. On failure *value is left untouched, which lets callers pass a field of the options
// directly.
bool ParseWhole(const std::wstring& text, long minimum, long maximum, long* value) {
    // wcstol would skip leading blanks and take a sign, and it would read an empty text as 0 with
    // nothing left over, which the check of *end below could not tell from a real 0.
    if (text.empty() || text[0] == L'+' || text[0] == L'-' || std::iswspace(text[0])) return false;
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    long parsed = std::wcstol(text.c_str(), &end, 10);
    // Each test catches a different input: errno a number too large for long, *end trailing text
    // such as the x in "12x" or a word without digits, and the comparisons a number out of range.
    if (errno != 0 || *end != L'\0' || parsed < minimum || parsed > maximum) return false;
    *value = parsed;
    return true;
}

// A number of seconds, at least 0 (or above 0 when zeroAllowed is false).
bool ParseSeconds(const std::wstring& text, bool zeroAllowed, double* value) {
    // An empty text would otherwise convert to 0 with nothing left over and pass where zero is
    // allowed; leading blanks would be skipped silently.
    if (text.empty() || std::iswspace(text[0])) return false;
    wchar_t* end = nullptr;
    errno = 0;
    double seconds = std::wcstod(text.c_str(), &end);
    // wcstod also accepts words such as "inf" and "nan", which isfinite refuses. Fractions and
    // exponents pass: "2.5" and "1e3" are 2.5 and 1000 seconds.
    if (errno != 0 || *end != L'\0' || !std::isfinite(seconds) || seconds > kMaxSeconds) return false;
    // Zero is allowed for a delay and for a position, where it means the start; an interval or a
    // timeout must be above it.
    if (zeroAllowed ? !(seconds >= 0.0) : !(seconds > 0.0)) return false;
    *value = seconds;
    return true;
}

// --at T1,T2,...: positions in seconds, 0 or more, each above the one before, so a run never
// goes back.
std::vector<double> ParsePositions(const std::wstring& text) {
    // Cuts the text at its commas and checks each piece before it is added. "1,2.5,4" gives three
    // positions; "1,,4" and "1," are refused, since the empty piece between or after the commas is
    // not a number.
    std::vector<double> positions;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(L',', start);
        const std::wstring item = text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        double seconds = 0.0;
        if (!ParseSeconds(item, true, &seconds))
            Usage(L"bad --at position '" + item + L"': use numbers of seconds, 0 or more, between commas");
        // Equal positions are refused too: in "2,2" the second is not greater than the first.
        if (!positions.empty() && !(seconds > positions.back()))
            Usage(L"--at positions must ascend: '" + item + L"' is not after the one before it");
        // Tested before the push, so the list may reach kMaxCount entries but not pass it. This
        // also keeps its size within the range of Count, which ParseSnap sets from it.
        if (static_cast<long>(positions.size()) >= kMaxCount)
            Usage(L"too many --at positions: at most 1000000");
        positions.push_back(seconds);
        if (comma == std::wstring::npos) return positions;
        // A comma at the very end makes start equal to the length of the text, which substr
        // accepts: it returns an empty item, and the next pass refuses it.
        start = comma + 1;
    }
}

// One of a few keywords, in any case: "unknown WHAT 'x': use a, b or c" for any other word.
template <typename T>
T ParseKeyword(const std::wstring& text, const wchar_t* what,
               std::initializer_list<std::pair<const wchar_t*, T>> keywords) {
    // The keywords in the list must be in lower case, as only the typed word is lowered.
    const std::wstring lower = Lower(text);
    std::wstring names;
    size_t index = 0;
    for (const auto& keyword : keywords) {
        if (lower == keyword.first) return keyword.second;
        // The names are gathered while the search runs, so they are complete when no keyword has
        // matched. Three keywords read "auto, limited or full": nothing before the first, " or "
        // before the last, a comma before those between.
        names += std::wstring(index == 0 ? L"" : index + 1 == keywords.size() ? L" or " : L", ") + keyword.first;
        ++index;
    }
    Usage(std::wstring(L"unknown ") + what + L" '" + text + L"': use " + names);
}

// The raw formats set Format and HasFormat; the compressed ones set Coded and leave HasFormat
// false, so at most one of the two requests stands.
void ParseFormat(const std::wstring& text, SnapOptions* options) {
    std::wstring lower = Lower(text);
    options->HasFormat = true;
    // Cleared first so that the last --format wins: after "--format mjpg --format yuy2" no
    // compressed mode is left over.
    options->Coded = CodedFormat::None;
    if (lower == L"yuy2") options->Format = PixelFormat::YUY2;
    else if (lower == L"rgb24") options->Format = PixelFormat::RGB24;
    else if (lower == L"rgb555") options->Format = PixelFormat::RGB555;
    else if (lower == L"mjpg" || lower == L"mjpeg") options->Coded = CodedFormat::MJPG;
    else if (lower == L"h264") options->Coded = CodedFormat::H264;
    else Usage(L"unknown format '" + text + L"': use yuy2, rgb24, rgb555, mjpg or h264");
    // HasFormat was set before the word was known; a compressed mode takes it back, as Format then
    // holds no choice made by this option.
    if (options->Coded != CodedFormat::None) options->HasFormat = false;
}

DevicePin ParsePin(const std::wstring& text) {
    return ParseKeyword<DevicePin>(
        text, L"pin", {{L"capture", DevicePin::Capture}, {L"preview", DevicePin::Preview}, {L"still", DevicePin::Still}});
}

MatrixOption ParseMatrix(const std::wstring& text) {
    return ParseKeyword<MatrixOption>(text, L"matrix",
                                      {{L"auto", MatrixOption::Auto},
                                       {L"bt601", MatrixOption::BT601},
                                       {L"bt709", MatrixOption::BT709},
                                       {L"bt2020", MatrixOption::BT2020}});
}

RangeOption ParseRange(const std::wstring& text) {
    return ParseKeyword<RangeOption>(
        text, L"range", {{L"auto", RangeOption::Auto}, {L"limited", RangeOption::Limited}, {L"full", RangeOption::Full}});
}

// Splits at the first x, in either case: "640x480" becomes 640 and 480. A second x stays in the
// height, where ParseWhole refuses it, so "640x480x2" is a bad size. The options are changed only
// after both numbers have passed.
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

// Tells the three kinds of source apart by their spelling, without looking at the disk or at the
// devices. The fixed words come first, so a file that is itself named "pattern" has to be given
// with a folder, as in .\pattern.
void ParseSource(const std::wstring& text, SnapOptions* options) {
    if (text.empty()) Usage(L"empty --source");
    if (Lower(text) == L"pattern") {
        options->Source = SourceKind::Pattern;
    } else if (StartsWithNoCase(text, L"device:")) {
        options->Source = SourceKind::Device;
        // 7 is the length of "device:". The rest keeps its case and may be an index or a name;
        // which of them it is gets decided when the device is opened.
        options->SourceName = text.substr(7);
        if (options->SourceName.empty()) Usage(L"--source device: needs an index or a name");
    } else {
        options->Source = SourceKind::File;
        options->SourceName = text;
    }
}

// The extension chooses the stills' format, and a run is named from OUT less it: a name without
// one would lose part of itself there ("shot" -> "_0.bmp").
void CheckOutputName(const std::wstring& name) {
    if (!PlanOutput(name).Known)
        Usage(L"the output name '" + name + L"' does not end in NAME.bmp, NAME.png, NAME.jpg or NAME.jpeg: " +
              L"the extension chooses the format, and a run is named OUT less it, then _0, _1 ...; " +
              L"give a name such as shot.bmp");
}

// The value of an option: the text after '=' in --option=VALUE, else the next argument.
std::wstring TakeValue(const std::vector<std::wstring>& args, size_t* i, const std::wstring& name,
                       const std::wstring* inlineValue) {
    // The pointer tells "--count=" from "--count": the first has an empty inline value, which goes
    // to the option's own parser, while the second takes the next argument.
    if (inlineValue) return *inlineValue;
    if (*i + 1 >= args.size()) Usage(L"option " + name + L" needs a value");
    // Moves the caller's index onto the value, so that the loop in ParseSnap does not read it
    // again as an option or as OUT. The next argument is taken whatever it looks like, even when
    // it begins with a dash.
    return args[++*i];
}

// Reads options and the one output name in any order. The have flags record what was typed,
// because a value alone does not show whether it is a default: --count 1 typed must still conflict
// with a list of two positions.
SnapOptions ParseSnap(const std::vector<std::wstring>& args) {
    SnapOptions options;
    bool haveOutput = false;
    bool haveCount = false, haveDelay = false, haveInterval = false;
    // Begins at 1 because args[0] is the command. TakeValue may advance i within a pass.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& word = args[i];
        // A dash on its own is not an option; it falls through to the output name.
        if (word.size() > 1 && word[0] == L'-') {
            size_t equals = word.find(L'=');
            // Only the name is lowered. The inline value is cut from the word as typed, so
            // "--SOURCE=Clips\A.avi" keeps the case of its path. Without an equals sign, equals is
            // npos and substr takes the whole word.
            std::wstring name = Lower(word.substr(0, equals));
            std::wstring inlineText = equals == std::wstring::npos ? std::wstring() : word.substr(equals + 1);
            const std::wstring* inlineValue = equals == std::wstring::npos ? nullptr : &inlineText;
            const SnapOption* option = nullptr;
            for (const SnapOption& known : kSnapOptions)
                if (name == known.Name) option = &known;
            if (!option) Usage(L"unknown option '" + word + L"'");
            // Flags are finished here and skip the value branches, so the argument after one is
            // read as a new word and not as its value.
            if (option->Value == OptionValue::None) {
                if (inlineValue) Usage(L"option " + name + L" takes no value");
                if (name == L"--no-overwrite") options.NoOverwrite = true;
                if (name == L"--no-autorotate") options.AutoRotate = false;
                continue;
            }
            if (name == L"--count") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseWhole(value, 1, kMaxCount, &options.Count))
                    Usage(L"bad count '" + value + L"': use a whole number from 1 to 1000000");
                haveCount = true;
            } else if (name == L"--source") {
                ParseSource(TakeValue(args, &i, name, inlineValue), &options);
            } else if (name == L"--format") {
                ParseFormat(TakeValue(args, &i, name, inlineValue), &options);
            } else if (name == L"--pin") {
                options.Pin = ParsePin(TakeValue(args, &i, name, inlineValue));
                options.HasPin = true;
            } else if (name == L"--quality") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                long quality = 0;
                // Starts at 1, which lets the check after the loop read a Quality above 0 as
                // "--quality was given".
                if (!ParseWhole(value, 1, 100, &quality))
                    Usage(L"bad quality '" + value + L"': use a whole number from 1 to 100");
                options.Quality = static_cast<int>(quality);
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
                haveDelay = true;
            } else if (name == L"--interval") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseSeconds(value, false, &options.IntervalSeconds))
                    Usage(L"bad interval '" + value + L"': use a number of seconds above 0");
                haveInterval = true;
            } else if (name == L"--at") {
                // Replaces the whole list, so a second --at does not add to the first.
                options.AtSeconds = ParsePositions(TakeValue(args, &i, name, inlineValue));
            } else if (name == L"--timeout") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (!ParseSeconds(value, false, &options.TimeoutSeconds))
                    Usage(L"bad timeout '" + value + L"': use a number of seconds above 0");
                options.HasTimeout = true;
            } else if (name == L"--module") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                if (value.empty()) Usage(L"empty --module");
                options.ModulePath = value;
            } else if (name == L"--stream") {
                std::wstring value = TakeValue(args, &i, name, inlineValue);
                long stream = 0;
                if (!ParseWhole(value, 0, 1000, &stream))
                    Usage(L"bad stream '" + value + L"': use the number of a video stream, from 0 (see framekeep streams FILE)");
                options.Stream = static_cast<size_t>(stream);
                options.HasStream = true;
            } else if (name == L"--matrix") {
                options.Matrix = ParseMatrix(TakeValue(args, &i, name, inlineValue));
            } else if (name == L"--range") {
                options.Range = ParseRange(TakeValue(args, &i, name, inlineValue));
            } else {
                // Reached by an option that has a row in kSnapOptions but no branch above.
                Usage(L"unknown option '" + word + L"'");
            }
        } else if (!haveOutput) {
            options.OutputFile = word;
            haveOutput = true;
        } else {
            Usage(L"unexpected argument '" + word + L"'");
        }
    }
    // From here on the options are judged together, since by now the order in which they were
    // typed no longer matters: --pin still may stand before or after --source device:0.
    if (!haveOutput || options.OutputFile.empty()) Usage(L"snap needs an output file name");
    CheckOutputName(options.OutputFile);
    // --interval alone: a still every so long until the stream ends, Ctrl-C or --timeout.
    if (haveInterval && !haveCount && options.AtSeconds.empty()) options.Count = kCountUntilTheEnd;
    if (!options.AtSeconds.empty()) {
        // These two would give a second rule for when a still is due, in conflict with the listed
        // positions.
        if (haveDelay || haveInterval) Usage(L"--at lists the positions: it takes no --delay or --interval");
        const long listed = static_cast<long>(options.AtSeconds.size());
        if (haveCount && options.Count != listed)
            Usage(L"--count " + std::to_wstring(options.Count) + L" differs from the " + std::to_wstring(listed) +
                  L" --at positions");
        // The list fixes the number of stills: --at 1,2,3 sets Count to 3, and a --count that says
        // the same is accepted. It also keeps Count a real number, so EffectiveTimeout reaches its
        // branch for positions.
        options.Count = listed;
    }
    // Needs the output name, which may follow --quality on the command line; hence it is asked
    // here and not where the value is read.
    if (options.Quality > 0 && PlanOutput(options.OutputFile).Format != StillFormat::Jpeg)
        Usage(L"--quality is for a JPEG output (OUT.jpg or OUT.jpeg)");
    if (options.HasStream && options.Source != SourceKind::File)
        Usage(L"--stream chooses a video stream of a file (--source FILE)");
    if (options.HasPin && options.Source != SourceKind::Device) Usage(L"--pin chooses a pin of a capture device (--source device:N)");
    // A compressed mode is something set on a device's pin. It is refused for the pattern as well
    // as for a file.
    if (options.Coded != CodedFormat::None && options.Source != SourceKind::Device)
        Usage(std::wstring(L"--format ") + CodedFormatName(options.Coded) +
              L" sets a capture device's compressed mode; a file's video is decoded whatever its coding");
    // The pattern sends YUY2 unless told otherwise, and YUY2 carries pixels in pairs.
    if (options.Source == SourceKind::Pattern && options.Format == PixelFormat::YUY2 && options.Width % 2 != 0)
        Usage(L"the yuy2 pattern needs an even width (or choose --format rgb24 or rgb555)");
    return options;
}

// args[0] is the command itself, so one device makes two words. Of the options returned, only
// Source and SourceName are filled from the command line; the rest keep their defaults.
SnapOptions ParseFormats(const std::vector<std::wstring>& args) {
    SnapOptions options;
    if (args.size() != 2) Usage(L"formats takes one device: formats device:N or formats device:NAME");
    ParseSource(args[1], &options);
    if (options.Source != SourceKind::Device)
        Usage(L"formats lists a capture device's formats: formats device:N or formats device:NAME");
    return options;
}

// Shares ParseSource with snap, so the words "pattern" and "device:..." are not taken as file
// names here either and are refused.
SnapOptions ParseStreams(const std::vector<std::wstring>& args) {
    SnapOptions options;
    if (args.size() != 2) Usage(L"streams takes one file: streams FILE");
    ParseSource(args[1], &options);
    if (options.Source != SourceKind::File) Usage(L"streams lists a file's video streams: streams FILE");
    return options;
}

}  // namespace

// Expects the words after the program's own name, so that args[0] is the command.
CommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
    CommandLine line;
    // Runs before anything is checked, so a request for help wins over errors elsewhere on the
    // line: "snap --count x --help" does not complain about the count. The words are compared
    // without regard to their place, so one standing as an option's value counts too. The line is
    // returned as constructed, with no action set here.
    for (const std::wstring& word : args) {
        std::wstring lower = Lower(word);
        if (lower == L"--help" || lower == L"-h" || lower == L"/?") return line;
    }
    // Must come before args[0] is read below.
    if (args.empty()) Usage(L"no command given");
    // Recognised only as the sole word; with anything beside it, it is reported as an unknown
    // command.
    if (args.size() == 1 && Lower(args[0]) == L"--version") {
        line.Action = Command::Version;
        return line;
    }
    if (args.size() == 1 && Lower(args[0]) == L"--options") {
        line.Action = Command::Options;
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
    } else if (command == L"streams") {
        line.Action = Command::Streams;
        line.Snap = ParseStreams(args);
    } else if (command == L"help") {
        // Unlike devices, help does not refuse further words; they are ignored.
        line.Action = Command::Help;
    } else {
        Usage(L"unknown command '" + args[0] + L"'");
    }
    return line;
}
