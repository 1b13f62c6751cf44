#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../TypesFixture.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn::test {
namespace {

// Records what a group tells its node.
struct TKGroupClient {
    void CountChanged(TKDynamicPinGroup*, std::int32_t Old, std::int32_t New) {
        Counts.emplace_back(Old, New);
    }
    void PinsChanged(void*, const TKVariant& Value) { PinsChangedValues.push_back(Value.AsInteger()); }
    // A namer that fails for the clone of index FailAt.
    void FailingNamer(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName,
                      std::int32_t Index) {
        if (Index == FailAt) throw EKError("no name for this one");
        Sender->DefaultPinNamer(Sender, Pin, BaseName, Index);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> Counts;
    std::vector<std::int64_t> PinsChangedValues;
    std::int32_t FailAt = -1;
};

class DynamicPinGroupTest : public TypesTest {
protected:
    void TearDown() override {
        Group.reset();
        TypesTest::TearDown();
    }
    // A group of value inputs named "Input" on a new node.
    TKDynamicPinGroup* MakeGroup(std::int32_t Min, const TKPinNamer& Namer = TKPinNamer()) {
        Node = Add();
        Node->OnPinsChanged.Subscribe(KMethod::Of<&TKGroupClient::PinsChanged>(&Client));
        Template = TKValuePin::New(Node, "Input", TKPinMethod(), cmpdInput, GValueReal);
        Group.reset(new TKDynamicPinGroup(Min, Template, Namer, true));
        Group->OnCountChanged = TKPinCountChanged::Of<&TKGroupClient::CountChanged>(&Client);
        return Group.get();
    }
    // The node's lists are in pin order: configuration, inputs, outputs; then by
    // order and creation.
    void ExpectPinOrder() const {
        for (const TKPinList* list : {&Node->Pins, &Node->Inputs})
            for (std::int32_t i = 1; i < list->Count(); ++i) {
                const TKPin* a = list->Get(i - 1);
                const TKPin* b = list->Get(i);
                ASSERT_TRUE(a->Direction < b->Direction ||
                            (a->Direction == b->Direction &&
                             (a->GetEntryOrder(0) < b->GetEntryOrder(0) ||
                              (a->GetEntryOrder(0) == b->GetEntryOrder(0) && a->CreationIndex < b->CreationIndex))))
                    << i << ": " << a->GetName() << " before " << b->GetName();
            }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Group->GetPinCount(); ++i) names.push_back(Group->GetPin(i)->GetName());
        return names;
    }
    TKValuePin* Output(double Value) {
        TKPinHostNode* node = Add();
        TKValuePin* out = TKValuePin::New(node, "Output", node->EvaluateMethod(), cmpdOutput, GValueReal);
        out->SetValue(0, Value);
        return out;
    }

    TKGroupClient Client;
    TKPinHostNode* Node = nullptr;
    TKValuePin* Template = nullptr;
    std::unique_ptr<TKDynamicPinGroup> Group;
};

TEST_F(DynamicPinGroupTest, CountPinGrowsAndShrinksTheRunKeepingLinks) {
    TKDynamicPinGroup* group = MakeGroup(2);
    ASSERT_NE(group->CountPin, nullptr);
    EXPECT_EQ(group->CountPin->GetName(), "Input Count");
    EXPECT_EQ(group->CountPin->Direction, cmpdConfiguration);
    EXPECT_EQ(group->CountPin->GetEntryOrder(0), 100000);
    EXPECT_EQ(group->CountPin->GetSubType(), GValueIntegerMin2);
    EXPECT_EQ(group->CountPin->GetSliceAsText(0), "2");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Input 1", "Input 2"}));
    EXPECT_EQ(Template->GetEntryVisibility(0), 0);
    EXPECT_EQ(group->GetPin(1)->GroupIndex, 1);

    TKValuePin* first = Output(10);
    TKValuePin* second = Output(20);
    ASSERT_TRUE(LinkPins(first, group->GetPin(0)));
    ASSERT_TRUE(LinkPins(second, group->GetPin(1)));
    TKPin* keptFirst = group->GetPin(0);

    const struct {
        const char* Text;
        std::int32_t Count;
    } steps[] = {
        {"0", 2}, {"-5", 2}, {"5", 5}, {"2", 2}, {"2.5", 3}, {"2.49", 2}, {"4", 4},
    };
    for (const auto& s : steps) {
        group->CountPin->SetSliceFromText(0, s.Text);
        EXPECT_EQ(group->GetPinCount(), s.Count) << s.Text;
        EXPECT_EQ(group->GetPin(0), keptFirst) << s.Text;  // clones go and come at the end only
        EXPECT_EQ(group->GetPin(1)->GetLink(0), second) << s.Text;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"Input 1", "Input 2", "Input 3", "Input 4"}));
    EXPECT_EQ(group->GetPin(3)->GroupIndex, 3);
    EXPECT_EQ(Client.Counts, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                 {2, 2}, {2, 2}, {2, 5}, {5, 2}, {2, 3}, {3, 2}, {2, 4}}));
    // Every resize reports an order change, also one that changed nothing.
    EXPECT_EQ(std::count(Client.PinsChangedValues.begin(), Client.PinsChangedValues.end(), 3), 8);

    group->SetPinCount(0);
    EXPECT_EQ(group->GetPinCount(), 2);
    EXPECT_EQ(group->FindPin("Input 2"), group->GetPin(1));
    EXPECT_EQ(group->FindPin("input 2"), nullptr);
}

