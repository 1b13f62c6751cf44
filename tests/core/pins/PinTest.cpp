// Pins as members of the graph: linking rules, connections through jumpers,
// sub-type adoption, text and PIN actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../GraphFixture.h"
#include "core/patch/Actions.h"
#include "core/node/Jumper.h"
#include "core/patch/XmlTree.h"
#include "core/pins/Pin.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// A pin of another link family, carrying texts.
class TKTestTextPin : public TKTestValuePin {
public:
    using TKTestValuePin::TKTestValuePin;
    static TKTestTextPin* New(TKBasicNode* Owner, const std::string& Name, TKPinDirection Direction) {
        return Make<TKTestTextPin>(Owner, Name, TKPinMethod(), Direction);
    }
    const std::type_info& GetTypeClass() const override { return typeid(TKTestTextPin); }
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override {
        Texts.resize(static_cast<std::size_t>(NewCount));
        for (std::int32_t i = OldCount > 0 ? OldCount : 0; i < NewCount; ++i)
            Texts[static_cast<std::size_t>(i)] =
                OldCount > 0 ? Texts[static_cast<std::size_t>(i % CycleCount)] : "";
        TKTestValuePin::ResizeValues(OldCount, NewCount, CycleCount);
    }
    std::string GetSliceAsText(std::int32_t Slice) override {
        return Texts[static_cast<std::size_t>(Slice % SliceCount)];
    }
    void SetSliceFromText(std::int32_t Slice, const std::string& Text) override {
        Texts[static_cast<std::size_t>(Slice % SliceCount)] = Text;
    }
    std::vector<std::string> Texts;
};

// A pin family whose sub-types are checked when linking (as node pins are).
class TKTestNodePin : public TKTestValuePin {
public:
    TKTestNodePin(TKBasicNode* Owner, const std::string& Name, TKPinDirection Direction, TKSubType* ASubType)
        : TKTestValuePin(Owner, Name, TKPinMethod(), Direction, cmpsmNode, 0, 0, ASubType) {
        SubTypeMode = 0;
    }
    static TKTestNodePin* New(TKBasicNode* Owner, const std::string& Name, TKPinDirection Direction,
                              TKSubType* ASubType) {
        return Make<TKTestNodePin>(Owner, Name, Direction, ASubType);
    }
    const std::type_info& GetTypeClass() const override { return typeid(TKTestNodePin); }
};

// A node with pins of every kind the tests link.
class TKTestPinsNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Pins"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestPinsNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Config = TKTestValuePin::New(this, "Config", TKPinMethod(), cmpdConfiguration, cmpsmSingle);
        In = TKTestValuePin::New(this, "In", TKPinMethod(), cmpdInput);
        TextIn = TKTestTextPin::New(this, "Text In", cmpdInput);
        LayerIn = TKTestNodePin::New(this, "Layer In", cmpdInput, GLayerInSubType);
        Out = TKTestValuePin::New(this, "Out", TKPinMethod(), cmpdOutput);
        TextOut = TKTestTextPin::New(this, "Text Out", cmpdOutput);
        LayerOut = TKTestNodePin::New(this, "Layer Out", cmpdOutput, GLayerOutSubType);
        NAOut = TKTestNodePin::New(this, "NA Out", cmpdOutput, GNodeSubTypeNA);
    }
    TKTestValuePin* Config;
    TKTestValuePin* In;
    TKTestTextPin* TextIn;
    TKTestNodePin* LayerIn;
    TKTestValuePin* Out;
    TKTestTextPin* TextOut;
    TKTestNodePin* LayerOut;
    TKTestNodePin* NAOut;
};

// Refuses connections to the pin it listens to.
struct TKRefuser {
    void Request(void* Sender, const TKVariant&) { static_cast<TKPin*>(Sender)->AcceptConnect = 0; }
};

