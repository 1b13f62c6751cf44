#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../NodeFixture.h"
#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// A node with one pin of each direction; a configuration pin "Mode", an
// input "Input" and an output "Output".
class TKThreePinNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    TKThreePinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        Mode = TKValuePin::New(this, "Mode", TKPinMethod(), cmpdConfiguration, GValueInteger, cmpsmSingle, 1);
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKThreePinNode, Evaluate), cmpdOutput,
                                 GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Input->GetValue(i) + 1);
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Input;
    TKValuePin* Mode;
    TKValuePin* Output;
};

class TKBigTestNode : public TKBigNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Big"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKBigNode::TKBigNode;
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 795, 240); }
};

// Records the order in which a NODE action reaches name and pins.
struct TKOrderRecorder {
    std::vector<std::string> Calls;
    void Name(void*, const TKVariant&) { Calls.push_back("name"); }
    void Values(void* Sender, const TKVariant&) { Calls.push_back(static_cast<TKPin*>(Sender)->GetName()); }
    void Bounds(void*, const TKVariant& Value) {
        Calls.push_back("bounds " + std::to_string(Value.AsInteger()));
    }
};

// The component a factory hands out: records what the node asks of it.
struct TKFakeComponent : IKNodeComponent {
    explicit TKFakeComponent(bool AForm, std::vector<std::string>* ALog) : Form(AForm), Log(ALog) {}
    ~TKFakeComponent() override { Log->push_back("freed"); }
    bool IsForm() const override { return Form; }
    void SetParentControl(TKControlParent Parent) override { this->Parent = Parent; }
    void SetComponentMode(TKComponentMode AMode) override {
        Log->push_back("mode " + std::to_string(AMode));
        // A form that may not go full screen stays in a window.
        Mode = (AMode == cmFullScreen && RefuseFullScreen) ? cmInAWindow : AMode;
    }
    TKComponentMode GetComponentMode() const override { return Mode; }
    void SetNodeBounds(const TKBounds& Rect) override {
        Log->push_back("bounds " + std::to_string(Rect.Width));
    }
    TKControlParent GetBoxContainer() override { return Container; }

    bool Form;
    std::vector<std::string>* Log;
    TKControlParent Parent = nullptr;
    TKControlParent Container = nullptr;
    TKComponentMode Mode = cmHidden;
    bool RefuseFullScreen = false;
};

std::vector<std::string> GComponentLog;
TKFakeComponent* GLastComponent = nullptr;
bool GNextIsForm = true;
IKNodeComponent* MakeFakeComponent(TKBigNode*, TKControlParent Parent) {
    GLastComponent = new TKFakeComponent(GNextIsForm, &GComponentLog);
    GLastComponent->Parent = Parent;
    GComponentLog.push_back(Parent ? "created in box" : "created");
    return GLastComponent;
}

class NodeActionTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        Doc = std::make_unique<TKXmlDocument>();
        Action = new TKNodeAction(Doc.get(), 1);
        Doc->AppendChild(Action);
    }
    std::unique_ptr<TKXmlDocument> Doc;
    TKNodeAction* Action = nullptr;
};

TEST_F(NodeActionTest, NameThenConfigurationPinsThenInputsWhateverTheirOrder) {
    auto* node = Add<TKThreePinNode>();
    TKOrderRecorder order;
    node->OnDescriptionChange.Subscribe(KMethod::Of<&TKOrderRecorder::Name>(&order));
    node->Mode->OnValuesSet.Subscribe(KMethod::Of<&TKOrderRecorder::Values>(&order));
    node->Input->OnValuesSet.Subscribe(KMethod::Of<&TKOrderRecorder::Values>(&order));
    node->OnBoundsChanged.Subscribe(KMethod::Of<&TKOrderRecorder::Bounds>(&order));

    Action->AddPin("Input")->AddValue("5");
    Action->AddPin("Mode")->AddValue("2");
    Action->AddBounds(btNode)->SetRect(MakeBounds(10, 20, 30, 40));
    Action->SetNodeName("Add (Value)");
    node->PerformAction(Action);

    EXPECT_THAT(order.Calls, ElementsAre("name", "bounds 0", "Mode", "Input"));
    EXPECT_EQ(node->GetDescription(), "Add (Value)");
    EXPECT_EQ(node->Mode->GetValue(0), 2);
    EXPECT_EQ(node->Input->GetValue(0), 5);
    EXPECT_EQ(node->GetBounds(btNode), MakeBounds(10, 20, 30, 40));
}

