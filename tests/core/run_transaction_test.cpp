// framekeep's run as a transaction over its names (tools/framekeep/StillNames.*, RunTransaction.*):
// the names a run uses, and what its steps do to a made-up folder of user files, leftovers and
// obstacles. The folder is checked whole after each step: what must not change is compared too.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "RunTransaction.h"
#include "StillNames.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct NameCase {
    const wchar_t* out;
    long count;
    const wchar_t* kept1;      // still 1's (still 0's for a single still)
    const wchar_t* staged1;
    const wchar_t* encoding1;
};

const NameCase kNames[] = {
    {L"C:\\s\\shot.bmp", 1, L"C:\\s\\shot.bmp", L"C:\\s\\.shot.bmp.fk0000004d.bmp", L"C:\\s\\.shot.bmp.fk0000004d.part"},
    {L"C:\\s\\shot.png", 3, L"C:\\s\\shot_1.png", L"C:\\s\\.shot.png.fk0000004d_1.bmp", L"C:\\s\\.shot.png.fk0000004d_1.part"},
    {L"C:\\s\\shot.BMP", 3, L"C:\\s\\shot_1.BMP", L"C:\\s\\.shot.BMP.fk0000004d_1.bmp", L"C:\\s\\.shot.BMP.fk0000004d_1.part"},
    {L"C:\\a.b\\x.y.jpeg", 2, L"C:\\a.b\\x.y_1.jpeg", L"C:\\a.b\\.x.y.jpeg.fk0000004d_1.bmp", L"C:\\a.b\\.x.y.jpeg.fk0000004d_1.part"},
    {L"shot.jpg", RunNames::kUnbounded, L"shot_1.jpg", L".shot.jpg.fk0000004d_1.bmp", L".shot.jpg.fk0000004d_1.part"},
    {L"C:shot.png", 2, L"C:shot_1.png", L"C:.shot.png.fk0000004d_1.bmp", L"C:.shot.png.fk0000004d_1.part"},
};

TEST(RunNames, KeptStagedAndEncodingNames) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(Narrow(c.out));
        const RunNames names(c.out, c.count, 77);
        const long index = c.count == 1 ? 0 : 1;
        EXPECT_EQ(c.kept1, names.Kept(index));
        EXPECT_EQ(c.staged1, names.Staged(index));
        EXPECT_EQ(c.encoding1, names.Encoding(index));
        // Each name is found again from the folder's listing, and only as what it is.
        const std::wstring folder = names.Folder();
        const std::wstring kept = names.Kept(index).substr(folder.size());
        const std::wstring staged = names.Staged(index).substr(folder.size());
        const std::wstring encoding = names.Encoding(index).substr(folder.size());
        EXPECT_EQ(index, names.IndexOfKept(kept));
        EXPECT_EQ(-1, names.IndexOfKept(staged));
        EXPECT_FALSE(names.IsRunOwn(kept));
        EXPECT_TRUE(names.IsThisRuns(staged));
        EXPECT_TRUE(names.IsThisRuns(encoding));
        EXPECT_TRUE(names.IsThisRuns(names.StagedBase().substr(folder.size())));
        const RunNames other(c.out, c.count, 78);
        EXPECT_TRUE(other.IsRunOwn(staged));
        EXPECT_FALSE(other.IsThisRuns(staged));
    }
}

TEST(RunNames, ANameTooLongForTheFilterHasNoStagedName) {
    // The filter's 260 characters hold the run's own name, which is longer than the user's.
    const std::wstring out = L"C:\\" + std::wstring(250, L'n') + L".bmp";
    const RunNames names(out, 3, 77);
    EXPECT_FALSE(names.Kept(1).empty());
    EXPECT_TRUE(names.Staged(1).empty());
    EXPECT_TRUE(names.Encoding(1).empty());
}

