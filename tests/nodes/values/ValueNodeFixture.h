// A fresh core with the value node units registered (math and logic, spread
// generators), and helpers to drive one node by its pins' texts: set an
// input's slices from comma text, run a frame, read an output's slices.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/MainLoop.h"
#include "core/types/ColorSubType.h"
#include "nodes/animation/Register.h"
#include "nodes/color/Register.h"
#include "nodes/geometry/Register.h"
#include "nodes/math/Register.h"
#include "nodes/physics/Register.h"
#include "nodes/spreads/Register.h"
#include "nodes/strings/Register.h"
#include "nodes/time/Register.h"
#include "core/types/PredefinedEnums.h"
#include "utils/CommaText.h"

namespace zarn::test {

class ValueNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitMathNodes();
        InitSpreadNodes();
        InitSystemEnums();
        InitColorTypes();
        InitColorNodes();
        InitStringNodes();
        InitAnimationNodes();
        InitTimeNodes();
        InitGeometryNodes();
        InitRangeNodes();
        InitLogicStateNodes();
        InitSwitchNodes();
        InitSliceAccessNodes();
        InitIntegerNodes();
        InitPaletteNodes();
        InitQuaternionNodes();
        InitAttractorNodes();
        InitGridNodes();
        InitLineNodes();
        InitDelaunayNodes();
        InitBSplineNode();
        InitPerlinNodes();
        InitPhysicsNodes();
        InitExprNode();
        InitComplexNodes();
        InitDFTNode();
        InitSolverNodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeComplexNodes();
        FinalizePhysicsNodes();
        FinalizeBSplineNode();
        FinalizeDelaunayNodes();
        FinalizeAttractorNodes();
        FinalizeQuaternionNodes();
        FinalizePaletteNodes();
        FinalizeIntegerNodes();
        FinalizeLogicStateNodes();
        FinalizeRangeNodes();
        FinalizeStringNodes();
        FinalizeAnimationNodes();
        FinalizeColorNodes();
        FinalizeColorTypes();
        FinalizeSpreadNodes();
        NodeTest::TearDown();
    }

    // A node made by the factory from its full name ("Add (Value)"), freed by the fixture.
    TKNode* Create(const std::string& FullName) {
        TKNode* node = GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, "");
        FNodes.push_back(node);
        return node;
    }
    // The node's pin of that name; fails the test when there is none.
    static TKPin* Pin(TKNode* Node, const std::string& Name) {
        TKPin* pin = Node->GetPinByName(Name);
        EXPECT_NE(pin, nullptr) << "no pin \"" << Name << "\" on " << Node->GetClassFullName();
        return pin;
    }
    static TKBasicValuePin* ValuePin(TKNode* Node, const std::string& Name) {
        return dynamic_cast<TKBasicValuePin*>(Pin(Node, Name));
    }
    // One slice per comma-text item, as the inspector sets them.
    static void Set(TKNode* Node, const std::string& PinName, const std::string& Values) {
        if (TKPin* pin = Pin(Node, PinName)) pin->SetValuesText(Values);
    }
    // Exactly these values, one per slice (no text in between).
    static void SetValues(TKNode* Node, const std::string& PinName, const std::vector<double>& Values) {
        TKBasicValuePin* pin = ValuePin(Node, PinName);
        if (!pin) return;
        pin->ForceSliceCount(static_cast<std::int32_t>(Values.size()));
        for (std::size_t i = 0; i < Values.size(); ++i)
            pin->SetValueNotify(static_cast<std::int32_t>(i), Values[i]);
    }
    // An input asking for no slices.
    static void SetEmpty(TKNode* Node, const std::string& PinName) {
        if (TKPin* pin = Pin(Node, PinName)) pin->ForceSliceCount(0);
    }
    // A new frame, then the output's slices.
    std::vector<double> Read(TKNode* Node, const std::string& PinName) {
        Frame();
        return Slices(Node, PinName);
    }
    // A new frame that pulls the output inside the frame (as a consumer in
    // the patch would), then its slices as the frame left them: for nodes
    // that keep states or compute only on changes, where a pull after the
    // frame would count as a second evaluation.
    std::vector<double> ReadInFrame(TKNode* Node, const std::string& PinName) {
        FrameThatPulls(ValuePin(Node, PinName));
        return Peek(Node, PinName);
    }
    // The same for a string output: its texts as the frame that pulled it left them.
    std::vector<std::string> TextsInFrame(TKNode* Node, const std::string& PinName) {
        auto* pin = dynamic_cast<TKBasicStringPin*>(Pin(Node, PinName));
        FrameThatPulls(pin);
        std::vector<std::string> texts;
        for (std::int32_t i = 0; pin && i < pin->SliceCount; ++i) texts.push_back(pin->GetString(i));
        return texts;
    }
    // A new frame that pulls Output inside it, as a consumer in the patch would.
    void FrameThatPulls(TKPin* Output) {
        FPulled = Output;
        GMainloop->OnPrepareGraph.Subscribe(ZK_METHOD(this, ValueNodeTest, PullInFrame));
        Frame();
        GMainloop->OnPrepareGraph.Unsubscribe(ZK_METHOD(this, ValueNodeTest, PullInFrame));
        FPulled = nullptr;
    }
    // The output's slices as they are, not pulled (what the last frame computed).
    static std::vector<double> Peek(TKNode* Node, const std::string& PinName) {
        std::vector<double> values;
        TKBasicValuePin* pin = ValuePin(Node, PinName);
        if (!pin) return values;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        return values;
    }
    void PullInFrame(void*, const TKVariant&) {
        if (FPulled) FPulled->Update(true);
    }
    // The output's slices in this frame (pulled, no new frame).
    static std::vector<double> Slices(TKNode* Node, const std::string& PinName) {
        std::vector<double> values;
        TKBasicValuePin* pin = ValuePin(Node, PinName);
        if (!pin) return values;
        pin->Update(true);
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        return values;
    }
    // A string output's slices in this frame (pulled, no new frame).
    static std::vector<std::string> Texts(TKNode* Node, const std::string& PinName) {
        std::vector<std::string> texts;
        auto* pin = dynamic_cast<TKBasicStringPin*>(Pin(Node, PinName));
        if (!pin) return texts;
        pin->Update(true);
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) texts.push_back(pin->GetString(i));
        return texts;
    }
    // Exactly these strings, one per slice (no comma text in between).
    static void SetTexts(TKNode* Node, const std::string& PinName, const std::vector<std::string>& Values) {
        auto* pin = dynamic_cast<TKStringPin*>(Pin(Node, PinName));
        if (!pin) return;
        pin->ForceSliceCount(static_cast<std::int32_t>(Values.size()));
        for (std::size_t i = 0; i < Values.size(); ++i) pin->SetStringNotify(static_cast<std::int32_t>(i), Values[i]);
    }
    // A new frame pulled inside the frame, then slice 0 (NaN when none).
    double Read1InFrame(TKNode* Node, const std::string& PinName) {
        const std::vector<double> values = ReadInFrame(Node, PinName);
        return values.empty() ? std::numeric_limits<double>::quiet_NaN() : values[0];
    }
    // A new frame, then slice 0 (NaN when the output has no slices).
    double Read1(TKNode* Node, const std::string& PinName) {
        const std::vector<double> values = Read(Node, PinName);
        return values.empty() ? std::numeric_limits<double>::quiet_NaN() : values[0];
    }

    std::int32_t FNextId = 0;
    TKPin* FPulled = nullptr;
};

// Equal as doubles, NaN equal to NaN.
inline bool SameValue(double A, double B) { return A == B || (A != A && B != B); }

}  // namespace zarn::test
