// A thread-safe list of what test filters were asked to do, in order ("sink.Pause", "source.pin.Run").
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace fktest {

class TestJournal {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> entries;
        entries.swap(m_entries);
        return entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

}  // namespace fktest
