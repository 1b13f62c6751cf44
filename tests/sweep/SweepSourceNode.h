// The source the spread sweeps link each input to: an output of the input's
// kind (value, text, colour, enumeration, node) with Count slices each holding
// Text. A node output offers what the node input needs and no interface: with
// no slices there is nothing a consumer may ask of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn::test {

class TKSweepSourceNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SweepSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "spread-sweep"; }
    TKSweepSourceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {}

    // An output that can feed Input, linked to it; false when there is none.
    bool Feed(TKPin* Input) {
        const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSweepSourceNode, Evaluate);
        if (dynamic_cast<TKBasicValuePin*>(Input))
            Output = TKValuePin::New(this, "Output", evaluate, cmpdOutput, nullptr);
        else if (auto* text = dynamic_cast<TKBasicStringPin*>(Input))
            Output = TKStringPin::New(this, "Output", evaluate, cmpdOutput, text->GetStringSubType());
        else if (auto* color = dynamic_cast<TKBasicColorPin*>(Input))
            Output = TKColorPin::New(this, "Output", evaluate, cmpdOutput, color->GetColorSubType());
        else if (auto* choice = dynamic_cast<TKEnumPin*>(Input))
            Output = TKEnumPin::New(this, "Output", evaluate, cmpdOutput, choice->GetEnumSubType());
        else if (auto* node = dynamic_cast<TKNodePin*>(Input))
            Output =
                TKNodePin::New(this, "Output", evaluate, KMethod(), KMethod(), cmpdOutput, Offering(node));
        if (!Output) return false;
        return Input->CanConnect(Output, false) == cmcrOK && Output->CanConnect(Input, false) == cmcrOK &&
               Output->SetLink(Input, nullptr, true);
    }
    std::int32_t CalcSliceCount() override { return Count; }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        if (auto* text = dynamic_cast<TKStringPin*>(Output)) {
            for (std::int32_t i = From; i <= To; ++i) text->SetString(i, Text);
        } else if (!Output->IsNodePin()) {
            for (std::int32_t i = From; i <= To; ++i) Output->SetSliceFromText(i, Text);
        }
        OutputsRangeUpdated(From, To);
    }

    TKPin* Output = nullptr;
    std::int32_t Count = 0;
    std::string Text;

private:
    // A node sub-type that supports every need of Input.
    TKNodeSubType* Offering(TKNodePin* Input) {
        FOffered = std::make_unique<TKNodeSubType>(std::initializer_list<TKInterfaceId>{},
                                                   std::initializer_list<TKInterfaceId>{}, "sweep source");
        if (const TKNodeSubType* wanted = Input->GetNodeSubType())
            for (std::int32_t i = 0; i < wanted->NeedCount(); ++i) FOffered->AddSupport(wanted->GetNeed(i));
        return FOffered.get();
    }
    // Outlives the output: the node frees its pins before its members.
    std::unique_ptr<TKNodeSubType> FOffered;
};

}  // namespace zarn::test
