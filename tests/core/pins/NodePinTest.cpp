#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "../TypesFixture.h"
#include "core/pins/NodePin.h"
#include "core/types/SubType.h"

namespace zarn::test {
namespace {

constexpr KIID IID_TestTexture{"IKTestTexture", "{TEST-TEXTURE}"};
constexpr KIID IID_TestMesh{"IKTestMesh", "{TEST-MESH}"};
constexpr KIID IID_TestState{"IKTestState", "{TEST-STATE}"};

// A generic node: two constrained inputs, each joined with its constrained output.
class TKGenericTestNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GenericTest"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKGenericTestNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        In1 = TKTrickyNodePin::New(this, "Input 1", TKPinMethod(), KMethod(), KMethod(), cmpdInput);
        In2 = TKTrickyNodePin::New(this, "Input 2", TKPinMethod(), KMethod(), KMethod(), cmpdInput);
        Out = TKTrickyNodePin::New(this, "Output", ZK_PIN_METHOD(this, TKGenericTestNode, Evaluate),
                                   KMethod(), KMethod(), cmpdOutput);
        In1->JoinPin(Out);
        In2->JoinPin(Out);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        OutputsRangeUpdated(From, To);
    }
    TKTrickyNodePin* In1;
    TKTrickyNodePin* In2;
    TKTrickyNodePin* Out;
};

struct TKConnectRecorder {
    void Handle(void* Sender, const TKVariant& Value) {
        Senders.push_back(static_cast<TKPin*>(Sender));
        Others.push_back(VariantObject<TKPin>(Value));
    }
    KMethod Method() { return KMethod::Of<&TKConnectRecorder::Handle>(this); }
    std::vector<TKPin*> Senders;
    std::vector<TKPin*> Others;
};

class NodePinTest : public TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        InitNodeTypes();
        GetInterfaceRegister()->Register(&IID_TestTexture, "Texture");
        GetInterfaceRegister()->Register(&IID_TestMesh, "Mesh");
        TextureOut.reset(new TKNodeSubType({&IID_TestTexture, &IID_TestState}, {}, "Texture ->"));
        MeshOut.reset(new TKNodeSubType({&IID_TestMesh, &IID_TestState}, {}, "Mesh ->"));
        TextureIn.reset(new TKNodeSubType({}, {&IID_TestTexture}, "-> Texture"));
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        TextureOut.reset();
        MeshOut.reset();
        TextureIn.reset();
        FinalizeNodeTypes();
        TypesTest::TearDown();
    }
    // An output node pin of Count slices.
    TKNodePin* Source(std::int32_t Count, TKNodeSubType* SubType) {
        TKPinHostNode* node = Add();
        node->Count = Count;
        TKNodePin* out =
            TKNodePin::New(node, "Output", node->EvaluateMethod(), KMethod(), KMethod(), cmpdOutput, SubType);
        out->GetSliceCount();
        return out;
    }
    TKNodePin* Sink(TKNodeSubType* SubType, std::int32_t Count = -1) {
        TKPinHostNode* node = Add();
        node->Count = Count;
        return TKNodePin::New(node, "Input", TKPinMethod(), KMethod(), KMethod(), cmpdInput, SubType);
    }
    static std::vector<std::int32_t> Marks(const TKNodePin* Pin) {
        return std::vector<std::int32_t>(Pin->ChangeMarks.begin(), Pin->ChangeMarks.end());
    }
    static std::vector<TKInterfaceId> Supports(const TKNodeSubType* S) {
        std::vector<TKInterfaceId> ids;
        for (std::int32_t i = 0; i < S->SupportCount(); ++i) ids.push_back(S->GetSupport(i));
        return ids;
    }
    static std::vector<TKInterfaceId> Needs(const TKNodeSubType* S) {
        std::vector<TKInterfaceId> ids;
        for (std::int32_t i = 0; i < S->NeedCount(); ++i) ids.push_back(S->GetNeed(i));
        return ids;
    }

    std::unique_ptr<TKNodeSubType> TextureOut;
    std::unique_ptr<TKNodeSubType> MeshOut;
    std::unique_ptr<TKNodeSubType> TextureIn;
};

