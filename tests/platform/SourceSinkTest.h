// The fixture of the graph tests: a test source and a test sink in Wine's filter graph manager.
#pragma once

#include <gtest/gtest.h>

#include "TestGraph.h"
#include "TestSink.h"
#include "TestSource.h"

namespace fktest {

class SourceSinkTest : public ::testing::Test {
protected:
    // Source -> sink in Wine's graph, connected with the source's type, no clock.
    void Build() {
        ASSERT_EQ(S_OK, TestSource::Create(sourceConfig, &source));
        ASSERT_EQ(S_OK, TestSink::Create(sinkConfig, &sink));
        graph = new Graph;
        ASSERT_TRUE(graph->ok());
        ASSERT_EQ(S_OK, graph->Add(source->AsFilter(), L"source"));
        ASSERT_EQ(S_OK, graph->Add(sink->AsFilter(), L"sink"));
        ASSERT_EQ(S_OK, graph->ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr));
        ASSERT_EQ(S_OK, graph->NoClock());
    }
    // The graph first, then the filters it held.
    void ReleaseAll() {
        delete graph;
        graph = nullptr;
        if (source != nullptr) source->AsFilter()->Release();
        if (sink != nullptr) sink->AsFilter()->Release();
        source = nullptr;
        sink = nullptr;
    }

    ComApartment com;
    TestSourceConfig sourceConfig;
    TestSinkConfig sinkConfig;
    TestSource* source = nullptr;
    TestSink* sink = nullptr;
    Graph* graph = nullptr;
};

}  // namespace fktest
