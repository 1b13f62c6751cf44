// Transform nodes of the tests' own: a point-wise shift and a matrix transform made
// of a scaling and a translation, both driven by value pins.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn::test {

using ex9::D3DXMATRIX;
using ex9::D3DXVECTOR3;

// Point-wise: moves x by "Offset" of the slice.
class TKShiftTransform : public TKArbitraryTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shift"; }
    TKShiftTransform(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKArbitraryTransform(Class, ParentPatch, NodeId) {
        Offset = TKValuePin::New(this, "Offset", TKPinMethod(), cmpdInput, GValueReal);
    }
    bool ParamsChanged(std::int32_t) override { return Offset->Changed != 0; }
    float OffsetOf(std::int32_t Slice) { return static_cast<float>(Offset->GetValue(Slice)); }
    void TransformStridedVectors(void* Base, std::int32_t Stride, std::int32_t First, std::int32_t Last,
                                 std::int32_t Slice, std::int32_t) override {
        for (std::int32_t k = First; k <= Last; ++k)
            TransformPoint(*reinterpret_cast<D3DXVECTOR3*>(static_cast<std::uint8_t*>(Base) + k * Stride),
                           Slice, k);
    }
    void TransformVectors(D3DXVECTOR3* Vectors, std::int32_t Slice, std::int32_t First, std::int32_t Last,
                          std::int32_t IndexBase) override {
        TransformStridedVectors(Vectors, 12, First, Last, Slice, IndexBase);
    }
    void TransformPoint(D3DXVECTOR3& Point, std::int32_t Slice, std::int32_t) override {
        Point.x += OffsetOf(Slice);
    }
    void BeginChainEvaluation(std::int32_t PointCount) override {
        Begun = PointCount;
        TKArbitraryTransform::BeginChainEvaluation(PointCount);
    }
    TKValuePin* Offset;
    std::int32_t Begun = -1;
};

// Matrix: Scaling("Scale") * Translation("X", "Y", 0) per slice.
class TKScaleMoveTransform : public TKMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ScaleMove"; }
    TKScaleMoveTransform(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMatrixTransform(Class, ParentPatch, NodeId) {
        X = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
        Scale = TKValuePin::New(this, "Scale", TKPinMethod(), cmpdInput, GValueRealDef1);
        Y = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    }
    bool ParamsChanged(std::int32_t) override {
        return X->Changed != 0 || Scale->Changed != 0 || Y->Changed != 0;
    }
    void BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) override {
        ++Builds;
        const float s = static_cast<float>(Scale->GetValue(Slice));
        D3DXMATRIX scale, move;
        ex9::D3DXMatrixScaling(&scale, s, s, s);
        ex9::D3DXMatrixTranslation(&move, static_cast<float>(X->GetValue(Slice)),
                                   static_cast<float>(Y->GetValue(Slice)), 0);
        ex9::D3DXMatrixMultiply(&Matrix, &scale, &move);
    }
    static D3DXMATRIX Of(float S, float X) {
        D3DXMATRIX scale, move, m;
        ex9::D3DXMatrixScaling(&scale, S, S, S);
        ex9::D3DXMatrixTranslation(&move, X, 0, 0);
        return *ex9::D3DXMatrixMultiply(&m, &scale, &move);
    }
    TKValuePin* X;
    TKValuePin* Scale;
    TKValuePin* Y;
    int Builds = 0;
};

}  // namespace zarn::test
