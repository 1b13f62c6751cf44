// A fresh core with the network node unit registered, and helpers to drive a
// node by its pins: raw bytes into string inputs, slices out of outputs,
// stepped frames.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/network/Register.h"
#include "utils/CommaText.h"

namespace zarn::test {

class NetworkNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitNetworkNodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeNetworkNodes();
        NodeTest::TearDown();
    }
    TKNode* Create(const std::string& FullName) {
        TKNode* node = GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, "");
        EXPECT_NE(node, nullptr) << FullName;
        if (node) FNodes.push_back(node);
        return node;
    }
    static TKPin* Pin(TKNode* Node, const std::string& Name) {
        TKPin* pin = Node->GetPinByName(Name);
        EXPECT_NE(pin, nullptr) << "no pin \"" << Name << "\" on " << Node->GetClassFullName();
        return pin;
    }
    // One slice per comma-text item.
    static void Set(TKNode* Node, const std::string& PinName, const std::string& Values) {
        Pin(Node, PinName)->SetValuesText(Values);
    }
    // These texts byte for byte (zero bytes included), one per slice.
    static void SetBytes(TKNode* Node, const std::string& PinName, const std::vector<std::string>& Slices) {
        auto* pin = dynamic_cast<TKStringPin*>(Pin(Node, PinName));
        ASSERT_NE(pin, nullptr);
        pin->ForceSliceCount(static_cast<std::int32_t>(Slices.size()));
        for (std::size_t i = 0; i < Slices.size(); ++i) pin->SetStringNotify(static_cast<std::int32_t>(i), Slices[i]);
    }
    // The output's slices as texts (string pins: the bytes) after pulling it.
    static std::vector<std::string> Texts(TKNode* Node, const std::string& PinName) {
        TKPin* pin = Pin(Node, PinName);
        pin->Update(true);
        std::vector<std::string> texts;
        auto* strings = dynamic_cast<TKBasicStringPin*>(pin);
        for (std::int32_t i = 0; i < pin->SliceCount; ++i)
            texts.push_back(strings ? strings->GetString(i) : pin->GetSliceText(i));
        return texts;
    }
    static double Value(TKNode* Node, const std::string& PinName, std::int32_t Slice = 0) {
        auto* pin = dynamic_cast<TKBasicValuePin*>(Pin(Node, PinName));
        pin->Update(true);
        return pin->GetValue(Slice);
    }
    bool LoggedPrefix(TKLogSeverity Severity, const std::string& Prefix) const {
        return FLog->HasPrefix(Severity, Prefix);
    }

    std::int32_t FNextId = 0;
};

}  // namespace zarn::test