// Counts events and keeps the pins they carried.
struct TKPinEvents {
    std::vector<std::string> Seen;
    void Linked(void* Sender, const TKVariant& V) { Record("link", Sender, V); }
    void Unlinked(void* Sender, const TKVariant& V) { Record("unlink", Sender, V); }
    void Connected(void* Sender, const TKVariant& V) { Record("connect", Sender, V); }
    void Disconnected(void* Sender, const TKVariant& V) { Record("disconnect", Sender, V); }
    void Record(const char* What, void* Sender, const TKVariant& V) {
        Seen.push_back(std::string(What) + " " + static_cast<TKPin*>(Sender)->GetName() + " " +
                       VariantObject<TKPin>(V)->GetName());
    }
    void Watch(TKPin* Pin) {
        Pin->OnLink.Subscribe(KMethod::Of<&TKPinEvents::Linked>(this));
        Pin->OnUnlink.Subscribe(KMethod::Of<&TKPinEvents::Unlinked>(this));
        Pin->OnConnect.Subscribe(KMethod::Of<&TKPinEvents::Connected>(this));
        Pin->OnDisconnect.Subscribe(KMethod::Of<&TKPinEvents::Disconnected>(this));
    }
};

using PinTest = GraphTest;

TEST_F(PinTest, CanConnectAnswersTheFirstFailingCheck) {
    auto* a = Add<TKTestPinsNode>();
    auto* b = Add<TKTestPinsNode>();
    auto* c = Add<TKTestPinsNode>();
    auto* other = Add<TKTestPinsNode>();
    auto* delay = Add<TKTestFrameDelayNode>();
    ASSERT_TRUE(Link(other->Out, b->In));  // b->In's one slot is taken
    ASSERT_TRUE(Link(b->Out, a->In));      // a is downstream of b
    ASSERT_TRUE(Link(a->Out, delay->Input));

    struct Case {
        const char* What;
        TKPin* From;
        TKPin* To;
        bool Replacing;
        TKConnectResult Expected;
    } cases[] = {
        {"value to text", c->Out, other->TextIn, false, cmcrTypeMismatch},
        {"input to input", c->TextIn, other->TextIn, false, cmcrDirectionMismatch},
        {"output to output", c->Out, other->Out, false, cmcrDirectionMismatch},
        {"configuration to output", c->Config, other->Out, false, cmcrDirectionMismatch},
        {"occupied input", c->Out, b->In, false, cmcrNoFreeSlot},
        {"occupied input, replacing", c->Out, b->In, true, cmcrOK},
        {"layer input from a pin without layer", c->NAOut, other->LayerIn, false, cmcrSubTypeMismatch},
        {"layer to layer", c->LayerOut, other->LayerIn, false, cmcrOK},
        {"own output to own input", c->Out, c->In, false, cmcrCircular},
        {"downstream back upstream", a->Out, b->In, true, cmcrCircular},
        {"upstream back upstream, asked from the input", b->In, a->Out, true, cmcrCircular},
        {"upstream to downstream", other->Out, a->In, true, cmcrOK},
        {"loop through the frame delay", delay->Output, b->In, true, cmcrOK},
        {"frame delay onto itself", delay->Output, delay->Input, true, cmcrOK},
    };
    for (const Case& k : cases) EXPECT_EQ(k.From->CanConnect(k.To, k.Replacing), k.Expected) << k.What;

    TKRefuser refuser;
    c->TextOut->OnConnectRequest.Subscribe(KMethod::Of<&TKRefuser::Request>(&refuser));
    EXPECT_EQ(c->TextOut->CanConnect(other->TextIn, false), cmcrFirstNodeRefuses);
    EXPECT_EQ(other->TextIn->CanConnect(c->TextOut, false), cmcrSecondNodeRefuses);
    EXPECT_STREQ(ConnectResultTexts[cmcrSecondNodeRefuses],
                 "the second node doesn't accept your connection.");
    EXPECT_STREQ(ConnectResultTexts[cmcrCircular],
                 "connecting the pins would lead to a circular shortcut. put in a framedelay at a position "
                 "of your choice.");
}

