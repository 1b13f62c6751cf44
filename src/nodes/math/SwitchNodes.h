// Nodes that route or blend spreads among a variable number of pins:
// Switch (Value Input) and Switch (Color Input) pick one of several inputs,
// Switch (Value Output) and Switch (Color Output) send the input to one of
// several outputs, InputMorph (Value) and InputMorph (Color) blend between
// neighbouring inputs by a fractional index.
//
// A switch slice selects the pin PositiveMod(round(Switch[i]), n), so every
// integer, negative ones too, selects a pin. With a single Switch slice the
// input switch pulls only the input it selects: the branches of a patch that
// feed the other inputs are not computed at all.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/math/PinKinds.h"

namespace zarn {

// The pin a switch slice selects among N: PositiveMod(round half up of X, N).
std::int32_t SwitchIndex(double X, std::int32_t N);

// The input switches. Slice count: Switch without slices gives 0; one slice
// selects its input, whose count is the node's; more slices combine their
// count with every input's.
class TKInputSwitchBase : public TKNode {
public:
    // Creates "Switch" (Integer >= 0, own slice count); the subclass then
    // creates the input group and the output and calls SetPins.
    TKInputSwitchBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) = 0;

    TKValuePin* SwitchPin;
    TKDynamicPinGroup* InputGroup = nullptr;
    TKPin* OutputPinBase = nullptr;
    // The input a single Switch slice selects, found with the slice count; else null.
    TKPin* SelectedPin = nullptr;
};

template <typename TPin>
class TKInputSwitchOf : public TKInputSwitchBase {
public:
    TKInputSwitchOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                    typename TKPinSubTypeOf<TPin>::Type* SubType)
        : TKInputSwitchBase(Class, ParentPatch, NodeId) {
        InputGroup = new TKDynamicPinGroup(
            2, TPin::New(this, "Input", TKPinMethod(), cmpdInput, SubType, cmpsmOwn), TKPinNamer(), true);
        OutputPin = TPin::New(this, "Output", ZK_PIN_METHOD(this, TKInputSwitchOf, EvaluateOutput),
                              cmpdOutput, SubType);
        OutputPinBase = OutputPin;
    }
    void EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) override {
        if (SelectedPin) {
            SelectedPin->CallUpdate(From, To, true);
            const auto* in = static_cast<const TPin*>(SelectedPin);
            for (std::int32_t i = From; i <= To; ++i) CopySlice(OutputPin, i, in, i);
        } else {
            SwitchPin->CallUpdate(From, To, true);
            InputGroup->UpdatePinsRange(From, To);
            const std::int32_t n = InputGroup->GetPinCount();
            for (std::int32_t i = From; i <= To; ++i) {
                const auto* in =
                    static_cast<const TPin*>(InputGroup->GetPin(SwitchIndex(SwitchPin->GetValue(i), n)));
                CopySlice(OutputPin, i, in, i);
            }
        }
        OutputPin->CallRangeUpdated(From, To, true);
    }
    TPin* OutputPin;
};

// The output switches. Slice count: Switch without slices empties every
// output; one slice gives the selected output the input's count and leaves
// the others as they are; more slices give every output their combined count.
class TKOutputSwitchBase : public TKNode {
public:
    TKOutputSwitchBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) = 0;

    TKValuePin* SwitchPin;
    TKPin* InputPinBase = nullptr;
    TKDynamicPinGroup* OutputGroup = nullptr;
    TKPin* SelectedPin = nullptr;

protected:
    // Every output evaluated over all its slices.
    void OutputsEvaluated();
};

template <typename TPin>
class TKOutputSwitchOf : public TKOutputSwitchBase {
public:
    TKOutputSwitchOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                     typename TKPinSubTypeOf<TPin>::Type* SubType)
        : TKOutputSwitchBase(Class, ParentPatch, NodeId) {
        InputPin = TPin::New(this, "Input", TKPinMethod(), cmpdInput, SubType);
        InputPinBase = InputPin;
        OutputGroup = new TKDynamicPinGroup(
            2,
            TPin::New(this, "Output", ZK_PIN_METHOD(this, TKOutputSwitchOf, EvaluateOutput), cmpdOutput,
                      SubType, cmpsmManual),
            TKPinNamer(), true);
    }
    void EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) override {
        UpdateAllInputs();
        if (InputPin->SliceCount > 0) {
            if (SelectedPin) {
                auto* out = static_cast<TPin*>(SelectedPin);
                for (std::int32_t i = 0; i < out->SliceCount; ++i) CopySlice(out, i, InputPin, i);
            } else if (SwitchPin->ReadCount() > 0) {
                const std::int32_t n = OutputGroup->GetPinCount();
                for (std::int32_t i = 0; i < SliceCount; ++i) {
                    auto* out =
                        static_cast<TPin*>(OutputGroup->GetPin(SwitchIndex(SwitchPin->GetValue(i), n)));
                    if (i < out->SliceCount) CopySlice(out, i, InputPin, i);
                }
            }
        }
        OutputsEvaluated();
    }
    TPin* InputPin;
};

// Output := A + f * (B - A): A the input at floor(Switch) (wrapping), B the
// next one (after the last: the first), f the fraction of Switch.
class TKMorphBase : public TKNode {
public:
    TKMorphBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) = 0;

    TKValuePin* SwitchPin;
    TKDynamicPinGroup* InputGroup = nullptr;

protected:
    // The two inputs slice I blends and the weight of the second.
    void Neighbours(std::int32_t I, TKPin*& A, TKPin*& B, double& F) const;
    // Pulls Switch and the inputs for From..To, then Blend(i, A, B, F) for
    // each slice with its two inputs and the weight of the second.
    template <typename TBlend>
    void MorphRange(std::int32_t From, std::int32_t To, TBlend&& Blend) {
        SwitchPin->CallUpdate(From, To, true);
        InputGroup->UpdatePinsRange(From, To);
        for (std::int32_t i = From; i <= To; ++i) {
            TKPin *a, *b;
            double f;
            Neighbours(i, a, b, f);
            Blend(i, a, b, f);
        }
    }
};

class TKInputSwitchNode : public TKInputSwitchOf<TKValuePin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKInputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKInputSwitchOf(Class, ParentPatch, NodeId, GValueReal) {}
};

class TKOutputSwitchNode : public TKOutputSwitchOf<TKValuePin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOutputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKOutputSwitchOf(Class, ParentPatch, NodeId, GValueReal) {}
};

class TKColorInputSwitchNode : public TKInputSwitchOf<TKColorPin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorInputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKColorOutputSwitchNode : public TKOutputSwitchOf<TKColorPin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorOutputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKInputMorphNode : public TKMorphBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "InputMorph"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKInputMorphNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    TKValuePin* OutputPin;
};

class TKBlendColorNode : public TKMorphBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "InputMorph"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBlendColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    TKColorPin* OutputPin;
};

}  // namespace zarn
