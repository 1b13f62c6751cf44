#include "nodes/ex9/transformations/PointTransforms.h"

#include <algorithm>

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn {

using ex9::D3DXMATRIX;
using ex9::D3DXVECTOR3;

void RegisterPointTransforms() {
    GNodeFactory->Register<TKArbitraryPointTransform>();
    GNodeFactory->Register<TKArbitraryPointTransformVector>();
    GNodeFactory->Register<TKApplyTransform>();
    GNodeFactory->Register<TKApplyTransformVector>();
    GNodeFactory->Register<TKApplyMatrixTransform3>();
    GNodeFactory->Register<TKApplyMatrixTransform3Vector>();
    GNodeFactory->Register<TKApplyMatrixTransform4>();
    GNodeFactory->Register<TKApplyMatrixTransform4Vector>();
}

// ---------------------------------------------------------------------------
// ArbitraryPoint

void TKArbitraryPointTransform::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "spits out a spread of all points to be transformed and requests the transformed coordinates "
                      "of them. use this to build arbitary transformations");
}

void TKArbitraryPointTransformVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKArbitraryPointTransform::GetNodeInfo(Self, Info);
    Info.Version = "Vector";
}

TKArbitraryPointTransform::TKArbitraryPointTransform(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                     std::int32_t NodeId, bool AsVector)
    : TKArbitraryTransform(AClass, ParentPatch, NodeId) {
    Feedback = new TKVectorXPinGroup(3, this, false, AsVector, GValueVector3, "", "", cmpdInput, TKPinMethod(),
                                     cmpsmOwn, 0, false);
    Published = new TKVectorXPinGroup(3, this, false, AsVector, GValueVector3, "", " UnTransformed", cmpdOutput,
                                      TKPinMethod(), cmpsmManual, 0, false);
}

void TKArbitraryPointTransform::Destroy() {
    delete Feedback;
    delete Published;
    Feedback = Published = nullptr;
    TKArbitraryTransform::Destroy();
}

std::int32_t TKArbitraryPointTransform::CalcSliceCount() {
    OwnSliceCount = Feedback->VectorCount();
    PublishedCount = Offset;
    Published->SetSliceCount(PublishedCount);
    Offset = 0;
    std::int32_t count = 1;
    TransformInPin->CallContributeSliceCount(count);
    return count;
}

bool TKArbitraryPointTransform::DependsOn(TKPin*, TKPin* Output) { return Output == TransformOutPin; }

void TKArbitraryPointTransform::BeginChainEvaluation(std::int32_t APointCount) {
    TKArbitraryTransform::BeginChainEvaluation(APointCount);
    PointCount = APointCount;
}

void TKArbitraryPointTransform::EndChainEvaluation() {
    TKArbitraryTransform::EndChainEvaluation();
    Offset += PointCount;
    PointCount = 0;
}

void TKArbitraryPointTransform::MovePoint(D3DXVECTOR3& Point, std::int32_t Index) {
    // The consumer's point Index is point Offset + Index of the outputs and of the
    // fed-back vectors (read cyclically); a point past the outputs' size waits for
    // the next frame's larger spread.
    const std::int64_t at = static_cast<std::int64_t>(Offset) + Index;
    if (at >= 0 && at < PublishedCount) {
        const float v[3] = {Point.x, Point.y, Point.z};
        Published->SetVector3(static_cast<std::int32_t>(at), v);
    }
    if (OwnSliceCount > 0) {
        const std::int64_t n = OwnSliceCount;
        float v[3];
        Feedback->GetVector3(static_cast<std::int32_t>((at % n + n) % n), v);
        Point = D3DXVECTOR3(v[0], v[1], v[2]);
    }
}

void TKArbitraryPointTransform::TransformStridedVectors(void* Base, std::int32_t Stride, std::int32_t First,
                                                        std::int32_t Last, std::int32_t,
                                                        std::int32_t IndexBase) {
    auto* bytes = static_cast<std::uint8_t*>(Base);
    for (std::int32_t k = First; k <= Last; ++k) {
        auto* point = reinterpret_cast<D3DXVECTOR3*>(bytes + static_cast<std::ptrdiff_t>(k) * Stride);
        MovePoint(*point, IndexBase + k);
    }
}

void TKArbitraryPointTransform::TransformVectors(D3DXVECTOR3* Vectors, std::int32_t Slice, std::int32_t First,
                                                 std::int32_t Last, std::int32_t IndexBase) {
    TransformStridedVectors(Vectors, static_cast<std::int32_t>(sizeof(D3DXVECTOR3)), First, Last, Slice,
                            IndexBase);
}