TEST_F(NodeActionTest, UnknownPinIsSkippedSilentlyAndTheRestApplies) {
    auto* node = Add<TKThreePinNode>();
    Action->AddPin("No Such Pin")->AddValue("1");
    Action->AddPin("Input")->AddValue("7");
    // "pintype" narrows the lookup to that direction: no input named "Mode".
    TKPinAction* wrongDirection = Action->AddPin("Mode");
    wrongDirection->SetPinType(cmpdInput);
    wrongDirection->AddValue("9");
    node->PerformAction(Action);
    EXPECT_EQ(node->Input->GetValue(0), 7);
    EXPECT_EQ(node->Mode->GetValue(0), 0);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

TEST_F(NodeActionTest, BoundsWithOnlyLeftChangeOnlyTheLeftEdge) {
    auto* node = Add<TKThreePinNode>();
    node->SetBounds(btNode, MakeBounds(100, 200, 300, 400));
    TKOrderRecorder order;
    node->OnBoundsChanged.Subscribe(KMethod::Of<&TKOrderRecorder::Bounds>(&order));
    Action->AddBounds(btNode)->SetLeft(555);
    node->PerformAction(Action);
    EXPECT_EQ(node->GetBounds(btNode), MakeBounds(555, 200, 300, 400));
    EXPECT_THAT(order.Calls, ElementsAre("bounds 0"));

    // A BOUNDS without any coordinate reads nothing and fires nothing.
    order.Calls.clear();
    auto* empty = new TKNodeAction(Doc.get(), 2);
    Doc->AppendChild(empty);
    empty->AddBounds(btNode);
    EXPECT_FALSE(node->ReadBoundsFromAction(empty, btNode));
    EXPECT_TRUE(order.Calls.empty());
}

TEST_F(NodeActionTest, DescriptiveNamePinRenamesTheNodeOnce) {
    auto* node = Add<TKThreePinNode>();
    std::vector<std::string> names;
    struct TKNames {
        std::vector<std::string>* List;
        void Handle(void* Sender, const TKVariant& Value) {
            EXPECT_NE(Sender, nullptr);
            List->push_back(Value.AsString());
        }
    } handler{&names};
    node->OnDescriptiveNameChanged.Subscribe(KMethod::Of<&TKNames::Handle>(&handler));
    Action->AddPin("Descriptive Name")->AddValue("lamp");
    node->PerformAction(Action);
    node->PerformAction(Action);  // the same name again changes nothing
    EXPECT_EQ(node->DescriptiveName, "lamp");
    EXPECT_THAT(names, ElementsAre("lamp"));
    EXPECT_EQ(node->DescriptiveNamePin, node->FindPin("Descriptive Name", cmpdConfiguration));
}

TEST_F(NodeActionTest, CreatingActionIsFilledCompletelyOnlyWhenRecording) {
    auto* node = Add<TKBigTestNode>();
    Action->SetCreateMe();
    node->fillNodeAction(Action, false);
    EXPECT_EQ(Action->ChildCount(), 0);
    EXPECT_FALSE(Action->HasManagers());

    node->fillNodeAction(Action, true);
    EXPECT_TRUE(Action->HasHiddenWhenLocked());
    EXPECT_FALSE(Action->GetHiddenWhenLocked());
    EXPECT_EQ(Action->GetManagers(), "");
    EXPECT_EQ(Action->GetComponentMode(), cmHidden);
    ASSERT_NE(Action->FindBounds(btBox), nullptr);
    TKBounds box;
    ASSERT_TRUE(Action->FindBounds(btBox)->GetRect(box, false));
    EXPECT_EQ(box, MakeBounds(0, 0, 795, 240)) << "the final class's default box";
    EXPECT_NE(Action->FindBounds(btWindow), nullptr);
    EXPECT_NE(Action->FindBounds(btNode), nullptr);
    TKPinAction* name = Action->FindPin("Descriptive Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetPinType(), cmpdConfiguration);
    EXPECT_THAT(name->Values, ElementsAre(""));

    // Managers the action already carries are kept.
    auto* second = new TKNodeAction(Doc.get(), 2);
    Doc->AppendChild(second);
    second->SetCreateMe();
    second->SetManagers("BoyGroup");
    node->fillNodeAction(second, true);
    EXPECT_EQ(second->GetManagers(), "BoyGroup");
}

TEST_F(NodeActionTest, EditOfOneHalfIsCompletedWithTheOther) {
    auto* node = Add<TKThreePinNode>();
    node->Input->SetValue(0, 3);
    TKPinAction* values = Action->AddPin("Input");
    values->AddValue("3");
    TKPinAction* count = Action->AddPin("Mode");
    count->SetSliceCount(1);
    node->fillNodeAction(Action, true);
    EXPECT_TRUE(values->HasSliceCount()) << "values get their slice count";
    EXPECT_EQ(values->GetSliceCount(), 1);
    EXPECT_THAT(count->Values, ElementsAre("0")) << "a slice count gets its values";

    // Saving (no recording) writes both halves.
    auto* save = new TKNodeAction(Doc.get(), 2);
    Doc->AppendChild(save);
    TKPinAction* both = save->AddPin("Input");
    node->fillNodeAction(save, false);
    EXPECT_TRUE(both->HasSliceCount());
    EXPECT_THAT(both->Values, ElementsAre("3"));
}

TEST_F(NodeTest, ParentPatchesSeeChildrenLogsAndMultipassEntries) {
    auto* patch = Add<TKTestPatch>(nullptr, 0);
    patch->SetDebug(true);
    auto* node = Add<TKThreePinNode>(patch, 7);
    EXPECT_EQ(node->NodeId, 7);
    EXPECT_EQ(node->GetParentPatch(0), patch);
    EXPECT_THAT(patch->Children, ElementsAre(node));
    EXPECT_TRUE(node->Debug) << "a new node takes its patch's debug flag";
    EXPECT_TRUE(node->MultiPassEntry->UsesAlternative());

    // The entry joins the patch's multipass event once it has a method.
    struct TKCounter {
        int Calls = 0;
        void Handle(void*, const TKVariant&) { ++Calls; }
    } counter;
    node->MultiPassEntry->SetMethod(KMethod::Of<&TKCounter::Handle>(&counter));
    patch->MultiPassEvent.Call(nullptr);
    EXPECT_EQ(counter.Calls, 1);

    node->LogError("broken");
    EXPECT_EQ(patch->MaxLogSeverity, cmlError) << "the patch shows its worst node";

    Remove(node);
    EXPECT_TRUE(patch->Children.empty());
    patch->MultiPassEvent.Call(nullptr);
    EXPECT_EQ(counter.Calls, 1) << "a freed node's entry left the patch's event";
}

TEST_F(NodeTest, CaptionShowsOperatorSymbols) {
    EXPECT_EQ(Add<TKThreePinNode>()->GetCaption(), "+");
    EXPECT_EQ(Add<TKBigTestNode>()->GetCaption(), "Big");
}

TEST_F(NodeTest, JumpersAreEnabledWhenAddedAndFreedWithTheNode) {
    auto* node = Add<TKThreePinNode>();
    const std::int32_t index = node->AddJumper(node->Input, node->Output);
    EXPECT_EQ(node->JumperCount(), 1);
    EXPECT_EQ(node->GetJumper(index)->Enabled, 1);
    EXPECT_TRUE(node->Output->IsJumpered());
    node->DeleteJumper(index);
    EXPECT_EQ(node->JumperCount(), 0);
    EXPECT_FALSE(node->Output->IsJumpered());
    node->AddJumper(node->Input, node->Output);  // left for Destroy
}

// ---------------------------------------------------------------------------
// Big nodes

class BigNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        GComponentLog.clear();
        GLastComponent = nullptr;
        GNextIsForm = true;
        RegisterComponentFactory(NodeClassOf<TKBigTestNode>(), &MakeFakeComponent);
    }
    void TearDown() override {
        NodeTest::TearDown();
        RegisterComponentFactory(NodeClassOf<TKBigTestNode>(), nullptr);
        SetComponentModeManager(nullptr);
    }
};

