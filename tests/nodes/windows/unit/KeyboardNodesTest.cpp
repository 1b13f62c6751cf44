// Key texts, KeyMatch and RadioKeyMatch, the renderer windows' keyboard and the
// desktop keyboard typing through a fake input source that records the keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowsInputFixture.h"
#include "core/input/RenderWindowInput.h"
#include "nodes/windows/KeyboardNodes.h"

namespace zarn::test {
namespace {

using KeyboardNodesTest = WindowsInputTest;

TEST(KeyboardKeyTexts, ParseKeysReadsNamesAndSeparators) {
    struct TKParseCase {
        const char* Text;
        std::vector<std::string> Names;
    };
    const TKParseCase cases[] = {
        {"a, b;<shift>", {"A", "B", "<SHIFT>"}},
        {"<F1", {}},                        // an unclosed bracket swallows the rest
        {"x<f2", {"X"}},
        {"aa\r\n<Space>", {"A", "A", "<SPACE>"}},  // duplicates stay
        {"", {}},
        {"1<KEY300>", {"1", "<KEY300>"}},
    };
    for (const TKParseCase& c : cases) {
        TKKeyboardStringSet set;
        set.ParseKeys("junk");
        set.ParseKeys(c.Text);
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < set.Count(); ++i) names.push_back(set.Get(i));
        EXPECT_EQ(names, c.Names) << c.Text;
    }
    TKKeyboardStringSet set;
    set.ParseKeys("<shift>a");
    EXPECT_TRUE(set.ContainsKey("<SHIFT>"));
    EXPECT_FALSE(set.ContainsKey("a")) << "exact, case-sensitive";
    EXPECT_FALSE(set.ContainsKey(""));
}

TEST_F(KeyboardNodesTest, KeyMatchHasAPinPerKeyAndSetsThePressedOnes) {
    auto* match = Add<TKKeyMatchNode>();
    match->KeyMatchPin->SetStringNotify(0, "<SPACE>AB");
    ASSERT_EQ(match->Outputs->GetPinCount(), 3);
    EXPECT_EQ(match->Outputs->GetPin(0)->GetName(), "<SPACE> Output");
    EXPECT_EQ(match->Outputs->GetPin(1)->GetName(), "A Output");
    EXPECT_EQ(match->Outputs->GetPin(2)->GetName(), "B Output");
    match->InputPin->SetStringNotify(0, "A<SPACE>");
    Frame();
    std::vector<double> values;
    for (std::int32_t i = 0; i < 3; ++i) {
        match->Outputs->GetPin(i)->Update(true);
        values.push_back(static_cast<TKValuePin*>(match->Outputs->GetPin(i))->GetValue(0));
    }
    EXPECT_EQ(values, (std::vector<double>{1, 1, 0}));
    match->KeyMatchPin->SetStringNotify(0, "C");
    EXPECT_EQ(match->Outputs->GetPinCount(), 1);
}

TEST_F(KeyboardNodesTest, RadioKeyMatchGivesTheLastEqualKeyAndKeepsItOtherwise) {
    auto* radio = Add<TKRadioKeyMatchNode>();
    radio->KeyMatchPin->SetStringNotify(0, "ABA");
    const std::pair<const char*, double> steps[] = {{"A", 2}, {"AB", 2}, {"B", 1}, {"", 1}};
    for (const auto& [input, expected] : steps) {
        radio->InputPin->SetStringNotify(0, input);
        Frame();
        radio->OutputPin->Update(true);
        EXPECT_EQ(radio->OutputPin->GetValue(0), expected) << input;
    }
}

TEST_F(KeyboardNodesTest, WindowKeyboardListsTheHeldKeysInOrder) {
    auto* keyboard = Add<TKSystemKeyboardNode>();
    TKRenderWindowKeyBoard* keys = GGlobals->RenderWindowKeyboard;
    const auto output = [&] {
        Frame();
        keyboard->OutputPin->Update(true);
        return keyboard->OutputPin->GetString(0);
    };
    keys->KeyDown(16, ssShift);
    keys->KeyDown(65, ssShift);
    keys->KeyDown(65, ssShift);  // repeat
    EXPECT_EQ(output(), "<SHIFT>A");
    keys->KeyUp(16, 0);
    EXPECT_EQ(output(), "A");
    Remove(keyboard);
    EXPECT_EQ(keys->OnKeyDown.GetCount(), 0) << "the node stops listening when it goes";
}

TEST_F(KeyboardNodesTest, GlobalKeyboardPressesWhatItsInputNamesAndReleasesTheRest) {
    auto* keyboard = Add<TKGlobalKeyboardNode>();
    const auto type = [&](const char* Text) {
        keyboard->InputPin->SetStringNotify(0, Text);
        Frame();
        return Source.Take();
    };
    using TKSent = std::vector<std::string>;
    EXPECT_EQ(type("A"), TKSent{"A down"});
    EXPECT_EQ(type("AB"), TKSent{"B down"});
    EXPECT_EQ(type("B"), TKSent{"A up"});
    EXPECT_EQ(type("B"), TKSent{}) << "held keys are not sent again";
    EXPECT_EQ(type("BB"), TKSent{}) << "a key named twice is pressed once";
    EXPECT_EQ(type(""), TKSent{"B up"});

    // Unknown names are skipped and reported once each.
    EXPECT_EQ(type("<NOSUCHKEY>A"), TKSent{"A down"});
    EXPECT_EQ(type("<NOSUCHKEY>A"), TKSent{});
    int reports = 0;
    for (const auto& e : FLog->Entries) reports += e.second.find("<NOSUCHKEY>") != std::string::npos;
    EXPECT_EQ(reports, 1);

    // Disabled: what it holds goes up; enabled again it presses what the input names then.
    keyboard->EnabledPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_EQ(Source.Take(), TKSent{"A up"});
    EXPECT_EQ(type("B"), TKSent{}) << "disabled: nothing is sent";
    keyboard->EnabledPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(Source.Take(), TKSent{"B down"});

    // Deleted while holding a key: the key goes up.
    Remove(keyboard);
    EXPECT_EQ(Source.Take(), TKSent{"B up"});
    EXPECT_EQ(GGlobals->GlobalKeyboard->HookCount, 0);
}

}  // namespace
}  // namespace zarn::test