TEST_F(NodePinTest, InputsReferToUpstreamSlicesAndMarkTheirChanges) {
    TKNodePin* out = Source(3, GLayerOutSubType);
    TKNodePin* in = Sink(GLayerInSubType, 5);
    ASSERT_TRUE(LinkPins(out, in));
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{255}));  // marked on linking
    in->Update(true);
    EXPECT_THAT(in->UpstreamSlices, ::testing::ElementsAreArray(std::vector<std::int32_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>(5, 255)));
    EXPECT_EQ(in->Changed, 1);

    // After the frame's reset, unchanged upstream slices leave every mark at 0.
    Frame();
    in->Update(true);
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>(5, 0)));
    EXPECT_EQ(in->Changed, 0);
    EXPECT_FALSE(in->IsSliceChanged(3));

    // An upstream mark reaches every slice referring to it.
    Frame();
    out->MarkSliceChanged(1);
    in->Update(true);
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{0, 255, 0, 0, 255}));

    // Marks stay within the frame; another mapping marks the slices whose upstream slice moved.
    in->SetUpstreamSliceMethod(TKUpstreamSliceMethod::Of<&TKNodePin::DefaultUpstreamSlice>(in));
    EXPECT_EQ(in->DefaultUpstreamSlice(7), 1);
    Frame();
    struct TKReverse {
        std::int32_t Map(std::int32_t Slice) { return 2 - Slice % 3; }
    } reverse;
    in->SetUpstreamSliceMethod(TKUpstreamSliceMethod::Of<&TKReverse::Map>(&reverse));
    in->Update(true);
    EXPECT_THAT(in->UpstreamSlices, ::testing::ElementsAreArray(std::vector<std::int32_t>{2, 1, 0, 2, 1}));
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{255, 0, 255, 255, 0}));
    in->ClearSliceChanged(0);
    in->MarkSlicesChanged(6, 6);  // wraps to slice 1
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{0, 255, 255, 255, 0}));
}

TEST_F(NodePinTest, LinkingUnlinkingAndNewSlices) {
    TKConnectRecorder connects, disconnects;
    TKPinHostNode* host = Add();
    host->Count = 4;
    TKNodePin* in = TKNodePin::New(host, "Layer", TKPinMethod(), connects.Method(), disconnects.Method(),
                                   cmpdInput, GLayerInSubType);
    TKNodePin* out = Source(2, GLayerOutSubType);
    ASSERT_TRUE(LinkPins(out, in));
    EXPECT_EQ(connects.Senders, (std::vector<TKPin*>{in}));
    EXPECT_EQ(connects.Others, (std::vector<TKPin*>{out}));
    in->Update(true);
    ASSERT_EQ(in->SliceCount, 4);
    Frame();
    in->Update(true);
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>(4, 0)));

    ASSERT_TRUE(in->Unlink(out));
    EXPECT_EQ(disconnects.Others, (std::vector<TKPin*>{out}));
    EXPECT_EQ(in->SliceCount, 1);
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{255}));
    EXPECT_EQ(in->UpstreamPin, nullptr);

    // New slices are marked and refer to upstream slice 0.
    in->ClearSlicesChanged();
    in->UpstreamSlices[0] = 7;
    in->Resize(3);
    EXPECT_THAT(in->UpstreamSlices, ::testing::ElementsAreArray(std::vector<std::int32_t>{7, 0, 0}));
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{0, 255, 255}));

    // Freeing the upstream node unlinks the input the same way.
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    Remove(out->GetOwner());
    EXPECT_EQ(in->UpstreamPin, nullptr);
    EXPECT_FALSE(in->IsConnected());
    EXPECT_EQ(Marks(in), (std::vector<std::int32_t>{255}));
}