// Regression: the cycle search marked an output as visited on its first
// encounter, even when it was skipped because it does not depend on the input
// it was reached by. Reached again through an input it does depend on, it was
// then skipped for good, and the loop S -> X -> T -> S could be linked.
class TKTestSecondInputNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SecondInput"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestSecondInputNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        First = TKTestValuePin::New(this, "First", TKPinMethod(), cmpdInput);
        Second = TKTestValuePin::New(this, "Second", TKPinMethod(), cmpdInput);
        Output = TKTestValuePin::New(this, "Output", TKPinMethod(), cmpdOutput);
    }
    bool DependsOn(TKPin* Input, TKPin*) override { return Input == Second; }
    TKTestValuePin* First;
    TKTestValuePin* Second;
    TKTestValuePin* Output;
};

TEST_F(PinTest, CycleSearchFollowsAnOutputThroughTheInputItDependsOn) {
    auto* s = Add<TKTestAddOneNode>();
    auto* x = Add<TKTestSecondInputNode>();
    auto* t = Add<TKTestAddOneNode>();
    ASSERT_TRUE(Link(s->Output, x->First));
    ASSERT_TRUE(Link(s->Output, x->Second));
    ASSERT_TRUE(Link(x->Output, t->Input));
    EXPECT_EQ(t->Output->CanConnect(s->Input, false), cmcrCircular);
    EXPECT_FALSE(Link(t->Output, s->Input));
}

// The cycle search runs downstream from the input and upstream from the
// output in turn. A long chain, linked from the last link to the first as a
// file's links are: the far end's output back to the first input is a circle
// whichever way it is asked; through a frame delay it is none.
TEST_F(PinTest, CycleSearchInALongChainAnswersFromEitherSide) {
    constexpr int KLength = 3000;
    std::vector<TKTestAddOneNode*> chain;
    for (int i = 0; i < KLength; ++i) chain.push_back(Add<TKTestAddOneNode>());
    for (int i = KLength - 1; i > 0; --i) ASSERT_TRUE(Link(chain[i - 1]->Output, chain[i]->Input)) << i;
    EXPECT_EQ(chain.back()->Output->CanConnect(chain.front()->Input, false), cmcrCircular);
    EXPECT_EQ(chain.front()->Input->CanConnect(chain.back()->Output, false), cmcrCircular);
    EXPECT_EQ(chain[KLength / 2]->Output->CanConnect(chain[KLength / 3]->Input, true), cmcrCircular);
    EXPECT_FALSE(Link(chain.back()->Output, chain.front()->Input));
    EXPECT_EQ(chain.front()->Input->GetLinkCount(), 0);

    auto* delay = Add<TKTestFrameDelayNode>();
    ASSERT_TRUE(Link(chain.back()->Output, delay->Input));
    EXPECT_EQ(delay->Output->CanConnect(chain.front()->Input, false), cmcrOK);
    EXPECT_TRUE(Link(delay->Output, chain.front()->Input));
    // A second way round without a delay is still refused.
    auto* other = Add<TKTestAddOneNode>();
    ASSERT_TRUE(Link(chain[10]->Output, other->Input));
    EXPECT_EQ(other->Output->CanConnect(chain[5]->Input, true), cmcrCircular);
}

TEST_F(PinTest, LinkingMakesBothSidesAndRelinkingChangesNothing) {
    auto* a = Add<TKTestAddOneNode>();
    auto* b = Add<TKTestAddOneNode>();
    TKPinEvents events;
    events.Watch(a->Output);
    events.Watch(b->Input);
    ASSERT_TRUE(b->Input->SetLink(a->Output, nullptr, true));
    EXPECT_EQ(b->Input->UpstreamPin, a->Output);
    EXPECT_EQ(b->Input->UpstreamNode, a);
    EXPECT_EQ(b->Input->GetConnection(0), a->Output);
    EXPECT_EQ(a->Output->GetConnection(0), b->Input);
    EXPECT_THAT(events.Seen, ElementsAre("connect Output Input", "connect Input Output", "link Input Output",
                                         "link Output Input"));
    events.Seen.clear();
    EXPECT_TRUE(Link(a->Output, b->Input));
    EXPECT_TRUE(events.Seen.empty());
    EXPECT_EQ(a->Output->GetLinkCount(), 1);

    ASSERT_TRUE(a->Output->Unlink(b->Input));
    EXPECT_THAT(events.Seen, ElementsAre("disconnect Input Output", "disconnect Output Input",
                                         "unlink Output Input", "unlink Input Output"));
    EXPECT_EQ(b->Input->UpstreamPin, nullptr);
    EXPECT_EQ(b->Input->UpstreamNode, nullptr);
    EXPECT_FALSE(b->Input->IsConnected());
}

