// Every name a snap run uses, from OUT: the user's names (one place for the rule) and the run's
// own names beside them, under which the filter writes and the encoder works before a still is
// committed over the user's name.
//
// The user's names: one still is OUT; a run's are OUT less its extension, then _0, _1 ... and
// the extension as given (shot.png: shot_0.png ...). The run's own names sit in OUT's folder (so
// a commit is a rename within one volume), start with a dot, name OUT, this process and a marker,
// (eight hex digits) and end in .bmp (the filter's bitmap) or .part (the encoder's file): for
// shot.png in process 1234, .shot.png.fk000004d2_0.bmp and .shot.png.fk000004d2_0.part. No user file and no still of any run
// has such a name, so a run's leftovers (a process killed) are recognised by name alone.
// Pure C++: no Windows headers.
#pragma once

#include <string>

class RunNames {
public:
    static constexpr long kUnbounded = -1;  // --interval without --count: until the end

    // count: 1 or more, or kUnbounded; pid: the process's, which keeps concurrent runs apart.
    RunNames(const std::wstring& out, long count, unsigned long pid);

    long Count() const { return m_Count; }
    bool Unbounded() const { return m_Count == kUnbounded; }
    bool Numbered() const { return m_Count != 1; }
    const std::wstring& Out() const { return m_Out; }

    // What still index is committed under; empty for a name OUT cannot be numbered into.
    std::wstring Kept(long index) const;
    // The name the filter is given for the whole run (SetFileName): it numbers a run's stills
    // from it by its own rule, which Staged follows.
    std::wstring StagedBase() const { return m_StagedBase; }
    // The filter's bitmap of still index, a name of this run; empty when the filter cannot form
    // it (too long for its 260 characters).
    std::wstring Staged(long index) const;
    // The encoder's file for still index (PNG, JPEG), a name of this run; empty as Staged.
    std::wstring Encoding(long index) const;

    // The folder part of OUT, with its separator ("" for a bare name).
    const std::wstring& Folder() const { return m_Folder; }
    // Whether a file name in Folder() (no folder part) is a name of some run of this OUT:
    // of any process, a leftover when it is not this one's.
    bool IsRunOwn(const std::wstring& leaf) const;
    bool IsThisRuns(const std::wstring& leaf) const;
    // The process id a run's own name carries, or -1 when it is none.
    long RunOwnPid(const std::wstring& leaf) const;
    // The still number a file name in Folder() is the user's name of, or -1 (names differ in
    // their number only, so one listing of the folder finds a run's existing files).
    long IndexOfKept(const std::wstring& leaf) const;

private:

    std::wstring m_Out;
    long m_Count;
    unsigned long m_Pid;
    std::wstring m_Folder;      // ...\ of OUT
    std::wstring m_Leaf;        // OUT's file part
    std::wstring m_Stem;        // OUT less its extension (with the folder)
    std::wstring m_Extension;   // ".png", as given
    std::wstring m_OwnPrefix;   // "." + leaf + ".fk"
    std::wstring m_StagedBase;  // folder + ".leaf.fkPID.bmp"
};
