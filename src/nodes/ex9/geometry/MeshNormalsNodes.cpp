#include "nodes/ex9/geometry/MeshNormalsNodes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9x/D3DX9TangentFrame.h"

namespace zarn {

using namespace ex9;

namespace {

constexpr DWORD KNormalsNoOutput = 0xFFFFFFFF;  // D3DX_DEFAULT: that output is not written
constexpr DWORD KNormalsNoTexture = 255;
// Partial-edge and singular-point thresholds handed to the tangent frame.
constexpr float KNormalsPartialEdge = -1.01f;
constexpr float KNormalsSingularPoint = -0.01f;
// Optimize: COMPACT | ATTRSORT | DYNAMIC.
constexpr DWORD KOptimizeFlags = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESH_DYNAMIC;

TKDiffValuePin* OperatorInput(TKNode* Node, const char* Name, TKValueSubType* SubType) {
    return TKDiffValuePin::New(Node, Name, TKPinMethod(), cmpdInput, SubType, cmpsmSingle, 0);
}

// What both operators' output evaluation does around their own settings: the inputs
// pulled, the settings written and committed, the copies marked for a rebuild when
// the settings or the linked mesh changed.
template <typename TWrite>
void EvaluateOperator(TKex9MeshOperatorNodeBase* Node, std::int32_t From, std::int32_t To, TWrite Write) {
    Node->UpdateInputs(From, To);
    Node->EvaluateMeshIn(From, To);
    TKex9OperatorXMeshSettings& settings = Node->OutputMesh.Settings();
    Write(settings);
    const bool committed = Node->OutputMesh.CommitSettings();
    if (committed || Node->MeshIn->IsSliceChanged(0)) {
        Node->OutputMesh.MarkAllUnfilled();
        Node->MeshOut->MarkAllSlicesChanged();
    }
    Node->MeshOut->SetEvaluated(true);
}

float NonNegativeEpsilon(TKDiffValuePin* Pin) {
    const double epsilon = Pin->GetValue(0);
    // NaN counts as 0 too.
    return epsilon > 0 ? float(epsilon) : 0.0f;
}

const TKex9OperatorXMeshSettings& ActiveOperatorSettings(TKex9DynamicXDeviceMesh* DeviceMesh) {
    return static_cast<const TKex9OperatorXMeshSettings&>(*DeviceMesh->ActiveSettings);
}

}  // namespace

// ---------------------------------------------------------------------------
// Normals

void TKex9MeshComputeNormalsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Compute normals, tangents and binormals for a mesh. To compute tangent and/or binormal the "
                      "mesh needs to provide texture-coordinates",
                      "Mesh");
}

TKex9MeshComputeNormalsNode::TKex9MeshComputeNormalsNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                         std::int32_t NodeId)
    : TKex9MeshOperatorNodeBase(AClass, ParentPatch, NodeId) {
    ComputeNormalsPin = OperatorInput(this, "Compute Normals", GValueBooleanTrue);
    ComputeTangentsPin = OperatorInput(this, "Compute Tangents", GValueBoolean);
    ComputeBinormalsPin = OperatorInput(this, "Compute Binormals", GValueBoolean);
    EpsilonPin = OperatorInput(this, "Epsilon", GValuePositiveReal);
    SmoothingAnglePin = OperatorInput(this, "Smoothing Angle", GValueNormalized);
}

void TKex9MeshComputeNormalsNode::EvaluateMeshOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateOperator(this, From, To, [this](TKex9OperatorXMeshSettings& s) {
        s.Epsilon = NonNegativeEpsilon(EpsilonPin);
        s.SmoothingAngle = float(SmoothingAnglePin->GetValue(0));
        s.ComputeNormals = ComputeNormalsPin->GetBoolean(0);
        s.ComputeTangents = ComputeTangentsPin->GetBoolean(0);
        s.ComputeBinormals = ComputeBinormalsPin->GetBoolean(0);
    });
}

