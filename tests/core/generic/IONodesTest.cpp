// The IO boxes headless: slice counts by mode, edits as undoable PIN actions
// that are saved, the node box's slice mapping, and the editor refresh as an
// editor sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "../PatchFixture.h"
#include "../TestGraph.h"
#include "ThingNodes.h"
#include "core/generic/EnumNodes.h"
#include "core/generic/IONodes.h"
#include "core/generic/Register.h"
#include "core/patch/Undo.h"
#include "core/types/ColorSubType.h"
#include "utils/FreeBeside.h"

namespace zarn::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class IONodesTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        InitNodeTypes();
        InitColorTypes();
        InitSystemEnums();
        InitIONodes();
        InitValueEnumNodes();
        GNodeFactory->Register<TKThingSourceNode>();
        GNodeFactory->Register<TKThingSinkNode>();
        GetInterfaceRegister()->Register(&IID_GenericTestThing, "Thing");
        EnsureUndo();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        DestroyUndo();
        FinalizePatchFactory();
        DestroyNodeFactory();
        FinalizeIONodes();
        FinalizeColorTypes();
        PatchTest::TearDown();
    }
    template <typename T>
    T* Make(const std::string& FullName) {
        auto* node = dynamic_cast<T*>(GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, ""));
        EXPECT_NE(node, nullptr) << FullName;
        FNodes.push_back(node);
        return node;
    }
    // A value box in a mode, with a grid.
    TKValueNode* ValueBox(const std::string& Mode, std::int32_t Columns = 1, std::int32_t Rows = 1,
                          std::int32_t Pages = 1) {
        auto* box = Make<TKValueNode>("IOBox (Value Advanced)");
        box->SliceCountModePin->SetValuesText(Mode);
        box->ColumnsPin->SetValuesText(std::to_string(Columns));
        box->RowsPin->SetValuesText(std::to_string(Rows));
        box->PagesPin->SetValuesText(std::to_string(Pages));
        return box;
    }
    std::int32_t Count(TKNode* Node) {
        Frame();
        return Node->GetSliceCount();
    }
    std::int32_t FNextId = 100;
    std::vector<TKNode*> FNodes;
};

TEST_F(IONodesTest, SliceCountsFollowTheMode) {
    // Input mode: the upstream count, and consumers read the source directly.
    auto* five = ValueBox("ColsRowsPages", 5);
    auto* input = ValueBox("Input");
    auto* consumer = ValueBox("Input");
    ASSERT_TRUE(Link(five->YOutputPin, input->YInputPin));
    ASSERT_TRUE(Link(input->YOutputPin, consumer->YInputPin));
    EXPECT_EQ(Count(input), 5);
    EXPECT_TRUE(input->GetJumper(0)->Enabled);
    EXPECT_EQ(consumer->YInputPin->GetConnection(0), five->YOutputPin) << "the box's own output is bypassed";

    auto* grid = ValueBox("ColsRowsPages", 2, 3, 2);
    EXPECT_EQ(Count(grid), 12);
    EXPECT_EQ(grid->XInputPin->SliceCount, 12);
    EXPECT_EQ(grid->YInputPin->SliceCount, 12);
    EXPECT_FALSE(grid->GetJumper(0)->Enabled);

    // Linked to an empty spread: nothing.
    auto* empty = ValueBox("Input");
    empty->YInputPin->ForceSliceCount(0);
    auto* linkedToEmpty = ValueBox("ColsRowsPages", 2, 3);
    ASSERT_TRUE(Link(empty->YOutputPin, linkedToEmpty->YInputPin));
    EXPECT_EQ(Count(linkedToEmpty), 0);

    // Maximum: the larger of the link's count and the grid's.
    auto* ten = ValueBox("ColsRowsPages", 10);
    auto* four = ValueBox("ColsRowsPages", 4);
    auto* maxTen = ValueBox("Maximum", 2, 3);
    auto* maxFour = ValueBox("Maximum", 2, 3);
    ASSERT_TRUE(Link(ten->YOutputPin, maxTen->YInputPin));
    ASSERT_TRUE(Link(four->YOutputPin, maxFour->YInputPin));
    EXPECT_EQ(Count(maxTen), 10);
    EXPECT_EQ(Count(maxFour), 6);

    // The other boxes count by their main input alone, the same way.
    auto* text = Make<TKStringNode>("IOBox (String)");
    text->SliceCountModePin->SetValuesText("Maximum");
    text->RowsPin->SetValuesText("6");
    EXPECT_EQ(Count(text), 6);
    text->InputStringPin->SetValuesText("a,b,c,d,e,f,g,h");
    EXPECT_EQ(Count(text), 8);
    text->SliceCountModePin->SetValuesText("Input");
    text->InputStringPin->SetValuesText("a,b,c");
    EXPECT_EQ(Count(text), 3);
    EXPECT_TRUE(text->GetJumper(0)->Enabled);
    text->SliceCountModePin->ForceSliceCount(0);
    EXPECT_EQ(Count(text), 0) << "a mode pin without slices";
    EXPECT_FALSE(text->GetJumper(0)->Enabled);
}

