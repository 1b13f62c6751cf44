// The enumeration and node-reference nodes on a headless core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../NodeFixture.h"
#include "../TestGraph.h"
#include "ThingNodes.h"
#include "core/generic/EnumNodes.h"
#include "core/generic/NodeNodes.h"
#include "core/generic/Register.h"
#include "core/pins/NodePin.h"
#include "utils/Format.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

class GenericNodesTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitNodeTypes();
        InitStringEnumNodes();
        InitValueEnumNodes();
        InitNodeNodes();
        GNodeFactory->Register<TKThingSourceNode>();
        GNodeFactory->Register<TKThingSinkNode>();
        GetInterfaceRegister()->Register(&IID_GenericTestThing, "Thing");
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeStringEnumNodes();
        FinalizeNodeTypes();
        NodeTest::TearDown();
    }
    template <typename T>
    T* Make(const std::string& FullName) {
        auto* node = dynamic_cast<T*>(GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, ""));
        EXPECT_NE(node, nullptr) << FullName;
        FNodes.push_back(node);
        return node;
    }
    std::int32_t FNextId = 0;
};

TEST_F(GenericNodesTest, CreateEnumBuildsAUserEnumerationFromStrings) {
    auto* node = Make<TKStringToEnumNode>("CreateEnum (Enumerations)");
    // Numbered by how many enumerations the process made before it.
    const std::string name = Format("USER enum %d", TKEnumSubType::EnumCreationCount - 1);
    EXPECT_EQ(node->Enum->Name, name);
    EXPECT_EQ(GAllEnums->FindEnum(name), node->Enum);
    EXPECT_EQ(node->EnumNamePin->GetString(0), name);

    node->AllowDoublesPin->SetValuesText("No");
    node->StringsPin->SetValuesText("a,b,a");
    node->DefaultIndexPin->SetValuesText("5");
    Frame();
    EXPECT_EQ(node->Enum->Entries.Strings(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Logged(cmlWarning, "a already exists in enum " + name + "."));
    EXPECT_EQ(node->Enum->DefaultIndex, 1) << "5 is clamped to the last entry";
    node->ItemCountPin->Update(true);
    EXPECT_EQ(node->ItemCountPin->GetValue(0), 2);

    // Renamed through its pin; the name is written back as the list made it.
    node->EnumNamePin->SetValuesText("|My Enum|");
    Frame();
    EXPECT_EQ(node->Enum->Name, "My Enum");
    EXPECT_EQ(GAllEnums->FindEnum("My Enum"), node->Enum);

    Remove(node);
    GAllEnums->Update();
    EXPECT_EQ(GAllEnums->FindEnum("My Enum"), nullptr) << "the enumeration goes with its node";
}

// The duplicates an enumeration refuses are said once, the first with the
// count of the others: sixteen million slices of one text logged a line each
// and took a minute.
TEST_F(GenericNodesTest, CreateEnumSaysTheDuplicatesItRefusesOnce) {
    auto* node = Make<TKStringToEnumNode>("CreateEnum (Enumerations)");
    const std::string name = node->Enum->Name;
    node->AllowDoublesPin->SetValuesText("No");
    node->StringsPin->ForceSliceCount(1000);
    for (std::int32_t i = 0; i < 1000; ++i) node->StringsPin->SetStringNotify(i, i % 2 ? "b" : "a");
    FLog->Entries.clear();
    Frame();
    EXPECT_EQ(node->Enum->Entries.Strings(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FLog->Entries.size(), 1u);
    EXPECT_TRUE(Logged(cmlWarning, "a already exists in enum " + name +
                                       " (and 997 more entries that exist were left out)."));
    // Strings that all differ are all entries, and no warning.
    for (std::int32_t i = 0; i < 1000; ++i) node->StringsPin->SetStringNotify(i, std::to_string(i));
    FLog->Entries.clear();
    Frame();
    EXPECT_EQ(node->Enum->Count(), 1000);
    EXPECT_TRUE(FLog->Entries.empty());
}

TEST_F(GenericNodesTest, Ord2EnumRoundsToEvenAndLetsTheCountThrough) {
    struct Case {
        double Value;
        std::int32_t Ordinal;
    };
    // On an enumeration of three entries.
    const Case cases[] = {{-2, 0}, {0.4, 0}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {7, 3},
                          {std::numeric_limits<double>::quiet_NaN(), 0}, {1e300, 3}};
    for (const Case& c : cases) EXPECT_EQ(OrdinalOfValue(c.Value, 3), c.Ordinal) << c.Value;

    auto* create = Make<TKStringToEnumNode>("CreateEnum (Enumerations)");
    create->StringsPin->SetValuesText("x,y,z");
    Frame();
    auto* node = Make<TKOrd2EnumNode>("Ord2Enum (Enumerations)");
    node->EnumPin->SetEnumSubType(create->Enum);
    node->OrdPin->SetValuesText("-2,1.5,2.5,7");
    Frame();
    node->EnumPin->Update(true);
    ASSERT_EQ(node->EnumPin->SliceCount, 4);
    EXPECT_THAT((std::vector<std::int32_t>{node->EnumPin->GetOrd(0), node->EnumPin->GetOrd(1),
                                           node->EnumPin->GetOrd(2), node->EnumPin->GetOrd(3)}),
                ElementsAre(0, 2, 2, 3));
    EXPECT_EQ(node->EnumPin->GetSliceAsText(1), "z");
}

TEST_F(GenericNodesTest, Enum2OrdGivesOrdinalsAndTheEntryCount) {
    auto* create = Make<TKStringToEnumNode>("CreateEnum (Enumerations)");
    create->StringsPin->SetValuesText("x,y,z,w");
    Frame();
    auto* node = Make<TKEnum2OrdNode>("Enum2Ord (Enumerations)");
    node->EnumPin->SetEnumSubType(create->Enum);
    node->EnumPin->SetValuesText("w,x,z");
    Frame();
    node->OrdPin->Update(true);
    node->CountPin->Update(true);
    ASSERT_EQ(node->OrdPin->SliceCount, 3);
    EXPECT_THAT((std::vector<double>{node->OrdPin->GetValue(0), node->OrdPin->GetValue(1), node->OrdPin->GetValue(2)}),
                ElementsAre(3, 0, 2));
    EXPECT_EQ(node->CountPin->GetValue(0), 4);
}

TEST_F(GenericNodesTest, NullHandsTheNamedEnumerationToWhatIsLinked) {
    auto* create = Make<TKStringToEnumNode>("CreateEnum (Enumerations)");
    create->StringsPin->SetValuesText("x,y");
    Frame();
    auto* node = Make<TKEnumNULLNode>("NULL (Enumerations)");
    node->EnumPin->SetValuesText("|" + create->Enum->Name + "|");
    Frame();
    EXPECT_EQ(node->ReceivePin->GetEnumSubType(), create->Enum);
    // A name that is no enumeration goes back to the current one.
    node->EnumPin->SetValuesText("|no such enumeration|");
    Frame();
    EXPECT_EQ(node->EnumPin->GetSliceAsText(0), create->Enum->Name);
    EXPECT_EQ(node->ReceivePin->GetEnumSubType(), create->Enum);

    // A predefined enumeration is locked: handed on, without a warning a frame.
    node->EnumPin->SetValuesText("|Boolean|");
    Frame();
    Frame();
    EXPECT_EQ(node->ReceivePin->GetEnumSubType(), GEnumBoolean);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

TEST_F(GenericNodesTest, SwitchPicksAnInputByPositiveModulo) {
    auto* node = Make<TKNodeSwitchNode>("Switch (Node Input)");
    node->Inputs->CountPin->SetValuesText("3");
    Frame();
    ASSERT_EQ(node->Inputs->GetPinCount(), 3);
    EXPECT_EQ(node->Inputs->GetPin(2)->GetName(), "Input 3");
    struct Case {
        const char* Switch;
        std::int32_t Input;
    };
    for (const Case& c : {Case{"-1", 2}, Case{"4", 1}, Case{"0", 0}, Case{"2", 2}}) {
        node->SwitchPin->SetValuesText(c.Switch);
        Frame();
        node->GetSliceCount();
        EXPECT_EQ(node->Selected, c.Input) << c.Switch;
        EXPECT_EQ(node->GetJumper(0)->InputPin, node->Inputs->GetPin(c.Input)) << c.Switch;
    }
}

TEST_F(GenericNodesTest, NodeReferencesAreSwitchedAndReordered) {
    auto* source = Make<TKThingSourceNode>("ThingSource (Test)");
    auto* other = Make<TKThingSourceNode>("ThingSource (Test)");
    other->Count = 2;
    auto* getSlice = Make<TKNodePermutate>("GetSlice (Node)");
    auto* sink = Make<TKThingSinkNode>("ThingSink (Test)");
    ASSERT_TRUE(Link(source->Output, getSlice->InputPin));
    ASSERT_TRUE(Link(getSlice->OutputPin, sink->Input));
    getSlice->IndexPin->SetValuesText("2,0");
    Frame();
    EXPECT_THAT(sink->Read(), ElementsAre(2, 0));

    // Through a switch: the chosen input's own slices.
    auto* node = Make<TKNodeSwitchNode>("Switch (Node Input)");
    ASSERT_TRUE(Link(getSlice->OutputPin, node->Inputs->GetPin(0)));
    ASSERT_TRUE(Link(other->Output, node->Inputs->GetPin(1)));
    auto* switched = Make<TKThingSinkNode>("ThingSink (Test)");
    ASSERT_TRUE(Link(node->OutputPin, switched->Input));
    Frame();
    EXPECT_THAT(switched->Read(), ElementsAre(2, 0));
    node->SwitchPin->SetValuesText("1");
    Frame();
    EXPECT_THAT(switched->Read(), ElementsAre(0, 1));

    // Unlinked from the output: plain reading again.
    ASSERT_TRUE(getSlice->OutputPin->SetLink(sink->Input, nullptr, false));
    ASSERT_TRUE(Link(source->Output, sink->Input));
    Frame();
    EXPECT_THAT(sink->Read(), ElementsAre(0, 1, 2));
}

TEST_F(GenericNodesTest, GetSliceOfAnEmptyInputHasNoSlices) {
    auto* node = Make<TKNodePermutate>("GetSlice (Node)");
    node->IndexPin->SetValuesText("1,2,3");
    Frame();
    EXPECT_EQ(node->GetSliceCount(), 3);
    node->IndexPin->ForceSliceCount(0);
    Frame();
    EXPECT_EQ(node->GetSliceCount(), 0);
}

}  // namespace
}  // namespace zarn::test
