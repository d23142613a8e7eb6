// The state lock under load: the streaming thread writes stills of distinct frames while an
// application thread stops the filter, names a new file and asks for one still or a run, round
// after round. Receive holds the lock from reading the request to lowering the count, so each
// file holds a frame delivered after its own request, a run holds consecutive frames from _0 on,
// and no frame is written twice. Without the lock a Receive under way when the round changes
// writes its frame under the next round's name, or numbers it from counters already reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "FilterTestSupport.h"

namespace {

constexpr uint32_t kFrameBytes = 64 * 32 * 3;  // writes take a while

// Frame f: its number in the first and last four bytes, the low byte of f between.
void MakeFrame(std::vector<BYTE>& frame, uint32_t number) {
    std::memset(frame.data(), static_cast<int>(number & 0xFF), frame.size());
    std::memcpy(frame.data(), &number, 4);
    std::memcpy(frame.data() + frame.size() - 4, &number, 4);
}

// The frame a whole still holds, or 0 when the file is not one whole frame.
uint32_t FrameOf(const std::vector<BYTE>& file) {
    if (file.size() != 54 + kFrameBytes || Read16(file, 0) != 0x4D42) return 0;
    const uint32_t number = Read32(file, 54);
    if (Read32(file, 54 + kFrameBytes - 4) != number) return 0;
    for (size_t i = 54 + 4; i < 54 + kFrameBytes - 4; ++i)
        if (file[i] != (number & 0xFF)) return 0;
    return number;
}

TEST(Threads, EachStillHoldsAFrameOfItsOwnRequestInOrder) {
    ComApartment com;
    ScratchFolder folder("threads");
    SinkObject s;
    s.Connect(VideoType(MEDIASUBTYPE_RGB24, 64, 32, 24));
    const int kRounds = 1000;
    std::atomic<uint32_t> delivering{1};  // the frame handed to Receive next
    std::atomic<bool> streamEnds{false};

    std::thread streaming([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        TestSample sample{std::vector<BYTE>(kFrameBytes)};
        for (uint32_t f = 1; !streamEnds.load(); ++f) {
            MakeFrame(sample.data, f);
            EXPECT_EQ(S_OK, s.pin->Receive(&sample));
            delivering.store(f + 1);
        }
        CoUninitialize();
    });
    // Per round: how many stills it asked for, and the first frame it may hold (every earlier
    // frame's Receive had returned before the request).
    std::vector<int> asked(kRounds);
    std::vector<uint32_t> firstAllowed(kRounds);
    int namesRefused = 0;
    for (int r = 0; r < kRounds; ++r) {
        s.filter->Stop();
        if (s.SetName(folder / ("r" + std::to_string(r) + ".bmp")) != S_OK) ++namesRefused;
        asked[r] = r % 3 == 0 ? 1 : 3;
        firstAllowed[r] = delivering.load();
        if (asked[r] == 1) {
            s.control->SnapOne();
        } else {
            s.control->SnapMultiple(asked[r]);
        }
        // Let 0 to 3 frames go by, so that the next Stop meets the run at each point.
        while (delivering.load() < firstAllowed[r] + static_cast<uint32_t>(r % 4)) std::this_thread::yield();
    }
    streamEnds.store(true);
    streaming.join();
    EXPECT_EQ(0, namesRefused) << "a trial file met a still still being written";

    // Each file by round and number (-1: the name as set).
    std::map<int, std::map<int, uint32_t>> stills;
    for (const std::string& name : folder.Files()) {
        int round = -1, number = -1;
        char tail[8] = {};
        const bool named = std::sscanf(name.c_str(), "r%d_%d.bm%1s", &round, &number, tail) == 3 ||
                           std::sscanf(name.c_str(), "r%d.bm%1s", &round, tail) == 2;
        if (!named || round < 0 || round >= kRounds) {
            ADD_FAILURE() << name << ": no round's name";
            continue;
        }
        const std::vector<BYTE> bytes = ReadFileBytes(folder / name);
        if (bytes.empty()) {
            EXPECT_EQ(-1, number) << name << ": only a trial file is empty";
            continue;
        }
        const uint32_t frame = FrameOf(bytes);
        if (frame == 0) {
            ADD_FAILURE() << name << " is not one whole frame";
            continue;
        }
        stills[round][number] = frame;
    }
    std::set<uint32_t> written;
    size_t total = 0;
    for (const auto& [round, files] : stills) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (asked[round] == 1) {
            ASSERT_EQ(1u, files.size());
            EXPECT_EQ(-1, files.begin()->first) << "one still: the name as set";
        }
        int expected = asked[round] == 1 ? -1 : 0;
        uint32_t previous = 0;
        for (const auto& [number, frame] : files) {
            EXPECT_EQ(expected, number) << "a run is numbered from 0 with no gap";
            EXPECT_GE(frame, firstAllowed[round]) << "frame " << frame << " came before the request";
            if (previous != 0) {
                EXPECT_EQ(previous + 1, frame) << "a run holds consecutive frames";
            }
            EXPECT_TRUE(written.insert(frame).second) << "frame " << frame << " written twice";
            previous = frame;
            ++expected;
            ++total;
        }
        EXPECT_LE(files.size(), static_cast<size_t>(asked[round]));
    }
    EXPECT_GE(total, static_cast<size_t>(kRounds)) << "too few stills for the rounds to overlap the writing";
}

}  // namespace
