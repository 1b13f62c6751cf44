#include "nodes/ex9/geometry/IntersectNodes.h"

#include <algorithm>
#include <cmath>

#include "core/node/NodeFactory.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn {

using namespace ex9;

namespace {

// Both managers prepared for the evaluation and finished however it ends.
class TKIntersectManagers {
public:
    TKIntersectManagers(TKTransformManager& A, TKNodePin* PinA, TKTransformManager& B, TKNodePin* PinB)
        : FA(A), FB(B) {
        FA.Prepare(TKTransformManager::LinkedTransform(PinA), 0, 1, true);
        FB.Prepare(TKTransformManager::LinkedTransform(PinB), 0, 1, true);
    }
    ~TKIntersectManagers() {
        FA.Finish();
        FB.Finish();
    }
    TKIntersectManagers(const TKIntersectManagers&) = delete;
    TKIntersectManagers& operator=(const TKIntersectManagers&) = delete;

private:
    TKTransformManager& FA;
    TKTransformManager& FB;
};

// The segment's ends in world space (A, B) and in the space of Q (a, b); false when Q
// cannot be inverted.
bool IntersectLineInSpace(const D3DXMATRIX& Q, const D3DXMATRIX& L, D3DXVECTOR3& A, D3DXVECTOR3& a,
                          D3DXVECTOR3& b) {
    const D3DXVECTOR3 start(-0.5f, 0, 0), end(0.5f, 0, 0);
    D3DXVECTOR3 B;
    D3DXVec3TransformCoord(&A, &start, &L);
    D3DXVec3TransformCoord(&B, &end, &L);
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &Q)) return false;
    D3DXVec3TransformCoord(&a, &A, &inverse);
    D3DXVec3TransformCoord(&b, &B, &inverse);
    return true;
}

TKNodePin* NewTransformInput(TKNode* Node, const std::string& Name) {
    return TKNodePin::New(Node, Name, TKPinMethod(), KMethod(), KMethod(), cmpdInput, GTransformInSubType);
}

TKVectorXPinGroup* NewPointOutput(TKNode* Node, const TKPinMethod& Method) {
    return new TKVectorXPinGroup(3, Node, false, true, GValueVector3, "Intersection Point ", "", cmpdOutput, Method,
                                 cmpsmNode, 0, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Quad and line

void TKIntersectQuadLineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Intersects a line with a quad.", "Quad Line");
}

TKIntersectQuadLineNode::TKIntersectQuadLineNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {
    QuadPin = NewTransformInput(this, "Transform Quad");
    LinePin = NewTransformInput(this, "Transform Line");
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKIntersectQuadLineNode, Evaluate);
    PointOut = NewPointOutput(this, evaluate);
    PositionOnLine = TKValuePin::New(this, "Position on Line", evaluate, cmpdOutput, GValueReal);
    QuadX = TKValuePin::New(this, "Position on Quad X", evaluate, cmpdOutput, GValueReal);
    QuadY = TKValuePin::New(this, "Position on Quad Y", evaluate, cmpdOutput, GValueReal);
    IntersectsSegment = TKValuePin::New(this, "Intersects Line Segment", evaluate, cmpdOutput, GValueBoolean);
    IntersectsQuad = TKValuePin::New(this, "Intersects Quad", evaluate, cmpdOutput, GValueBoolean);
    IntersectsPlane = TKValuePin::New(this, "Intersects Plane", evaluate, cmpdOutput, GValueBoolean);
    QuadManager = std::make_unique<TKTransformManager>(QuadPin);
    LineManager = std::make_unique<TKTransformManager>(LinePin);
}

void TKIntersectQuadLineNode::Destroy() {
    QuadManager.reset();
    LineManager.reset();
    delete PointOut;
    PointOut = nullptr;
    TKNode::Destroy();
}

void TKIntersectQuadLineNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    QuadPin->Update(true);
    LinePin->Update(true);
    {
        const TKIntersectManagers managers(*QuadManager, QuadPin, *LineManager, LinePin);
        for (std::int32_t i = From; i <= To; ++i) {
            D3DXMATRIX Q, L;
            QuadManager->GetMatrix(i, Q);
            LineManager->GetMatrix(i, L);
            D3DXVECTOR3 A, a, b;
            const bool invertible = IntersectLineInSpace(Q, L, A, a, b);
            const D3DXVECTOR3 d(b.x - a.x, b.y - a.y, b.z - a.z);
            double values[6] = {0, 0, 0, 0, 0, 0};
            if (invertible && d.z != 0) {
                const float t = -a.z / d.z;
                const D3DXVECTOR3 p(a.x + t * d.x, a.y + t * d.y, a.z + t * d.z);
                const bool inside = p.x >= -0.5f && p.x <= 0.5f && p.y >= -0.5f && p.y <= 0.5f;
                values[0] = t - 0.5;
                values[1] = p.x;
                values[2] = p.y;
                values[3] = t >= 0 && t <= 1 ? 1 : 0;
                values[4] = inside ? 1 : 0;
                values[5] = 1;
                D3DXVECTOR3 world;
                D3DXVec3TransformCoord(&world, &p, &Q);
                const float point[3] = {world.x, world.y, world.z};
                PointOut->SetVector3(i, point);
            }
            TKValuePin* outputs[6] = {PositionOnLine, QuadX, QuadY, IntersectsSegment, IntersectsQuad, IntersectsPlane};
            for (int k = 0; k < 6; ++k) outputs[k]->SetValue(i, values[k]);
        }
    }
    PointOut->RangeUpdated(From, To);
    for (TKValuePin* pin : {PositionOnLine, QuadX, QuadY, IntersectsSegment, IntersectsQuad, IntersectsPlane})
        pin->RangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Mesh and ray

TKex9IntersectMeshNodeBase::TKex9IntersectMeshNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                       std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    MeshTransformPin = NewTransformInput(this, "Transform Mesh");
    LinePin = NewTransformInput(this, "Transform Line");
    const TKPinMethod evaluate = EvaluateMethod();
    PointOut = NewPointOutput(this, evaluate);
    PositionOnRay = TKValuePin::New(this, "Position on Ray", evaluate, cmpdOutput, GValueReal);
    IntersectPin = TKValuePin::New(this, "Intersect", evaluate, cmpdOutput, GValueBoolean);
    MeshManager = std::make_unique<TKTransformManager>(MeshTransformPin);
    LineManager = std::make_unique<TKTransformManager>(LinePin);
}

TKPinMethod TKex9IntersectMeshNodeBase::EvaluateMethod() {
    return ZK_PIN_METHOD(this, TKex9IntersectMeshNodeBase, Evaluate);
}

void TKex9IntersectMeshNodeBase::Destroy() {
    MeshManager.reset();
    LineManager.reset();
    delete PointOut;
    PointOut = nullptr;
    TKex9MeshSinkNodeBase::Destroy();
}

void TKex9IntersectMeshNodeBase::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    bool changed = false;
    const ComPtr<ID3DXMesh> mesh = ReadMesh(changed);
    if (!Mesh()) {
        IntersectPin->SetValue(0, 0);
    } else {
        const TKIntersectManagers managers(*MeshManager, MeshTransformPin, *LineManager, LinePin);
        if (mesh) BeginCast(mesh.Get(), changed);
        for (std::int32_t i = From; i <= To; ++i) {
            D3DXMATRIX Q, L;
            MeshManager->GetMatrix(i, Q);
            LineManager->GetMatrix(i, L);
            D3DXVECTOR3 A, a, b;
            BOOL hit = 0;
            DWORD face = 0;
            float distance = 0;
            if (mesh && IntersectLineInSpace(Q, L, A, a, b)) {
                const D3DXVECTOR3 d(b.x - a.x, b.y - a.y, b.z - a.z);
                Cast(mesh.Get(), i, a, d, hit, face, distance);
                if (hit) {
                    const D3DXVECTOR3 p(a.x + distance * d.x, a.y + distance * d.y, a.z + distance * d.z);
                    D3DXVECTOR3 world;
                    D3DXVec3TransformCoord(&world, &p, &Q);
                    const float point[3] = {world.x, world.y, world.z};
                    PointOut->SetVector3(i, point);
                    const float dx = world.x - A.x, dy = world.y - A.y, dz = world.z - A.z;
                    PositionOnRay->SetValue(i, std::sqrt(dx * dx + dy * dy + dz * dz));
                }
            }
            if (!hit) {
                const float zero[3] = {0, 0, 0};
                PointOut->SetVector3(i, zero);
                PositionOnRay->SetValue(i, 0);
            }
            SetFace(i, hit != 0, face);
            IntersectPin->SetValue(i, hit ? 1 : 0);
        }
    }
    PointOut->RangeUpdated(From, To);
    for (std::int32_t k = 0; k < Outputs.Count(); ++k)
        if (Outputs.Get(k) != PointOut->VectorPin) Outputs.Get(k)->RangeUpdated(From, To, true);
}

