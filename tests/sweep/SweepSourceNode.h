// The source the spread sweeps link each input to: an output of the input's
// kind (value, text, colour, enumeration) with Count slices each holding Text.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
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
};

}  // namespace zarn::test
