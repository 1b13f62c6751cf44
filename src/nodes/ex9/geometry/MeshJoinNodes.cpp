#include "nodes/ex9/geometry/MeshJoinNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/node/NodeFactory.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/geometry/VertexBufferNodes.h"

namespace zarn {

using namespace ex9;

namespace {

constexpr std::int32_t KMeshDeclarationPinOrder = -100000;

const TKex9VertexBufferSettings* CommittedSettings(ex9VertexBuffer::TKex9VertexBuffer* Buffer) {
    return Buffer ? static_cast<const TKex9VertexBufferSettings*>(Buffer->CurrentSettings.get()) : nullptr;
}

IKex9VertexBuffer* LinkedVertexBuffer(TKNodePin* Pin) {
    void* obj = nullptr;
    return Pin->Supports(&IID_IKex9VertexBuffer, obj) ? static_cast<IKex9VertexBuffer*>(obj) : nullptr;
}

TKNodePin* NewVertexBufferInput(TKNode* Node, const KMethod& Connected, const KMethod& Disconnected) {
    return TKNodePin::New(Node, "Vertex Buffer", TKPinMethod(), Connected, Disconnected, cmpdInput,
                          GVertexBufferInSubType, cmpsmNode);
}

TKValuePin* NewIndicesInput(TKNode* Node) {
    return TKValuePin::New(Node, "Indices", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
}

}  // namespace

std::vector<std::int64_t> ReadIndexSpread(TKValuePin* Pin) {
    std::vector<std::int64_t> result(static_cast<std::size_t>(std::max(Pin->SliceCount, 0)));
    for (std::size_t i = 0; i < result.size(); ++i) {
        const double v = std::floor(Pin->GetValue(static_cast<std::int32_t>(i)));
        // Beyond 2^40 is as much out of range as 2^40.
        result[i] = v >= 0 ? static_cast<std::int64_t>(std::min(v, 1099511627776.0)) : -1;
    }
    return result;
}

void WriteFaceIndices(const std::vector<std::int64_t>& Indices, std::int64_t VertexCount, std::int64_t Faces,
                      bool Wide, void* Dest) {
    const auto n = static_cast<std::int64_t>(Indices.size());
    auto* narrow = static_cast<WORD*>(Dest);
    auto* wide = static_cast<DWORD*>(Dest);
    const std::int64_t limit = std::min<std::int64_t>(VertexCount, Wide ? 0x100000000 : 0x10000);
    for (std::int64_t f = 0; f < Faces; ++f) {
        std::int64_t face[3] = {0, 0, 0};
        bool inside = n > 0;
        for (std::int64_t c = 0; c < 3 && inside; ++c) {
            face[c] = Indices[static_cast<std::size_t>((3 * f + c) % n)];
            inside = face[c] >= 0 && face[c] < limit;
        }
        if (!inside) face[0] = face[1] = face[2] = 0;
        for (std::int64_t c = 0; c < 3; ++c) {
            if (Wide)
                wide[3 * f + c] = static_cast<DWORD>(face[c]);
            else
                narrow[3 * f + c] = static_cast<WORD>(face[c]);
        }
    }
}

// ---------------------------------------------------------------------------
// Mesh (Join)

void TKex9XMeshJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates a mesh from a VertexBuffer and a spread of indices", "Join");
}

TKex9XMeshJoinNode::TKex9XMeshJoinNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ResourceOperatorNodeBase(AClass, ParentPatch, NodeId) {
    VertexBufferIn = NewVertexBufferInput(this, ZK_METHOD(this, TKex9XMeshJoinNode, BufferConnected),
                                          ZK_METHOD(this, TKex9XMeshJoinNode, BufferDisconnected));
    IndicesPin = NewIndicesInput(this);
    ApplyPin = NewApplyPin(this, 0);
    MeshOut = TKNodePin::New(this, "Mesh", ZK_PIN_METHOD(this, TKex9XMeshJoinNode, EvaluateMesh), KMethod(),
                             KMethod(), cmpdOutput, GXMeshOutSubType, cmpsmSingle);
    Mesh.OnFill.Receiver = this;
    Mesh.OnFill.Code = [](void* Receiver, TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh* DeviceMesh, void*) {
        static_cast<TKex9XMeshJoinNode*>(Receiver)->Fill(DeviceMesh);
    };
}

void TKex9XMeshJoinNode::Destroy() {
    TKex9ResourceOperatorNodeBase::Destroy();
    VertexBuffer = nullptr;
}

bool TKex9XMeshJoinNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9XMesh) {
        Obj = static_cast<IKex9XMesh*>(this);
        return true;
    }
    return TKex9ResourceOperatorNodeBase::Supports(Id, Obj);
}

