// ArbitraryPoint (a transform the patch computes point by point) and the nodes that
// apply a transform to points: ApplyTransform and Multiply (3d) and (4d).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "../TestTransforms.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"
#include "nodes/ex9/transformations/PointTransforms.h"

namespace zarn::test {
namespace {

using ex9::D3DXVECTOR3;

// A consumer moving its own points (x = 100 * id + k) through the chain on its
// "Transform" input, as a mesh moves its vertices.
class TKPointConsumer : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PointConsumer"; }
    TKPointConsumer(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKNodePin::New(this, "Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput, GTransformInSubType,
                               cmpsmOwn);
        Manager = std::make_unique<TKTransformManager>(Input);
    }
    void Destroy() override {
        Manager.reset();
        TKNode::Destroy();
    }
    std::vector<D3DXVECTOR3> Pass(std::int32_t Count, float Id) {
        Input->Update(true);
        Manager->Prepare(TKTransformManager::LinkedTransform(Input), Count, 1, false);
        std::vector<D3DXVECTOR3> points;
        for (std::int32_t k = 0; k < Count; ++k) points.emplace_back(100 * Id + static_cast<float>(k), Id, 0);
        if (Manager->PointWiseStart && Count > 0)
            TransformVectorsThroughChain(Manager->PointWiseStart, points.data(), 0, 0, Count - 1);
        Manager->Finish();
        return points;
    }
    TKNodePin* Input;
    std::unique_ptr<TKTransformManager> Manager;
};

class PointTransformNodesTest : public Ex9NodeTest {
protected:
    static void LinkTransform(TKArbitraryTransform* From, TKPin* To) {
        ASSERT_TRUE(From->TransformOutPin->SetLink(To, nullptr, true));
    }
    static std::int32_t PublishedSlices(TKArbitraryPointTransform* Node) {
        return Node->GetPinByName("X UnTransformed")->SliceCount;
    }
    static D3DXVECTOR3 Output(TKApplyTransform* Node, std::int32_t Slice) {
        Node->OutputGroup->UpdatePins();
        float v[3];
        Node->OutputGroup->GetVector3(Slice, v);
        return D3DXVECTOR3(v[0], v[1], v[2]);
    }
};

TEST_F(PointTransformNodesTest, ArbitraryPointPublishesLastFramesPointsInConsumerOrder) {
    auto* point = Add<TKArbitraryPointTransform>();
    auto* first = Add<TKPointConsumer>();
    auto* second = Add<TKPointConsumer>();
    LinkTransform(point, first->Input);
    LinkTransform(point, second->Input);
    point->GetPinByName("X")->SetValuesText("");

    // Frame 1: the outputs start with one slice; only the first point fits.
    first->Pass(4, 1);
    second->Pass(6, 2);
    EXPECT_EQ(PublishedSlices(point), 1);
    EXPECT_EQ(point->Offset, 10);
    Frame();
    // Frame 2: ten slices, the first consumer's points at 0 .. 3, the second's at 4 .. 9;
    // without feedback vectors the points come back unchanged.
    const std::vector<D3DXVECTOR3> moved = first->Pass(4, 1);
    second->Pass(6, 2);
    ASSERT_EQ(PublishedSlices(point), 10);
    float v[3];
    for (std::int32_t i = 0; i < 10; ++i) {
        point->Published->GetVector3(i, v);
        EXPECT_FLOAT_EQ(v[0], i < 4 ? 100.0f + static_cast<float>(i) : 200.0f + static_cast<float>(i - 4)) << i;
        EXPECT_FLOAT_EQ(v[1], i < 4 ? 1.0f : 2.0f);
    }
    EXPECT_FLOAT_EQ(moved[3].x, 103);
    Frame();
    // A frame in which no consumer sends points leaves the next frame without any.
    first->Pass(0, 1);
    EXPECT_EQ(PublishedSlices(point), 10);
    Frame();
    first->Pass(0, 1);
    EXPECT_EQ(PublishedSlices(point), 0);
}

TEST_F(PointTransformNodesTest, ArbitraryPointHandsBackTheFedBackVectorsAtTheConsumersIndices) {
    auto* point = Add<TKArbitraryPointTransformVector>();
    auto* first = Add<TKPointConsumer>();
    auto* second = Add<TKPointConsumer>();
    LinkTransform(point, first->Input);
    LinkTransform(point, second->Input);
    ASSERT_NE(point->GetPinByName("XYZ UnTransformed"), nullptr);
    // Three vectors for five points: read cyclically from each consumer's offset.
    point->GetPinByName("XYZ")->SetValuesText("1,0,0, 2,0,0, 3,0,0");
    const std::vector<D3DXVECTOR3> a = first->Pass(2, 1);
    const std::vector<D3DXVECTOR3> b = second->Pass(3, 2);
    EXPECT_EQ(point->OwnSliceCount, 3);
    EXPECT_FLOAT_EQ(a[0].x, 1);
    EXPECT_FLOAT_EQ(a[1].x, 2);
    EXPECT_FLOAT_EQ(b[0].x, 3);
    EXPECT_FLOAT_EQ(b[1].x, 1);
    EXPECT_FLOAT_EQ(b[2].x, 2);
    // The published outputs do not drive the node: only "Transform Out" depends on the inputs.
    EXPECT_FALSE(point->DependsOn(point->GetPinByName("XYZ"), point->GetPinByName("XYZ UnTransformed")));
    EXPECT_TRUE(point->DependsOn(point->GetPinByName("XYZ"), point->TransformOutPin));
}

// ApplyTransform moves its points one at a time: each point goes to
// ArbitraryPoint at its own index within the consumer's range. It went at the
// slice of the transform (0 for a one-slice ArbitraryPoint), so two consumers
// of 4 and 6 points published 4,10,10,... and every point of a consumer got
// the same fed-back vector.
TEST_F(PointTransformNodesTest, ApplyTransformSendsEachPointAtItsOwnIndex) {
    for (const bool asVector : {false, true}) {
        auto* point = asVector ? Add<TKArbitraryPointTransformVector>() : Add<TKArbitraryPointTransform>();
        auto* first = asVector ? Add<TKApplyTransformVector>() : Add<TKApplyTransform>();
        auto* second = asVector ? Add<TKApplyTransformVector>() : Add<TKApplyTransform>();
        LinkTransform(point, first->TransformPin);
        LinkTransform(point, second->TransformPin);
        const std::string x = asVector ? "XYZ" : "X";
        const auto points = [&](TKApplyTransform* Node, std::int32_t Count, float Base) {
            std::string text;
            for (std::int32_t k = 0; k < Count; ++k) {
                const std::string v = std::to_string(static_cast<int>(Base) + k);
                text += (k ? "," : "") + (asVector ? v + ",0,0" : v);
            }
            Node->GetPinByName(x + " UnTransformed")->SetValuesText(text);
        };
        points(first, 4, 0);
        points(second, 6, 10);
        point->GetPinByName(x)->SetValuesText("");
        for (int f = 0; f < 2; ++f) {
            Frame();
            first->OutputGroup->UpdatePins();
            second->OutputGroup->UpdatePins();
        }
        // The first consumer's points at 0 .. 3, the second's at 4 .. 9.
        ASSERT_EQ(point->Published->VectorCount(), 10) << asVector;
        float v[3];
        for (std::int32_t i = 0; i < 10; ++i) {
            point->Published->GetVector3(i, v);
            EXPECT_FLOAT_EQ(v[0], i < 4 ? static_cast<float>(i) : static_cast<float>(10 + i - 4)) << i;
        }
        // Fed back 100 .. 109: each point gets its own vector back.
        std::string fed;
        for (std::int32_t i = 0; i < 10; ++i)
            fed += (i ? "," : "") + (asVector ? std::to_string(100 + i) + ",0,0" : std::to_string(100 + i));
        point->GetPinByName(x)->SetValuesText(fed);
        Frame();
        for (std::int32_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(Output(first, k).x, 100.0f + k) << k;
        for (std::int32_t k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(Output(second, k).x, 104.0f + k) << k;
    }
}

TEST_F(PointTransformNodesTest, ApplyTransformRunsTheWholeChainAndWritesNothingUnlinked) {
    auto* apply = Add<TKApplyTransform>();
    apply->GetPinByName("X UnTransformed")->SetValuesText("5,6");
    apply->OutputGroup->UpdatePins();
    EXPECT_FLOAT_EQ(Output(apply, 1).x, 0);

    // Shift (point-wise, +10 in x) below a translation by 1: both apply, shift first.
    auto* move = Add<TKMTTranslate>();
    move->GetPinByName("X")->SetValuesText("1");
    auto* shift = Add<TKShiftTransform>();
    shift->Offset->SetValuesText("10");
    LinkTransform(move, shift->TransformInPin);
    LinkTransform(shift, apply->TransformPin);
    Frame();
    EXPECT_FLOAT_EQ(Output(apply, 0).x, 16);
    EXPECT_FLOAT_EQ(Output(apply, 1).x, 17);
}

TEST_F(PointTransformNodesTest, MultiplyUsesOnlyTheMatrixPartOfTheChain) {
    auto* move = Add<TKMTTranslate>();
    move->GetPinByName("X")->SetValuesText("1");
    move->GetPinByName("Y")->SetValuesText("2");
    move->GetPinByName("Z")->SetValuesText("3");
    auto* trapeze = Add<TKMTTrapeze>();
    trapeze->GetPinByName("X")->SetValuesText("0.5");
    auto* shift = Add<TKShiftTransform>();
    shift->Offset->SetValuesText("10");

    // Multiply (3d) behind a point-wise node: the shift is ignored, the matrix above it used.
    auto* multiply3 = Add<TKApplyMatrixTransform3>();
    multiply3->GetPinByName("X UnTransformed")->SetValuesText("1");
    LinkTransform(shift, multiply3->TransformPin);
    EXPECT_FLOAT_EQ(Output(multiply3, 0).x, 1);
    Frame();
    LinkTransform(move, shift->TransformInPin);
    EXPECT_FLOAT_EQ(Output(multiply3, 0).x, 2);
    // The division by w: (1, 0, 0) under the trapeze has w = 2.
    multiply3->TransformPin->UnlinkAll();
    LinkTransform(trapeze, multiply3->TransformPin);
    Frame();
    EXPECT_FLOAT_EQ(Output(multiply3, 0).x, 0.5f);

    // Multiply (4d) of the default (0, 0, 0, 1) is the matrix's fourth row; no division.
    auto* multiply4 = Add<TKApplyMatrixTransform4Vector>();
    LinkTransform(move, multiply4->TransformPin);
    multiply4->OutputGroup->UpdatePins();
    float v[4];
    multiply4->OutputGroup->GetVector4(0, v);
    EXPECT_FLOAT_EQ(v[0], 1);
    EXPECT_FLOAT_EQ(v[1], 2);
    EXPECT_FLOAT_EQ(v[2], 3);
    EXPECT_FLOAT_EQ(v[3], 1);
    multiply4->GetPinByName("XYZW UnTransformed")->SetValuesText("1,0,0,1");
    multiply4->TransformPin->UnlinkAll();
    LinkTransform(trapeze, multiply4->TransformPin);
    Frame();
    multiply4->OutputGroup->UpdatePins();
    multiply4->OutputGroup->GetVector4(0, v);
    EXPECT_FLOAT_EQ(v[0], 1);
    EXPECT_FLOAT_EQ(v[3], 2);
}

}  // namespace
}  // namespace zarn::test
