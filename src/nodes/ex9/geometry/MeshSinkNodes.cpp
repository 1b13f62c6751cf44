#include "nodes/ex9/geometry/MeshSinkNodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFolder.h"
#include "core/patch/PatchClass.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"
#include "nodes/ex9/transformations/Transforms.h"
#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "utils/FileUtils.h"
#include "utils/WritePath.h"
#include "utils/Format.h"
#include "utils/Paths.h"

namespace zarn {

using namespace ex9;

namespace {

// The slice count of the pin linked to Input (0 unlinked), without asking Input's node.
std::int32_t LinkedSliceCount(TKPin* Input) {
    TKPin* source = Input->IsConnected() ? Input->GetConnection(0) : nullptr;
    return source ? source->GetSliceCount() : 0;
}

// The offset of the first POSITION element (0 when there is none).
std::size_t PositionOffset(ID3DXMesh* Mesh) {
    D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
    if (FAILED(Mesh->GetDeclaration(elements))) return 0;
    for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xFF; ++e)
        if (e->Usage == D3DDECLUSAGE_POSITION) return e->Offset;
    return 0;
}

}  // namespace

bool SortedMeshCopy(ID3DXMesh* Mesh, ComPtr<ID3DXMesh>& Sorted, std::vector<D3DXATTRIBUTERANGE>& Table) {
    Sorted = nullptr;
    Table.clear();
    ComPtr<IDirect3DDevice9> device;
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    Mesh->GetDevice(device.ReleaseAndGetAddressOf());
    if (FAILED(Mesh->GetDeclaration(declaration)) ||
        FAILED(Mesh->CloneMesh(Mesh->GetOptions(), declaration, device.Get(), Sorted.ReleaseAndGetAddressOf()))) {
        Sorted = nullptr;
        return false;
    }
    std::vector<DWORD> adjacency(std::size_t(Sorted->GetNumFaces()) * 3);
    Sorted->GenerateAdjacency(0.01f, adjacency.data());
    Sorted->OptimizeInplace(D3DXMESHOPT_ATTRSORT, adjacency.data(), nullptr, nullptr, nullptr);
    DWORD entries = 0;
    Sorted->GetAttributeTable(nullptr, &entries);
    Table.resize(entries);
    if (entries > 0) Sorted->GetAttributeTable(Table.data(), &entries);
    return true;
}

void MeshVertexBox(ID3DXMesh* Mesh, const void* Data, DWORD First, DWORD Count, D3DXVECTOR3& Lo, D3DXVECTOR3& Hi) {
    Lo = Hi = D3DXVECTOR3(0, 0, 0);
    const DWORD stride = Mesh->GetNumBytesPerVertex();
    const DWORD end = std::min<DWORD>(First + Count, Mesh->GetNumVertices());
    if (First >= end) return;
    D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(static_cast<const BYTE*>(Data) + PositionOffset(Mesh) +
                                                                std::size_t(First) * stride),
                           end - First, stride, &Lo, &Hi);
}

// ---------------------------------------------------------------------------
// Sink base

TKex9MeshSinkNodeBase::TKex9MeshSinkNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ResourceSinkNodeBase(AClass, ParentPatch, NodeId) {
    MeshIn = TKex9SingleXMeshInputPin::New(this, "Mesh", ZK_METHOD(this, TKex9MeshSinkNodeBase, MeshConnected),
                                           ZK_METHOD(this, TKex9MeshSinkNodeBase, MeshDisconnected), GXMeshInSubType,
                                           cmpsmOwn, 0);
}

void TKex9MeshSinkNodeBase::Destroy() { TKex9ResourceSinkNodeBase::Destroy(); }

void TKex9MeshSinkNodeBase::MeshConnected(void*, const TKVariant&) {
    ReleaseDevice();
    SelectDevice();
    FLinkChanged = true;
}

void TKex9MeshSinkNodeBase::MeshDisconnected(void*, const TKVariant&) {
    ReleaseDevice();
    FLinkChanged = true;
}