void TKex9XMeshJoinNode::BufferConnected(void*, const TKVariant&) {
    VertexBuffer = LinkedVertexBuffer(VertexBufferIn);
    SetUpstream(VertexBuffer);
    FInputChanged = true;
}

void TKex9XMeshJoinNode::BufferDisconnected(void*, const TKVariant&) {
    ClearUpstream();
    VertexBuffer = nullptr;
    FInputChanged = true;
}

void TKex9XMeshJoinNode::DeviceAdded(TKex9Device* Device) {
    TKex9ResourceOperatorNodeBase::DeviceAdded(Device);
    Mesh.AddDevice(Device);
}

void TKex9XMeshJoinNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    Mesh.RemoveDevice(Device);
    TKex9ResourceOperatorNodeBase::DeviceRemoved(Device, Index);
}

ComPtr<ID3DXMesh> TKex9XMeshJoinNode::GetMesh(std::int32_t, TKex9Device* Device) {
    TKex9XDeviceMesh* mesh = Mesh.GetDeviceMesh(Device);
    return mesh ? mesh->Mesh : nullptr;
}

void TKex9XMeshJoinNode::UpdateForDevice(TKex9Device* Device) {
    if (!VertexBuffer || !Mesh.GetDeviceMesh(Device) || !Mesh.NeedsFill(Device)) return;
    VertexBuffer->UpdateForDevice(Device);
    Mesh.FillIfNeeded(Device, nullptr);
}

void TKex9XMeshJoinNode::EvaluateMesh(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const bool apply = ApplyIsOn(ApplyPin);
    bool changed = false;
    if (VertexBuffer) {
        VertexBufferIn->Update(true);
        IndicesPin->Update(true);
        const TKex9VertexBufferSettings* upstream = CommittedSettings(VertexBuffer->GetVertexBufferResource(0));
        TKex9DynamicXMeshSettings& s = Mesh.Settings();
        s.FVF = upstream ? upstream->FVF : 0;
        s.NumFaces = IndicesPin->SliceCount / 3;
        s.NumVertices = upstream ? upstream->VertexCount : 0;
        const bool committed = Mesh.CommitSettings();
        if (committed || VertexBufferIn->Changed || FInputChanged || apply) {
            Indices = ReadIndexSpread(IndicesPin);
            Mesh.MarkAllUnfilled();
            MeshOut->MarkSliceChanged(0);
            changed = true;
        }
        FInputChanged = false;
    }
    MeshOut->SetEvaluated(changed);
}

void TKex9XMeshJoinNode::Fill(TKex9DynamicXDeviceMesh* DeviceMesh) {
    ex9VertexBuffer::TKex9VertexBuffer* upstream = VertexBuffer ? VertexBuffer->GetVertexBufferResource(0) : nullptr;
    ID3DXMesh* mesh = DeviceMesh->Mesh.Get();
    if (!upstream || !mesh) return;
    const std::vector<BYTE>& content = upstream->Content.Bytes();
    void* vertices = nullptr;
    if (SUCCEEDED(mesh->LockVertexBuffer(0, &vertices))) {
        const std::size_t room = std::size_t(mesh->GetNumVertices()) * mesh->GetNumBytesPerVertex();
        const std::size_t length = static_cast<std::size_t>(std::max(CommittedSettings(upstream)->Length, 0));
        const std::size_t n = std::min({room, length, content.size()});
        if (n > 0) std::memcpy(vertices, content.data(), n);
        const HRESULT hr = mesh->UnlockVertexBuffer();
        if (FAILED(hr)) LogError(HResultText(hr) + " in Mesh (Join)");
    }
    void* indices = nullptr;
    if (SUCCEEDED(mesh->LockIndexBuffer(0, &indices))) {
        WriteFaceIndices(Indices, mesh->GetNumVertices(), mesh->GetNumFaces(),
                         (mesh->GetOptions() & D3DXMESH_32BIT) != 0, indices);
        const HRESULT hr = mesh->UnlockIndexBuffer();
        if (FAILED(hr)) LogError(HResultText(hr) + " in Mesh (Join)");
    }
}

