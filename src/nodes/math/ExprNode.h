// Expr (Value): a formula per slice of "Term" over the inputs A, B, C, X, Y,
// Z (the variables a, b, c, x, y, z). Terms are compiled when "Term" changes
// (one compiled program per distinct text); slices are evaluated only when
// the term or one of their inputs changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/math/ExprEngine.h"

namespace zarn {

class TKExpressionNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Expr"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKExpressionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* Inputs[6];
    TKStringPin* TermPin;
    TKValuePin* OutputPin;
    std::unique_ptr<IKExprEngine> Parser;
    double Variables[6] = {0, 0, 0, 0, 0, 0};
    std::vector<std::int32_t> Compiled;
    bool FirstEvaluation = true;

private:
    void CompileTerms();
};

}  // namespace zarn