// Counts past the largest spread are clamped with a warning, edits past it refused.
TEST_F(IONodesTest, HugeGridsAndEditsAreHeldAtTheLargestCount) {
    auto* box = Make<TKValueNode>("IOBox (Value Advanced)");
    box->ColumnsPin->SetValuesText("100000");
    box->RowsPin->SetValuesText("100000");
    EXPECT_EQ(box->GridCapacity, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "slice count 10000000000 exceeds the largest possible count"));

    const std::string file = WritePatch("huge.znp", "<NODE id=\"1\" nodename=\"IOBox (Value Advanced)\"/>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    auto* loaded = ChildOf<TKValueNode>(root);
    ASSERT_NE(loaded, nullptr);
    loaded->EditY(std::numeric_limits<std::int32_t>::max(), 1);
    EXPECT_EQ(loaded->YInputPin->SliceCount, 1);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "slice 2147483647 is beyond the largest possible count"));
}

TEST_F(IONodesTest, ANewValueBoxShowsItsYPairAndHasOneSlice) {
    auto* box = Make<TKValueNode>("IOBox (Value Advanced)");
    EXPECT_EQ(box->GetClassFullName(), "IOBox (Value Advanced)");
    EXPECT_EQ(Count(box), 1);
    EXPECT_EQ(box->XInputPin->GetEntryVisibility(box->XInputPin->IndexOfNode(box)), 2);
    EXPECT_EQ(box->ShowSliderPin->GetValue(0), 0);
    EXPECT_EQ(box->MinimumPin->GetValue(0), -1000);
    EXPECT_EQ(box->GetCaption(), "IO");
    for (const char* name : {"IOBox (String)", "IOBox (Enumerations)", "IOBox (Color)", "IOBox (Node)"})
        EXPECT_NE(GNodeFactory->FindNodeClass(name), nullptr) << name;
}