void TKex9MeshSinkNodeBase::AttachDevice() {
    TKex9ResourceSinkNodeBase::AttachDevice();
    if (CurrentDevice) MeshIn->AddDevice(CurrentDevice);
}

void TKex9MeshSinkNodeBase::DetachDevice() {
    if (CurrentDevice) MeshIn->RemoveDevice(CurrentDevice);
    TKex9ResourceSinkNodeBase::DetachDevice();
}

ComPtr<ID3DXMesh> TKex9MeshSinkNodeBase::ReadMesh(bool& Changed) {
    UpdateAllInputs();
    UpdateDevicePin();
    Changed = FLinkChanged || MeshIn->Changed;
    FLinkChanged = false;
    if (!Mesh() || !CurrentDevice) return nullptr;
    Mesh()->UpdateForDevice(CurrentDevice);
    return Mesh()->GetMesh(0, CurrentDevice);
}

// ---------------------------------------------------------------------------
// Operator base

void TKex9OperatorXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9DynamicXMeshSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9OperatorXMeshSettings*>(&Source)) {
        ComputeNormals = s->ComputeNormals;
        ComputeBinormals = s->ComputeBinormals;
        ComputeTangents = s->ComputeTangents;
        Epsilon = s->Epsilon;
        SmoothingAngle = s->SmoothingAngle;
    }
}

bool TKex9OperatorXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9OperatorXMeshSettings*>(&Other);
    return o && TKex9DynamicXMeshSettings::Equals(Other) && ComputeNormals == o->ComputeNormals &&
           ComputeBinormals == o->ComputeBinormals && ComputeTangents == o->ComputeTangents &&
           Epsilon == o->Epsilon && SmoothingAngle == o->SmoothingAngle;
}

TKex9OperatorXMesh::TKex9OperatorXMesh(bool AAutoApply) : TKex9DynamicXMesh(AAutoApply) {
    const TKex9OperatorXMeshSettings prototype;
    CurrentSettings = prototype.Clone();
    NewSettings = prototype.Clone();
    SetName("operator mesh");
}

std::unique_ptr<TKex9DeviceResource> TKex9OperatorXMesh::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9OperatorXDeviceMesh>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9OperatorXMesh::NewOfSameKind() const {
    return std::make_unique<TKex9OperatorXMesh>(AutoApply);
}

TKex9MeshOperatorNodeBase::TKex9MeshOperatorNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKex9ResourceOperatorNodeBase(AClass, ParentPatch, NodeId) {
    MeshIn = TKex9SingleXMeshInputPin::New(this, "Mesh", ZK_METHOD(this, TKex9MeshOperatorNodeBase, MeshConnected),
                                           ZK_METHOD(this, TKex9MeshOperatorNodeBase, MeshDisconnected),
                                           GXMeshInSubType, cmpsmOwn, 0);
    MeshOut = TKex9SingleXMeshOutputPin::New(
        this, "Mesh", [] { return std::unique_ptr<TKex9XMesh>(std::make_unique<TKex9XMesh>(false)); },
        ZK_PIN_METHOD(this, TKex9MeshOperatorNodeBase, EvaluateMeshOut), GXMeshOutSubType);
    OutputMesh.OnFill.Receiver = this;
    OutputMesh.OnFill.Code = [](void* Receiver, TKex9DynamicXMesh* Sender, TKex9DynamicXDeviceMesh* DeviceMesh,
                                void* Data) {
        static_cast<TKex9MeshOperatorNodeBase*>(Receiver)->BuildMesh(Sender, DeviceMesh, Data);
    };
}

void TKex9MeshOperatorNodeBase::Destroy() {
    TKex9ResourceOperatorNodeBase::Destroy();
    UpstreamMesh = nullptr;
}

bool TKex9MeshOperatorNodeBase::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9XMesh) {
        Obj = static_cast<IKex9XMesh*>(this);
        return true;
    }
    return TKex9ResourceOperatorNodeBase::Supports(Id, Obj);
}