TEST_F(DynamicPinGroupTest, MinimumsBeyondTwoGetASubTypeOfTheirOwn) {
    const std::int32_t catalogued = AllValueSubtypes()->Count();
    TKDynamicPinGroup* group = MakeGroup(3);
    auto* subType = group->CountPin->GetValueSubType();
    EXPECT_EQ(subType->Minimum, 3);
    EXPECT_EQ(subType->Default, 1);
    EXPECT_EQ(group->GetPinCount(), 3);
    EXPECT_EQ(AllValueSubtypes()->Count(), catalogued + 1);
    Group.reset();
    // Its catalogue entry goes with it; the count pin (the node's) drops it.
    EXPECT_EQ(AllValueSubtypes()->Count(), catalogued);
    EXPECT_EQ(AllValueSubtypes()->Entries.IndexOfObject(subType), -1);
    EXPECT_EQ(Node->GetPinByName("Input Count")->GetSubType(), nullptr);

    // A negative minimum is 0; without a count pin the node sets the count.
    Group.reset(new TKDynamicPinGroup(-4, TKValuePin::New(Add(), "X", TKPinMethod(), cmpdInput, GValueReal),
                                      TKPinNamer(), false));
    EXPECT_EQ(Group->MinCount, 0);
    EXPECT_EQ(Group->CountPin, nullptr);
    EXPECT_EQ(Group->GetPinCount(), 0);
    EXPECT_FALSE(Group->CountPinSliceChanged());
}

TEST_F(DynamicPinGroupTest, AFailedResizeKeepsThePinsAndTheirLinks) {
    // Earlier any failure here left a single clone and said nothing.
    TKDynamicPinGroup* group = MakeGroup(2, TKPinNamer::Of<&TKGroupClient::FailingNamer>(&Client));
    TKValuePin* source = Output(1);
    ASSERT_TRUE(LinkPins(source, group->GetPin(1)));
    Client.FailAt = 3;
    group->CountPin->SetSliceFromText(0, "5");
    EXPECT_EQ(group->GetPinCount(), 2);
    EXPECT_EQ(group->GetPin(1)->GetLink(0), source);
    EXPECT_TRUE(Client.Counts.empty());
    EXPECT_TRUE(Logged(cmlWarning, "changing Input Count failed: no name for this one"));
    EXPECT_EQ(Node->Inputs.Count(), 3);  // the template and the two clones: no half-made clone left

    Client.FailAt = -1;
    group->CountPin->SetSliceFromText(0, "4");
    EXPECT_EQ(group->GetPinCount(), 4);
}

TEST_F(DynamicPinGroupTest, ClonesTakeTheTemplatesEvaluateMethod) {
    TKPinHostNode* node = Add();
    TKValuePin* templ = TKValuePin::New(node, "Out", node->EvaluateMethod(), cmpdOutput, GValueReal);
    Group.reset(new TKDynamicPinGroup(2, templ, TKPinNamer(), false));
    EXPECT_FALSE(templ->OnEvaluateMethod.Assigned());
    EXPECT_EQ(Group->EvaluateMethod, node->EvaluateMethod());
    EXPECT_EQ(Group->GetPin(1)->OnEvaluateMethod, node->EvaluateMethod());
    Group->UpdatePins();
    EXPECT_EQ(node->Evaluations, 1);  // the first clone's evaluation marked both outputs
    EXPECT_TRUE(Group->GetPin(1)->IsEvaluated());
}