void TKex9IntersectMeshRayNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Intersects a Mesh with a Ray", "Mesh Ray");
}

TKex9IntersectMeshRayNode::TKex9IntersectMeshRayNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKex9IntersectMeshNodeBase(AClass, ParentPatch, NodeId) {
    FaceIndexPin = TKValuePin::New(this, "Face Index", EvaluateMethod(), cmpdOutput, GValueInteger);
}

void TKex9IntersectMeshRayNode::Cast(ID3DXMesh* Mesh, std::int32_t, const D3DXVECTOR3& A, const D3DXVECTOR3& D,
                                     BOOL& Hit, DWORD& Face, float& Distance) {
    D3DXIntersect(Mesh, &A, &D, &Hit, &Face, nullptr, nullptr, &Distance, nullptr, nullptr);
}

// Without a hit the face index keeps its value.
void TKex9IntersectMeshRayNode::SetFace(std::int32_t Slice, bool Hit, DWORD Face) {
    if (Hit) FaceIndexPin->SetValue(Slice, Face);
}

void TKex9IntersectMeshSubsetRayNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Intersects a Mesh Subset with a Ray", "Mesh Subset Ray");
}

TKex9IntersectMeshSubsetRayNode::TKex9IntersectMeshSubsetRayNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                                 std::int32_t NodeId)
    : TKex9IntersectMeshNodeBase(AClass, ParentPatch, NodeId) {
    FaceOfMeshPin = TKValuePin::New(this, "Face Index Of Mesh", EvaluateMethod(), cmpdOutput, GValueInteger);
    FaceOfSubsetPin = TKValuePin::New(this, "Face Index Of Subset", EvaluateMethod(), cmpdOutput, GValueInteger);
}

void TKex9IntersectMeshSubsetRayNode::Destroy() {
    Sorted = nullptr;
    TKex9IntersectMeshNodeBase::Destroy();
}

void TKex9IntersectMeshSubsetRayNode::BeginCast(ID3DXMesh* Mesh, bool Changed) {
    if (Sorted && !Changed) return;
    // The upstream mesh is left as it is: the sort happens on a copy.
    SortedMeshCopy(Mesh, Sorted, Table);
}

void TKex9IntersectMeshSubsetRayNode::Cast(ID3DXMesh*, std::int32_t Slice, const D3DXVECTOR3& A,
                                           const D3DXVECTOR3& D, BOOL& Hit, DWORD& Face, float& Distance) {
    FAttribute = static_cast<DWORD>(std::max(UpstreamSliceOfPin(MeshIn, Slice), 0));
    if (Sorted) D3DXIntersectSubset(Sorted.Get(), FAttribute, &A, &D, &Hit, &Face, nullptr, nullptr, &Distance,
                                    nullptr, nullptr);
}

void TKex9IntersectMeshSubsetRayNode::SetFace(std::int32_t Slice, bool Hit, DWORD Face) {
    DWORD first = 0;
    // The first face of the subset that was intersected.
    for (const D3DXATTRIBUTERANGE& r : Table)
        if (r.AttribId == FAttribute) {
            first = r.FaceStart;
            break;
        }
    FaceOfMeshPin->SetValue(Slice, Hit ? Face : 0);
    FaceOfSubsetPin->SetValue(Slice, Hit ? double(Face) - double(first) : 0);
}

void RegisterIntersectNodes() {
    GNodeFactory->Register<TKIntersectQuadLineNode>();
    GNodeFactory->Register<TKex9IntersectMeshRayNode>();
    GNodeFactory->Register<TKex9IntersectMeshSubsetRayNode>();
}

}  // namespace zarn