TEST_F(PinTest, RefusedLinksOnlyWarn) {
    auto* a = Add<TKTestAddOneNode>();
    auto* b = Add<TKTestAddOneNode>();
    EXPECT_FALSE(a->Input->SetLink(b->Input, nullptr, true));
    EXPECT_TRUE(Logged(cmlWarning, "tried to connect pins (not assigned) --> AddOne (Test).Input"));
    EXPECT_FALSE(a->Output->Unlink(b->Input));
    EXPECT_TRUE(Logged(cmlWarning,
                       "tried to disconnect unmatching pins AddOne (Test).Output --> AddOne (Test).Input"));
    EXPECT_FALSE(Link(a->Output, a->Input));
    EXPECT_TRUE(
        Logged(cmlWarning, "tried to connect unmatching pins AddOne (Test).Output --> AddOne (Test).Input"));
    EXPECT_EQ(a->MaxLogSeverity, cmlWarning);  // pins log through their node

    a->Input->RemoveConnection(b->Output);
    EXPECT_TRUE(Logged(cmlError, "tried to disconnect disconnected pins"));
}

TEST_F(PinTest, FreeingANodeUnlinksItsPinsFromTheOtherSide) {
    auto* a = Add<TKTestAddOneNode>();
    auto* b = Add<TKTestAddOneNode>();
    auto* c = Add<TKTestAddOneNode>();
    ASSERT_TRUE(Link(a->Output, b->Input));
    ASSERT_TRUE(Link(b->Output, c->Input));
    TKPinEvents events;
    events.Watch(a->Output);
    events.Watch(c->Input);
    const std::int32_t pins = TKPin::PinCount;
    Remove(b);
    EXPECT_EQ(TKPin::PinCount, pins - 2);
    EXPECT_EQ(a->Output->GetLinkCount(), 0);
    EXPECT_EQ(a->Output->GetConnectionCount(), 0);
    EXPECT_EQ(c->Input->UpstreamPin, nullptr);
    EXPECT_EQ(events.Seen.size(), 4u);
    EXPECT_FALSE(Log().HasPrefix(cmlError, "trying to destroy connected pin"));
}

// An IO-box-like node: its input passes through to its output while the jumper is on.
class TKTestJumperNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Jumper"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestJumperNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKTestValuePin::New(this, "Input", TKPinMethod(), cmpdInput);
        Output = TKTestValuePin::New(this, "Output", TKPinMethod(), cmpdOutput);
        Jumper = new TKJumper(Input, Output);
    }
    void Destroy() override {
        delete Jumper;
        Jumper = nullptr;
        TKBasicNode::Destroy();
    }
    std::int32_t JumperCount() const override { return Jumper ? 1 : 0; }
    TKJumper* GetJumper(std::int32_t) const override { return Jumper; }
    TKTestValuePin* Input;
    TKTestValuePin* Output;
    TKJumper* Jumper;
};

