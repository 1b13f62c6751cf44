// A fresh core for the sub-type and typed-pin tests: a stepped clock, the main
// loop, the log (delivering at once, captured), and every table of predefined
// sub-types; all freed again in reverse order. Nodes made with Add are freed
// before the tables go.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "LogCapture.h"
#include "core/node/BasicNode.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/MainLoop.h"
#include "core/types/ColorSubType.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn::test {

// A node whose pins the test creates itself. Its slice count is Count when
// that is 0 or more, otherwise what its inputs ask for.
class TKPinHostNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PinHost"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKPinHostNode(const TKNodeClass& Class) : TKBasicNode(Class) {}
    std::int32_t CalcSliceCount() override { return Count >= 0 ? Count : TKBasicNode::CalcSliceCount(); }
    // An evaluate method for outputs that only marks them evaluated.
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        ++Evaluations;
        OutputsRangeUpdated(From, To);
    }
    TKPinMethod EvaluateMethod() { return ZK_PIN_METHOD(this, TKPinHostNode, Evaluate); }

    std::int32_t Count = -1;
    int Evaluations = 0;
};

// Records the calls of a pin's change method.
struct TKChangeRecorder {
    struct Call {
        TKPin* Sender;
        std::int32_t From, To, Count;
    };
    void Handle(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
        Calls.push_back({Sender, From, To, Count});
    }
    TKPinMethod Method() { return TKPinMethod::Of<&TKChangeRecorder::Handle>(this); }
    std::vector<Call> Calls;
};

class TypesTest : public ::testing::Test {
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
        FinalizeSystemEnums();
        FinalizeBasicEnums();
        FreeStringTypeLib();
        FreeAllStringSubtypes();
        FinalizeValueTypes();
        FreeAllEnums();
        delete FLog;
        DestroyCoreSingletons();
    }

    template <typename T = TKPinHostNode>
    T* Add() {
        T* node = TKBasicNode::New<T>();
        FNodes.push_back(node);
        return node;
    }
    void Remove(TKBasicNode* Node) {
        std::erase(FNodes, Node);
        Node->Free();
    }
    // One frame of the main loop: the per-frame states and change flags reset.
    void Frame() {
        FCounter.Advance(0.01);
        GMainloop->Tick();
    }
    bool Logged(TKLogSeverity Severity, const std::string& Text) const { return FLog->Has(Severity, Text); }

    TKSteppedCounter FCounter;
    TKLogCapture* FLog = nullptr;
    std::vector<TKBasicNode*> FNodes;
};

// TypesTest with the colour types too: the nodes go before them.
class ColorTypesTest : public TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        InitColorTypes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeColorTypes();
        TypesTest::TearDown();
    }
};

inline bool LinkPins(TKPin* Output, TKPin* Input) { return Output->SetLink(Input, nullptr, true); }

}  // namespace zarn::test
