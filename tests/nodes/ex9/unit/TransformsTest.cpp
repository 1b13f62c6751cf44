// The transform framework: chains of point-wise and matrix transforms, how a consumer's
// manager splits them into a point-wise part and a matrix part per channel, change
// marks, and moving buffer slices through a chain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../Ex9NodeFixture.h"
#include "../TestTransforms.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Buffers.h"
#include "nodes/ex9/transformations/PointTransforms.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn::test {
namespace {

using ex9::D3DXMATRIX;
using ex9::D3DXVECTOR3;

// A matrix transform that wrongly claims to be point-wise.
class TKBrokenMatrixTransform : public TKMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Broken"; }
    using TKMatrixTransform::TKMatrixTransform;
    TKTransformMode TransformMode() override { return cmtmPointWise; }
};

// A consumer with one transform input ("Transform", node pin of "-> Transform").
class TKConsumer : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Consumer"; }
    TKConsumer(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKNodePin::New(this, "Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                               GTransformInSubType, cmpsmOwn);
        Manager = std::make_unique<TKTransformManager>(Input);
    }
    // Pulls the chain and prepares the manager, as a consumer does in its evaluation.
    TKTransformManager& Prepare(std::int32_t Channel, bool UseMatrix, std::int32_t Points = 0) {
        Input->Update(true);
        Manager->Prepare(TKTransformManager::LinkedTransform(Input), Points, Channel, UseMatrix);
        return *Manager;
    }
    TKNodePin* Input;
    std::unique_ptr<TKTransformManager> Manager;
};

bool SameMatrix(const D3DXMATRIX& A, const D3DXMATRIX& B) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::abs(A.m[i][j] - B.m[i][j]) > 1e-6f) return false;
    return true;
}

class TransformsTest : public Ex9NodeTest {
protected:
    void Link(TKArbitraryTransform* From, TKNodePin* To) {
        ASSERT_TRUE(From->TransformOutPin->SetLink(To, nullptr, true));
    }
    void Link(TKArbitraryTransform* From, TKArbitraryTransform* To) { Link(From, To->TransformInPin); }
};

TEST_F(TransformsTest, SubTypesLetMatrixTransformsLinkEverywhereAndPointWiseOnesOnlyToTransformInputs) {
    EXPECT_EQ(GTransformInSubType->Name, "-> Transform");
    EXPECT_EQ(GMatrixTransformOutSubType->Name, "Matrix Transform ->");
    EXPECT_TRUE(GMatrixTransformOutSubType->IsCompatible(GTransformInSubType));
    EXPECT_TRUE(GMatrixTransformOutSubType->IsCompatible(GMatrixTransformInSubType));
    EXPECT_TRUE(GTransformOutSubType->IsCompatible(GTransformInSubType));
    EXPECT_FALSE(GTransformOutSubType->IsCompatible(GMatrixTransformInSubType));
    std::string name;
    ASSERT_TRUE(GetInterfaceRegister()->GetName(&IID_IKMatrixTransform, name));
    EXPECT_EQ(name, "Matrix Transform");

    auto* shift = Add<TKShiftTransform>();
    auto* matrix = Add<TKScaleMoveTransform>();
    EXPECT_EQ(shift->TransformOutPin->GetNodeSubType(), GTransformOutSubType);
    EXPECT_EQ(matrix->TransformOutPin->GetNodeSubType(), GMatrixTransformOutSubType);
    EXPECT_EQ(shift->GetNodeInfo().Category, "Transform");
}