TEST_F(PinTest, JumpersReconnectBothWays) {
    auto* source = Add<TKTestSourceNode>();
    auto* box = Add<TKTestJumperNode>();
    auto* sink = Add<TKTestSinkNode>();
    ASSERT_TRUE(Link(box->Output, sink->Input));
    ASSERT_EQ(sink->Input->GetConnection(0), box->Output);

    // Enabled with its input unlinked: the output itself stays the source.
    box->Jumper->SetEnabled(true);
    EXPECT_EQ(sink->Input->GetConnection(0), box->Output);
    EXPECT_TRUE(box->Output->IsJumpered());
    EXPECT_TRUE(box->Input->IsJumpered());

    // Linking the jumper's input hands its source straight through.
    ASSERT_TRUE(Link(source->Output, box->Input));
    ASSERT_EQ(sink->Input->GetConnectionCount(), 1);
    EXPECT_EQ(sink->Input->GetConnection(0), source->Output);
    EXPECT_EQ(box->Output->GetConnectionCount(), 0);
    source->Base = 42;
    Frame();
    EXPECT_EQ(sink->Last, 42);

    box->Jumper->SetEnabled(false);
    ASSERT_EQ(sink->Input->GetConnectionCount(), 1);
    EXPECT_EQ(sink->Input->GetConnection(0), box->Output);
    EXPECT_THAT(source->Output->Connections.Count(), 1);  // box->Input only

    box->Jumper->SetEnabled(true);
    EXPECT_EQ(sink->Input->GetConnection(0), source->Output);
    // Unlinking the jumper's input falls back to the output itself.
    ASSERT_TRUE(source->Output->Unlink(box->Input));
    EXPECT_EQ(sink->Input->GetConnection(0), box->Output);
}

TEST_F(PinTest, AdoptingPinsFollowTheSubTypeOfTheirLink) {
    auto* a = Add<TKTestPinsNode>();
    auto* b = Add<TKTestPinsNode>();
    b->LayerIn->SubTypeMode = 2;
    b->LayerIn->SetSubType(nullptr);
    EXPECT_EQ(b->LayerIn->GetSubTypeName(), "NO SUBTYPE");
    ASSERT_TRUE(Link(a->LayerOut, b->LayerIn));
    EXPECT_EQ(b->LayerIn->SubType, GLayerOutSubType);
    a->LayerOut->SetSubType(GNodeSubTypeNA);
    EXPECT_EQ(b->LayerIn->SubType, GNodeSubTypeNA);
    // The source keeps its own: it does not adopt (mode 0).
    b->LayerIn->SetSubType(GLayerInSubType);
    EXPECT_EQ(a->LayerOut->SubType, GNodeSubTypeNA);
    ASSERT_TRUE(a->LayerOut->Unlink(b->LayerIn));
    a->LayerOut->SetSubType(GLayerOutSubType);
    EXPECT_EQ(b->LayerIn->SubType, GLayerInSubType);
}

TEST_F(PinTest, APinDropsItsSubTypeWhenTheSubTypeGoes) {
    auto* subType = new TKNodeSubType({}, {}, "temporary");
    auto* a = Add<TKTestPinsNode>();
    a->LayerIn->SetSubType(subType);
    delete subType;
    EXPECT_EQ(a->LayerIn->SubType, nullptr);
}

// Counts the updates of its sub-type it hears; fails them when asked.
class TKUpdateWatchedPin : public TKTestNodePin {
public:
    using TKTestNodePin::TKTestNodePin;
    static TKUpdateWatchedPin* New(TKBasicNode* Owner, const std::string& Name, TKSubType* ASubType) {
        return Make<TKUpdateWatchedPin>(Owner, Name, cmpdInput, ASubType);
    }
    std::int32_t Updates = 0;
    bool Fail = false;

protected:
    void SubTypeUpdated() override {
        ++Updates;
        if (Fail) throw std::runtime_error("broken pin");
    }
};

// Takes a pin off its sub-type when it hears something.
struct TKSubTypeDropper {
    TKPin* Pin;
    void Drop(void*, const TKVariant&) { Pin->SetSubType(nullptr); }
};