// ---------------------------------------------------------------------------
// Mesh (Split)

void TKex9XMeshSplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Splits a mesh into a vertex and index buffer", "Split");
}

TKex9XMeshSplitNode::TKex9XMeshSplitNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ResourceOperatorNodeBase(AClass, ParentPatch, NodeId) {
    MeshIn = TKNodePin::New(this, "Mesh", TKPinMethod(), ZK_METHOD(this, TKex9XMeshSplitNode, MeshConnected),
                            ZK_METHOD(this, TKex9XMeshSplitNode, MeshDisconnected), cmpdInput, GXMeshInSubType,
                            cmpsmOwn);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9XMeshSplitNode, EvaluateOutputs);
    VertexBufferOut = TKNodePin::New(this, "Vertex Buffer", evaluate, KMethod(), KMethod(), cmpdOutput,
                                     GVertexBufferOutSubType, cmpsmSingle);
    IndicesOut = TKValuePin::New(this, "Indices", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmManual);
    for (TKex9ResourceSettings* settings : {Buffer.CurrentSettings.get(), Buffer.NewSettings.get()}) {
        auto* s = static_cast<TKex9VertexBufferSettings*>(settings);
        s->Usage = 0;
        s->Pool = D3DPOOL_MANAGED;
    }
}

void TKex9XMeshSplitNode::Destroy() {
    TKex9ResourceOperatorNodeBase::Destroy();
    XMesh = nullptr;
}

bool TKex9XMeshSplitNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9VertexBuffer) {
        Obj = static_cast<IKex9VertexBuffer*>(this);
        return true;
    }
    return TKex9ResourceOperatorNodeBase::Supports(Id, Obj);
}

void TKex9XMeshSplitNode::MeshConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    XMesh = MeshIn->Supports(&IID_IKex9XMesh, obj) ? static_cast<IKex9XMesh*>(obj) : nullptr;
    SetUpstream(XMesh);
    FInputChanged = true;
}

void TKex9XMeshSplitNode::MeshDisconnected(void*, const TKVariant&) {
    ClearUpstream();
    XMesh = nullptr;
    FInputChanged = true;
}

void TKex9XMeshSplitNode::DeviceAdded(TKex9Device* Device) {
    TKex9ResourceOperatorNodeBase::DeviceAdded(Device);
    Buffer.AddDevice(Device);
    Refill = true;
}

void TKex9XMeshSplitNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    Buffer.RemoveDevice(Device);
    TKex9ResourceOperatorNodeBase::DeviceRemoved(Device, Index);
}

ComPtr<IDirect3DVertexBuffer9> TKex9XMeshSplitNode::GetVertexBuffer(std::int32_t, TKex9Device* Device) {
    TKex9DeviceVertexBuffer* buffer = Buffer.GetDeviceBuffer(Device);
    return buffer ? buffer->VertexBuffer : nullptr;
}

ComPtr<IDirect3DVertexDeclaration9> TKex9XMeshSplitNode::GetVertexDeclaration(std::int32_t, TKex9Device* Device) {
    TKex9DeviceVertexBuffer* buffer = Buffer.GetDeviceBuffer(Device);
    return buffer ? buffer->Declaration : nullptr;
}

ComPtr<ID3DXMesh> TKex9XMeshSplitNode::FirstMesh() {
    if (!XMesh || Devices.Count() == 0) return nullptr;
    TKex9Device* device = Devices.GetDevice(0);
    XMesh->UpdateForDevice(device);
    return XMesh->GetMesh(0, device);
}

std::int32_t TKex9XMeshSplitNode::CalcSliceCount() {
    FMesh = CountIndices();
    return FCount;
}

