// Samples handed to the pin's Receive: which ones become stills, under which names, and the
// bytes of the bitmap files. The files meant for an independent reader are kept in reader\ with
// a manifest of what each must show (checked by check_bitmaps.py after this program).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "BitmapLayout.h"
#include "ConvertYUY2ToRGB24.h"
#include "CSnapshotInputPin.h"
#include "FilterTestSupport.h"

namespace {

// --- Files for the independent reader -------------------------------------------------------

struct ReaderFile {
    std::string name;
    int width, height;       // as the reader should report them (|height|)
    int bitCount;
    uint32_t fileBytes;
    bool pixels;             // false: headers only, the reader must find no pixel data
    std::string probes;      // JSON array of probes
};

class ReaderManifest : public ::testing::Environment {
public:
    void SetUp() override {
        char current[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, current);
        s_folder = std::string(current) + "\\reader\\";
        RemoveTree(s_folder);
        CreateDirectoryA(s_folder.c_str(), nullptr);
    }
    void TearDown() override {
        std::ofstream out(s_folder + "manifest.json");
        out << "[\n";
        for (size_t i = 0; i < s_files.size(); ++i) {
            const ReaderFile& f = s_files[i];
            out << "  {\"name\": \"" << f.name << "\", \"width\": " << f.width << ", \"height\": " << f.height
                << ", \"bit_count\": " << f.bitCount << ", \"file_bytes\": " << f.fileBytes
                << ", \"pixels\": " << (f.pixels ? "true" : "false") << ", \"probes\": " << f.probes << "}"
                << (i + 1 < s_files.size() ? ",\n" : "\n");
        }
        out << "]\n";
    }
    static std::string Keep(const std::string& path, ReaderFile f) {
        const std::string kept = s_folder + f.name;
        CopyFileA(path.c_str(), kept.c_str(), FALSE);
        s_files.push_back(f);
        return kept;
    }

private:
    static std::string s_folder;
    static std::vector<ReaderFile> s_files;
};
std::string ReaderManifest::s_folder;
std::vector<ReaderFile> ReaderManifest::s_files;
::testing::Environment* const g_manifest = ::testing::AddGlobalTestEnvironment(new ReaderManifest);

// A probe of picture position (x, y from the top-left) with what the reader must find there:
// "yuv" gives the source YUY2 sample (the reader applies BT.709 itself), "rgb" exact bytes,
// "rgb555" the 5-bit fields.
std::string Probe(int x, int y, const char* kind, int a, int b, int c) {
    std::ostringstream text;
    text << "{\"x\": " << x << ", \"y\": " << y << ", \"" << kind << "\": [" << a << ", " << b << ", " << c << "]}";
    return text.str();
}

std::string Probes(std::initializer_list<std::string> probes) {
    std::string text = "[";
    for (const std::string& p : probes) text += (text.size() > 1 ? ", " : "") + p;
    return text + "]";
}

// --- Header fields --------------------------------------------------------------------------

struct Headers {
    uint16_t type;
    uint32_t fileSize, offBits, infoSize;
    int32_t width, height;
    uint16_t planes, bitCount;
    uint32_t compression, imageSize;
    uint32_t reserved, xPels, yPels, clrUsed, clrImportant;
};

Headers ReadHeaders(const std::vector<BYTE>& file) {
    return Headers{Read16(file, 0),
                   Read32(file, 2),
                   Read32(file, 10),
                   Read32(file, 14),
                   static_cast<int32_t>(Read32(file, 18)),
                   static_cast<int32_t>(Read32(file, 22)),
                   Read16(file, 26),
                   Read16(file, 28),
                   Read32(file, 30),
                   Read32(file, 34),
                   Read32(file, 6),
                   Read32(file, 38),
                   Read32(file, 42),
                   Read32(file, 46),
                   Read32(file, 50)};
}

void ExpectHeaders(const std::vector<BYTE>& file, int32_t width, int32_t height, uint16_t bitCount,
                   uint32_t imageSize) {
    ASSERT_GE(file.size(), 54u);
    const Headers h = ReadHeaders(file);
    EXPECT_EQ(0x4D42, h.type);
    EXPECT_EQ(54 + imageSize, h.fileSize);
    EXPECT_EQ(0u, h.reserved);
    EXPECT_EQ(54u, h.offBits);
    EXPECT_EQ(40u, h.infoSize);
    EXPECT_EQ(width, h.width);
    EXPECT_EQ(height, h.height);
    EXPECT_EQ(1, h.planes);
    EXPECT_EQ(bitCount, h.bitCount);
    EXPECT_EQ(0u, h.compression);
    EXPECT_EQ(imageSize, h.imageSize);
    EXPECT_EQ(0u, h.xPels);
    EXPECT_EQ(0u, h.yPels);
    EXPECT_EQ(0u, h.clrUsed);
    EXPECT_EQ(0u, h.clrImportant);
    EXPECT_EQ(54 + imageSize, file.size());
}

std::vector<BYTE> Pixels(const std::vector<BYTE>& file) {
    return file.size() > 54 ? std::vector<BYTE>(file.begin() + 54, file.end()) : std::vector<BYTE>();
}

class CaptureTest : public ::testing::Test {
protected:
    ComApartment com;
};

// A sink connected with a small RGB24 frame (4 x 2: rows of 12 bytes, 24 bytes a frame), named
// into a scratch folder, the trial file removed.
struct SmallRgbSink {
    explicit SmallRgbSink(const char* folderName, const char* leaf = "still.bmp") : folder(folderName) {
        s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24));
        name = folder / leaf;
        EXPECT_EQ(S_OK, s.SetName(name));
        DeleteFileA(name.c_str());
    }
    ScratchFolder folder;
    SinkObject s;
    std::string name;
};