std::int32_t TKex9MeshOperatorNodeBase::CalcSliceCount() {
    const std::int32_t count = TKex9ResourceOperatorNodeBase::CalcSliceCount();
    MeshOut->SetManualSliceCount(count != 0 ? LinkedSliceCount(MeshIn) : 0);
    return count;
}

void TKex9MeshOperatorNodeBase::MeshConnected(void*, const TKVariant&) {
    UpstreamMesh = MeshIn->Mesh;
    SetUpstream(UpstreamMesh);
}

void TKex9MeshOperatorNodeBase::MeshDisconnected(void*, const TKVariant&) {
    SetUpstream(nullptr);
    UpstreamMesh = nullptr;
}

void TKex9MeshOperatorNodeBase::DeviceAdded(TKex9Device* Device) {
    TKex9ResourceOperatorNodeBase::DeviceAdded(Device);
    OutputMesh.AddDevice(Device);
}

void TKex9MeshOperatorNodeBase::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    OutputMesh.RemoveDevice(Device);
    TKex9ResourceOperatorNodeBase::DeviceRemoved(Device, Index);
}

void TKex9MeshOperatorNodeBase::UpdateForDevice(TKex9Device* Device) {
    if (UpstreamMesh) UpstreamMesh->UpdateForDevice(Device);
    if (OutputMesh.GetDeviceMesh(Device)) OutputMesh.FillIfNeeded(Device, nullptr);
}

ComPtr<ID3DXMesh> TKex9MeshOperatorNodeBase::GetMesh(std::int32_t, TKex9Device* Device) {
    TKex9XDeviceMesh* mesh = OutputMesh.GetDeviceMesh(Device);
    return mesh ? mesh->Mesh : nullptr;
}

void TKex9MeshOperatorNodeBase::EvaluateMeshIn(std::int32_t From, std::int32_t To) { MeshIn->CallUpdate(From, To, true); }

// ---------------------------------------------------------------------------
// Count

void TKex9SubsetCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Outputs number of subsets, faces and vertices of a mesh", "Mesh");
}