void TKex9MeshComputeNormalsNode::BuildMesh(TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh* DeviceMesh, void*) {
    DeviceMesh->Mesh = nullptr;
    const ComPtr<ID3DXMesh> source = UpstreamMesh ? UpstreamMesh->GetMesh(0, DeviceMesh->Device) : nullptr;
    if (!source) return;
    const TKex9OperatorXMeshSettings& s = ActiveOperatorSettings(DeviceMesh);
    if (!s.ComputeNormals && !s.ComputeTangents && !s.ComputeBinormals) {
        DeviceMesh->Mesh = source;
        return;
    }
    const std::string where = " in " + TKBasicNode::GetNodeInfo().Name;
    // The new layout: a normal, and one three-component set per partial after the
    // mesh's own texture coordinates.
    const DWORD partials = (s.ComputeTangents ? 1 : 0) + (s.ComputeBinormals ? 1 : 0);
    DWORD fvf = source->GetFVF();
    const DWORD sets = ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) + partials;
    if (s.ComputeNormals) fvf |= D3DFVF_NORMAL;
    if (partials > 0) {
        fvf = (fvf & ~D3DFVF_TEXCOUNT_MASK) | (sets << D3DFVF_TEXCOUNT_SHIFT) | D3DFVF_TEXCOORDSIZE3(sets - 1);
        if (partials == 2) fvf |= D3DFVF_TEXCOORDSIZE3(sets - 2);
    }
    ComPtr<ID3DXMesh> clone;
    HRESULT hr = source->CloneMeshFVF(source->GetOptions(), fvf, DeviceMesh->D3DDevice.Get(),
                                      clone.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogError(HResultText(hr) + where);
        return;
    }
    DeviceMesh->Mesh = clone;
    if (partials > 0) {
        D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
        if (FAILED(hr = clone->GetDeclaration(declaration))) {
            LogError(HResultText(hr) + where);
            return;
        }
        for (D3DVERTEXELEMENT9* e = declaration; e->Stream != 0xFF; ++e) {
            if (e->Usage != D3DDECLUSAGE_TEXCOORD) continue;
            if (e->UsageIndex == sets - 1)
                e->Usage = BYTE(partials == 1 && s.ComputeTangents ? D3DDECLUSAGE_TANGENT : D3DDECLUSAGE_BINORMAL);
            else if (partials == 2 && e->UsageIndex == sets - 2)
                e->Usage = D3DDECLUSAGE_TANGENT;
            else
                continue;
            e->UsageIndex = 0;
        }
        if (FAILED(hr = clone->UpdateSemantics(declaration))) {
            LogError(HResultText(hr) + where);
            return;
        }
    }
    // Too few vertices for a face with neighbours: the copy as it is.
    if (clone->GetNumVertices() <= 3) return;
    try {
        std::vector<DWORD> adjacency(std::size_t(clone->GetNumFaces()) * 3);
        if (FAILED(hr = clone->GenerateAdjacency(s.Epsilon, adjacency.data()))) {
            LogError(HResultText(hr) + where);
            return;
        }
        ComPtr<ID3DXMesh> framed;
        hr = D3DXComputeTangentFrameEx(
            clone.Get(), partials > 0 ? D3DDECLUSAGE_TEXCOORD : KNormalsNoTexture, 0,
            s.ComputeTangents ? D3DDECLUSAGE_TANGENT : KNormalsNoOutput, 0,
            s.ComputeBinormals ? D3DDECLUSAGE_BINORMAL : KNormalsNoOutput, 0,
            s.ComputeNormals ? D3DDECLUSAGE_NORMAL : KNormalsNoOutput, 0,
            s.ComputeNormals ? D3DXTANGENT_CALCULATE_NORMALS : 0, adjacency.data(), KNormalsPartialEdge,
            KNormalsSingularPoint, std::cos(s.SmoothingAngle * 2 * 3.14159265358979323846f),
            framed.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr)) {
            LogError(HResultText(hr) + where);
            return;
        }
        DeviceMesh->Mesh = framed;
    } catch (const std::exception& e) {
        LogError(e.what() + where);
    }
}

// ---------------------------------------------------------------------------
// Optimize

void TKex9MeshOptimizeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Controls the reordering of mesh faces and vertices to optimize performance",
                      "Mesh");
}

TKex9MeshOptimizeNode::TKex9MeshOptimizeNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9MeshOperatorNodeBase(AClass, ParentPatch, NodeId) {
    EpsilonPin = OperatorInput(this, "Epsilon", GValuePositiveReal);
}

void TKex9MeshOptimizeNode::EvaluateMeshOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateOperator(this, From, To,
                     [this](TKex9OperatorXMeshSettings& s) { s.Epsilon = NonNegativeEpsilon(EpsilonPin); });
}

void TKex9MeshOptimizeNode::BuildMesh(TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh* DeviceMesh, void*) {
    DeviceMesh->Mesh = nullptr;
    const ComPtr<ID3DXMesh> source = UpstreamMesh ? UpstreamMesh->GetMesh(0, DeviceMesh->Device) : nullptr;
    if (!source) return;
    auto& settings = static_cast<TKex9OperatorXMeshSettings&>(*DeviceMesh->ActiveSettings);
    settings.NumFaces = std::int32_t(source->GetNumFaces());
    std::vector<DWORD> adjacency(std::size_t(source->GetNumFaces()) * 3);
    HRESULT hr = source->GenerateAdjacency(settings.Epsilon, adjacency.data());
    if (SUCCEEDED(hr))
        hr = source->Optimize(KOptimizeFlags, adjacency.data(), nullptr, nullptr, nullptr,
                              DeviceMesh->Mesh.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        DeviceMesh->Mesh = nullptr;
        LogError(HResultText(hr) + " in " + TKBasicNode::GetNodeInfo().Name);
    }
}

void RegisterMeshNormalsNodes() {
    GNodeFactory->Register<TKex9MeshComputeNormalsNode>();
    GNodeFactory->Register<TKex9MeshOptimizeNode>();
}

}  // namespace zarn