// Typing into slice 7 of a box of 5 slices grows it to 8 through an undoable
// PIN action; the edit is saved with the patch.
TEST_F(IONodesTest, EditsArePinActionsThatUndoAndSave) {
    const std::string file = WritePatch(
        "box.znp",
        "<NODE id=\"1\" nodename=\"IOBox (Value Advanced)\">"
        "<PIN pinname=\"Y Input Value\" slicecount=\"5\" values=\"1,2,3,4,5\"/></NODE>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    auto* box = ChildOf<TKValueNode>(root);
    ASSERT_NE(box, nullptr);
    Frame();
    ASSERT_EQ(box->YInputPin->SliceCount, 5);

    box->EditY(7, 3.5);
    EXPECT_EQ(box->YInputPin->SliceCount, 8);
    EXPECT_EQ(box->YInputPin->GetValue(7), 3.5);
    EXPECT_EQ(box->YInputPin->GetValue(2), 3);
    TKPinAction* stored = root->PatchClass->Document->GetPatchAction()->FindNode(box->NodeId)->FindPin("Y Input Value");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetSliceCount(), 8);

    UndoPatchClass(root->PatchClass, 0);
    EXPECT_EQ(box->YInputPin->SliceCount, 5);
    RedoPatchClass(root->PatchClass, 0);
    EXPECT_EQ(box->YInputPin->SliceCount, 8);

    // Alt+right-click, a while later (quick edits are undone as one group):
    // back to the defaults, undoable as well.
    FCounter.Advance(10);
    Frame();
    box->ResetToDefaults(0);
    EXPECT_EQ(box->YInputPin->SliceCount, 1);
    EXPECT_EQ(box->YInputPin->GetValue(0), 0);
    UndoPatchClass(root->PatchClass, 0);
    EXPECT_EQ(box->YInputPin->SliceCount, 8);

    // Saved, closed and opened again: the edit is still there.
    ASSERT_TRUE(root->PatchClass->Save());
    EXPECT_THAT(LoadFileToString(file), HasSubstr("slicecount=\"8\""));
    ASSERT_TRUE(GPatchFactory->CloseAllPatches());
    root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    box = ChildOf<TKValueNode>(root);
    ASSERT_NE(box, nullptr);
    Frame();
    ASSERT_EQ(box->YInputPin->SliceCount, 8);
    EXPECT_EQ(box->YInputPin->GetValue(7), 3.5);
    EXPECT_EQ(box->YInputPin->GetValue(4), 5);
}

// A box linked only downstream takes its consumer's sub-type on all four data
// pins; one linked upstream takes its source's.
TEST_F(IONodesTest, BoxesFollowTheSubTypeOfWhatTheyAreLinkedTo) {
    auto all = [](TKValueNode* Box) {
        return std::vector<TKSubType*>{Box->XInputPin->SubType, Box->YInputPin->SubType, Box->XOutputPin->SubType,
                                       Box->YOutputPin->SubType, Box->SubType};
    };
    auto* box = Make<TKValueNode>("IOBox (Value Advanced)");
    auto* consumer = Make<TKValueNode>("IOBox (Value Advanced)");
    consumer->SetSubType(GValueBoolean);
    ASSERT_TRUE(Link(box->YOutputPin, consumer->YInputPin));
    EXPECT_THAT(all(box), Each(GValueBoolean));

    auto* ord = Make<TKEnum2OrdNode>("Enum2Ord (Enumerations)");
    auto* linked = Make<TKValueNode>("IOBox (Value Advanced)");
    ASSERT_TRUE(Link(ord->OrdPin, linked->YInputPin));
    EXPECT_THAT(all(linked), Each(GValueIntegerMin0));
}

// A node reading a five-entry enumeration of its own.
class TKShapedNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shaped"; }
    static std::string GetCategory(const TKNodeClass&) { return "IONodesTest"; }
    TKShapedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Shape = TKEnumPin::New(this, "Shape", TKPinMethod(), cmpdInput, Shapes);
    }
    // Set by the test that uses the node.
    static inline TKEnumSubType* Shapes = nullptr;
    TKEnumPin* Shape;
};

