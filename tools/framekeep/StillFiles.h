// What a run's transaction asks of the folder it writes in: whether a name could be replaced
// now, a replacing rename, a removal and a listing. An interface, so that the transaction's rules
// are tested on a made-up folder; FolderFiles is the Windows one. Pure C++: no Windows headers.
#pragma once

#include <string>
#include <vector>

class StillFiles {
public:
    enum class State { Missing, File, Folder, Held, ReadOnly, Denied };

    virtual ~StillFiles() = default;
    // What is at path, and whether a file there could be replaced: Held (another program has
    // it open), ReadOnly, Denied (the system refuses its deletion) or File (it could).
    virtual State Probe(const std::wstring& path) = 0;
    // Renames from over to in one step, replacing a file there, written through to the disk.
    // Empty when done; else why not, in words (from is then as it was).
    virtual std::wstring Replace(const std::wstring& from, const std::wstring& to) = 0;
    virtual void Remove(const std::wstring& path) = 0;
    // The names (no folder part) of the files and folders in folder ("" the current one).
    virtual std::vector<std::wstring> List(const std::wstring& folder) = 0;
    // Whether the process of that id is running now: a run's own names that carry it are then
    // a run of the same OUT going on beside this one, not leftovers. True when it cannot be told.
    virtual bool RunLives(unsigned long pid) = 0;
};

// The words for a name that cannot be replaced, as a still's failure or the run's refusal give it.
const wchar_t* ObstacleWords(StillFiles::State state);