void TKArbitraryPointTransform::TransformPoint(D3DXVECTOR3& Point, std::int32_t, std::int32_t Index) {
    // Each point at its own index, as the vector calls place them (the slice
    // put every point of a consumer at one index: a one-slice node published
    // 4,10,10,... and handed each the same fed-back vector).
    MovePoint(Point, Index);
}

// ---------------------------------------------------------------------------
// ApplyTransform and Multiply

void TKApplyTransform::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Applies the given transform to the points");
}

void TKApplyTransformVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Applies the given transform to the points", "Vector");
}

void TKApplyMatrixTransform3::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "transform points in homogenous space (w=1) with the given matrix (and transform back to "
                      "homogenous space).");
}

void TKApplyMatrixTransform3Vector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKApplyMatrixTransform3::GetNodeInfo(Self, Info);
    Info.Version = "Vector";
}

void TKApplyMatrixTransform4::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "transform 4d vectors at the given matrix.");
}

void TKApplyMatrixTransform4Vector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKApplyMatrixTransform4::GetNodeInfo(Self, Info);
    Info.Version = "Vector";
}

TKApplyTransform::TKApplyTransform(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId,
                                   bool AsVector, std::int32_t Dimension)
    : TKNode(AClass, ParentPatch, NodeId) {
    TransformPin = TKNodePin::New(this, "Transform", TKPinMethod(), ZK_METHOD(this, TKApplyTransform, TransformConnected),
                                  ZK_METHOD(this, TKApplyTransform, TransformDisconnected), cmpdInput,
                                  GTransformInSubType, cmpsmNode);
    TKVector2ValueSubType* subType = Dimension == 4 ? static_cast<TKVector2ValueSubType*>(GValueVector4W1)
                                                    : static_cast<TKVector2ValueSubType*>(GValueVector3);
    InputGroup = new TKVectorXPinGroup(Dimension, this, true, AsVector, subType, "", " UnTransformed", cmpdInput,
                                       TKPinMethod(), cmpsmNode, 0, false);
    OutputGroup = new TKVectorXPinGroup(Dimension, this, Dimension == 4, AsVector, subType, "", " Transformed",
                                        cmpdOutput, ZK_PIN_METHOD(this, TKApplyTransform, EvaluateTransformed),
                                        cmpsmNode, 0, false);
    Manager = std::make_unique<TKTransformManager>(TransformPin);
}

void TKApplyTransform::Destroy() {
    delete InputGroup;
    delete OutputGroup;
    InputGroup = OutputGroup = nullptr;
    Manager.reset();
    TKNode::Destroy();
}

void TKApplyTransform::TransformConnected(void*, const TKVariant&) {
    Transform = TKTransformManager::LinkedTransform(TransformPin);
}

void TKApplyTransform::TransformDisconnected(void*, const TKVariant&) { Transform = nullptr; }

void TKApplyTransform::EvaluateTransformed(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    Manager->Prepare(Transform, InputGroup->VectorCount(), 1, UsesMatrix());
    for (std::int32_t i = From; i <= To; ++i) ApplySlice(i);
    Manager->Finish();
    OutputGroup->RangeUpdated(From, To);
}

void TKApplyTransform::ApplySlice(std::int32_t Slice) {
    if (!Manager->PointWiseStart) return;
    float v[3];
    InputGroup->GetVector3(Slice, v);
    D3DXVECTOR3 p(v[0], v[1], v[2]);
    TransformPointThroughChain(Manager->PointWiseStart, p, UpstreamSliceOfPin(TransformPin, Slice), Slice);
    const float out[3] = {p.x, p.y, p.z};
    OutputGroup->SetVector3(Slice, out);
}

void TKApplyMatrixTransform3::ApplySlice(std::int32_t Slice) {
    D3DXMATRIX m;
    Manager->GetMatrix(Slice, m);
    float v[3];
    InputGroup->GetVector3(Slice, v);
    D3DXVECTOR3 p(v[0], v[1], v[2]);
    ex9::D3DXVec3TransformCoord(&p, &p, &m);
    const float out[3] = {p.x, p.y, p.z};
    OutputGroup->SetVector3(Slice, out);
}

void TKApplyMatrixTransform4::ApplySlice(std::int32_t Slice) {
    D3DXMATRIX m;
    Manager->GetMatrix(Slice, m);
    float v[4];
    InputGroup->GetVector4(Slice, v);
    ex9::D3DXVec4Transform(v, v, &m);
    OutputGroup->SetVector4(Slice, v);
}

}  // namespace zarn