TEST_F(TransformsTest, APointWiseNodeBeforeTwoMatricesLeavesItAloneAsThePointWiseChain) {
    // consumer (channel 1) <- A (point-wise) <- M2 <- M3
    auto* a = Add<TKShiftTransform>();
    auto* m2 = Add<TKScaleMoveTransform>();
    auto* m3 = Add<TKScaleMoveTransform>();
    auto* consumer = Add<TKConsumer>();
    a->Offset->SetValuesText("0.5");
    m2->X->SetValuesText("1");
    m3->Scale->SetValuesText("2");
    Link(m3, m2);
    Link(m2, a);
    Link(a, consumer->Input);

    TKTransformManager& manager = consumer->Prepare(1, true, 4);
    EXPECT_EQ(a->Mode, cmtmPointWise);
    EXPECT_EQ(a->HandOffChannels, 3);
    EXPECT_TRUE(m2->MergesUpstream);
    EXPECT_EQ(manager.MatrixPart, m2);
    EXPECT_EQ(manager.PointWiseStart, a);
    EXPECT_EQ(a->NextInChain, nullptr);
    EXPECT_EQ(a->Begun, 4);
    D3DXMATRIX matrix, expected;
    manager.GetMatrix(0, matrix);
    const D3DXMATRIX own2 = TKScaleMoveTransform::Of(1, 1), own3 = TKScaleMoveTransform::Of(2, 0);
    EXPECT_TRUE(SameMatrix(matrix, *ex9::D3DXMatrixMultiply(&expected, &own2, &own3)));
    // A point goes through A first, then M2 * M3: (1 + 0.5 + 1) * 2.
    D3DXVECTOR3 p(1, 0, 0);
    TransformPointThroughChain(manager.PointWiseStart, p, 0, 0);
    ex9::D3DXVec3TransformCoord(&p, &p, &matrix);
    EXPECT_FLOAT_EQ(p.x, 5.0f);
    // The point-wise result is new (bits 0 and 1), and counts on channel 1.
    EXPECT_EQ(manager.ChangeMask, 0xF2);
    EXPECT_TRUE(manager.SliceChanged(0));
    manager.Finish();
    EXPECT_FALSE(manager.MatrixPartChanged);
    Frame();

    // Nothing changed: no slice counts as changed, and no matrix is built again.
    const int builds = m3->Builds;
    consumer->Prepare(1, true);
    EXPECT_FALSE(manager.SliceChanged(0));
    manager.Finish();
    Frame();
    // M3 changes: M2 composes again (its matrix bit), A's point-wise result stays.
    m3->Scale->SetValuesText("3");
    consumer->Prepare(1, true);
    EXPECT_EQ(m3->Builds, builds + 1);
    EXPECT_EQ(m2->TransformOutPin->GetSliceChangeMark(0) & 4, 4);
    EXPECT_FALSE(manager.SliceChanged(0));
    manager.GetMatrix(0, matrix);
    const D3DXMATRIX new3 = TKScaleMoveTransform::Of(3, 0);
    EXPECT_TRUE(SameMatrix(matrix, *ex9::D3DXMatrixMultiply(&expected, &own2, &new3)));
    manager.Finish();
}

TEST_F(TransformsTest, AnUnlinkedConsumerGetsTheIdentityAndTheTextureMapping) {
    auto* consumer = Add<TKConsumer>();
    TKTransformManager& manager = consumer->Prepare(1, true);
    D3DXMATRIX m, identity;
    ex9::D3DXMatrixIdentity(&identity);
    manager.GetMatrix(3, m);
    EXPECT_TRUE(SameMatrix(m, identity));
    manager.GetTextureSpaceMatrix(0, m);
    EXPECT_TRUE(SameMatrix(m, TextureSpaceMatrix));
    EXPECT_EQ(manager.ChangeMask, 0xF0);
    EXPECT_EQ(manager.PointWiseStart, nullptr);
    // The corners of the unit square land on texture coordinates 0 and 1, v downwards.
    D3DXVECTOR3 corner(-0.5f, 0.5f, 0);
    ex9::D3DXVec3TransformCoord(&corner, &corner, &m);
    EXPECT_FLOAT_EQ(corner.x, 0);
    EXPECT_FLOAT_EQ(corner.y, 0);
    manager.Finish();
}