TKex9SubsetCountNode::TKex9SubsetCountNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9SubsetCountNode, EvaluateCount);
    SubsetCountPin = TKValuePin::New(this, "SubsetCount", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    FaceCountPin = TKValuePin::New(this, "FaceCount", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
    VertexCountPin = TKValuePin::New(this, "VertexCount", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
}

void TKex9SubsetCountNode::EvaluateCount(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    bool changed = false;
    const ComPtr<ID3DXMesh> mesh = ReadMesh(changed);
    SubsetCountPin->SetValue(0, mesh ? MeshIn->SliceCount : 0);
    FaceCountPin->SetValue(0, mesh ? double(mesh->GetNumFaces()) : 0);
    VertexCountPin->SetValue(0, mesh ? double(mesh->GetNumVertices()) : 0);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// VertexDeclaration

std::string VertexDeclarationText(const D3DVERTEXELEMENT9* Elements) {
    static const char* const KTypes[] = {"FLOAT1",   "FLOAT2",   "FLOAT3",  "FLOAT4",    "D3DCOLOR",  "UBYTE4",
                                         "SHORT2",   "SHORT4",   "UBYTE4N", "SHORT2N",   "SHORT4N",   "USHORT2N",
                                         "USHORT4N", "UDEC3",    "DEC3N",   "FLOAT16_2", "FLOAT16_4", "UNUSED"};
    static const char* const KUsages[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                          "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR",
                                          "POSITIONT", "COLOR",      "FOG",          "DEPTH",  "SAMPLE"};
    static const char* const KMethods[] = {"DEFAULT", "PARTIALU", "PARTIALV", "CROSSUV",
                                           "UV",      "LOOKUP",   "LOOKUPPRESAMPLED"};
    const auto name = [](const char* const* Names, std::size_t Count, BYTE Value) {
        return Value < Count ? std::string(Names[Value]) : std::to_string(Value);
    };
    std::string text;
    for (std::size_t i = 0; i < MAX_FVF_DECL_SIZE && Elements[i].Stream != 0xFF; ++i) {
        const D3DVERTEXELEMENT9& e = Elements[i];
        text += "Type: " + name(KTypes, std::size(KTypes), e.Type) + "  Usage: " +
                name(KUsages, std::size(KUsages), e.Usage) + "  UsageMethod: " +
                name(KMethods, std::size(KMethods), e.Method) + "  UsageIndex: " + std::to_string(e.UsageIndex) +
                "\r\n";
    }
    return text;
}

void TKex9VertexDeclarationNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Outputs vertexdeclaration of a meshs vertexbuffer", "Mesh");
}

TKex9VertexDeclarationNode::TKex9VertexDeclarationNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                       std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    DeclarationPin = TKStringPin::New(this, "Declaration", ZK_PIN_METHOD(this, TKex9VertexDeclarationNode,
                                                                         EvaluateDeclaration),
                                      cmpdOutput, StringTypeLib()->Multiline, cmpsmSingle);
}

void TKex9VertexDeclarationNode::EvaluateDeclaration(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    bool changed = false;
    const ComPtr<ID3DXMesh> mesh = ReadMesh(changed);
    D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
    DeclarationPin->SetString(0, mesh && SUCCEEDED(mesh->GetDeclaration(elements)) ? VertexDeclarationText(elements)
                                                                                     : std::string());
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// BoundingBox

void TKex9GetBoundingBoxNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Outputs bounding box of a mesh", "Mesh");
}

TKex9GetBoundingBoxNode::TKex9GetBoundingBoxNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    static const char* const KNames[] = {"Lower Left of complete mesh ", "Upper Right of complete mesh ",
                                         "Center of complete mesh ",     "Scale of complete mesh ",
                                         "Lower Left - Subsets ",        "Upper Right - Subsets ",
                                         "Center - Subsets ",            "Scale - Subsets "};
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9GetBoundingBoxNode, EvaluateBox);
    for (int i = 0; i < 8; ++i) {
        Outputs[i] = new TKVectorXPinGroup(3, this, false, true, GValueVector3, KNames[i], "", cmpdOutput, evaluate,
                                           i < 4 ? cmpsmManual : cmpsmNode, 0, false);
        if (i < 4) Outputs[i]->SetSliceCount(1);
    }
}

void TKex9GetBoundingBoxNode::Destroy() {
    for (TKVectorXPinGroup*& group : Outputs) {
        delete group;
        group = nullptr;
    }
    TKex9MeshSinkNodeBase::Destroy();
}

std::int32_t TKex9GetBoundingBoxNode::CalcSliceCount() { return LinkedSliceCount(MeshIn); }