// --- The capture decision -------------------------------------------------------------------

struct DecisionCase {
    const char* what;
    LONG request;                        // SnapMultiple(request) before the sample; 0: none
    std::function<void(TestSample&)> tweak;
    HRESULT result;
    bool written;
    LONG pendingAfter;
};

TEST_F(CaptureTest, ReceiveTakesAStillOnlyFromADueTimedSampleWithData) {
    const HRESULT kPointerFailure = E_UNEXPECTED;
    const DecisionCase cases[] = {
        {"due sample", 1, [](TestSample&) {}, S_OK, true, 0},
        {"no still pending", 0, [](TestSample&) {}, S_OK, false, 0},
        {"negative request", -2, [](TestSample&) {}, S_OK, false, -2},
        {"no time stamps", 1, [](TestSample& t) { t.hasTime = false; }, S_OK, false, 1},
        {"stamped 0", 1, [](TestSample& t) { t.startTime = 0; }, S_OK, false, 1},
        {"stamped before 0", 1, [](TestSample& t) { t.startTime = -400000; }, S_OK, false, 1},
        {"empty sample", 1, [](TestSample& t) { t.actualLength = 0; }, S_OK, false, 1},
        {"short sample: one byte less than the frame", 1, [](TestSample& t) { t.actualLength = 23; }, S_OK, false,
         1},
        {"no data pointer", 1, [](TestSample& t) { t.givesPointer = false; }, S_OK, false, 1},
        {"GetPointer fails and gives a pointer", 1, [&](TestSample& t) { t.pointerResult = kPointerFailure; },
         kPointerFailure, false, 1},
        {"GetPointer fails without a pointer", 1,
         [&](TestSample& t) {
             t.pointerResult = kPointerFailure;
             t.givesPointer = false;
         },
         S_OK, false, 1},
        {"longer sample than the frame", 1, [](TestSample& t) { t.data.resize(100, 0xee); }, S_OK, true, 0},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.what);
        SmallRgbSink fixture("decision");
        if (c.request != 0) fixture.s.control->SnapMultiple(c.request);
        TestSample sample(PatternFrame(24));
        c.tweak(sample);

        EXPECT_EQ(c.result, fixture.s.pin->Receive(&sample));
        EXPECT_EQ(c.written, FileExists(fixture.name));
        EXPECT_EQ(c.pendingAfter, fixture.s.Pending());
        // No more than four calls on a sample: its type, time and pointer once each, its length
        // once and only of a sample that passed the tests before it.
        EXPECT_EQ(1, sample.typeCalls);
        EXPECT_EQ(1, sample.timeCalls);
        EXPECT_EQ(1, sample.pointerCalls);
        const bool lengthDue = c.request > 0 && sample.hasTime && sample.startTime > 0;
        EXPECT_EQ(lengthDue ? 1 : 0, sample.lengthCalls);
        if (c.written) {
            const std::vector<BYTE> file = ReadFileBytes(fixture.name);
            ExpectHeaders(file, 4, 2, 24, 24);
            EXPECT_EQ(PatternFrame(24), Pixels(file)) << "exactly the frame, not the whole sample";
        }
    }
}