TEST_F(PinTest, EveryPinOfASharedSubTypeHearsOfItsChangesAndOfItsEnd) {
    auto* subType = new TKNodeSubType({}, {}, "shared");
    auto* node = Add<TKTestPinsNode>();
    std::vector<TKUpdateWatchedPin*> pins;
    for (int i = 0; i < 4; ++i)
        pins.push_back(TKUpdateWatchedPin::New(node, "Watched " + std::to_string(i), subType));
    pins[1]->Fail = true;
    // The first pin to hear takes the third off the sub-type: the third does
    // not hear, a failing pin is logged and the ones after it still hear.
    TKSubTypeDropper dropper{pins[2]};
    pins[0]->OnSubTypeUpdate.Subscribe(KMethod::Of<&TKSubTypeDropper::Drop>(&dropper));
    subType->Changed();
    EXPECT_EQ(pins[0]->Updates, 1);
    EXPECT_EQ(pins[1]->Updates, 1);
    EXPECT_EQ(pins[2]->Updates, 0);
    EXPECT_EQ(pins[3]->Updates, 1);
    EXPECT_EQ(pins[2]->SubType, nullptr);
    const TKUpdateWatchedPin& broken = *pins[1];
    EXPECT_TRUE(Logged(cmlWarning,
                       "[event.call: error occured in " + KClassName(typeid(broken)) + "]: broken pin"));
    pins[0]->OnSubTypeUpdate.Unsubscribe(KMethod::Of<&TKSubTypeDropper::Drop>(&dropper));

    // Back on it, the third hears the next change; a pin freed earlier does not.
    pins[2]->SetSubType(subType);
    pins[1]->RemoveFromNode(node);
    pins[1]->Free();
    subType->Changed();
    EXPECT_EQ(pins[0]->Updates, 2);
    EXPECT_EQ(pins[2]->Updates, 1);
    EXPECT_EQ(pins[3]->Updates, 2);

    delete subType;
    for (TKUpdateWatchedPin* pin : {pins[0], pins[2], pins[3]}) EXPECT_EQ(pin->SubType, nullptr);
    // A new sub-type, perhaps where the old one was, starts with no pins of the old.
    auto* next = new TKNodeSubType({}, {}, "next");
    pins[3]->SetSubType(next);
    next->Changed();
    EXPECT_EQ(pins[0]->Updates, 2);
    EXPECT_EQ(pins[3]->Updates, 3);
    pins[3]->SetSubType(nullptr);
    delete next;
}

TEST_F(PinTest, APinListedOnSeveralNodesKeepsEachEntryAndPassesOwnershipOn) {
    auto* a = Add<TKTestPinsNode>();
    auto* b = Add<TKTestPinsNode>();
    auto* c = Add<TKTestPinsNode>();
    TKPin* pin = a->In;
    pin->AddToNode(b, "Front", 5, 3, true);
    EXPECT_EQ(pin->GetOwner(), b);
    EXPECT_EQ(pin->GetName(), "Front");
    EXPECT_EQ(pin->GetEntryOrder(0), 5);
    EXPECT_EQ(pin->IndexOfNode(a), 1);
    EXPECT_EQ(pin->GetEntryName(1), "In");
    EXPECT_EQ(pin->GetEntryVisibility(1), 3);
    pin->AddToNode(c, "Third", 7, 0, false);
    EXPECT_EQ(pin->GetNodeCount(), 3);
    EXPECT_EQ(pin->GetNode(2), c);
    EXPECT_TRUE(pin->MatchesName(c, "Third", cmpdInput));
    EXPECT_FALSE(pin->MatchesName(c, "In", cmpdInput));
    EXPECT_EQ(pin->GetEntryName(3), "");
    pin->SetEntryName(2, "Renamed");
    EXPECT_EQ(c->GetPinByName("Renamed"), pin);

    pin->RemoveFromNode(b);
    EXPECT_EQ(pin->GetOwner(), a);
    EXPECT_EQ(pin->GetName(), "In");
    EXPECT_EQ(pin->GetNodeCount(), 2);
    EXPECT_EQ(pin->IndexOfNode(c), 1);
    pin->RemoveFromNode(a);
    EXPECT_EQ(pin->GetOwner(), c);
    EXPECT_EQ(pin->GetName(), "Renamed");
    EXPECT_EQ(pin->GetEntryOrder(0), 7);
    EXPECT_EQ(pin->GetEntryVisibility(0), 0);
    EXPECT_EQ(pin->GetNodeCount(), 1);
    EXPECT_EQ(pin->IndexOfNode(a), -1);
}

