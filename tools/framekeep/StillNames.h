// The names under which the filter writes stills, for the list the tool prints: formed by the
// filter's own rule (FormStillName) from the wide name as set.
#pragma once

#include <string>

// The file of still `index` of a run of `requested`; empty for a name the filter cannot form.
std::wstring StillFileName(const std::wstring& name, long requested, long index);

// The names of a run's stills, as the filter forms them; empty for a still whose numbered name
// the filter cannot form (too long).
class RunNames {
public:
    RunNames(const std::wstring& outputFile, long count) : m_Name(outputFile), m_Count(count) {}
    long Count() const { return m_Count; }
    const std::wstring& Name() const { return m_Name; }
    std::wstring At(long index) const { return StillFileName(m_Name, m_Count, index); }

private:
    std::wstring m_Name;
    long m_Count;
};