TEST_F(DynamicPinGroupTest, ChangeQueries) {
    // Plain value pins keep no flags: always changed.
    TKDynamicPinGroup* plain = MakeGroup(2);
    EXPECT_TRUE(plain->IsSliceChanged(0));
    EXPECT_TRUE(plain->CountPinSliceChanged());  // new slices are flagged
    EXPECT_TRUE(plain->CountPin->IsEvaluated());

    TKPinHostNode* node = Add();
    auto* templ = TKDiffValuePin::New(node, "D", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmManual);
    std::unique_ptr<TKDynamicPinGroup> group(new TKDynamicPinGroup(2, templ, TKPinNamer(), false));
    for (std::int32_t i = 0; i < 2; ++i) {
        auto* pin = static_cast<TKDiffValuePin*>(group->GetPin(i));
        pin->SetManualSliceCount(2);
        pin->ClearSlicesChanged();
        pin->ClearChanged();
    }
    EXPECT_FALSE(group->IsSliceChanged(0));
    EXPECT_FALSE(group->AnyPinChanged());
    static_cast<TKDiffValuePin*>(group->GetPin(1))->SetValueNotify(3, 7);
    EXPECT_TRUE(group->IsSliceChanged(1));
    EXPECT_FALSE(group->IsSliceChanged(0));
    EXPECT_TRUE(group->AnyPinChanged());
    // A clone without slices has no changed slice.
    static_cast<TKDiffValuePin*>(group->GetPin(0))->SetManualSliceCount(0);
    EXPECT_TRUE(group->IsSliceChanged(1));
    group->SetPinsEvaluated();
    EXPECT_TRUE(group->GetPin(0)->IsEvaluated());
}

TEST_F(DynamicPinGroupTest, NamedGroupsFollowTheirNameList) {
    TKPinHostNode* node = Add();
    TKStringPin* templ =
        TKStringPin::New(node, "Field", TKPinMethod(), cmpdOutput, StringTypeLib()->SingleLine);
    std::unique_ptr<TKNamedDynamicPinGroup> group(new TKNamedDynamicPinGroup(templ, TKPinNamer()));
    EXPECT_EQ(group->GetPinCount(), 0);
    EXPECT_EQ(group->CountPin, nullptr);

    group->SetPinNames(std::vector<std::string>{"a"});
    TKPin* a = group->GetPin(0);
    EXPECT_EQ(a->GetName(), "a");
    EXPECT_FALSE(a->OnEvaluateMethod.Assigned());
    EXPECT_TRUE(Logged(cmlMessage, "created pin a"));

    group->SetPinNames({"b", "a"});
    ASSERT_EQ(group->GetPinCount(), 2);
    EXPECT_EQ(group->GetPin(0), a);  // creation order in the group
    EXPECT_EQ(group->GetPin(1)->GetName(), "b");
    EXPECT_EQ(a->GroupIndex, 0);
    EXPECT_EQ(group->GetPin(1)->GroupIndex, 1);
    EXPECT_EQ(a->GetEntryOrder(0), 1);  // the list's order on the node
    EXPECT_EQ(group->GetPin(1)->GetEntryOrder(0), 0);
    EXPECT_TRUE(Logged(cmlMessage, "leaving pin a alone"));
    EXPECT_EQ(node->Outputs.IndexOf(group->GetPin(1)) < node->Outputs.IndexOf(a), true);

    // A rename that changes only letter case replaces the clone: no obsolete pin stays.
    group->SetPinNames(std::vector<std::string>{"B"});
    ASSERT_EQ(group->GetPinCount(), 1);
    EXPECT_EQ(group->GetPin(0)->GetName(), "B");
    EXPECT_EQ(group->GetPin(0)->GroupIndex, 0);
    EXPECT_TRUE(Logged(cmlMessage, "delete pin PinHost (Test).b"));
    EXPECT_TRUE(Logged(cmlMessage, "delete pin PinHost (Test).a"));
    EXPECT_EQ(node->Outputs.Count(), 2);  // the hidden template and "B"
}