int g_frameBuffersAsked = 0;

TEST_F(CaptureTest, ASampleNotDueCostsNoAllocation) {
    ScratchFolder folder("notdue");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_YUY2, 4, 2, 16));
    s.SetName(folder / "still.bmp");
    SetSinkAllocationHook([](SinkAllocation what) {
        if (what == SinkAllocation::StripBuffer) ++g_frameBuffersAsked;
        return false;
    });
    TestSample sample(Yuy2Frame(4, 2, 100, 128, 128));
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(0, g_frameBuffersAsked);
    s.control->SnapOne();
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(1, g_frameBuffersAsked);
    SetSinkAllocationHook(nullptr);
}

TEST_F(CaptureTest, ANullSampleIsRefused) {
    SinkObject s;
    s.control->SnapOne();
    EXPECT_EQ(E_POINTER, s.pin->Receive(nullptr));
    EXPECT_EQ(1, s.Pending());
}

TEST_F(CaptureTest, WithNoFileNameADueStillIsCountedAndNothingWritten) {
    ScratchFolder folder("noname");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24));
    s.control->SnapOne();
    TestSample sample(PatternFrame(24));
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(0, s.Pending());
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(CaptureTest, AFailedOpenCountsTheStill) {
    ScratchFolder folder("failedopen");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24));
    s.SetName(folder / "absent\\still.bmp");
    s.control->SnapMultiple(2);
    TestSample sample(PatternFrame(24));
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(1, s.Pending());
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(0, s.Pending());
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(CaptureTest, NoMemoryForTheStripBufferLeavesTheStillPending) {
    ScratchFolder folder("nobuffer");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_YUY2, 4, 2, 16));
    s.SetName(folder / "still.bmp");
    DeleteFileA((folder / "still.bmp").c_str());
    s.control->SnapOne();
    TestSample sample(Yuy2Frame(4, 2, 235, 128, 128));
    SetSinkAllocationHook([](SinkAllocation what) { return what == SinkAllocation::StripBuffer; });
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    SetSinkAllocationHook(nullptr);
    EXPECT_EQ(1, s.Pending());
    EXPECT_TRUE(folder.Files().empty());

    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(0, s.Pending());
    EXPECT_EQ(std::vector<std::string>{"still.bmp"}, folder.Files());
}