// An enumeration box linked only downstream offered one entry: its own empty
// enumeration (shared by every new box) kept the box's "(nil)" from taking
// the consumer's enumeration, and a name written into the box then became an
// entry of that shared enumeration, so every new box afterwards showed it.
TEST_F(IONodesTest, AnEnumerationBoxLinkedDownstreamOffersTheConsumersEntries) {
    auto shapes = std::make_unique<TKEnumSubType>("IONodesTest Shapes");
    shapes->AddStrings({"Linear", "Square", "Cube", "Sine", "Step"});
    shapes->SetDefaultIndex(0);
    shapes->SetLocked(true);
    TKShapedNode::Shapes = shapes.get();
    GNodeFactory->Register<TKShapedNode>();
    auto* box = Make<TKEnumNode>("IOBox (Enumerations)");
    ASSERT_EQ(box->InputEnumPin->GetSliceAsText(0), "(nil)");
    auto* consumer = Make<TKShapedNode>("Shaped (IONodesTest)");
    ASSERT_TRUE(Link(box->OutputEnumPin, consumer->Shape));
    for (int f = 0; f < 3; ++f) Frame();
    EXPECT_EQ(box->SubType, shapes.get());
    EXPECT_EQ(box->InputEnumPin->SubType, shapes.get());
    EXPECT_EQ(box->OutputEnumPin->SubType, shapes.get());
    EXPECT_EQ(box->InputEnumPin->GetSliceAsText(0), "Linear");
    // A choice by name, as a file or the box's pull-down gives it.
    box->InputEnumPin->SetSliceFromText(0, "Cube");
    Frame();
    EXPECT_EQ(box->InputEnumPin->GetSliceAsText(0), "Cube");
    consumer->Shape->Update(true);
    EXPECT_EQ(consumer->Shape->GetSliceAsText(0), "Cube");

    // A name written into an unlinked box (a file's, a typed one's) is that
    // box's alone: a new box offers nothing and shows "(nil)".
    auto* other = Make<TKEnumNode>("IOBox (Enumerations)");
    other->InputEnumPin->SetSliceFromText(0, "Square");
    Frame();
    EXPECT_EQ(other->InputEnumPin->GetSliceAsText(0), "Square");
    auto* fresh = Make<TKEnumNode>("IOBox (Enumerations)");
    Frame();
    auto* offered = dynamic_cast<TKEnumSubType*>(fresh->InputEnumPin->SubType);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->Count(), 0);
    EXPECT_EQ(GEmptyEnum->Count(), 0);
    EXPECT_EQ(fresh->InputEnumPin->GetSliceAsText(0), "(nil)");

    // A choice the box held before it was linked (a file's values come before
    // its links) stays when the consumer's enumeration has it.
    auto* loaded = Make<TKEnumNode>("IOBox (Enumerations)");
    loaded->InputEnumPin->SetSliceFromText(0, "Sine");
    auto* second = Make<TKShapedNode>("Shaped (IONodesTest)");
    ASSERT_TRUE(Link(loaded->OutputEnumPin, second->Shape));
    Frame();
    EXPECT_EQ(loaded->InputEnumPin->SubType, shapes.get());
    EXPECT_EQ(loaded->InputEnumPin->GetSliceAsText(0), "Sine");
    for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
    FNodes.clear();
}

// An enumeration box between an Ord2Enum (also feeding a NULL) and an
// enumeration input used to crash a closing patch: freeing the box's pins one by
// one dropped their sub-types, the box heard of it and passed the change on to
// its other pin, already freed. Every order of closing the links, then every
// order of freeing the nodes, runs clean under the sanitizers.
TEST_F(IONodesTest, AnEnumerationBoxClosesInAnyOrder) {
    InitStringEnumNodes();
    std::vector<int> links{0, 1, 2};
    do {
        std::vector<int> nodes{0, 1, 2, 3};
        do {
            SCOPED_TRACE(testing::PrintToString(links) + " then " + testing::PrintToString(nodes));
            auto* ord = Make<TKOrd2EnumNode>("Ord2Enum (Enumerations)");
            auto* box = Make<TKEnumNode>("IOBox (Enumerations)");
            auto* null = Make<TKEnumNULLNode>("NULL (Enumerations)");
            auto* consumer = Make<TKEnum2OrdNode>("Enum2Ord (Enumerations)");
            const std::pair<TKPin*, TKPin*> pairs[] = {
                {ord->EnumPin, box->InputEnumPin}, {ord->EnumPin, null->EnumPin}, {box->OutputEnumPin, consumer->EnumPin}};
            for (const auto& [from, to] : pairs) Link(from, to);
            ASSERT_TRUE(box->InputEnumPin->IsConnected());
            for (int f = 0; f < 3; ++f) Frame();
            // Half the orders close the links first, half leave them to the nodes.
            if (nodes.front() % 2 == 0)
                for (int l : links) pairs[l].first->Unlink(pairs[l].second);
            TKNode* all[] = {ord, box, null, consumer};
            for (int n : nodes) {
                std::erase(FNodes, all[n]);
                all[n]->Free();
            }
        } while (std::next_permutation(nodes.begin(), nodes.end()));
    } while (std::next_permutation(links.begin(), links.end()));
    FinalizeStringEnumNodes();
}