ComPtr<ID3DXMesh> TKex9XMeshSplitNode::CountIndices() {
    std::int32_t indices = 0;
    ComPtr<ID3DXMesh> mesh;
    TKPin* source = MeshIn->IsConnected() ? MeshIn->Connections.First() : nullptr;
    if (source && XMesh && Devices.Count() > 0) {
        // The source itself: pulling the input would ask this node's count again.
        source->Update(true);
        FSourceChanged = FSourceChanged || source->Changed;
        mesh = FirstMesh();
        ComPtr<IDirect3DIndexBuffer9> ib;
        D3DINDEXBUFFER_DESC desc{};
        if (mesh && SUCCEEDED(mesh->GetIndexBuffer(ib.ReleaseAndGetAddressOf())) && SUCCEEDED(ib->GetDesc(&desc)))
            indices = static_cast<std::int32_t>(desc.Size / (desc.Format == D3DFMT_INDEX32 ? 4 : 2));
    }
    FCount = mesh ? 1 : 0;
    IndicesOut->SetManualSliceCount(indices);
    return mesh;
}

void TKex9XMeshSplitNode::CopyMesh(ID3DXMesh* Mesh) {
    const std::int32_t count = IndicesOut->SliceCount;
    const bool wide = (Mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    void* indices = nullptr;
    if (SUCCEEDED(Mesh->LockIndexBuffer(D3DLOCK_READONLY, &indices))) {
        const std::int32_t available = static_cast<std::int32_t>(Mesh->GetNumFaces() * 3);
        for (std::int32_t i = 0; i < count; ++i)
            IndicesOut->SetValue(i, i >= available ? 0.0
                                    : wide         ? double(static_cast<const DWORD*>(indices)[i])
                                                   : double(static_cast<const WORD*>(indices)[i]));
        Mesh->UnlockIndexBuffer();
    }
    IndicesOut->MarkAllSlicesChanged();
    VertexBufferOut->MarkSliceChanged(0);
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    DWORD fvf = 0;
    if (FAILED(Mesh->GetDeclaration(declaration)) || FAILED(D3DXFVFFromDeclarator(declaration, &fvf))) fvf = 0;
    const std::size_t length = std::size_t(Mesh->GetNumVertices()) * Mesh->GetNumBytesPerVertex();
    TKex9VertexBufferSettings& s = Buffer.Settings();
    s.VertexCount = static_cast<std::int32_t>(Mesh->GetNumVertices());
    s.Length = static_cast<std::int32_t>(length);
    s.FVF = fvf;
    Buffer.CommitSettings();
    const HRESULT hr = Buffer.CreateDeclarations(declaration);
    if (FAILED(hr) && Buffer.DeviceCount() > 0) LogError(HResultText(hr) + " in Mesh (Split)");
    void* vertices = nullptr;
    BYTE* data = Buffer.Content.BeginWrite(length);
    if (SUCCEEDED(Mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertices))) {
        if (length > 0) std::memcpy(data, vertices, length);
        Mesh->UnlockVertexBuffer();
    }
    Buffer.Content.EndWrite();
    WriteDeviceCopies(this, Buffer, "in Mesh (Split)");
}

void TKex9XMeshSplitNode::EvaluateOutputs(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetSliceCount();
    const ComPtr<ID3DXMesh> mesh = FMesh;
    FMesh = nullptr;
    bool changed = false;
    if ((Refill || FInputChanged || FSourceChanged) && Devices.Count() > 0) {
        Refill = false;
        FInputChanged = false;
        FSourceChanged = false;
        if (mesh) {
            CopyMesh(mesh.Get());
            changed = true;
        }
    }
    VertexBufferOut->SetEvaluated(changed);
    IndicesOut->SetEvaluated(changed);
}

// ---------------------------------------------------------------------------
// Mesh (Join ZARN)

void TKex9ZNMeshJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates a zarn mesh from a number of vertexbuffers and a spread of indices",
                      "Join  ZARN");
}