void TKex9GetBoundingBoxNode::SetBox(std::int32_t First, std::int32_t Slice, const D3DXVECTOR3& Lo,
                                     const D3DXVECTOR3& Hi) {
    const float lo[3] = {Lo.x, Lo.y, Lo.z}, hi[3] = {Hi.x, Hi.y, Hi.z};
    const float centre[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    const float scale[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    Outputs[First]->SetVector3(Slice, lo);
    Outputs[First + 1]->SetVector3(Slice, hi);
    Outputs[First + 2]->SetVector3(Slice, centre);
    Outputs[First + 3]->SetVector3(Slice, scale);
}

void TKex9GetBoundingBoxNode::EvaluateBox(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    bool changed = false;
    const ComPtr<ID3DXMesh> mesh = ReadMesh(changed);
    const D3DXVECTOR3 zero(0, 0, 0);
    if (!mesh) {
        SetBox(0, 0, zero, zero);
        for (std::int32_t i = 0; i < SliceCount; ++i) SetBox(4, i, zero, zero);
    } else if (changed) {
        void* data = nullptr;
        D3DXVECTOR3 lo, hi;
        if (SUCCEEDED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) {
            MeshVertexBox(mesh.Get(), data, 0, mesh->GetNumVertices(), lo, hi);
            SetBox(0, 0, lo, hi);
            const HRESULT hr = mesh->UnlockVertexBuffer();
            if (FAILED(hr)) LogError(HResultText(hr) + " in " + GetClassFullName());
        }
        // Subsets from an attribute-sorted copy: the upstream mesh stays as it is.
        ComPtr<ID3DXMesh> sorted;
        std::vector<D3DXATTRIBUTERANGE> table;
        if (SortedMeshCopy(mesh.Get(), sorted, table) && SUCCEEDED(sorted->LockVertexBuffer(D3DLOCK_READONLY, &data))) {
            // Every slice, whichever output asked: all outputs are marked evaluated
            // below, so a range left out here stayed zero when "complete mesh" was
            // read before "- Subsets".
            for (std::int32_t i = 0; i < SliceCount; ++i) {
                lo = hi = zero;
                if (!table.empty()) {
                    const D3DXATTRIBUTERANGE& r =
                        table[std::size_t(PositiveMod(UpstreamSliceOfPin(MeshIn, i), std::int32_t(table.size())))];
                    MeshVertexBox(sorted.Get(), data, r.VertexStart, r.VertexCount, lo, hi);
                }
                SetBox(4, i, lo, hi);
            }
            sorted->UnlockVertexBuffer();
        }
    }
    for (TKVectorXPinGroup* group : Outputs) group->VectorPin->SetEvaluated(changed || !mesh);
}

// ---------------------------------------------------------------------------
// Change

void TKex9MeshChangedNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Outputs 1 when the input has changed in this frame. Else 0", "Mesh");
}

TKex9MeshChangedNode::TKex9MeshChangedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    OnChangePin = TKValuePin::New(this, "OnChange", ZK_PIN_METHOD(this, TKex9MeshChangedNode, EvaluateChange),
                                  cmpdOutput, GValueBang, cmpsmSingle);
}

void TKex9MeshChangedNode::EvaluateChange(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    bool changed = false;
    ReadMesh(changed);
    OnChangePin->SetValue(0, Mesh() && changed ? 1 : 0);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// ViewFrustumCulling

void TKex9ViewFrustumCheckNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Checks if mesh lies in viewing frustum", "Mesh");
}