TEST_F(NodePinTest, SubTypesTextsAndCopies) {
    TKNodePin* layerOut = Source(1, GLayerOutSubType);
    TKNodePin* naOut = Source(1, GNodeSubTypeNA);
    TKNodePin* layerIn = Sink(GLayerInSubType);
    EXPECT_EQ(layerIn->CanConnect(naOut, false), cmcrSubTypeMismatch);
    EXPECT_EQ(layerIn->CanConnect(layerOut, false), cmcrOK);
    EXPECT_TRUE(IsNodePin(layerIn));
    EXPECT_TRUE(layerIn->IsNodePin());

    EXPECT_EQ(layerIn->GetSubTypeName(), " [ Needs: Layer ]");
    layerIn->SetSubType(nullptr);
    EXPECT_EQ(layerIn->GetSubTypeName(), "N/A");
    layerIn->SetSliceFromText(0, "ignored");
    EXPECT_EQ(layerIn->GetSliceAsText(0), "");
    EXPECT_EQ(layerIn->GetSliceDisplayText(0), "");

    TKConnectRecorder connects;
    TKNodePin* templ = TKNodePin::New(Add(), "Tex", TKPinMethod(), connects.Method(), KMethod(), cmpdInput,
                                      TextureIn.get(), cmpsmOwn, 7);
    auto* like = dynamic_cast<TKNodePin*>(templ->CreateLike(Add(), templ));
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->GetName(), "Tex");
    EXPECT_EQ(like->GetEntryOrder(0), 7);
    EXPECT_EQ(like->SliceMode, cmpsmOwn);
    EXPECT_EQ(like->GetSubType(), TextureIn.get());
    EXPECT_EQ(like->OnConnectHandler, connects.Method());
    ASSERT_TRUE(LinkPins(Source(1, TextureOut.get()), like));
    EXPECT_EQ(connects.Senders, (std::vector<TKPin*>{like}));
}

TEST_F(NodePinTest, ConstrainedPinsNarrowToWhatTheirSourcesHaveInCommon) {
    auto* node = Add<TKGenericTestNode>();
    // Joined and unlinked: generic, accepting any node pin.
    EXPECT_EQ(node->Out->SubTypeMode, 1);
    EXPECT_EQ(node->Out->GetGenericSubType()->Generic, 1);
    EXPECT_EQ(node->Out->JoinedPinCount(), 2);
    EXPECT_EQ(node->In1->JoinedPinCount(), 1);
    TKNodePin* layerIn = Sink(GLayerInSubType);
    EXPECT_EQ(node->Out->CanConnect(layerIn, false), cmcrOK);

    // One texture source: the output offers exactly its supports and needs.
    TKNodePin* texture = Source(1, TextureOut.get());
    ASSERT_TRUE(LinkPins(texture, node->In1));
    const TKNodeSubType* out = node->Out->GetGenericSubType();
    EXPECT_EQ(out->Generic, 0);
    EXPECT_EQ(node->Out->SubTypeMode, 0);
    EXPECT_EQ(Supports(out), (std::vector<TKInterfaceId>{&IID_TestTexture, &IID_TestState}));
    EXPECT_TRUE(Needs(out).empty());
    EXPECT_EQ(node->Out->GetSubTypeName(), " [ Supports: Texture, N/A ]");
    EXPECT_EQ(node->Out->CanConnect(layerIn, false), cmcrSubTypeMismatch);
    EXPECT_EQ(node->Out->CanConnect(Sink(TextureIn.get()), false), cmcrOK);
    EXPECT_EQ(node->In2->GetGenericSubType()->Generic, 1);  // nothing linked to its partner

    // A second source: only what both have in common.
    ASSERT_TRUE(LinkPins(Source(1, MeshOut.get()), node->In2));
    EXPECT_EQ(Supports(out), (std::vector<TKInterfaceId>{&IID_TestState}));

    // Unlinking both makes it generic again.
    ASSERT_TRUE(texture->Unlink(node->In1));
    EXPECT_EQ(Supports(out), (std::vector<TKInterfaceId>{&IID_TestMesh, &IID_TestState}));
    ASSERT_TRUE(node->In2->GetLink(0)->Unlink(node->In2));
    EXPECT_EQ(out->Generic, 1);
    EXPECT_EQ(node->Out->SubTypeMode, 1);
    EXPECT_EQ(out->SupportCount(), 0);

    // The inputs accept what the consumers of the output need.
    ASSERT_TRUE(LinkPins(node->Out, Sink(TextureIn.get())));
    EXPECT_EQ(Needs(node->In1->GetGenericSubType()), (std::vector<TKInterfaceId>{&IID_TestTexture}));
    EXPECT_EQ(node->In1->CanConnect(Source(1, MeshOut.get()), false), cmcrSubTypeMismatch);
    EXPECT_EQ(node->In1->CanConnect(texture, false), cmcrOK);
}

