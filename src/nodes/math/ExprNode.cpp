#include "nodes/math/ExprNode.h"

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

void TKExpressionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "Parses a mathematical expression in the string and returns the value";
    Info.Credits = "expression engine of this program";
}

TKExpressionNode::TKExpressionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId), Parser(CreateExprEngine()) {
    static const char* const names[6] = {"A", "B", "C", "X", "Y", "Z"};
    static const char* const variables[6] = {"a", "b", "c", "x", "y", "z"};
    for (int k = 0; k < 6; ++k) {
        Inputs[k] = TKDiffValuePin::New(this, names[k], TKPinMethod(), cmpdInput, GValueReal);
        Parser->DefineVariable(variables[k], &Variables[k]);
    }
    TermPin = TKStringPin::New(this, "Term", TKPinMethod(), cmpdInput, StringTypeLib()->Term);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKExpressionNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
    Parser->SetSimplify(true);
}

void TKExpressionNode::CompileTerms() {
    const std::int32_t t = TermPin->SliceCount;
    Compiled.assign(static_cast<std::size_t>(t), -1);
    Parser->ClearExpressions();
    for (std::int32_t i = 0; i < t; ++i) {
        try {
            Compiled[static_cast<std::size_t>(i)] = Parser->Compile(AnsiUpperCase(TermPin->GetString(i)));
        } catch (const EKExpressionError& e) {
            // The offending slice takes the default term (not reported as a
            // change); nothing is evaluated until the term is edited again.
            Parser->ClearExpressions();
            Compiled.clear();
            TermPin->SetString(i, StringTypeLib()->Term->Default);
            Log(e.what(), {}, cmlWarning);
            return;
        }
    }
}

void TKExpressionNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const bool termChanged = TermPin->Changed || FirstEvaluation;
    if (termChanged) CompileTerms();
    FirstEvaluation = false;
    const std::int32_t t = static_cast<std::int32_t>(Compiled.size());
    if (t > 0) {
        double* out = OutputPin->WriteData();
        for (std::int32_t i = From; i <= To; ++i) {
            bool changed = termChanged;
            for (int k = 0; k < 6 && !changed; ++k)
                changed = Inputs[k]->SliceCount > 0 && Inputs[k]->IsSliceChanged(i);
            if (!changed) continue;
            bool empty = false;
            for (int k = 0; k < 6; ++k) {
                if (Inputs[k]->SliceCount == 0) {
                    empty = true;
                    break;
                }
                Variables[k] = Inputs[k]->GetValue(i);
            }
            const std::int32_t e = Compiled[static_cast<std::size_t>(i % t)];
            if (!empty && e >= 0) out[i] = Parser->Evaluate(e);
        }
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