TKex9ViewFrustumCheckNode::TKex9ViewFrustumCheckNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    TransformPin = TKNodePin::New(this, "Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                  GMatrixTransformInSubType, cmpsmOwn);
    ViewPin = TKNodePin::New(this, "View Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                             GMatrixTransformInSubType, cmpsmSingle);
    ProjectionPin = TKNodePin::New(this, "Projection Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                   GMatrixTransformInSubType, cmpsmSingle);
    TestPin = TKValuePin::New(this, "View Frustum Test", ZK_PIN_METHOD(this, TKex9ViewFrustumCheckNode, Evaluate),
                              cmpdOutput, GValueBooleanTrue, cmpsmNode);
    TransformManager = std::make_unique<TKTransformManager>(TransformPin);
    ViewManager = std::make_unique<TKTransformManager>(ViewPin);
    ProjectionManager = std::make_unique<TKTransformManager>(ProjectionPin);
}

void TKex9ViewFrustumCheckNode::Destroy() {
    TransformManager.reset();
    ViewManager.reset();
    ProjectionManager.reset();
    TKex9MeshSinkNodeBase::Destroy();
}

std::int32_t TKex9ViewFrustumCheckNode::CalcSliceCount() {
    const std::int32_t transforms = TransformPin->IsConnected() ? LinkedSliceCount(TransformPin) : 1;
    return CombineSliceCounts(LinkedSliceCount(MeshIn), transforms);
}

void TKex9ViewFrustumCheckNode::BuildPlanes() {
    D3DXMATRIX view, projection, vp, inverse;
    ViewManager->GetMatrix(0, view);
    ProjectionManager->GetMatrix(0, projection);
    D3DXMatrixMultiply(&vp, &view, &projection);
    static const float KClip[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    D3DXVECTOR3 corners[8];
    const bool invertible = D3DXMatrixInverse(&inverse, nullptr, &vp) != nullptr;
    for (int k = 0; k < 8; ++k) {
        const D3DXVECTOR3 c(KClip[k][0], KClip[k][1], KClip[k][2]);
        if (invertible)
            D3DXVec3TransformCoord(&corners[k], &c, &inverse);
        else
            corners[k] = c;
    }
    // Near, far, left, right, top, bottom.
    static const int KTriples[6][3] = {{0, 1, 2}, {6, 7, 5}, {2, 6, 4}, {7, 3, 5}, {2, 3, 6}, {1, 0, 4}};
    for (int j = 0; j < 6; ++j) {
        const D3DXVECTOR3 &p1 = corners[KTriples[j][0]], &p2 = corners[KTriples[j][1]], &p3 = corners[KTriples[j][2]];
        const double u[3] = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z}, v[3] = {p3.x - p1.x, p3.y - p1.y, p3.z - p1.z};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0)
            for (double& c : n) c /= length;
        Planes[j][0] = float(n[0]);
        Planes[j][1] = float(n[1]);
        Planes[j][2] = float(n[2]);
        Planes[j][3] = float(-(n[0] * p1.x + n[1] * p1.y + n[2] * p1.z));
    }
}

void TKex9ViewFrustumCheckNode::BuildBoxes(ID3DXMesh* Mesh) {
    Boxes.clear();
    ComPtr<ID3DXMesh> sorted;
    std::vector<D3DXATTRIBUTERANGE> table;
    void* data = nullptr;
    if (!SortedMeshCopy(Mesh, sorted, table) || FAILED(sorted->LockVertexBuffer(D3DLOCK_READONLY, &data))) return;
    for (const D3DXATTRIBUTERANGE& r : table) {
        D3DXVECTOR3 lo, hi;
        MeshVertexBox(sorted.Get(), data, r.VertexStart, r.VertexCount, lo, hi);
        Boxes.emplace_back(lo, hi);
    }
    const HRESULT hr = sorted->UnlockVertexBuffer();
    if (FAILED(hr)) LogError(HResultText(hr) + " in " + GetClassFullName());
}

bool TKex9ViewFrustumCheckNode::SliceVisible(std::int32_t Slice, const D3DXMATRIX& World) const {
    if (Boxes.empty()) return false;
    const auto& [lo, hi] = Boxes[std::size_t(PositiveMod(UpstreamSliceOfPin(MeshIn, Slice), std::int32_t(Boxes.size())))];
    int common = 0x3F;
    for (int k = 0; k < 8; ++k) {
        const D3DXVECTOR3 corner(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &corner, &World);
        int code = 0;
        for (int j = 0; j < 6; ++j)
            if (Planes[j][0] * p.x + Planes[j][1] * p.y + Planes[j][2] * p.z + Planes[j][3] < 0) code |= 1 << j;
        if (code == 0) return true;
        common &= code;
    }
    // Outside only when every corner lies outside one same plane.
    return common == 0;
}

void TKex9ViewFrustumCheckNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    bool changed = false;
    const ComPtr<ID3DXMesh> mesh = ReadMesh(changed);
    TransformManager->Prepare(TKTransformManager::LinkedTransform(TransformPin), 0, 1, true);
    ViewManager->Prepare(TKTransformManager::LinkedTransform(ViewPin), 0, 1, true);
    ProjectionManager->Prepare(TKTransformManager::LinkedTransform(ProjectionPin), 0, 1, true);
    if (mesh) {
        // Recomputed every evaluation: a few planes and boxes cost less than tracking them.
        BuildPlanes();
        if (changed || Boxes.empty()) BuildBoxes(mesh.Get());
    }
    for (std::int32_t i = From; i <= To; ++i) {
        D3DXMATRIX world;
        TransformManager->GetMatrix(i, world);
        TestPin->SetValue(i, mesh && SliceVisible(i, world) ? 1 : 0);
    }
    TransformManager->Finish();
    ViewManager->Finish();
    ProjectionManager->Finish();
    TestPin->RangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Writer

TKEnumSubType* GEnumXFileFormat = nullptr;

void TKex9XFileWriterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Saves a mesh as XFile", "XFile");
}

