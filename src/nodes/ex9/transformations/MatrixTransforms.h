// The matrix transform nodes of category "Transform": affine transforms built from
// parameter pins (rotate, translate, scale, free 3d and 2d transforms, aspect ratio,
// trapeze, shear, quaternion rotation, look-at, moving triad, parallelepiped), the
// operators on other matrix transforms (inverse, transpose, product) and the bridges
// between transforms and explicit matrices (SetMatrix, GetMatrix).
//
// Each node only supplies its parameter pins and its own matrix of a slice
// (BuildMatrix); chaining, composition with the upstream (own * upstream) and the
// change marks are the framework's (Transforms.h). Angles are in cycles (1 = a full
// turn); rotations follow the row-vector yaw-pitch-roll convention Rz * Rx * Ry.
//
// Families with three-component parameters exist twice: the plain class shows a
// parameter as three pins (prefix + "X", "Y", "Z"), the "Vector" version as one vector
// pin (prefix + "XYZ").
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

// "AspectRatioAlignment": FitIn, FitOut, FitWidth, FitHeight.
extern TKEnumSubType* GEnumAspectRatioAlignment;

// The enumeration (once); the finalization frees it.
void InitMatrixTransforms();
void FinalizeMatrixTransforms();
// Registers every node class of this file, of the lenses and of the point-wise nodes.
void RegisterTransformNodes();

// The upstream slice a node pin refers to for Slice (0 without any).
std::int32_t UpstreamSliceOfPin(const TKNodePin* Pin, std::int32_t Slice);

// A matrix transform whose matrix comes from change-flagged parameter pins: a slice
// changed when any of them has it flagged.
class TKParamMatrixTransform : public TKMatrixTransform {
public:
    using TKMatrixTransform::TKMatrixTransform;
    void Destroy() override;
    bool ParamsChanged(std::int32_t Slice) override;

protected:
    TKDiffValuePin* AddValue(const std::string& Name, TKValueSubType* SubType);
    // Three components (four for a TKVector4ValueSubType with Dimension 4).
    TKVectorXPinGroup* AddVector(const std::string& Prefix, TKVector2ValueSubType* SubType, bool AsVector,
                                 std::int32_t Dimension = 3);
    static float ValueOf(const TKBasicValuePin* Pin, std::int32_t Slice) {
        return static_cast<float>(Pin->GetValue(Slice));
    }
    static ex9::D3DXVECTOR3 VectorOf(const TKVectorXPinGroup* Group, std::int32_t Slice);

    std::vector<TKDiffValuePin*> Values;
    std::vector<TKVectorXPinGroup*> Groups;
};

// Declares the statics and the constructor of a parameter transform; a Vector version
// passes AsVector true.
#define ZK_MATRIX_TRANSFORM(Class, Name)                                                           \
    static std::string GetNodeName(const TKNodeClass&) { return Name; }                          \
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);                          \
    Class(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector = false); \
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;

// The Vector version of a family: version "Vector", one vector pin per parameter.
#define ZK_VECTOR_TRANSFORM(Class, Base)                                                           \
    class Class : public Base {                                                                    \
    public:                                                                                        \
        static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {                       \
            Base::GetNodeInfo(Self, Info);                                                         \
            Info.Version = "Vector";                                                               \
        }                                                                                          \
        Class(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)                 \
            : Base(AClass, ParentPatch, NodeId, true) {}                                           \
    };

// R(yaw = Y, pitch = X, roll = Z), in cycles.
class TKMTRotate : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTRotate, "Rotate")
    TKVectorXPinGroup* Angles;
};
ZK_VECTOR_TRANSFORM(TKMTRotateVector, TKMTRotate)

class TKMTTranslate : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTTranslate, "Translate")
    TKVectorXPinGroup* Offset;
};
ZK_VECTOR_TRANSFORM(TKMTTranslateVector, TKMTTranslate)

class TKMTScale : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTScale, "Scale")
    TKVectorXPinGroup* Factors;
};
ZK_VECTOR_TRANSFORM(TKMTScaleVector, TKMTScale)

class TKMTUniformScale : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTUniformScale, "UniformScale")
    TKDiffValuePin* Factor;
};

// T(-Center) * S(Scale) * R(Yaw, Pitch, Roll) * T(Translate): the center is a
// pre-offset, not added back.
class TKMTFree : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Transform"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTFree(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    static void Compose(const ex9::D3DXVECTOR3& Translate, const ex9::D3DXVECTOR3& Scale,
                        const ex9::D3DXVECTOR3& PitchYawRoll, const ex9::D3DXVECTOR3& Center,
                        ex9::D3DXMATRIX& Matrix);
    TKDiffValuePin *TranslateX, *TranslateY, *TranslateZ, *ScaleX, *ScaleY, *ScaleZ, *Pitch, *Yaw, *Roll, *CenterX,
        *CenterY, *CenterZ;
};

