// What the value-node benchmarks share: the core with the value, spread,
// animation and string node units, a frame counter to feed chains and a sink
// that pulls a value input every frame.
#pragma once

#include <string>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "nodes/animation/Register.h"
#include "nodes/math/Register.h"
#include "nodes/spreads/Register.h"
#include "nodes/strings/Register.h"

namespace zarn::bench {

// Output = the number of frames in which it was evaluated (a frame counter).
class TKFrameCounterNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameCounter"; }
    TKFrameCounterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKFrameCounterNode, Evaluate), cmpdOutput,
                                 GValueReal);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        Value += 1;
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Value);
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Output;
    double Value = 0;
};

// Pulls its input every frame from the prepare-graph phase, as a renderer does.
class TKSinkNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sink"; }
    TKSinkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
        SetPrepareGraphHandler(ZK_METHOD(this, TKSinkNode, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        Input->Update(true);
        Count = Input->ReadCount();
        Last = Count > 0 ? Input->ReadData()[Count - 1] : 0;
    }
    TKValuePin* Input;
    std::int32_t Count = 0;
    double Last = 0;
};

// The core, the value sub-types and the value node units; nodes freed first.
class TKValueGraph {
public:
    TKValueGraph() {
        EnsureCoreSingletons();
        InitNodeTypes();
        InitValueTypes();
        InitBasicEnums();
        // (The open benchmark's patch layer may have registered them for the run.)
        if (!GNodeFactory->CanCreate("Add (Value)")) InitMathNodes();
        InitSpreadNodes();
        if (!GNodeFactory->CanCreate("GetSlice (Spreads)")) InitSliceAccessNodes();
        InitAnimationNodes();
        if (!GNodeFactory->CanCreate("Expr (Value)")) InitExprNode();
        if (!GNodeFactory->CanCreate("Map (Value)")) {
            InitRangeNodes();
            FRangeNodes = true;
        }
        if (!GNodeFactory->CanCreate("FormatValue (String)")) {
            InitStringNodes();
            FStringNodes = true;
        }
    }
    ~TKValueGraph() {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        DestroyNodeFactory();
        if (FStringNodes) FinalizeStringNodes();
        if (FRangeNodes) FinalizeRangeNodes();
        FinalizeAnimationNodes();
        FinalizeSpreadNodes();
        FinalizeBasicEnums();
        FreeStringTypeLib();
        FreeAllStringSubtypes();
        FinalizeValueTypes();
        FinalizeNodeTypes();
        FreeAllEnums();
        DestroyCoreSingletons();
    }
    TKNode* Create(const std::string& Name) {
        TKNode* node = GNodeFactory->CreateNode(Name, nullptr, static_cast<std::int32_t>(FNodes.size()) + 1, "");
        FNodes.push_back(node);
        return node;
    }
    template <typename T>
    T* Add() {
        T* node = static_cast<T*>(NodeClassOf<T>().Create(nullptr, static_cast<std::int32_t>(FNodes.size()) + 1));
        FNodes.push_back(node);
        return node;
    }
    // A chain of Length Add nodes from Source: Input 1 linked, Input 2 = 1.
    TKPin* AddChain(TKPin* Source, int Length) {
        TKPin* upstream = Source;
        for (int i = 0; i < Length; ++i) {
            TKNode* add = Create("Add (Value)");
            add->GetPinByName("Input 2")->SetValuesText("1");
            upstream->SetLink(add->GetPinByName("Input 1"), nullptr, true);
            upstream = add->GetPinByName("Output");
        }
        return upstream;
    }

private:
    std::vector<TKNode*> FNodes;
    bool FStringNodes = false;
    bool FRangeNodes = false;
};

}  // namespace zarn::bench
