// Nodes that work on points rather than on matrices.
//
// ArbitraryPoint lets a patch build any transform itself: it is a point-wise
// transform that publishes every point a consumer moves through it on its
// " UnTransformed" outputs and hands back, for each point, the coordinates the patch
// computed and fed into its inputs. Consumers take successive ranges of the outputs,
// in the order they evaluate; what a frame collects is published the next frame (so
// linking the outputs back into the inputs forms no evaluation cycle).
//
// ApplyTransform moves the points on its inputs through the whole chain of a linked
// transform, point by point; Multiply (3d) and Multiply (4d) multiply them with the
// chain's matrix part only (a point-wise part in front of it is ignored).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/VectorPins.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

void RegisterPointTransforms();

class TKArbitraryPointTransform : public TKArbitraryTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ArbitraryPoint"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKArbitraryPointTransform(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId,
                              bool AsVector = false);
    void Destroy() override;

    // OwnSliceCount := the input vectors; the points collected since the last count
    // are published; the node's count is that of "Transform In" alone.
    std::int32_t CalcSliceCount() override;
    bool DependsOn(TKPin* Input, TKPin* Output) override;
    bool ParamsChanged(std::int32_t) override { return true; }
    void BeginChainEvaluation(std::int32_t APointCount) override;
    void EndChainEvaluation() override;
    void TransformStridedVectors(void* Base, std::int32_t Stride, std::int32_t First, std::int32_t Last,
                                 std::int32_t Slice, std::int32_t IndexBase) override;
    void TransformVectors(ex9::D3DXVECTOR3* Vectors, std::int32_t Slice, std::int32_t First,
                          std::int32_t Last, std::int32_t IndexBase) override;
    // Point Index of the current consumer, as the vector calls move point k.
    void TransformPoint(ex9::D3DXVECTOR3& Point, std::int32_t Slice, std::int32_t Index) override;

    TKVectorXPinGroup* Feedback = nullptr;
    TKVectorXPinGroup* Published = nullptr;
    // Where the current consumer's points start; the points it announced; the points
    // of the previous frame (the outputs' count).
    std::int32_t Offset = 1;
    std::int32_t PointCount = 0;
    std::int32_t PublishedCount = 0;

private:
    // Point Index of the current consumer: published, then replaced by the feedback.
    void MovePoint(ex9::D3DXVECTOR3& Point, std::int32_t Index);
};

class TKArbitraryPointTransformVector : public TKArbitraryPointTransform {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKArbitraryPointTransformVector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
        : TKArbitraryPointTransform(AClass, ParentPatch, NodeId, true) {}
};

// ApplyTransform: the points through the whole chain of the linked transform; nothing
// is written while none is linked.
class TKApplyTransform : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ApplyTransform"; }
    static std::string GetCategory(const TKNodeClass&) { return "Transform"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKApplyTransform(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector = false,
                     std::int32_t Dimension = 3);
    void Destroy() override;
    void EvaluateTransformed(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKNodePin* TransformPin;
    TKArbitraryTransform* Transform = nullptr;
    TKVectorXPinGroup* InputGroup = nullptr;
    TKVectorXPinGroup* OutputGroup = nullptr;
    std::unique_ptr<TKTransformManager> Manager;

protected:
    // Whether the chain's matrix part is used (Multiply) or everything point-wise.
    virtual bool UsesMatrix() const { return false; }
    virtual void ApplySlice(std::int32_t Slice);

private:
    void TransformConnected(void* Sender, const TKVariant& Value);
    void TransformDisconnected(void* Sender, const TKVariant& Value);
};

class TKApplyTransformVector : public TKApplyTransform {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKApplyTransformVector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
        : TKApplyTransform(AClass, ParentPatch, NodeId, true) {}
};

// (x, y, z, 1) * matrix, divided by w.
class TKApplyMatrixTransform3 : public TKApplyTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKApplyMatrixTransform3(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId,
                            bool AsVector = false)
        : TKApplyTransform(AClass, ParentPatch, NodeId, AsVector, 3) {}

protected:
    bool UsesMatrix() const override { return true; }
    void ApplySlice(std::int32_t Slice) override;
};

class TKApplyMatrixTransform3Vector : public TKApplyMatrixTransform3 {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKApplyMatrixTransform3Vector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
        : TKApplyMatrixTransform3(AClass, ParentPatch, NodeId, true) {}
};

// (x, y, z, w) * matrix, no division.
class TKApplyMatrixTransform4 : public TKApplyTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static std::string GetCategory(const TKNodeClass&) { return "4d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKApplyMatrixTransform4(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId,
                            bool AsVector = false)
        : TKApplyTransform(AClass, ParentPatch, NodeId, AsVector, 4) {}

protected:
    bool UsesMatrix() const override { return true; }
    void ApplySlice(std::int32_t Slice) override;
};

class TKApplyMatrixTransform4Vector : public TKApplyMatrixTransform4 {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKApplyMatrixTransform4Vector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
        : TKApplyMatrixTransform4(AClass, ParentPatch, NodeId, true) {}
};

}  // namespace zarn