TEST_F(TransformsTest, ChannelsDecideWhetherAMultiSliceMatrixIsUsedAsAMatrix) {
    auto* m = Add<TKScaleMoveTransform>();
    auto* consumer = Add<TKConsumer>();
    m->X->SetValuesText("1,2");
    Link(m, consumer->Input);

    // Channel 1: the node is the matrix part, a matrix per slice.
    TKTransformManager& manager = consumer->Prepare(1, true);
    EXPECT_EQ(m->Mode, cmtmMatrixPerSlice);
    EXPECT_EQ(m->MatrixChannels, 2);
    EXPECT_EQ(manager.MatrixPart, m);
    EXPECT_EQ(manager.PointWiseStart, nullptr);
    D3DXMATRIX matrix;
    manager.GetMatrix(3, matrix);
    EXPECT_FLOAT_EQ(matrix._41, 2);
    manager.Finish();
    Frame();

    // Channel 0: no matrix part; the node moves points through its combined matrices.
    consumer->Prepare(0, true);
    EXPECT_EQ(manager.MatrixPart, nullptr);
    EXPECT_TRUE(manager.MatrixPartChanged);
    EXPECT_EQ(manager.PointWiseStart, m);
    EXPECT_EQ(manager.ChangeMask, 0xF1);
    D3DXVECTOR3 points[2] = {{0, 0, 0}, {1, 0, 0}};
    TransformVectorsThroughChain(manager.PointWiseStart, points, 1, 0, 1);
    EXPECT_FLOAT_EQ(points[0].x, 2);
    EXPECT_FLOAT_EQ(points[1].x, 3);
    manager.Finish();
}

TEST_F(TransformsTest, WithoutMatricesEveryNodeIsAppliedPointByPointAndMatrixRunsMerge) {
    // consumer <- M1 <- M2 <- A <- M3: without UseMatrix the chain is M1 (holding M2),
    // then A, then M3.
    auto* m1 = Add<TKScaleMoveTransform>();
    auto* m2 = Add<TKScaleMoveTransform>();
    auto* a = Add<TKShiftTransform>();
    auto* m3 = Add<TKScaleMoveTransform>();
    auto* consumer = Add<TKConsumer>();
    m1->X->SetValuesText("1");
    m2->Scale->SetValuesText("2");
    a->Offset->SetValuesText("10");
    m3->Scale->SetValuesText("3");
    Link(m3, a);
    Link(a, m2);
    Link(m2, m1);
    Link(m1, consumer->Input);

    TKTransformManager& manager = consumer->Prepare(1, false);
    EXPECT_EQ(manager.MatrixPart, nullptr);
    EXPECT_EQ(manager.PointWiseStart, m1);
    EXPECT_EQ(m1->NextInChain, a);
    EXPECT_EQ(a->NextInChain, m3);
    EXPECT_EQ(m3->NextInChain, nullptr);
    D3DXVECTOR3 p(1, 0, 0);
    TransformPointThroughChain(manager.PointWiseStart, p, 0, 0);
    EXPECT_FLOAT_EQ(p.x, (((1 + 1) * 2) + 10) * 3);
    manager.Finish();
    Frame();

    // With matrices, on channel 1: M1 is usable directly (its mode is a matrix mode only
    // when nothing above is point-wise): here the chain has A, so M1 is point-wise too
    // and nothing hands off below A; the matrix part is the first matrix above A.
    consumer->Prepare(1, true);
    EXPECT_EQ(m1->Mode, cmtmPointWise);
    EXPECT_EQ(manager.MatrixPart, m3);
    EXPECT_EQ(manager.PointWiseStart, m1);
    EXPECT_EQ(a->NextInChain, nullptr);
    manager.Finish();
}

TEST_F(TransformsTest, UpstreamSlicesBeyondTheOwnParametersComposeCyclically) {
    auto* m1 = Add<TKScaleMoveTransform>();
    auto* m2 = Add<TKScaleMoveTransform>();
    auto* consumer = Add<TKConsumer>();
    m1->Scale->SetValuesText("2");
    m2->X->SetValuesText("1,2,3");
    Link(m2, m1);
    Link(m1, consumer->Input);
    TKTransformManager& manager = consumer->Prepare(1, true);
    EXPECT_EQ(m1->OwnSliceCount, 1);
    EXPECT_EQ(m1->GetSliceCount(), 3);
    D3DXMATRIX matrix;
    for (int slice = 0; slice < 3; ++slice) {
        manager.GetMatrix(slice, matrix);
        EXPECT_FLOAT_EQ(matrix._11, 2);
        EXPECT_FLOAT_EQ(matrix._41, slice + 1.0f);
    }
    manager.Finish();
    Frame();

    // An empty parameter gives the node no slices and keeps its own count.
    m1->Scale->SetValuesText("");
    m1->TransformOutPin->Update(true);
    EXPECT_EQ(m1->GetSliceCount(), 0);
    EXPECT_EQ(m1->OwnSliceCount, 1);
}