TEST_F(PinTest, HintTextsShowTheSpread) {
    auto* source = Add<TKTestSourceNode>();
    auto* sink = Add<TKTestSinkNode>();
    auto* texts = Add<TKTestPinsNode>();
    ASSERT_TRUE(Link(source->Output, sink->Input));
    source->Count = 0;
    EXPECT_EQ(sink->Input->GetHintText(), "\xD8");
    GMainloop->OnResetCache.Call(GMainloop);
    source->Count = 3;
    source->Base = 7;
    EXPECT_EQ(sink->Input->GetHintText(), "(3): 7");
    EXPECT_EQ(source->Output->GetValuesText(), "7,8,9");
    EXPECT_EQ(sink->Input->GetValuesText(), "7,8,9");
    GMainloop->OnResetCache.Call(GMainloop);
    source->Count = 1;
    EXPECT_EQ(sink->Input->GetHintText(), "7");

    texts->TextIn->SetValuesText("|two\r\nlines|,b");
    EXPECT_EQ(texts->TextIn->RequestedSliceCount, 2);
    EXPECT_EQ(texts->TextIn->GetHintText(), "(2): \r\ntwo\r\nlines");
}

class ActionTest : public GraphTest {
protected:
    TKPinAction* NewAction(const std::vector<std::string>& Values, const std::vector<std::int32_t>& Slices) {
        auto* action = new TKPinAction(&FDoc, "P");
        for (const std::string& v : Values) action->AddValue(v);
        for (std::int32_t s : Slices) action->AddSliceIndex(s);
        return action;
    }
    std::vector<double> Values(TKTestValuePin* Pin) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }
    TKXmlDocument FDoc;
};

TEST_F(ActionTest, ApplyActionSpreadsTheValuesOverTheRequestedSlices) {
    auto* node = Add<TKTestAddOneNode>();
    TKTestValuePin* in = node->Input;
    in->ForceSliceCount(5);

    struct Case {
        std::vector<std::string> Values;
        std::vector<std::int32_t> Slices;
        std::vector<double> Expected;
    } cases[] = {
        {{"1", "2"}, {}, {1, 2, 1, 2, 1}},
        // One index: consecutive slices from it, wrapping, at most one per value.
        {{"7", "8", "9"}, {3}, {9, 0, 0, 7, 8}},
        {{"5"}, {4, 1}, {0, 5, 0, 0, 5}},
        // An index below 0 counts from the end, as every slice access wraps.
        {{"6", "4"}, {-1, 7}, {0, 0, 4, 0, 6}},
    };
    for (const Case& c : cases) {
        for (std::int32_t i = 0; i < 5; ++i) in->SetValue(i, 0);
        in->Changed = 0;
        in->ApplyAction(node, NewAction(c.Values, c.Slices));
        EXPECT_EQ(Values(in), c.Expected) << c.Values.size() << " values, " << c.Slices.size() << " slices";
        EXPECT_EQ(in->Changed, 1);
    }
}