// Geometries that describe no frame that can be written: the still stays pending.
TEST_F(CaptureTest, AGeometryThatIsNoFrameLeavesTheStillPending) {
    struct Case {
        const char* what;
        GUID subtype;
        LONG width, height;
        WORD bitCount;
        uint32_t sampleBytes;
    } cases[] = {
        {"width 0", MEDIASUBTYPE_RGB24, 0, 2, 24, 64},
        {"height 0", MEDIASUBTYPE_RGB24, 4, 0, 24, 64},
        {"negative width", MEDIASUBTYPE_RGB24, -4, 2, 24, 64},
        {"YUY2 width 0", MEDIASUBTYPE_YUY2, 0, 2, 16, 64},
        {"YUY2 short by one byte", MEDIASUBTYPE_YUY2, 4, 2, 16, 15},
        {"RGB555 short by one byte", MEDIASUBTYPE_RGB555, 4, 2, 16, 15},
        {"row size overflows", MEDIASUBTYPE_RGB24, 0x7fffffff, 1, 24, 64},
        {"image size overflows", MEDIASUBTYPE_RGB24, 0x10000, 0x10000, 24, 64},
        {"YUY2 source size overflows", MEDIASUBTYPE_YUY2, 0x40000000, 2, 16, 64},
        {"top-down YUY2 short by one byte", MEDIASUBTYPE_YUY2, 4, -2, 16, 15},
        {"odd-width YUY2 short of its last padding luma", MEDIASUBTYPE_YUY2, 3, 2, 16, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder("noframe");
        SinkObject s;
        s.Connect(VideoType(c.subtype, c.width, c.height, c.bitCount));
        s.SetName(folder / "still.bmp");
        DeleteFileA((folder / "still.bmp").c_str());
        s.control->SnapOne();
        TestSample sample(PatternFrame(c.sampleBytes));
        EXPECT_EQ(S_OK, s.pin->Receive(&sample));
        EXPECT_EQ(1, s.Pending());
        EXPECT_TRUE(folder.Files().empty());
    }
}

// --- Names and runs ------------------------------------------------------------------------

TEST_F(CaptureTest, ASingleStillIsWrittenUnderTheNameAsSetReplacingAnOldFile) {
    SmallRgbSink fixture("single", "cap.bmp");
    WriteFileBytes(fixture.name, std::vector<BYTE>(500, 0x55));
    fixture.s.control->SnapOne();
    TestSample sample(PatternFrame(24, 9));
    EXPECT_EQ(S_OK, fixture.s.pin->Receive(&sample));
    EXPECT_EQ(std::vector<std::string>{"cap.bmp"}, fixture.folder.Files());
    EXPECT_EQ(PatternFrame(24, 9), Pixels(ReadFileBytes(fixture.name)));
    EXPECT_EQ(78u, ReadFileBytes(fixture.name).size());
}

TEST_F(CaptureTest, ARunOfThreeIsNumberedAndCountsDown) {
    SmallRgbSink fixture("run", "cap.bmp");
    fixture.s.control->SnapMultiple(3);
    EXPECT_EQ(3, fixture.s.Pending());
    for (LONG i = 0; i < 3; ++i) {
        TestSample sample(PatternFrame(24, i), 1000 + i);
        EXPECT_EQ(S_OK, fixture.s.pin->Receive(&sample));
        EXPECT_EQ(2 - i, fixture.s.Pending());
        const std::string file = fixture.folder / ("cap_" + std::to_string(i) + ".bmp");
        EXPECT_EQ(PatternFrame(24, i), Pixels(ReadFileBytes(file))) << file;
    }
    TestSample after(PatternFrame(24, 7), 2000);
    EXPECT_EQ(S_OK, fixture.s.pin->Receive(&after));
    EXPECT_EQ(0, fixture.s.Pending());
    EXPECT_EQ((std::vector<std::string>{"cap_0.bmp", "cap_1.bmp", "cap_2.bmp"}), fixture.folder.Files());

    // The run has ended with both counters cleared: a new name's trial file is not numbered.
    EXPECT_EQ(S_OK, fixture.s.SetName(fixture.folder / "next.bmp"));
    EXPECT_TRUE(FileExists(fixture.folder / "next.bmp"));

    const std::string kept = ReaderManifest::Keep(
        fixture.folder / "cap_1.bmp",
        {"run_cap_1.bmp", 4, 2, 24, 78, true,
         // Bottom-up: file row 0 is the picture's bottom row; bytes are blue, green, red.
         Probes({Probe(0, 1, "rgb", PatternFrame(24, 1)[2], PatternFrame(24, 1)[1], PatternFrame(24, 1)[0]),
                 Probe(0, 0, "rgb", PatternFrame(24, 1)[14], PatternFrame(24, 1)[13], PatternFrame(24, 1)[12])})});
    EXPECT_TRUE(FileExists(kept));
}

TEST_F(CaptureTest, ANewRequestDuringARunStartsOver) {
    SmallRgbSink fixture("restart", "cap.bmp");
    fixture.s.control->SnapMultiple(5);
    TestSample first(PatternFrame(24, 1));
    fixture.s.pin->Receive(&first);
    fixture.s.pin->Receive(&first);
    EXPECT_EQ(3, fixture.s.Pending());

    // SnapMultiple again: numbering from 0, the old cap_0.bmp replaced.
    fixture.s.control->SnapMultiple(2);
    TestSample second(PatternFrame(24, 2));
    fixture.s.pin->Receive(&second);
    EXPECT_EQ(PatternFrame(24, 2), Pixels(ReadFileBytes(fixture.folder / "cap_0.bmp")));
    EXPECT_EQ(PatternFrame(24, 1), Pixels(ReadFileBytes(fixture.folder / "cap_1.bmp")));

    // SnapOne replaces the run by a single still without a number.
    fixture.s.control->SnapOne();
    TestSample third(PatternFrame(24, 3));
    fixture.s.pin->Receive(&third);
    EXPECT_EQ(0, fixture.s.Pending());
    EXPECT_EQ(PatternFrame(24, 3), Pixels(ReadFileBytes(fixture.folder / "cap.bmp")));
    EXPECT_EQ((std::vector<std::string>{"cap.bmp", "cap_0.bmp", "cap_1.bmp"}), fixture.folder.Files());
}

// The state lock is re-entrant: a request made on the streaming thread while Receive captures
// (here from the sample's own methods) replaces the request that was due, and the still being
// written does not count it down.
TEST_F(CaptureTest, ARequestMadeDuringTheCaptureIsNotCountedDownByIt) {
    struct Case {
        const char* what;
        LONG due;       // SnapMultiple before the sample
        bool fromLength;  // the sample asks from GetActualDataLength, else from GetPointer
        LONG asked;     // SnapMultiple from within the sample
        LONG pendingAfter;
    } cases[] = {
        {"SnapMultiple(0) from GetActualDataLength", 1, true, 0, 0},
        {"SnapMultiple(-7) from GetActualDataLength", 2, true, -7, -7},
        {"SnapMultiple(3) from GetActualDataLength", 1, true, 3, 3},
        {"SnapMultiple(4) during a run of 5", 5, true, 4, 4},
        {"SnapMultiple(0) from GetPointer", 1, false, 0, 0},
        {"SnapMultiple(-7) from GetPointer", 3, false, -7, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallRgbSink fixture("reentrant", "cap.bmp");
        fixture.s.control->SnapMultiple(c.due);
        TestSample sample(PatternFrame(24));
        bool asked = false;
        const auto ask = [&] {
            if (asked) return;
            asked = true;
            EXPECT_EQ(S_OK, fixture.s.control->SnapMultiple(c.asked));
        };
        (c.fromLength ? sample.onLength : sample.onPointer) = ask;
        EXPECT_EQ(S_OK, fixture.s.pin->Receive(&sample));
        EXPECT_TRUE(asked);
        EXPECT_EQ(c.pendingAfter, fixture.s.Pending());
    }
}

TEST_F(CaptureTest, ARunOfOneIsASingleStill) {
    SmallRgbSink fixture("runofone", "cap.bmp");
    fixture.s.control->SnapMultiple(1);
    TestSample sample(PatternFrame(24));
    fixture.s.pin->Receive(&sample);
    EXPECT_EQ(std::vector<std::string>{"cap.bmp"}, fixture.folder.Files());
    EXPECT_EQ(0, fixture.s.Pending());
}

TEST_F(CaptureTest, SetFileNameDuringARunNamesTheFollowingStills) {
    SmallRgbSink fixture("rename", "a.bmp");
    fixture.s.control->SnapMultiple(3);
    TestSample sample(PatternFrame(24));
    fixture.s.pin->Receive(&sample);
    fixture.s.SetName(fixture.folder / "b.bmp");  // its trial file is b_1.bmp, replaced next
    fixture.s.pin->Receive(&sample);
    fixture.s.pin->Receive(&sample);
    EXPECT_EQ((std::vector<std::string>{"a_0.bmp", "b_1.bmp", "b_2.bmp"}), fixture.folder.Files());
    EXPECT_EQ(78u, ReadFileBytes(fixture.folder / "b_1.bmp").size());
}

// --- Bitmap bytes --------------------------------------------------------------------------

// One still from one sample on a sink connected with the given type; the file's bytes.
std::vector<BYTE> CaptureOne(const char* folderName, const CMediaType& type, const std::vector<BYTE>& frame,
                             std::string* path = nullptr) {
    ScratchFolder folder(folderName);
    SinkObject s;
    s.Connect(type);
    const std::string name = folder / "still.bmp";
    s.SetName(name);
    s.control->SnapOne();
    TestSample sample(frame);
    EXPECT_EQ(S_OK, s.pin->Receive(&sample));
    EXPECT_EQ(0, s.Pending());
    if (path) *path = name;
    return ReadFileBytes(name);
}

// Four horizontal bands, top to bottom: white, red, green, blue (BT.709 video-range primaries).
std::vector<BYTE> BandedYuy2(int width, int height) {
    static const BYTE bands[4][3] = {{235, 128, 128}, {63, 102, 240}, {173, 42, 26}, {32, 240, 118}};
    std::vector<BYTE> frame;
    for (int row = 0; row < height; ++row) {
        const BYTE* b = bands[row * 4 / height];
        const std::vector<BYTE> line = Yuy2Frame(width, 1, b[0], b[1], b[2]);
        frame.insert(frame.end(), line.begin(), line.end());
    }
    return frame;
}

TEST_F(CaptureTest, Yuy2Of640By480BecomesABottomUp24BitBitmap) {
    std::string path;
    const std::vector<BYTE> file =
        CaptureOne("yuy2big", VideoType(MEDIASUBTYPE_YUY2, 640, 480, 16), BandedYuy2(640, 480), &path);
    EXPECT_EQ(921654u, file.size());
    ExpectHeaders(file, 640, 480, 24, 921600);
    // The first row in the file is the picture's bottom (blue) row; the last the top (white).
    ASSERT_EQ(921654u, file.size());
    EXPECT_EQ(255, file[54]);
    EXPECT_EQ(255, file[54 + 479 * 1920]);
    EXPECT_EQ(255, file[54 + 479 * 1920 + 1]);
    EXPECT_EQ(255, file[54 + 479 * 1920 + 2]);
    ReaderManifest::Keep(path, {"yuy2_640x480.bmp", 640, 480, 24, 921654, true,
                                Probes({Probe(0, 0, "yuv", 235, 128, 128), Probe(639, 119, "yuv", 235, 128, 128),
                                        Probe(320, 120, "yuv", 63, 102, 240), Probe(1, 300, "yuv", 173, 42, 26),
                                        Probe(639, 479, "yuv", 32, 240, 118)})});
}

TEST_F(CaptureTest, Yuy2RowsArePaddedToFourBytes) {
    std::string path;
    const std::vector<BYTE> file =
        CaptureOne("yuy2pad", VideoType(MEDIASUBTYPE_YUY2, 322, 2, 16), BandedYuy2(322, 2), &path);
    ExpectHeaders(file, 322, 2, 24, 1936);
    EXPECT_EQ(1990u, file.size());
    ASSERT_EQ(1990u, file.size());
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(0, file[54 + row * 968 + 966]) << row;
        EXPECT_EQ(0, file[54 + row * 968 + 967]) << row;
    }
    // Bands of a two-row frame: top row white, bottom row green.
    ReaderManifest::Keep(path, {"yuy2_322x2.bmp", 322, 2, 24, 1990, true,
                                Probes({Probe(0, 0, "yuv", 235, 128, 128), Probe(321, 0, "yuv", 235, 128, 128),
                                        Probe(0, 1, "yuv", 173, 42, 26), Probe(321, 1, "yuv", 173, 42, 26)})});
}

// 321 pixels: source rows of 644 bytes (the last pair's second luma is padding), bitmap rows of
// 963 bytes padded to 964. Read as 642-byte rows, every band below the first would be shifted
// into luma and chroma swapped.
TEST_F(CaptureTest, AnOddWidthYuy2FrameIsReadInRowsOfWholePairs) {
    std::string path;
    const std::vector<BYTE> frame = BandedYuy2(321, 4);
    ASSERT_EQ(644u * 4, frame.size());
    const std::vector<BYTE> file = CaptureOne("yuy2odd", VideoType(MEDIASUBTYPE_YUY2, 321, 4, 16), frame, &path);
    ExpectHeaders(file, 321, 4, 24, 3856);
    ASSERT_EQ(3910u, file.size());
    for (int row = 0; row < 4; ++row) EXPECT_EQ(0, file[54 + row * 964 + 963]) << row;
    ReaderManifest::Keep(path, {"yuy2_321x4.bmp", 321, 4, 24, 3910, true,
                                Probes({Probe(0, 0, "yuv", 235, 128, 128), Probe(320, 0, "yuv", 235, 128, 128),
                                        Probe(0, 1, "yuv", 63, 102, 240), Probe(320, 1, "yuv", 63, 102, 240),
                                        Probe(160, 2, "yuv", 173, 42, 26), Probe(320, 2, "yuv", 173, 42, 26),
                                        Probe(0, 3, "yuv", 32, 240, 118), Probe(320, 3, "yuv", 32, 240, 118)})});
}

// The still is converted and written a strip of rows at a time: whatever the strip count and the
// rows left for the last strip (a 1080p frame, an odd width, a row longer than the strip buffer,
// a single pair), the file holds the bytes of the whole frame converted at once.
TEST_F(CaptureTest, AYuy2StillWrittenInStripsHoldsTheWholeFrameConvertedAtOnce) {
    // One row of the third size is longer than the whole strip buffer.
    const int longRow = static_cast<int>(CSnapshotInputPin::kStripBytes / 3) + 1;
    struct Size { int width, height; } sizes[] = {{1920, 1080}, {321, 241}, {longRow, 3}, {2, 1}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        uint32_t sourceBytes = 0, imageBytes = 0;
        ASSERT_TRUE(Yuy2SourceSize(size.width, size.height, &sourceBytes));
        ASSERT_TRUE(BitmapImageSize(24, size.width, size.height, &imageBytes));
        const std::vector<BYTE> frame = PatternFrame(sourceBytes, 11);
        std::vector<BYTE> whole(imageBytes);
        ConvertYUY2ToRGB24(frame.data(), whole.data(), size.width, size.height);
        const std::vector<BYTE> file =
            CaptureOne("yuy2strips", VideoType(MEDIASUBTYPE_YUY2, size.width, size.height, 16), frame);
        ExpectHeaders(file, size.width, size.height, 24, imageBytes);
        EXPECT_TRUE(whole == Pixels(file));
    }
}

TEST_F(CaptureTest, ATopDownYuy2FrameIsConvertedAndWrittenBottomUp) {
    const std::vector<BYTE> frame = BandedYuy2(8, 4);
    const std::vector<BYTE> upright = CaptureOne("yuy2up", VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16), frame);
    const std::vector<BYTE> topDown = CaptureOne("yuy2down", VideoType(MEDIASUBTYPE_YUY2, 8, -4, 16), frame);
    ExpectHeaders(topDown, 8, 4, 24, 96);
    EXPECT_EQ(upright, topDown);
}

