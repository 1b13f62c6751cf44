// Node classes for patch tests and the patch-run tool, all in the category
// "PatchTest": enough to build patches with links, values, evaluation every
// frame, a configuration pin, a node that refuses deletion, a singleton and an
// IO box. RegisterPatchTestNodes registers them with GNodeFactory.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn::test {

// "Counter (PatchTest)": its output counts the frames in which it was evaluated.
class TKPTCounterNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Counter"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTCounterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKPTCounterNode, Evaluate), cmpdOutput,
                                 GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        Value += 1;
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Value);
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Output;
    double Value = 0;
};

// "AddOne (PatchTest)": Output = Input + 1 per slice.
class TKPTAddOneNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AddOne"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTAddOneNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKPTAddOneNode, Evaluate), cmpdOutput,
                                 GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Input->GetValue(i) + 1);
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Input;
    TKValuePin* Output;
};

// "Sink (PatchTest)": pulls its input every frame (as renderers do) and keeps
// slice 0 of what it saw.
class TKPTSinkNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sink"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTSinkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        SetPrepareGraphHandler(ZK_METHOD(this, TKPTSinkNode, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        Input->Update(true);
        Last = Input->SliceCount > 0 ? Input->GetValue(0) : 0;
        ++Frames;
    }
    TKValuePin* Input;
    double Last = 0;
    int Frames = 0;
};

// "Setting (PatchTest)": a configuration pin "Setting" (no link slot), an
// input "Input" and an output "Output" (Input + Setting).
class TKPTSettingNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Setting"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTSettingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Setting =
            TKValuePin::New(this, "Setting", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmSingle, 1);
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 2);
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKPTSettingNode, Evaluate), cmpdOutput,
                                 GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        for (std::int32_t i = From; i <= To; ++i)
            Output->SetValue(i, Input->GetValue(i) + Setting->GetValue(0));
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Setting;
    TKValuePin* Input;
    TKValuePin* Output;
};

// "Keeper (PatchTest)": refuses to be deleted while Keep is set.
class TKPTKeeperNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Keeper"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTKeeperNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
    }
    bool CanDelete() override { return !Keep; }
    TKValuePin* Input;
    bool Keep = true;
};

// "Single (PatchTest)": one instance shared by every patch.
class TKPTSingleNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Single"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    static bool IsSingleton(const TKNodeClass&) { return true; }
    using TKNode::TKNode;
};

// "IOBox (PatchTest)": an IO box as the patch sees one: a big node whose main
// input "Input" and output "Output" the patch may publish.
class TKPTIOBoxNode : public TKBigNode, public IKIOBox {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTIOBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKBigNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKPTIOBoxNode, Evaluate), cmpdOutput,
                                 GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Input->GetValue(i));
        OutputsRangeUpdated(From, To);
    }
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        if (ProvideInterface<IKIOBox>(this, Id, Obj)) return true;
        return TKBigNode::QueryInterface(Id, Obj);
    }
    TKPin* GetIOInputPin() override { return Input; }
    TKPin* GetIOOutputPin() override { return Output; }
    TKValuePin* Input;
    TKValuePin* Output;
};

// "PatchUser (PatchTest)": reaches a patch through its input node pin "Patch"
// ("-> Patch"), as the patch-control nodes do.
class TKPTPatchUserNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PatchUser"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTPatchUserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Patch = TKNodePin::New(this, "Patch", TKPinMethod(), KMethod(), KMethod(), cmpdInput, GPatchInSubType,
                               cmpsmSingle);
    }
    // The patch connected, or null.
    TKPatch* Reached() {
        Patch->Update(true);
        void* found = nullptr;
        if (!Patch->Supports(&IKPatch::IID, found)) return nullptr;
        return static_cast<IKPatch*>(found)->GetPatch(0);
    }
    TKNodePin* Patch;
};

inline void RegisterPatchTestNodes() {
    GNodeFactory->Register<TKPTCounterNode>();
    GNodeFactory->Register<TKPTAddOneNode>();
    GNodeFactory->Register<TKPTSinkNode>();
    GNodeFactory->Register<TKPTSettingNode>();
    GNodeFactory->Register<TKPTKeeperNode>();
    GNodeFactory->Register<TKPTSingleNode>();
    GNodeFactory->Register<TKPTIOBoxNode>();
    GNodeFactory->Register<TKPTPatchUserNode>();
}

}  // namespace zarn::test