TEST_F(NodePinTest, ConstraintsTravelAlongChainsOfGenericNodes) {
    auto* first = Add<TKGenericTestNode>();
    auto* second = Add<TKGenericTestNode>();
    ASSERT_TRUE(LinkPins(first->Out, second->In1));
    EXPECT_EQ(second->Out->GetGenericSubType()->Generic, 1);  // a generic source constrains nothing

    ASSERT_TRUE(LinkPins(Source(1, TextureOut.get()), first->In1));
    EXPECT_EQ(Supports(second->Out->GetGenericSubType()),
              (std::vector<TKInterfaceId>{&IID_TestTexture, &IID_TestState}));

    // Upstream too: a consumer's needs reach the inputs of the first node.
    auto* third = Add<TKGenericTestNode>();
    ASSERT_TRUE(LinkPins(third->Out, first->In2));
    ASSERT_TRUE(LinkPins(second->Out, Sink(TextureIn.get())));
    EXPECT_EQ(Needs(second->In1->GetGenericSubType()), (std::vector<TKInterfaceId>{&IID_TestTexture}));
    EXPECT_EQ(Needs(first->In2->GetGenericSubType()), (std::vector<TKInterfaceId>{&IID_TestTexture}));

    // Freeing a node in the middle: its partners lose the constraint, nothing dangles.
    Remove(second);
    EXPECT_EQ(first->In2->GetGenericSubType()->Generic, 1);
    Remove(first);
    EXPECT_EQ(third->In1->GetGenericSubType()->Generic, 1);
    EXPECT_EQ(third->Out->GetLinkCount(), 0);
}

TEST_F(NodePinTest, ConstrainedMaxLinksFollowTheJoinedPinsLinks) {
    auto* node = Add<TKGenericTestNode>();
    EXPECT_EQ(node->In1->MaxLinks, 1);
    EXPECT_EQ(node->Out->MaxLinks, INT_MAX);

    ASSERT_TRUE(LinkPins(Source(1, TextureOut.get()), node->In1));
    EXPECT_EQ(node->Out->MaxLinks, INT_MAX);  // joined with an input linked to an output

    ASSERT_TRUE(LinkPins(node->Out, Sink(TextureIn.get())));
    ASSERT_TRUE(LinkPins(node->Out, Sink(TextureIn.get())));
    EXPECT_EQ(node->In2->MaxLinks, 1);  // joined with an output feeding two inputs
}

TEST_F(NodePinTest, ConstrainedClonesJoinTheTemplatesPartners) {
    auto* node = Add<TKGenericTestNode>();
    ASSERT_TRUE(LinkPins(node->Out, Sink(TextureIn.get())));
    auto* clone = dynamic_cast<TKTrickyNodePin*>(node->In1->CreateLike(node, node->In1));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "Input 1");
    EXPECT_EQ(clone->JoinedPinCount(), 1);
    EXPECT_EQ(clone->GetJoinedPin(0), node->Out);
    EXPECT_EQ(node->Out->JoinedPinCount(), 3);
    EXPECT_EQ(Needs(clone->GetGenericSubType()), (std::vector<TKInterfaceId>{&IID_TestTexture}));

    // Joining the same pair twice lists it twice; leaving takes one each side.
    clone->JoinPin(node->Out);
    EXPECT_EQ(clone->JoinedPinCount(), 2);
    EXPECT_EQ(node->Out->JoinedPinCount(), 4);
    clone->LeavePin(node->Out);
    EXPECT_EQ(clone->JoinedPinCount(), 1);
    EXPECT_EQ(node->Out->JoinedPinCount(), 3);

    EXPECT_FALSE(LinkPins(Source(1, MeshOut.get()), clone));  // the consumer needs a texture
    ASSERT_TRUE(LinkPins(Source(1, TextureOut.get()), clone));
    EXPECT_EQ(Supports(node->Out->GetGenericSubType()),
              (std::vector<TKInterfaceId>{&IID_TestTexture, &IID_TestState}));
    clone->Free();
    EXPECT_EQ(node->Out->JoinedPinCount(), 2);
    EXPECT_EQ(node->Out->GetGenericSubType()->Generic, 1);
}

}  // namespace
}  // namespace zarn::test