TEST_F(ActionTest, ApplyActionSetsCountAndVisibilityAndLeavesConnectedInputsAlone) {
    auto* source = Add<TKTestSourceNode>();
    auto* node = Add<TKTestAddOneNode>();
    TKPinAction* action = NewAction({"3"}, {2});
    action->SetSliceCount(0);
    action->SetVisibility(1);
    node->Input->ApplyAction(node, action);
    EXPECT_EQ(node->Input->SliceCount, 0);  // indices on no slices: nothing written
    EXPECT_EQ(node->Input->GetEntryVisibility(0), 1);

    TKPinAction* grow = NewAction({"3"}, {});
    grow->SetSliceCount(3);
    node->Input->ApplyAction(node, grow);
    EXPECT_EQ(Values(node->Input), (std::vector<double>{3, 3, 3}));

    ASSERT_TRUE(Link(source->Output, node->Input));
    TKPinAction* ignored = NewAction({"9"}, {});
    ignored->SetSliceCount(4);
    node->Input->ApplyAction(node, ignored);
    EXPECT_EQ(node->Input->RequestedSliceCount, 3);
    EXPECT_NE(node->Input->GetValue(0), 9);
}

// A PIN element asking for more slices than any file means is refused before
// storage is asked for: the pin keeps its count (2^31 enumeration slices once
// passed the memory check on a large machine and were written one by one).
TEST_F(ActionTest, ACountBeyondWhatAFileMeansLeavesThePinAsItWas) {
    auto* node = Add<TKTestAddOneNode>();
    TKTestValuePin* in = node->Input;
    in->ApplyAction(node, NewAction({"1", "2"}, {}));
    ASSERT_EQ(in->RequestedSliceCount, 1);
    for (const std::int32_t count : {KMaxTypedSliceCount + 1, 2147483647}) {
        TKPinAction* action = NewAction({"7"}, {});
        action->SetSliceCount(count);
        in->ApplyAction(node, action);
        EXPECT_EQ(in->RequestedSliceCount, 1) << count;
        EXPECT_EQ(in->SliceCount, 1) << count;
    }
}

TEST_F(ActionTest, FillActionWritesTypeCountAndValues) {
    auto* node = Add<TKTestPinsNode>();
    node->In->ForceSliceCount(2);
    node->In->SetValue(0, 0.5);
    node->In->SetValue(1, 4);
    auto* action = new TKPinAction(&FDoc, "In");
    node->In->FillAction(node, action, papType | papSliceCount | papValues);
    EXPECT_EQ(action->GetPinType(), cmpdInput);
    EXPECT_EQ(action->GetVisibility(), 3);
    EXPECT_EQ(action->GetSliceCount(), 2);
    EXPECT_THAT(action->Values, ElementsAre("0.5", "4"));
    EXPECT_EQ(action->SourcePin, node->In);

    auto* outAction = new TKPinAction(&FDoc, "Out");
    node->Out->FillAction(node, outAction, papType | papSliceCount | papValues);
    EXPECT_EQ(outAction->GetPinType(), cmpdOutput);
    EXPECT_FALSE(outAction->HasSliceCount());
    EXPECT_FALSE(outAction->HasValues());

    auto* configAction = new TKPinAction(&FDoc, "Config");
    node->Config->FillAction(node, configAction, papType);
    EXPECT_FALSE(configAction->HasVisibility());  // configuration pins: type only
}

struct TKTestLayer {
    static constexpr KIID IID{"IKTestLayer", "{TEST}"};
};

class TKTestLayerNode : public TKTestAddOneNode {
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        if (Id == &TKTestLayer::IID) {
            Obj = this;
            return true;
        }
        return TKTestAddOneNode::QueryInterface(Id, Obj);
    }
};

TEST_F(PinTest, InterfacesTravelDownstreamThroughConnections) {
    auto* layer = Add<TKTestLayerNode>();
    auto* user = Add<TKTestAddOneNode>();
    void* obj = nullptr;
    EXPECT_FALSE(user->Input->Supports(&TKTestLayer::IID, obj));
    EXPECT_TRUE(layer->Output->Supports(&TKTestLayer::IID, obj));
    EXPECT_EQ(obj, layer);
    ASSERT_TRUE(Link(layer->Output, user->Input));
    obj = nullptr;
    EXPECT_TRUE(user->Input->Supports(&TKTestLayer::IID, obj));
    EXPECT_EQ(obj, layer);
    EXPECT_FALSE(user->Output->Supports(&TKTestLayer::IID, obj));
}

}  // namespace
}  // namespace zarn::test