TEST_F(BigNodeTest, BoxModeWithoutAPatchWindowStaysHidden) {
    auto* patch = Add<TKTestPatch>(nullptr, 0);
    auto* node = Add<TKBigTestNode>(patch, 1);
    node->RequestComponentMode(cmInABox);
    EXPECT_EQ(node->Component, nullptr);
    EXPECT_EQ(node->ComponentMode, cmInABox);
    EXPECT_TRUE(GComponentLog.empty());
}

TEST_F(BigNodeTest, BoxModeGoesIntoThePatchWindowsBoxContainer) {
    auto* patch = Add<TKTestPatch>(nullptr, 0);
    int canvas = 0;
    auto* view = new TKFakeComponent(true, &GComponentLog);  // freed with the patch
    view->Container = &canvas;
    patch->Component = view;
    auto* node = Add<TKBigTestNode>(patch, 1);
    GNextIsForm = false;
    node->RequestComponentMode(cmInABox);
    ASSERT_NE(node->Component, nullptr);
    EXPECT_EQ(GLastComponent->Parent, &canvas);
    EXPECT_THAT(GComponentLog, ElementsAre("created in box", "mode 1", "bounds 795"));
    EXPECT_EQ(node->LayoutPending, 0);
    EXPECT_EQ(node->Monitor, -1) << "a box editor is not on a monitor of its own";

    GComponentLog.clear();
    node->RequestComponentMode(cmHidden);
    EXPECT_EQ(node->Component, nullptr);
    EXPECT_THAT(GComponentLog, ElementsAre("freed"));
}

