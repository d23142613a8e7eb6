#include "RunTransaction.h"

#include <algorithm>
#include <map>
#include <utility>

const wchar_t* ObstacleWords(StillFiles::State state) {
    switch (state) {
    case StillFiles::State::Folder: return L"a folder of that name is in the way";
    case StillFiles::State::Held: return L"another program holds it open";
    case StillFiles::State::ReadOnly: return L"it is read-only";
    case StillFiles::State::Denied: return L"access to it is denied (the system refuses its deletion)";
    case StillFiles::State::Missing:
    case StillFiles::State::File: break;
    }
    return L"";
}

std::wstring RunTransaction::Refusal(bool noOverwrite) {
    std::vector<std::pair<long, std::wstring>> existing;
    for (const std::wstring& leaf : m_Files->List(m_Names.Folder())) {
        const long index = m_Names.IndexOfKept(leaf);
        if (index >= 0) existing.emplace_back(index, m_Names.Folder() + leaf);
    }
    std::sort(existing.begin(), existing.end());
    for (const auto& still : existing) {
        if (noOverwrite) return L"not overwritten (--no-overwrite): " + still.second + L" exists";
        const StillFiles::State state = m_Files->Probe(still.second);
        if (state == StillFiles::State::Held || state == StillFiles::State::ReadOnly || state == StillFiles::State::Denied)
            return L"not written: " + still.second + L" exists and cannot be replaced: " + ObstacleWords(state);
    }
    return std::wstring();
}

long RunTransaction::ClearLeftovers() {
    long removed = 0;
    std::map<long, bool> lives;  // a run leaves several names: its process is asked about once
    for (const std::wstring& leaf : m_Files->List(m_Names.Folder())) {
        const long pid = m_Names.RunOwnPid(leaf);
        if (pid < 0 || m_Names.IsThisRuns(leaf)) continue;
        auto known = lives.find(pid);
        if (known == lives.end()) known = lives.emplace(pid, m_Files->RunLives(static_cast<unsigned long>(pid))).first;
        if (known->second) continue;
        m_Files->Remove(m_Names.Folder() + leaf);
        ++removed;
    }
    return removed;
}

std::wstring RunTransaction::Commit(long index, const std::wstring& from) {
    const std::wstring kept = m_Names.Kept(index);
    std::wstring fault;
    const StillFiles::State state = m_Files->Probe(kept);
    if (state != StillFiles::State::Missing && state != StillFiles::State::File)
        fault = ObstacleWords(state);
    else
        fault = m_Files->Replace(from, kept);
    if (!fault.empty()) m_Files->Remove(from);
    return fault;
}

void RunTransaction::Discard(const std::wstring& own) {
    const std::wstring folder = m_Names.Folder();
    if (own.compare(0, folder.size(), folder) == 0 && m_Names.IsThisRuns(own.substr(folder.size()))) m_Files->Remove(own);
}

void RunTransaction::RollBack() {
    for (const std::wstring& leaf : m_Files->List(m_Names.Folder()))
        if (m_Names.IsThisRuns(leaf)) m_Files->Remove(m_Names.Folder() + leaf);
}
