// The completion table: which state changes and stream calls make a renderer's input pin send
// EC_COMPLETE, and how many it has sent after each. One table, run against the platform's test
// sink (tests/platform) and against the filter's own pin (tests/filter); each supplies the steps.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "TestGraph.h"

namespace fktest {

enum class CompletionStep {
    Pause,
    Run,
    Stop,
    EndOfStream,
    BeginFlush,
    EndFlush,
    // Run, with the stream ending on another thread while the filter's Run is under way, after
    // the pin's own Run (a second pin of the filter does it from its Run); the result is
    // EndOfStream's. Only a subject with such a pin can take it.
    RunWhileTheStreamEnds,
};

struct CompletionAction {
    CompletionStep step;
    HRESULT result;   // of EndOfStream; S_OK for the rest
    int completions;  // EC_COMPLETE sent so far
};

struct CompletionCase {
    const char* name;
    std::vector<CompletionAction> actions;
    bool connected = true;  // the pin is connected (so the state changes reach it as Active)

    bool NeedsASecondPin() const {
        for (const CompletionAction& action : actions)
            if (action.step == CompletionStep::RunWhileTheStreamEnds) return true;
        return false;
    }
};

inline void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

// Every case, or those a filter of one pin can take.
inline std::vector<CompletionCase> CompletionCases(bool withASecondPin) {
    using S = CompletionStep;
    static const std::vector<CompletionCase> kCases = {
        {"ends while running: announced once, a repeated end adds nothing",
         {{S::Pause, S_OK, 0}, {S::Run, S_OK, 0}, {S::EndOfStream, S_OK, 1}, {S::EndOfStream, S_OK, 1}}},
        {"run from stopped, ends: once; Pause and Run announce again",
         {{S::Run, S_OK, 0}, {S::EndOfStream, S_OK, 1}, {S::EndOfStream, S_OK, 1}, {S::Pause, S_OK, 1},
          {S::Run, S_OK, 2}}},
        {"ends while paused: announced at the next Run only",
         {{S::Pause, S_OK, 0}, {S::EndOfStream, S_OK, 0}, {S::EndOfStream, S_OK, 0}, {S::Run, S_OK, 1},
          {S::EndOfStream, S_OK, 1}}},
        {"every resumed run announces the ended stream again",
         {{S::Pause, S_OK, 0}, {S::Run, S_OK, 0}, {S::EndOfStream, S_OK, 1}, {S::Pause, S_OK, 1}, {S::Run, S_OK, 2},
          {S::Pause, S_OK, 2}, {S::Run, S_OK, 3}}},
        {"stopped: wrong state, and the flags stay clear",
         {{S::EndOfStream, VFW_E_WRONG_STATE, 0}, {S::Pause, S_OK, 0}, {S::Run, S_OK, 0}, {S::EndOfStream, S_OK, 1}}},
        {"flushing: S_FALSE and nothing sent until the flush ends",
         {{S::Pause, S_OK, 0}, {S::Run, S_OK, 0}, {S::BeginFlush, S_OK, 0}, {S::EndOfStream, S_FALSE, 0},
          {S::EndFlush, S_OK, 0}, {S::EndOfStream, S_OK, 1}}},
        {"a flush forgets the ended stream: the next run announces nothing",
         {{S::Pause, S_OK, 0}, {S::Run, S_OK, 0}, {S::EndOfStream, S_OK, 1}, {S::BeginFlush, S_OK, 1},
          {S::EndFlush, S_OK, 1}, {S::Pause, S_OK, 1}, {S::Run, S_OK, 1}, {S::EndOfStream, S_OK, 2}}},
        {"stopping and starting again forgets the ended stream",
         {{S::Pause, S_OK, 0}, {S::Run, S_OK, 0}, {S::EndOfStream, S_OK, 1}, {S::Stop, S_OK, 1}, {S::Run, S_OK, 1},
          {S::EndOfStream, S_OK, 2}}},
        {"ends while Run is under way, after the pin's Run: announced once",
         {{S::Pause, S_OK, 0}, {S::RunWhileTheStreamEnds, S_OK, 1}, {S::EndOfStream, S_OK, 1}, {S::Pause, S_OK, 1},
          {S::Run, S_OK, 2}}},
        {"the same from stopped",
         {{S::RunWhileTheStreamEnds, S_OK, 1}, {S::Stop, S_OK, 1}, {S::RunWhileTheStreamEnds, S_OK, 2}}},
        {"unconnected: Run completes at once, once",
         {{S::Run, S_OK, 1}, {S::Run, S_OK, 1}, {S::EndOfStream, S_OK, 1}},
         false},
        {"unconnected: nothing while paused, one at each Run after a Pause",
         {{S::Pause, S_OK, 0}, {S::Run, S_OK, 1}, {S::Pause, S_OK, 1}, {S::EndOfStream, S_OK, 1}, {S::Run, S_OK, 2}},
         false},
        {"unconnected: nothing while stopped, one at each Run after a Stop",
         {{S::Run, S_OK, 1}, {S::Stop, S_OK, 1}, {S::Pause, S_OK, 1}, {S::Stop, S_OK, 1}, {S::Run, S_OK, 2}},
         false},
    };
    std::vector<CompletionCase> cases;
    for (const CompletionCase& c : kCases)
        if (withASecondPin || !c.NeedsASecondPin()) cases.push_back(c);
    return cases;
}

// Runs a case: act performs a step on the subject; graph is the stand-in the subject's filter
// joined, which records what it sent. Every event must be the filter's completion notice.
inline void ExpectCompletions(const CompletionCase& c, const std::function<HRESULT(CompletionStep)>& act,
                              const RecordingGraph& graph, IBaseFilter* filter) {
    int index = 0;
    for (const CompletionAction& action : c.actions) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(action.result, act(action.step));
        EXPECT_EQ(action.completions, graph.Count(EC_COMPLETE));
    }
    for (const RecordingGraph::Event& event : graph.Events()) {
        EXPECT_EQ(EC_COMPLETE, event.code) << "no other event";
        EXPECT_EQ(S_OK, static_cast<HRESULT>(event.param1));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(filter), event.param2) << "the filter that completed";
    }
}

}  // namespace fktest