TEST_F(BigNodeTest, FullScreenFromHiddenPassesThroughAWindow) {
    auto* node = Add<TKBigTestNode>();
    node->RequestComponentMode(cmFullScreen);
    ASSERT_NE(GLastComponent, nullptr);
    EXPECT_THAT(GComponentLog, ElementsAre("created", "mode 2", "bounds 3150", "mode 3"));
    EXPECT_EQ(node->ComponentMode, cmFullScreen);

    // A form that refuses full screen leaves the node in window mode.
    GComponentLog.clear();
    node->RequestComponentMode(cmInAWindow);
    GLastComponent->RefuseFullScreen = true;
    node->RequestComponentMode(cmFullScreen);
    EXPECT_EQ(node->ComponentMode, cmInAWindow);
}

TEST_F(BigNodeTest, ModeManagerDecides) {
    struct TKRefuser : IKComponentModeManager {
        bool GrantComponentMode(TKBigNode*, TKComponentMode& Mode) override {
            if (Mode == cmFullScreen) Mode = cmInAWindow;
            return Mode != cmInABox;
        }
    } manager;
    SetComponentModeManager(&manager);
    auto* node = Add<TKBigTestNode>();
    node->RequestComponentMode(cmInABox);
    EXPECT_EQ(node->ComponentMode, cmHidden);
    node->RequestComponentMode(cmFullScreen);
    EXPECT_EQ(node->ComponentMode, cmInAWindow);
    SetComponentModeManager(nullptr);
}

TEST_F(BigNodeTest, ActionCarriesModeAndRectangles) {
    auto doc = std::make_unique<TKXmlDocument>();
    auto* action = new TKNodeAction(doc.get(), 1);
    doc->AppendChild(action);
    action->SetComponentMode(cmInAWindow);
    action->AddBounds(btWindow)->SetRect(MakeBounds(1500, 1500, 4500, 3000));
    auto* node = Add<TKBigTestNode>();
    node->PerformAction(action);
    EXPECT_EQ(node->ComponentMode, cmInAWindow);
    EXPECT_THAT(GComponentLog, ElementsAre("created", "mode 2", "bounds 4500"));
}

TEST_F(BigNodeTest, MonitorOfTheWindowRectangleWithoutComponent) {
    struct TKLocator : IKMonitorLocator {
        std::vector<std::int32_t> Rect;
        TKMonitorHandle MonitorFromRect(std::int32_t L, std::int32_t T, std::int32_t R,
                                        std::int32_t B) override {
            Rect = {L, T, R, B};
            return 2;
        }
    } locator;
    SetMonitorLocator(&locator);
    auto* node = Add<TKBigTestNode>();
    // 22.47 and 37.47 pixels from the left and top: the nearest pixel.
    node->SetBounds(btWindow, MakeBounds(337, 562, 3000, 1500));
    EXPECT_EQ(node->UpdateMonitor(), 2);
    EXPECT_THAT(locator.Rect, ElementsAre(22, 37, 222, 137));
    SetMonitorLocator(nullptr);
}

}  // namespace
}  // namespace zarn::test