TEST_F(TransformsTest, TheModeAssertionsAndTheBufferElementSizeAreChecked) {
    auto* broken = Add<TKBrokenMatrixTransform>();
    broken->TransformOutPin->Update(true);
    bool asserted = false;
    for (const auto& entry : FLog->Entries)
        asserted = asserted || entry.second.find("matrix transforms should be able to transform slicewise.") !=
                                   std::string::npos;
    EXPECT_TRUE(asserted);

    TKex9Device* device = Gex9Base->AddManualDevice();
    auto colors = TKex9ColorBuffer::Create(device, nullptr, 4, true, ex9::D3DFVF_DIFFUSE);
    EXPECT_THROW(TransformSliceOfBuffer(broken, colors.get(), 0, 0), EKAssertionFailed);
}

TEST_F(TransformsTest, ABufferSliceMovesThroughTheChainOnlyWhereItIsWritable) {
    auto* a = Add<TKShiftTransform>();
    a->Offset->SetValuesText("10,20");
    a->TransformOutPin->Update(true);
    TKex9Device* device = Gex9Base->AddManualDevice();
    auto positions = TKex9VertexBuffer::Create(device, nullptr, ex9::D3DPT_POINTLIST, 4, true, true);
    ASSERT_EQ(positions->Stride, 12);
    positions->SetSliceSize(2);

    // Not writing: no memory to move, nothing happens.
    TransformSliceOfBuffer(a, positions.get(), 1, 1);
    BeginBufferWrite(positions.get(), 0);
    std::int64_t bytes = 48;
    auto* v = reinterpret_cast<float*>(positions->WritableAt(0, bytes));
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 4; ++i) v[i * 3] = static_cast<float>(i);
    TransformSliceOfBuffer(a, positions.get(), 1, 1);
    TransformSliceOfStridedBuffer(a, positions.get(), 0, 0, 0);
    EndBufferWrite(positions.get(), 0, -1);
    float x[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&x[i], positions->SystemMemory() + i * 12, 4);
    EXPECT_FLOAT_EQ(x[0], 10);
    EXPECT_FLOAT_EQ(x[1], 11);
    EXPECT_FLOAT_EQ(x[2], 22);
    EXPECT_FLOAT_EQ(x[3], 23);
}

// A buffer moved slice by slice is one consumer's range of points: slice s
// starts at point s * slice size. Each slice started at point 0, so behind
// ArbitraryPoint every slice took the first slice's fed-back vectors and the
// later points were never published.
TEST_F(TransformsTest, BufferSlicesTakeTheirOwnPointsOfAnArbitraryPoint) {
    auto* point = Add<TKArbitraryPointTransform>();
    point->GetPinByName("X")->SetValuesText("100,101,102,103");
    auto* consumer = Add<TKConsumer>();
    Link(point, consumer->Input);
    TKex9Device* device = Gex9Base->AddManualDevice();
    auto positions = TKex9VertexBuffer::Create(device, nullptr, ex9::D3DPT_POINTLIST, 4, true, true);
    positions->SetSliceSize(2);
    for (int frame = 0; frame < 2; ++frame) {
        Frame();
        TKTransformManager& manager = consumer->Prepare(1, false, 4);
        ASSERT_EQ(manager.PointWiseStart, point);
        BeginBufferWrite(positions.get(), 0);
        std::int64_t bytes = 48;
        auto* v = reinterpret_cast<float*>(positions->WritableAt(0, bytes));
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 4; ++i) v[i * 3] = static_cast<float>(i);
        TransformSliceOfBuffer(point, positions.get(), 0, 0);
        TransformSliceOfStridedBuffer(point, positions.get(), 0, 0, 1);
        EndBufferWrite(positions.get(), 0, -1);
        manager.Finish();
    }
    for (int i = 0; i < 4; ++i) {
        float x = 0;
        std::memcpy(&x, positions->SystemMemory() + i * 12, 4);
        EXPECT_FLOAT_EQ(x, 100.0f + static_cast<float>(i)) << i;
        float published[3];
        point->Published->GetVector3(i, published);
        EXPECT_FLOAT_EQ(published[0], static_cast<float>(i)) << i;
    }
}

}  // namespace
}  // namespace zarn::test