TKex9ZNMeshJoinNode::TKex9ZNMeshJoinNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ResourceOperatorNodeBase(AClass, ParentPatch, NodeId) {
    UsagePin = TKEnumPin::New(this, "Declaration Usage", TKPinMethod(), cmpdInput, GEnumDeclarationUsage, cmpsmOwn,
                              KMeshDeclarationPinOrder);
    TypePin = TKEnumPin::New(this, "Declaration Type", TKPinMethod(), cmpdInput, GEnumDeclarationType, cmpsmOwn,
                             KMeshDeclarationPinOrder);
    UsageIndexPin = TKValuePin::New(this, "Usage Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn,
                                    KMeshDeclarationPinOrder);
    VertexBufferIn = NewVertexBufferInput(this, ZK_METHOD(this, TKex9ZNMeshJoinNode, BufferConnected),
                                          ZK_METHOD(this, TKex9ZNMeshJoinNode, BufferDisconnected));
    IndicesPin = NewIndicesInput(this);
    ApplyPin = NewApplyPin(this, 0);
    MeshOut = TKNodePin::New(this, "Mesh", ZK_PIN_METHOD(this, TKex9ZNMeshJoinNode, EvaluateMesh), KMethod(),
                             KMethod(), cmpdOutput, GZNMeshOutSubType, cmpsmSingle);
}

void TKex9ZNMeshJoinNode::Destroy() {
    TKex9ResourceOperatorNodeBase::Destroy();
    Declarations.clear();
    VertexBuffer = nullptr;
}

bool TKex9ZNMeshJoinNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9ZNMesh) {
        Obj = static_cast<IKex9ZNMesh*>(this);
        return true;
    }
    return TKex9ResourceOperatorNodeBase::Supports(Id, Obj);
}

void TKex9ZNMeshJoinNode::BufferConnected(void*, const TKVariant&) {
    VertexBuffer = LinkedVertexBuffer(VertexBufferIn);
    SetUpstream(VertexBuffer);
    FInputChanged = true;
}

void TKex9ZNMeshJoinNode::BufferDisconnected(void*, const TKVariant&) {
    ClearUpstream();
    VertexBuffer = nullptr;
    FInputChanged = true;
}

void TKex9ZNMeshJoinNode::DeviceAdded(TKex9Device* Device) {
    TKex9ResourceOperatorNodeBase::DeviceAdded(Device);
    IndexBuffer.AddDevice(Device);
    MakeDeclaration(Device);
}

void TKex9ZNMeshJoinNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    std::erase_if(Declarations, [Device](const auto& Entry) { return Entry.first == Device; });
    IndexBuffer.RemoveDevice(Device);
    TKex9ResourceOperatorNodeBase::DeviceRemoved(Device, Index);
}

void TKex9ZNMeshJoinNode::MakeDeclaration(TKex9Device* Device) {
    std::erase_if(Declarations, [Device](const auto& Entry) { return Entry.first == Device; });
    if (Elements.empty() || !Device || !Device->Device) return;
    ComPtr<IDirect3DVertexDeclaration9> declaration;
    const HRESULT hr = Device->Device->CreateVertexDeclaration(Elements.data(), declaration.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogError(HResultText(hr) + " in Mesh (Join ZARN)");
        return;
    }
    Declarations.emplace_back(Device, declaration);
}

ComPtr<IDirect3DVertexBuffer9> TKex9ZNMeshJoinNode::GetVertexBuffer(std::int32_t Slice, TKex9Device* Device) {
    return VertexBuffer ? VertexBuffer->GetVertexBuffer(Slice, Device) : nullptr;
}

ComPtr<IDirect3DVertexDeclaration9> TKex9ZNMeshJoinNode::GetVertexDeclaration(std::int32_t, TKex9Device* Device) {
    for (const auto& [device, declaration] : Declarations)
        if (device == Device) return declaration;
    return nullptr;
}

ex9VertexBuffer::TKex9VertexBuffer* TKex9ZNMeshJoinNode::GetVertexBufferResource(std::int32_t Slice) {
    return VertexBuffer ? VertexBuffer->GetVertexBufferResource(Slice) : nullptr;
}

ComPtr<IDirect3DIndexBuffer9> TKex9ZNMeshJoinNode::GetIndexBuffer(std::int32_t, TKex9Device* Device) {
    TKex9DeviceIndexBuffer* buffer = IndexBuffer.GetDeviceBuffer(Device);
    return buffer ? buffer->IndexBuffer : nullptr;
}