// File names in shot.png's folder that are not what they might be taken for.
TEST(RunNames, OnlyTheRunsOwnNamesAreRecognised) {
    const RunNames names(L"C:\\s\\shot.png", 3, 77);
    struct Leaf {
        const wchar_t* name;
        long index;    // as a user's name of the run
        bool runOwn;   // a name of some run of shot.png
    } leaves[] = {
        {L"shot_0.png", 0, false},          {L"SHOT_2.PNG", 2, false},
        {L"shot_3.png", -1, false},         // beyond the run
        {L"shot_01.png", -1, false},        {L"shot_-1.png", -1, false},
        {L"shot_x.png", -1, false},         {L"shot_.png", -1, false},
        {L"shot.png", -1, false},           {L"shot_0.png.part", -1, false},  // a user's file
        {L"shot.png.part", -1, false},      {L"shot.png_0.bmp", -1, false},
        {L".shot.png.fk0000000c_0.bmp", -1, true}, {L".shot.png.fk0000000c.part", -1, true},
        {L".SHOT.PNG.FK0000000C_4.BMP", -1, true},
        {L".shot.png.fk_0.bmp", -1, false}, {L".shot.png.fk0000000c_0.png", -1, false},
        {L".shot.png.fk0000000c_a.bmp", -1, false}, {L".other.png.fk0000000c_0.bmp", -1, false},
        {L"..shot.png.fk0000000c_0.bmp", -1, false}, {L".shot.png.fk000000c_0.bmp", -1, false},
        {L".shot.png.fk0000000c_0.bmp.x", -1, false},
    };
    for (const Leaf& leaf : leaves) {
        SCOPED_TRACE(Narrow(leaf.name));
        EXPECT_EQ(leaf.index, names.IndexOfKept(leaf.name));
        EXPECT_EQ(leaf.runOwn, names.IsRunOwn(leaf.name));
    }
    const RunNames single(L"C:\\s\\shot.png", 1, 77);
    EXPECT_EQ(0, single.IndexOfKept(L"Shot.PNG"));
    EXPECT_EQ(-1, single.IndexOfKept(L"shot_0.png"));
    const RunNames unbounded(L"C:\\s\\shot.png", RunNames::kUnbounded, 77);
    EXPECT_EQ(123456, unbounded.IndexOfKept(L"shot_123456.png"));
}

