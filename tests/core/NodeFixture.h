// A fresh core for the node, factory and globals tests: a stepped clock, the
// core singletons (with the node factory and the globals), the log
// (delivering at once, captured) and the value and string sub-types; plus a
// stand-in patch node that records what its children do to it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/node/Globals.h"
#include "core/runtime/MainLoop.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn::test {

// Stands in for the patch node: keeps its children, knows the multipass
// entries of the nodes below it, and may show a component with a box container.
class TKTestPatch : public TKBigNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TestPatch"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKBigNode::TKBigNode;

    void AddChild(TKNode* Node) override { Children.push_back(Node); }
    void RemoveChild(TKNode* Node) override { std::erase(Children, Node); }
    void SubscribeToPatchMultiPass(TKNodeMultiPassEventEntry* Entry, bool Subscribe) override {
        if (Subscribe)
            Entry->AddToEvent(&MultiPassEvent);
        else
            Entry->RemoveFromEvent(&MultiPassEvent);
    }

    std::vector<TKNode*> Children;
    TKMultiPassSortedEvent MultiPassEvent;
};

class NodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        CreateGClock(&FCounter);
        EnsureCoreSingletons();
        FLog = new TKLogCapture();
        InitValueTypes();
        InitBasicEnums();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        // Singletons still held go with the factory, before their sub-types.
        DestroyNodeFactory();
        FinalizeSystemEnums();
        FinalizeBasicEnums();
        FreeStringTypeLib();
        FreeAllStringSubtypes();
        FinalizeValueTypes();
        FreeAllEnums();
        delete FLog;
        DestroyCoreSingletons();
    }

    // A node of class T in Patch, freed by the fixture.
    template <typename T>
    T* Add(TKNode* Patch = nullptr, std::int32_t Id = 1) {
        auto* node = static_cast<T*>(NodeClassOf<T>().Create(Patch, Id));
        FNodes.push_back(node);
        return node;
    }
    // Frees a node made with Add before the test ends.
    void Remove(TKNode* Node) {
        std::erase(FNodes, Node);
        Node->Free();
    }
    // Forgets a node made with Add that the test frees itself.
    void Forget(TKNode* Node) { std::erase(FNodes, Node); }
    // One frame of the main loop, 10 ms after the last one.
    void Frame() {
        FCounter.Advance(0.01);
        GMainloop->Tick();
    }
    bool Logged(TKLogSeverity Severity, const std::string& Text) const { return FLog->Has(Severity, Text); }
    bool LoggedAny(TKLogSeverity Severity) const {
        for (const auto& e : FLog->Entries)
            if (e.first == Severity) return true;
        return false;
    }

    TKSteppedCounter FCounter;
    TKLogCapture* FLog = nullptr;
    std::vector<TKNode*> FNodes;
};

}  // namespace zarn::test