TKex9XFileWriterNode::TKex9XFileWriterNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9MeshSinkNodeBase(AClass, ParentPatch, NodeId) {
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->XFile, cmpsmSingle);
    FormatPin = TKEnumPin::New(this, "XFileFormat", TKPinMethod(), cmpdInput, GEnumXFileFormat);
    DoWritePin = TKValuePin::New(this, "Do Write", TKPinMethod(), cmpdInput, GValueBang);
    SetPrepareGraphHandler(ZK_METHOD(this, TKex9XFileWriterNode, PrepareFrame));
}

std::string TKex9XFileWriterNode::PatchFolder() { return PatchFileFolder(this); }

void TKex9XFileWriterNode::PrepareFrame(void*, const TKVariant&) {
    // Without a mesh linked there is nothing to write, and nothing is pulled.
    if (!Mesh()) return;
    bool changed = false;
    const ComPtr<ID3DXMesh> mesh = ReadMesh(changed);
    if (DoWritePin->SliceCount < 1 || DoWritePin->GetValue(0) < 0.5) return;
    const std::string typed = FilenamePin->SliceCount > 0 ? FilenamePin->GetString(0) : std::string();
    const std::string failed = Format("Could not save mesh to: \"%s\"", typed);
    // "Do Write" held on meets a failure at every frame: said once, then counted.
    const TKRepeatedLines repeated(this, &NodeHolderName);
    auto* patch = dynamic_cast<TKPatch*>(ParentPatchCount() > 0 ? GetParentPatch(0) : nullptr);
    if (!patch || typed.empty()) {
        LogError(failed);
        return;
    }
    const std::string path = FilenamePin->GetPath(0, patch);
    std::string reason;
    if (!IsWritePathAllowed(path, PatchFolder(), &reason)) {
        LogError(failed + ". " + reason);
        return;
    }
    // An entry the enumeration does not hold writes its default, text.
    const std::int32_t ordinal = FormatPin->GetValidOrd(0);
    const DWORD format = ordinal < 0 ? D3DXF_FILEFORMAT_TEXT : DWORD(ordinal);
    if (!mesh || FAILED(D3DXSaveMeshToXA(path.c_str(), mesh.Get(), nullptr, nullptr, nullptr, 0, format)))
        LogError(failed);
}

void RegisterMeshSinkNodes() {
    if (!GEnumXFileFormat) {
        GEnumXFileFormat = new TKEnumSubType("XFileFormat");
        GEnumXFileFormat->AddStrings({"BINARY", "TEXT", "COMPRESSED"});
        GEnumXFileFormat->SetDefaultIndex(1);
        AllEnums()->RegisterEnum(GEnumXFileFormat, true);
    }
    GNodeFactory->Register<TKex9SubsetCountNode>();
    GNodeFactory->Register<TKex9VertexDeclarationNode>();
    GNodeFactory->Register<TKex9GetBoundingBoxNode>();
    GNodeFactory->Register<TKex9MeshChangedNode>();
    GNodeFactory->Register<TKex9ViewFrustumCheckNode>();
    GNodeFactory->Register<TKex9XFileWriterNode>();
}

void FinalizeMeshSinkNodes() {
    if (!GEnumXFileFormat) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumXFileFormat);
    delete GEnumXFileFormat;
    GEnumXFileFormat = nullptr;
}

}  // namespace zarn