TEST_F(IONodesTest, OtherBoxesEditTheirOwnKind) {
    const std::string file = WritePatch("boxes.znp",
                                        "<NODE id=\"1\" nodename=\"IOBox (String)\"/>"
                                        "<NODE id=\"2\" nodename=\"IOBox (Color)\"/>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    auto* text = ChildOf<TKStringNode>(root);
    auto* color = ChildOf<TKColorNode>(root);
    ASSERT_TRUE(text && color);
    text->EditStrings({"x", "y z"}, 1);
    EXPECT_EQ(text->InputStringPin->SliceCount, 3);
    EXPECT_EQ(text->InputStringPin->GetString(2), "y z");
    color->EditColor(TKColor{1, 0, 0, 1}, 0);
    EXPECT_EQ(ColorToText(color->ColorInputPin->GetColor(0)), ColorToText(TKColor{1, 0, 0, 1}));
    EXPECT_EQ(color->InputPin->SubType, GColorGreenAlpha);
    Frame();
    text->OutputStringPin->Update(true);
    EXPECT_EQ(text->OutputStringPin->GetString(1), "x");
    text->ResetToDefaults(0);
    EXPECT_EQ(text->InputStringPin->SliceCount, 1);
    EXPECT_EQ(text->InputStringPin->GetString(0), "");
}

// A named box whose pin has no link inside its patch is a pin of the patch
// node in the patch that uses it: values go in through one box and come out of
// the other in the same frame.
TEST_F(IONodesTest, NamedBoxesArePinsOfThePatchThatUsesIt) {
    WritePatch("scale.znp",
               "<NODE id=\"1\" nodename=\"IOBox (Value Advanced)\">"
               "<PIN pinname=\"Descriptive Name\" slicecount=\"1\" values=\"|Input|\"/></NODE>"
               "<NODE id=\"2\" nodename=\"Setting (PatchTest)\">"
               "<PIN pinname=\"Setting\" slicecount=\"1\" values=\"10\"/></NODE>"
               "<NODE id=\"3\" nodename=\"IOBox (Value Advanced)\">"
               "<PIN pinname=\"Descriptive Name\" slicecount=\"1\" values=\"|Output|\"/></NODE>"
               "<LINK srcnodeid=\"1\" srcpinname=\"Y Output Value\" dstnodeid=\"2\" dstpinname=\"Input\"/>"
               "<LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Y Input Value\"/>");
    const std::string main = WritePatch(
        "main.znp",
        "<NODE id=\"1\" nodename=\"IOBox (Value Advanced)\">"
        "<PIN pinname=\"Y Input Value\" slicecount=\"3\" values=\"1,2,3\"/></NODE>"
        "<NODE id=\"2\" nodename=\"scale.znp\"/>"
        "<NODE id=\"3\" nodename=\"IOBox (Value Advanced)\"/>"
        "<LINK srcnodeid=\"1\" srcpinname=\"Y Output Value\" dstnodeid=\"2\" dstpinname=\"Input\"/>"
        "<LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Y Input Value\"/>");
    TKPatch* root = OpenRoot(main);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(LoggedAny(cmlWarning)) << "both links found their pins";
    TKPatch* scale = ChildOf<TKPatch>(root);
    ASSERT_NE(scale, nullptr);
    auto names = [scale](const TKPinList& Pins) {
        std::vector<std::string> result;
        for (std::int32_t i = 0; i < Pins.Count(); ++i)
            result.push_back(Pins.Get(i)->GetEntryName(Pins.Get(i)->IndexOfNode(scale)));
        return result;
    };
    EXPECT_THAT(names(scale->Inputs), ElementsAre("Input"));
    EXPECT_THAT(names(scale->Outputs), Contains("Output"));

    TKValueNode* result = nullptr;  // the box the patch's output feeds
    for (std::int32_t i = 0; i < root->ChildCount(); ++i)
        if (auto* box = dynamic_cast<TKValueNode*>(root->GetChild(i)); box && box->YInputPin->GetLinkCount() > 0)
            result = box;
    ASSERT_NE(result, nullptr);
    Frame();
    result->YOutputPin->Update(true);
    ASSERT_EQ(result->YOutputPin->SliceCount, 3);
    EXPECT_EQ(result->YOutputPin->GetValue(0), 11);
    EXPECT_EQ(result->YOutputPin->GetValue(2), 13);
}

// A node box with Bin Size 3 on an input of 2 node slices has 6 slices, and
// slice 4 downstream reads upstream slice 1; unlinked, plain reading again.
TEST_F(IONodesTest, TheNodeBoxRepeatsEachSliceBinSizeTimes) {
    auto* source = Make<TKThingSourceNode>("ThingSource (Test)");
    source->Count = 2;
    auto* box = Make<TKNodeNode>("IOBox (Node)");
    auto* sink = Make<TKThingSinkNode>("ThingSink (Test)");
    box->BinSizePin->SetValuesText("3");
    ASSERT_TRUE(Link(source->Output, box->InputNodePin));
    ASSERT_TRUE(Link(box->OutputNodePin, sink->Input));
    EXPECT_EQ(Count(box), 6);
    EXPECT_EQ(box->MapSlice(4), 1);
    EXPECT_THAT(sink->Read(), ElementsAre(0, 0, 0, 1, 1, 1));
    ASSERT_TRUE(box->OutputNodePin->Unlink(sink->Input));
    ASSERT_TRUE(Link(source->Output, sink->Input));
    Frame();
    EXPECT_THAT(sink->Read(), ElementsAre(0, 1));
}

// A string box's output shares its input's long texts; set to one short
// slice, the box lets them go in the frame (its evaluation and its input's
// slices, whichever holds a text last): 32 of 16 MiB there held the frame
// for tens of milliseconds. They go to the freer beside the frame, each once.
TEST_F(IONodesTest, AStringBoxLetsItsLongTextsGoBesideTheFrame) {
    auto* box = Make<TKStringNode>("IOBox (String)");
    std::vector<std::string> texts;
    for (int i = 0; i < 32; ++i) texts.push_back(std::to_string(i) + std::string(std::size_t{1} << 20, 'x'));
    box->SliceCountModePin->SetValuesText("ColsRowsPages");
    box->RowsPin->SetValuesText("32");
    ASSERT_EQ(Count(box), 32);
    box->InputStringPin->Update(true);
    for (int i = 0; i < 32; ++i) box->InputStringPin->SetStringNotify(i, texts[static_cast<std::size_t>(i)]);
    box->OutputStringPin->Update(true);
    ASSERT_EQ(box->OutputStringPin->SliceCount, 32);
    ASSERT_TRUE(box->OutputStringPin->GetSharedString(31).SharesBufferWith(box->InputStringPin->GetSharedString(31)));

    TKFreeBeside& freer = TKFreeBeside::Program();
    freer.Settle();
    const std::uint64_t given = freer.Given();
    freer.Pause();
    // The box set to one short slice, as a peer's value for it does.
    box->RowsPin->SetValuesText("1");
    EXPECT_EQ(Count(box), 1);
    box->InputStringPin->Update(true);
    box->InputStringPin->SetStringNotify(0, "short");
    box->OutputStringPin->Update(true);
    EXPECT_EQ(box->OutputStringPin->GetString(0), "short");
    const std::uint64_t handed = freer.Given() - given;
    const std::uint64_t freed = freer.Freed();
    freer.Resume();
    EXPECT_EQ(handed, 32u) << "none freed in the frame";
    freer.Settle();
    EXPECT_EQ(freer.Freed() - freed, 32u);
}

// What an editor sees: the visible page of slices, the offset clamped so
// that the last page is full, and the empty mark.
struct TKFakeEditor : IKNodeComponent, IKIOEditor {
    bool IsForm() const override { return false; }
    void SetParentControl(TKControlParent) override {}
    void SetComponentMode(TKComponentMode Mode) override { ModeSet = Mode; }
    TKComponentMode GetComponentMode() const override { return ModeSet; }
    void SetNodeBounds(const TKBounds&) override {}
    void SetIONode(TKIONode* Node) override { Box = Node; }
    void SetSliceCount(std::int32_t Count) override { Slices = Count; }
    std::int32_t VisibleSlices() const override { return std::min(Slices, 4); }
    std::int32_t PageSlices() const override { return 4; }
    void SetEmpty(bool Value) override { Empty = Value; }
    void SetSliceOffset(std::int32_t Value) override { Offset = Value; }
    void SetSliceY(std::int32_t Cell, double Value) override { Cells[Cell] = Value; }
    void SetMinimum(double Value) override {
        Minimum = Value;
        ++MinimumCalls;
    }
    void SetValueSettings(const TKIOValueSettings& Value) override {
        Settings = Value;
        ++SettingsCalls;
    }
    TKComponentMode ModeSet = cmHidden;
    TKIONode* Box = nullptr;
    std::int32_t Slices = -1;
    bool Empty = false;
    std::int32_t Offset = -1;
    double Cells[4] = {};
    double Minimum = 0;
    int MinimumCalls = 0;
    TKIOValueSettings Settings;
    int SettingsCalls = 0;
};

IKNodeComponent* MakeFakeEditor(TKBigNode*, TKControlParent) { return new TKFakeEditor(); }

TEST_F(IONodesTest, TheEditorShowsAFullLastPage) {
    RegisterComponentFactory(NodeClassOf<TKValueNode>(), &MakeFakeEditor);
    auto* box = ValueBox("ColsRowsPages", 10);
    box->CreateComponent(nullptr);
    auto* editor = dynamic_cast<TKFakeEditor*>(box->Component);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Box, box);
    EXPECT_EQ(editor->Minimum, -1000);
    box->YInputPin->SetValuesText("0,1,2,3,4,5,6,7,8,9");
    box->SliceOffsetPin->SetValuesText("8");
    Frame();
    EXPECT_EQ(editor->Slices, 10);
    EXPECT_EQ(editor->Offset, 6) << "slices 6 to 9 fill the last page";
    EXPECT_THAT(editor->Cells, ElementsAre(6, 7, 8, 9));
    // A negative offset shows from slice 0.
    box->SliceOffsetPin->SetValuesText("-3");
    Frame();
    EXPECT_EQ(editor->Offset, 0);
    EXPECT_THAT(editor->Cells, ElementsAre(0, 1, 2, 3));

    // "Minimum" goes over only when it changed; the other settings always.
    const int minimumCalls = editor->MinimumCalls;
    const int settingsCalls = editor->SettingsCalls;
    box->ShowSliderPin->SetValuesText("1");
    EXPECT_EQ(editor->MinimumCalls, minimumCalls);
    EXPECT_EQ(editor->SettingsCalls, settingsCalls + 1);
    EXPECT_TRUE(editor->Settings.ShowSlider);
    Frame();
    box->MinimumPin->SetValuesText("-5");
    EXPECT_EQ(editor->MinimumCalls, minimumCalls + 1);
    EXPECT_EQ(editor->Minimum, -5);

    box->YInputPin->ForceSliceCount(0);
    box->SliceCountModePin->SetValuesText("Input");
    Frame();
    EXPECT_TRUE(editor->Empty);
    box->DestroyComponent();
    RegisterComponentFactory(NodeClassOf<TKValueNode>(), nullptr);
}

}  // namespace
}  // namespace zarn::test
