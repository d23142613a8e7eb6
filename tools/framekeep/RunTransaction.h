// A snap run as a transaction over its names (StillNames.h). The filter writes each still under a
// name of the run's own; once read back (and encoded and checked) it is committed over the
// user's name by one rename, which replaces a file there whole or fails and leaves it. A
// refusal before the run changes nothing; whatever is not committed is rolled back (removed),
// and the leftovers of a run that was killed are removed by the next run of the same OUT.
// Nothing is ever deleted that is not one of the run's own names. Pure C++: no Windows headers.
#pragma once

#include <string>

#include "StillFiles.h"
#include "StillNames.h"

class RunTransaction {
public:
    RunTransaction(const RunNames& names, StillFiles* files) : m_Names(names), m_Files(files) {}

    const RunNames& Names() const { return m_Names; }

    // Before anything is written: empty when the run may go; else why not (nothing changed). With
    // noOverwrite any existing file of the run's names refuses it; without, one that cannot be
    // replaced (held open, read-only, its deletion denied) does. A folder in the way refuses
    // nothing: its still fails by itself.
    std::wstring Refusal(bool noOverwrite);
    // Removes what earlier runs of OUT left under their own names (killed before they could
    // roll back); how many. The names of a run still going on (two runs of one OUT at once) stay.
    long ClearLeftovers();
    // Commits the checked still at from (one of this run's names) over still index's name: empty
    // when done; else why not, and from is removed. Touches no other still's names, so stills
    // may be committed from several threads.
    std::wstring Commit(long index, const std::wstring& from);
    // Removes one of this run's names (a bitmap encoded, a still that failed); no other name.
    void Discard(const std::wstring& own);
    // Removes every name of this run still there: the trial file, a still not finished or not
    // read back, an encoder's file.
    void RollBack();

private:
    RunNames m_Names;
    StillFiles* m_Files;
};