void TKex9ZNMeshJoinNode::UpdateForDevice(TKex9Device* Device) {
    if (VertexBuffer) VertexBuffer->UpdateForDevice(Device);
    const std::int32_t index = IndexBuffer.Devices.IndexOf(Device);
    if (index < 0) return;
    const HRESULT hr =
        IndexBuffer.UpdateDevice(static_cast<TKex9DeviceIndexBuffer*>(IndexBuffer.GetDeviceResourceAt(index)));
    if (FAILED(hr)) LogError(HResultText(hr) + " in Mesh (Join ZARN)");
}

void TKex9ZNMeshJoinNode::EvaluateMesh(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (!VertexBuffer) {
        MeshOut->SetEvaluated(false);
        return;
    }
    for (TKPin* pin : {static_cast<TKPin*>(UsagePin), static_cast<TKPin*>(TypePin), static_cast<TKPin*>(UsageIndexPin)})
        pin->Update(true);
    const bool apply = ApplyIsOn(ApplyPin);
    VertexBufferIn->Update(true);
    bool changed = VertexBufferIn->Changed || FInputChanged;
    FInputChanged = false;
    ex9VertexBuffer::TKex9VertexBuffer* upstream = VertexBuffer->GetVertexBufferResource(0);
    if (apply) {
        IndicesPin->Update(true);
        const std::int64_t vertices = upstream ? std::max(CommittedSettings(upstream)->VertexCount, 0) : 0;
        TKex9IndexBufferSettings& s = IndexBuffer.Settings();
        s.Count = IndicesPin->SliceCount;
        // 16-bit indices reach 65535 vertices only.
        s.Format = vertices > 0x10000 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
        IndexBuffer.CommitSettings();
        const std::int32_t bytes = s.BytesPerIndex();
        void* data = IndexBuffer.Content.BeginWrite(std::size_t(s.Count) * std::size_t(bytes));
        FaceCount = s.Count / 3;
        WriteFaceIndices(ReadIndexSpread(IndicesPin), vertices, FaceCount, bytes == 4, data);
        IndexBuffer.Content.EndWrite();
        changed = true;
    }
    const bool declarationChanged = UsagePin->Changed || TypePin->Changed || UsageIndexPin->Changed;
    if ((declarationChanged || apply) && Devices.Count() > 0 && upstream) {
        std::vector<D3DVERTEXELEMENT9> elements = upstream->Elements;
        const std::int32_t count = std::max<std::int32_t>(static_cast<std::int32_t>(elements.size()) - 1, 0);
        const std::int32_t m = std::min(UsagePin->SliceCount, count);
        for (std::int32_t i = 0; i < m; ++i) {
            D3DVERTEXELEMENT9& e = elements[static_cast<std::size_t>(i)];
            e.Usage = static_cast<BYTE>(std::max(UsagePin->GetValidOrd(i), 0));
            if (TypePin->SliceCount > 0) e.Type = static_cast<BYTE>(std::max(TypePin->GetValidOrd(i), 0));
            if (UsageIndexPin->SliceCount > 0)
                e.UsageIndex = static_cast<BYTE>(std::clamp(UsageIndexPin->GetInteger(i), 0, 255));
        }
        // Made again only when the layout differs or a device lacks its own.
        const bool same = elements.size() == Elements.size() &&
                          std::equal(elements.begin(), elements.end(), Elements.begin(),
                                     [](const D3DVERTEXELEMENT9& A, const D3DVERTEXELEMENT9& B) {
                                         return std::memcmp(&A, &B, sizeof A) == 0;
                                     });
        if (!same || static_cast<std::int32_t>(Declarations.size()) != Devices.Count()) {
            Elements = std::move(elements);
            for (std::int32_t i = 0; i < Devices.Count(); ++i) MakeDeclaration(Devices.GetDevice(i));
            changed = true;
        }
    }
    if (changed) MeshOut->MarkAllSlicesChanged();
    MeshOut->SetEvaluated(changed);
}

void RegisterMeshJoinNodes() {
    GNodeFactory->Register<TKex9XMeshJoinNode>();
    GNodeFactory->Register<TKex9XMeshSplitNode>();
    GNodeFactory->Register<TKex9ZNMeshJoinNode>();
}

}  // namespace zarn