// RGB frames are written as they arrive: the headers state the connected geometry, a negative
// height stays a top-down bitmap, and the pixel bytes are the sample's, row padding and all.
TEST_F(CaptureTest, RgbFramesAreWrittenUnchanged) {
    struct Case {
        const char* what;
        const char* folder;
        GUID subtype;
        LONG width, height;
        WORD bitCount;
        uint32_t seed;         // of the pattern frame
        const char* keptName;  // for the independent reader
        std::vector<std::pair<int, int>> probes;  // picture positions (x, y from the top-left)
    } cases[] = {
        {"RGB555 320x240", "rgb555", MEDIASUBTYPE_RGB555, 320, 240, 16, 0, "rgb555_320x240.bmp",
         {{0, 0}, {319, 0}, {17, 100}, {0, 239}, {319, 239}}},
        {"RGB24 320x240", "rgb24", MEDIASUBTYPE_RGB24, 320, 240, 24, 3, "rgb24_320x240.bmp",
         {{0, 0}, {319, 0}, {200, 99}, {0, 239}}},
        {"top-down RGB24 5x6: rows of 15 pixel bytes padded to 16, the first held is the top one", "topdown",
         MEDIASUBTYPE_RGB24, 5, -6, 24, 5, "rgb24_topdown_5x6.bmp", {{0, 0}, {4, 0}, {2, 3}, {0, 5}, {4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rows = c.height < 0 ? -c.height : c.height;
        const size_t pixelBytes = c.bitCount / 8;
        const size_t rowBytes = (static_cast<size_t>(c.width) * pixelBytes + 3) & ~size_t{3};
        const uint32_t imageSize = static_cast<uint32_t>(rowBytes * rows);
        const std::vector<BYTE> frame = PatternFrame(imageSize, c.seed);
        std::string path;
        const std::vector<BYTE> file =
            CaptureOne(c.folder, VideoType(c.subtype, c.width, c.height, c.bitCount), frame, &path);
        ExpectHeaders(file, c.width, c.height, c.bitCount, imageSize);
        EXPECT_EQ(54 + imageSize, file.size());
        EXPECT_TRUE(frame == Pixels(file));

        // Pixel (x, y) of a bottom-up frame lives in row |height| - 1 - y, of a top-down one in row y;
        // 24 bits: blue, green, red; 16 bits: 5-5-5 fields, blue lowest.
        std::string probes = "[";
        for (const auto& [x, y] : c.probes) {
            const size_t row = c.height < 0 ? y : rows - 1 - y;
            const size_t at = row * rowBytes + x * pixelBytes;
            const unsigned value = frame[at] | frame[at + 1] << 8;
            probes += (probes.size() > 1 ? ", " : "") +
                      (c.bitCount == 16
                           ? Probe(x, y, "rgb555", (value >> 10) & 31, (value >> 5) & 31, value & 31)
                           : Probe(x, y, "rgb", frame[at + 2], frame[at + 1], frame[at]));
        }
        ReaderManifest::Keep(path, {c.keptName, c.width, rows, c.bitCount, 54 + imageSize, true, probes + "]"});
    }
}

TEST_F(CaptureTest, AnUnknownBitCountGivesTheHeadersAloneAndCountsTheStill) {
    std::string path;
    const std::vector<BYTE> file =
        CaptureOne("unknownbits", VideoType(MEDIASUBTYPE_RGB24, 320, 240, 32), PatternFrame(307200), &path);
    EXPECT_EQ(54u, file.size());
    ExpectHeaders(file, 320, 240, 32, 0);
    ReaderManifest::Keep(path, {"unknown_bitcount.bmp", 320, 240, 32, 54, false, "[]"});
}

}  // namespace
