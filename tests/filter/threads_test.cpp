// The state lock under load: the streaming thread writes stills while an application thread
// changes the request and the name and the graph stops the filter. No bitmap may come out torn.
#include <gtest/gtest.h>

#include <thread>

#include "FilterTestSupport.h"

namespace {

TEST(Threads, StillsAreWholeWhileRequestsNamesAndStopsInterleave) {
    ComApartment com;
    ScratchFolder folder("threads");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 64, 32, 24));  // 6144 bytes a frame: writes take a while
    s.SetName(folder / "a.bmp");
    const std::vector<BYTE> frame = PatternFrame(6144, 11);
    const int kRounds = 2000;
    int pendingOutOfRange = 0;

    std::thread streaming([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        TestSample sample(frame);
        for (int i = 0; i < kRounds * 4; ++i) EXPECT_EQ(S_OK, s.pin->Receive(&sample));
        CoUninitialize();
    });
    for (int i = 0; i < kRounds; ++i) {
        switch (i % 5) {
        case 0: s.control->SnapMultiple(3); break;
        case 1: s.SetName(folder / (i % 2 ? "a.bmp" : "b.bmp")); break;
        case 2: s.control->SnapOne(); break;
        case 3: s.filter->Stop(); break;
        case 4: s.SetName(folder / "c.bmp"); break;
        }
        const LONG pending = s.Pending();
        if (pending < 0 || pending > 3) ++pendingOutOfRange;
    }
    streaming.join();
    EXPECT_EQ(0, pendingOutOfRange) << "a counter changed outside the lock";

    // Every file is a trial file (empty) or a complete still.
    const std::vector<std::string> files = folder.Files();
    EXPECT_FALSE(files.empty());
    for (const std::string& name : files) {
        const std::vector<BYTE> bytes = ReadFileBytes(folder / name);
        if (bytes.empty()) continue;
        ASSERT_EQ(54u + 6144u, bytes.size()) << name;
        EXPECT_EQ(0x4D42, Read16(bytes, 0)) << name;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin() + 54)) << name;
    }
}

}  // namespace
