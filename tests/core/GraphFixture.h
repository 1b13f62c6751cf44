// A fresh core for each graph test: a stepped clock, the main loop, the log
// (delivering at once, captured) and the node sub-types. Nodes made with Add
// are freed before the singletons go.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "LogCapture.h"
#include "TestGraph.h"
#include "core/node/BasicNode.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/MainLoop.h"
#include "core/types/SubType.h"

namespace zarn::test {

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        CreateGClock(&FCounter);
        EnsureCoreSingletons();
        InitNodeTypes();
        FLog = new TKLogCapture();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        delete FLog;
        FinalizeNodeTypes();
        DestroyCoreSingletons();
    }

    // A node of class T, freed by the fixture.
    template <typename T>
    T* Add() {
        T* node = TKBasicNode::New<T>();
        FNodes.push_back(node);
        return node;
    }
    // Frees a node made with Add before the test ends.
    void Remove(TKBasicNode* Node) {
        std::erase(FNodes, Node);
        Node->Free();
    }
    // One frame of the main loop, 10 ms after the last one.
    void Frame() {
        FCounter.Advance(0.01);
        GMainloop->Tick();
    }
    TKLogCapture& Log() { return *FLog; }
    bool Logged(TKLogSeverity Severity, const std::string& Text) const { return FLog->Has(Severity, Text); }

    TKSteppedCounter FCounter;
    TKLogCapture* FLog = nullptr;
    std::vector<TKBasicNode*> FNodes;
};

}  // namespace zarn::test