// The system finds a file by its name without case in any script, so a run's rename replaces a
// user's file whose letters differ from OUT's only in case: the run must know it as its own
// name (to probe it before the run) and know its leftovers whatever their case.
TEST(RunNames, NamesCompareWithoutCaseInOtherScripts) {
    struct Row {
        const wchar_t* out;
        const wchar_t* leaf;
        long index;   // as a user's name of a run of 3
        bool runOwn;  // a name of some run of OUT
    } rows[] = {
        {L"C:\\s\\кадр.png", L"Кадр_1.png", 1, false},
        {L"C:\\s\\КАДР.png", L"кадр_2.PNG", 2, false},
        {L"C:\\s\\ёж.png", L"Ёж_0.png", 0, false},
        {L"C:\\s\\ｓｈｏｔ.png", L"ＳＨＯＴ_1.png", 1, false},
        {L"C:\\s\\φωτο.png", L"ΦΩΤΟ_1.png", 1, false},
        {L"C:\\s\\élan ŧ.png", L"ÉLAN Ŧ_1.png", 1, false},
        {L"C:\\s\\łódź.png", L"ŁÓDŹ_1.png", 1, false},
        {L"C:\\s\\ÿ.png", L"Ÿ_1.png", 1, false},
        {L"C:\\s\\լուս.png", L"ԼՈՒՍ_1.png", 1, false},
        {L"C:\\s\\кадр.png", L".КАДР.PNG.fk0000000c_0.bmp", -1, true},
        // Not case pairs: other letters, and signs beside the letters.
        {L"C:\\s\\кадр.png", L"кадё_1.png", -1, false},
        {L"C:\\s\\a×.png", L"a÷_1.png", -1, false},
        {L"C:\\s\\ĸ.png", L"Ĺ_1.png", -1, false},
        {L"C:\\s\\ｓ.png", L"s_1.png", -1, false},
        {L"C:\\s\\кадр.png", L"kaдр_1.png", -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        const RunNames names(row.out, 3, 77);
        EXPECT_EQ(row.index, names.IndexOfKept(row.leaf));
        EXPECT_EQ(row.runOwn, names.IsRunOwn(row.leaf));
    }
}

// A folder made up of files (their contents) and obstacles.
class MadeUpFolder : public StillFiles {
public:
    struct Entry {
        State state;
        std::string data;
    };
    std::map<std::wstring, Entry> Entries;
    std::wstring Denied;  // a name whose rename the system refuses though the probe passes

    State Probe(const std::wstring& path) override {
        auto found = Entries.find(path);
        return found == Entries.end() ? State::Missing : found->second.state;
    }
    std::wstring Replace(const std::wstring& from, const std::wstring& to) override {
        auto source = Entries.find(from);
        if (source == Entries.end()) return L"no such file";
        if (to == Denied) return ObstacleWords(State::Denied);
        auto target = Entries.find(to);
        if (target != Entries.end() && target->second.state != State::File) return ObstacleWords(target->second.state);
        Entries[to] = source->second;
        Entries.erase(from);
        return std::wstring();
    }
    void Remove(const std::wstring& path) override {
        auto found = Entries.find(path);
        if (found != Entries.end() && found->second.state == State::File) Entries.erase(found);
    }
    std::vector<std::wstring> List(const std::wstring& folder) override {
        std::vector<std::wstring> leaves;
        for (const auto& entry : Entries)
            if (entry.first.compare(0, folder.size(), folder) == 0) leaves.push_back(entry.first.substr(folder.size()));
        return leaves;
    }
    std::set<unsigned long> Running;  // the processes that run now
    bool RunLives(unsigned long pid) override { return Running.count(pid) != 0; }
    void File(const std::wstring& path, const std::string& data, State state = State::File) {
        Entries[path] = Entry{state, data};
    }
    std::map<std::wstring, std::string> Contents() const {
        std::map<std::wstring, std::string> contents;
        for (const auto& entry : Entries) contents[entry.first] = entry.second.data;
        return contents;
    }
};

using State = StillFiles::State;
const wchar_t kFolder[] = L"C:\\o\\";

std::wstring At(const wchar_t* leaf) { return std::wstring(kFolder) + leaf; }

// The user's three stills of an earlier run, a user's own .part file and a file of another name.
void UserFiles(MadeUpFolder* folder) {
    folder->File(At(L"s_0.png"), "user 0");
    folder->File(At(L"s_1.png"), "user 1");
    folder->File(At(L"s_2.png"), "user 2");
    folder->File(At(L"s.png.part"), "user part");
    folder->File(At(L"s_1.png.part"), "user part 1");
}

struct CommitCase {
    const char* name;
    State destination;      // what is at s_1.png (Missing: nothing)
    bool renameDenied;      // the probe passes, the rename is refused
    const wchar_t* fault;   // empty: committed
};

const CommitCase kCommits[] = {
    {"over a user's file", State::File, false, L""},
    {"to a free name", State::Missing, false, L""},
    {"held open by another program", State::Held, false, L"another program holds it open"},
    {"read-only", State::ReadOnly, false, L"it is read-only"},
    {"its deletion denied", State::Denied, false, L"access to it is denied (the system refuses its deletion)"},
    {"its rename refused past the probe", State::File, true, L"access to it is denied (the system refuses its deletion)"},
    {"a folder in the way", State::Folder, false, L"a folder of that name is in the way"},
};

TEST(RunTransaction, ACommitReplacesTheUsersFileWholeOrLeavesIt) {
    for (const CommitCase& c : kCommits) {
        SCOPED_TRACE(c.name);
        MadeUpFolder folder;
        UserFiles(&folder);
        if (c.destination == State::Missing) folder.Entries.erase(At(L"s_1.png"));
        else folder.File(At(L"s_1.png"), "user 1", c.destination);
        if (c.renameDenied) folder.Denied = At(L"s_1.png");
        const RunNames names(At(L"s.png"), 3, 77);
        RunTransaction transaction(names, &folder);
        folder.File(names.Encoding(1), "still 1");
        auto expected = folder.Contents();
        EXPECT_EQ(c.fault, transaction.Commit(1, names.Encoding(1)));
        // Committed: the still under the user's name, its own name gone. Not: the user's file as
        // it was, the still's own name gone too. Every other file as it was.
        expected.erase(names.Encoding(1));
        if (*c.fault == L'\0') expected[At(L"s_1.png")] = "still 1";
        EXPECT_EQ(expected, folder.Contents());
    }
}

TEST(RunTransaction, ARefusalChangesNothing) {
    struct RefusalCase {
        const char* name;
        const wchar_t* leaf;
        State state;
        bool noOverwrite;
        const wchar_t* refusal;
    } cases[] = {
        {"held", L"s_2.png", State::Held, false,
         L"not written: C:\\o\\s_2.png exists and cannot be replaced: another program holds it open"},
        {"read-only", L"s_0.png", State::ReadOnly, false,
         L"not written: C:\\o\\s_0.png exists and cannot be replaced: it is read-only"},
        {"deletion denied", L"s_1.png", State::Denied, false,
         L"not written: C:\\o\\s_1.png exists and cannot be replaced: access to it is denied (the system refuses its deletion)"},
        {"no-overwrite, a file of the run", L"s_1.png", State::File, true, L"not overwritten (--no-overwrite): C:\\o\\s_0.png exists"},
        {"a folder in the way fails its still only", L"s_1.png", State::Folder, false, L""},
        {"files that may be replaced", L"s_1.png", State::File, false, L""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MadeUpFolder folder;
        UserFiles(&folder);
        folder.File(At(L".s.png.fk0000000c_0.bmp"), "leftover");
        folder.File(At(c.leaf), "user", c.state);
        const auto before = folder.Contents();
        RunTransaction transaction(RunNames(At(L"s.png"), 3, 77), &folder);
        EXPECT_EQ(c.refusal, transaction.Refusal(c.noOverwrite));
        EXPECT_EQ(before, folder.Contents());
    }
    // --no-overwrite looks at the run's own names only.
    MadeUpFolder folder;
    folder.File(At(L"s_3.png"), "beyond the run");
    folder.File(At(L"s.png"), "the single still's name");
    RunTransaction transaction(RunNames(At(L"s.png"), 3, 77), &folder);
    EXPECT_EQ(L"", transaction.Refusal(true));
}

TEST(RunTransaction, LeftoversAndRollBackRemoveRunOwnNamesOnly) {
    MadeUpFolder folder;
    UserFiles(&folder);
    const RunNames names(At(L"s.png"), 3, 77);
    const RunNames killed(At(L"s.png"), 3, 12);
    const RunNames otherOut(At(L"t.png"), 3, 12);
    folder.File(killed.Staged(0), "killed run's bitmap");
    folder.File(killed.Encoding(1), "killed run's encoding");
    folder.File(killed.StagedBase(), "killed run's trial");
    folder.File(otherOut.Staged(0), "another OUT's run");
    // A run of the same OUT going on beside this one: its names are its own, not leftovers.
    const RunNames beside(At(L"s.png"), 3, 0x0badcafe);
    folder.File(beside.StagedBase(), "");
    folder.File(beside.Staged(1), "a run beside: still 1");
    folder.File(beside.Encoding(0), "a run beside: still 0 encoded");
    folder.Running = {77, 0x0badcafe};
    auto users = folder.Contents();
    users.erase(killed.Staged(0));
    users.erase(killed.Encoding(1));
    users.erase(killed.StagedBase());

    RunTransaction transaction(names, &folder);
    EXPECT_EQ(3, transaction.ClearLeftovers());
    EXPECT_EQ(users, folder.Contents());
    // Once it has ended without rolling back, its names are leftovers too.
    folder.Running = {77};
    EXPECT_EQ(3, transaction.ClearLeftovers());
    users.erase(beside.StagedBase());
    users.erase(beside.Staged(1));
    users.erase(beside.Encoding(0));
    EXPECT_EQ(users, folder.Contents());

    // This run's names: the trial file, a still finished but not settled, an encoder's file.
    folder.File(names.StagedBase(), "");
    folder.File(names.Staged(2), "still 2");
    folder.File(names.Encoding(1), "still 1 encoded");
    EXPECT_EQ(0, transaction.ClearLeftovers());  // a run's own names are not its leftovers
    folder.File(killed.Staged(0), "a run going on beside it");
    users[killed.Staged(0)] = "a run going on beside it";
    transaction.Discard(At(L"s_0.png"));         // never a user's name
    transaction.Discard(killed.Staged(0));       // nor another run's
    transaction.RollBack();
    EXPECT_EQ(users, folder.Contents());
}

}  // namespace