class TKMTTransform3dVector : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Transform"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTTransform3dVector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKVectorXPinGroup *Translate, *Scale, *Rotate, *Center;
};

// Moved by -Center, scaled, rotated and moved by Translate, in the xy plane.
class TKMTPlanar : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Transform"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTPlanar(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *TranslateX, *TranslateY, *ScaleX, *ScaleY, *Rotate, *CenterX, *CenterY;
};

// Squeezes to Aspect Width : Aspect Height (each rounded, at least 1) by Alignment
// (slice 0), times Uniform Scale.
class TKAspectRatio : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AspectRatio"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAspectRatio(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    bool ParamsChanged(std::int32_t Slice) override;
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *AspectWidth, *AspectHeight, *UniformScale;
    TKEnumPin* Alignment;
};

// w' = w + 2 (X x + Y y + Z z).
class TKMTTrapeze : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Trapeze"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTTrapeze(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKVectorXPinGroup* Amount;
};

class TKMTShear : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shear"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTShear(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *XbyY, *XbyZ, *YbyX, *YbyZ, *ZbyX, *ZbyY;
};

// The rotation of the quaternion as given (not normalised).
class TKMTRotateQuaternionVector : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Rotate"; }
    static std::string GetCategory(const TKNodeClass&) { return "Quaternion"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTRotateQuaternionVector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKVectorXPinGroup* Quaternion;
};

class TKMTLookAt : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTLookAt, "LookAt")
    TKVectorXPinGroup *Position, *Target, *Up;
};
ZK_VECTOR_TRANSFORM(TKMTLookAtVector, TKMTLookAt)

// Rows tangent, binormal, normal and Position of a moving point; zero vectors stay zero.
class TKMTMovingTriad : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTMovingTriad, "MovingTriad")
    TKVectorXPinGroup *Position, *Velocity, *Acceleration;
};
ZK_VECTOR_TRANSFORM(TKMTMovingTriadVector, TKMTMovingTriad)

class TKMTParallelEpiped : public TKParamMatrixTransform {
public:
    ZK_MATRIX_TRANSFORM(TKMTParallelEpiped, "ParallelEpiped")
    TKVectorXPinGroup *Position, *XAxis, *YAxis, *ZAxis;
};
ZK_VECTOR_TRANSFORM(TKMTParallelEpipedVector, TKMTParallelEpiped)

// Inverse and Transpose: an operation on the combined matrix of the matrix transform
// linked to "Source"; the identity while it is unlinked.
class TKMTSourceOperator : public TKMatrixTransform {
public:
    TKMTSourceOperator(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    bool ParamsChanged(std::int32_t Slice) override;
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    void BeginChainEvaluation(std::int32_t PointCount) override;
    void EndChainEvaluation() override;
    virtual void Operate(ex9::D3DXMATRIX& Matrix) = 0;

    TKNodePin* SourcePin;
    TKMatrixTransform* Source = nullptr;

private:
    void SourceConnected(void* Sender, const TKVariant& Value);
    void SourceDisconnected(void* Sender, const TKVariant& Value);
};

// A singular source gives the identity.
class TKMTInvert : public TKMTSourceOperator {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Inverse"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMTSourceOperator::TKMTSourceOperator;
    void Operate(ex9::D3DXMATRIX& Matrix) override;
};

class TKMTTranspose : public TKMTSourceOperator {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Transpose"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMTSourceOperator::TKMTSourceOperator;
    void Operate(ex9::D3DXMATRIX& Matrix) override;
};

// first * second * ... of the linked "Transform In n" pins (unlinked ones skipped).
class TKMTMultiply : public TKMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTMultiply(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool ParamsChanged(std::int32_t) override { return true; }
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    void BeginChainEvaluation(std::int32_t PointCount) override;
    void EndChainEvaluation() override;

    TKDynamicPinGroup* InputPins = nullptr;
};

class TKSetMatrixNode : public TKMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetMatrix"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSetMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    bool ParamsChanged(std::int32_t) override { return true; }
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKMatrix4x4Pin* MatrixIn;
};

// The matrix part of the linked transform's chain as explicit matrices, 16 values a
// slice; a point-wise chain in front of it is not applied.
class TKGetMatrixNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetMatrix"; }
    static std::string GetCategory(const TKNodeClass&) { return "Transform"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGetMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateMatrixOut(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKNodePin* TransformPin;
    TKMatrix4x4Pin* MatrixOut;
    TKArbitraryTransform* Transform = nullptr;
    std::unique_ptr<TKTransformManager> Manager;

private:
    void TransformConnected(void* Sender, const TKVariant& Value);
    void TransformDisconnected(void* Sender, const TKVariant& Value);
};

}  // namespace zarn