// A clone named like the hidden template is the pin a name finds: a query
// column called "Field" once linked by name to the template, which never
// carries a value.
TEST_F(DynamicPinGroupTest, ANameFindsTheCloneBeforeTheHiddenTemplate) {
    TKPinHostNode* node = Add();
    TKStringPin* templ = TKStringPin::New(node, "Field", TKPinMethod(), cmpdOutput, StringTypeLib()->SingleLine);
    std::unique_ptr<TKNamedDynamicPinGroup> group(new TKNamedDynamicPinGroup(templ, TKPinNamer()));
    EXPECT_EQ(node->GetPinByName("Field"), templ) << "alone, the template is found";
    group->SetPinNames({"id", "Field"});
    TKPin* clone = group->FindPin("Field");
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, templ);
    EXPECT_EQ(node->GetPinByName("Field"), clone);
    EXPECT_EQ(node->FindPin("Field", cmpdOutput), clone);
    EXPECT_EQ(node->FindPinLike("Field", templ), clone);
    EXPECT_EQ(node->FindPin("id", cmpdOutput), group->FindPin("id"));
}

}  // namespace
}  // namespace zarn::test

namespace zarn::test {
namespace {

// Before, every clone re-sorted all of the node's pins (a count of 40,000 in a
// file took minutes), and no count was too large to try.
TEST_F(DynamicPinGroupTest, ManyClonesComeInOrderAndAHugeCountIsCutWithAWarning) {
    TKDynamicPinGroup* group = MakeGroup(2);
    group->CountPin->SetSliceFromText(0, "3000");
    ASSERT_EQ(group->GetPinCount(), 3000);
    ExpectPinOrder();
    EXPECT_EQ(Node->Inputs.Get(Node->Inputs.Count() - 1), group->GetPin(2999));

    group->CountPin->SetSliceFromText(0, "1e9");
    EXPECT_EQ(group->GetPinCount(), TKDynamicPinGroup::KMaxPinCount);
    bool warned = false;
    for (const auto& [severity, text] : FLog->Entries)
        warned = warned || (severity == cmlWarning && text.find("1000000000 Input pins asked for, made 10000") !=
                                                           std::string::npos);
    EXPECT_TRUE(warned);
}

// Two groups whose pins interleave (operand k's pins together, as the
// differential nodes place theirs): each pin of the second group went into
// the middle of the first's and moved every pin behind it, so 10,000 of each
// took seconds. The pins come unsorted and are sorted once: the lists are in
// pin order after each change, and a later change of one pin's order still
// moves it to its place.
struct TKInterleavedNamer {
    void Name(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index) {
        Sender->DefaultPinNamer(Sender, Pin, BaseName, Index);
        Pin->SetEntryOrder(0, (BaseName == "Input" ? 10 : 11) + 10 * Index);
    }
};

TEST_F(DynamicPinGroupTest, InterleavedGroupsOfManyPinsComeInOrder) {
    TKInterleavedNamer namer;
    TKDynamicPinGroup* first = MakeGroup(1, TKPinNamer::Of<&TKInterleavedNamer::Name>(&namer));
    TKValuePin* weights = TKValuePin::New(Node, "Weight", TKPinMethod(), cmpdInput, GValueReal);
    std::unique_ptr<TKDynamicPinGroup> second(
        new TKDynamicPinGroup(1, weights, TKPinNamer::Of<&TKInterleavedNamer::Name>(&namer), true));
    auto inOrder = [&](const char* Step) {
        SCOPED_TRACE(Step);
        ExpectPinOrder();
    };
    const struct {
        const char* Step;
        TKDynamicPinGroup* Group;
        const char* Count;
        std::int32_t Pins;
    } steps[] = {{"first grows", first, "10000", 10000},
                 {"second grows among the first's", second.get(), "10000", 10000},
                 {"first shrinks", first, "5", 5},
                 {"first grows again", first, "7000", 7000},
                 {"second shrinks", second.get(), "1", 1}};
    for (const auto& step : steps) {
        Client.PinsChangedValues.clear();
        step.Group->CountPin->SetSliceFromText(0, step.Count);
        ASSERT_EQ(step.Group->GetPinCount(), step.Pins) << step.Step;
        inOrder(step.Step);
        // The last word is of the order the pins are in.
        ASSERT_FALSE(Client.PinsChangedValues.empty());
    }
    // One pin's order changed outside a batch: at once at its place.
    first->GetPin(0)->SetEntryOrder(0, 1000000);
    inOrder("one order changed");
    EXPECT_EQ(Node->Inputs.Get(Node->Inputs.Count() - 1), first->GetPin(0));
    second.reset();
}

}  // namespace
}  // namespace zarn::test
