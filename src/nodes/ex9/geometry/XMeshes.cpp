#include "nodes/ex9/geometry/XMeshes.h"

#include <vector>

#include "core/runtime/Object.h"
#include "core/types/SubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"
#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn {

TKNodeSubType* GXMeshInSubType = nullptr;
TKNodeSubType* GXMeshOutSubType = nullptr;
TKNodeSubType* GZNMeshInSubType = nullptr;
TKNodeSubType* GZNMeshOutSubType = nullptr;
TKNodeSubType* GMeshInSubType = nullptr;

namespace {

// More than this many faces need 32-bit indices.
constexpr std::int32_t KMax16BitFaces = 65533;

void FreeSubType(TKNodeSubType*& SubType) {
    delete SubType;
    SubType = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

void TKex9XMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9XMeshSettings*>(&Source)) {
        Options = s->Options;
        FVF = s->FVF;
    }
}

bool TKex9XMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9XMeshSettings*>(&Other);
    return o && TKex9ResourceSettings::Equals(Other) && Options == o->Options && FVF == o->FVF;
}

void TKex9XMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    Name = "mesh";
    Details += Format("options %d, FVF %d, ", static_cast<std::int32_t>(Options), static_cast<std::int32_t>(FVF));
}

void TKex9DynamicXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9DynamicXMeshSettings*>(&Source)) {
        NumFaces = s->NumFaces;
        NumVertices = s->NumVertices;
    }
}

bool TKex9DynamicXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9DynamicXMeshSettings*>(&Other);
    return o && TKex9XMeshSettings::Equals(Other) && NumFaces == o->NumFaces && NumVertices == o->NumVertices;
}

void TKex9DynamicXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Details += Format("%d faces, %d vertices, ", NumFaces, NumVertices);
}

// ---------------------------------------------------------------------------
// Device meshes

bool TKex9XDeviceMesh::IsDefaultPool() {
    const ex9::DWORD options = Settings().Options;
    const bool vertexOutside = (options & (ex9::D3DXMESH_VB_SYSTEMMEM | ex9::D3DXMESH_VB_MANAGED)) != 0;
    const bool indexOutside = (options & (ex9::D3DXMESH_IB_SYSTEMMEM | ex9::D3DXMESH_IB_MANAGED)) != 0;
    return !(vertexOutside && indexOutside);
}

std::int32_t TKex9XDeviceMesh::OptimizeAndCountSubsets() {
    if (!Mesh) {
        SubsetCount = 0;
        return 0;
    }
    std::vector<ex9::DWORD> adjacency(std::size_t(Mesh->GetNumFaces()) * 3);
    Mesh->GenerateAdjacency(0.0f, adjacency.data());
    Mesh->OptimizeInplace(ex9::D3DXMESHOPT_ATTRSORT, adjacency.data(), nullptr, nullptr, nullptr);
    ex9::DWORD entries = 0;
    Mesh->GetAttributeTable(nullptr, &entries);
    SubsetCount = static_cast<std::int32_t>(entries);
    return SubsetCount;
}

bool TKex9DynamicXDeviceMesh::CreateObject() {
    const auto& s = static_cast<const TKex9DynamicXMeshSettings&>(*ActiveSettings);
    ex9::DWORD options = s.Options;
    // 16-bit indices reach neither more faces nor more than 65536 vertices.
    if (s.NumFaces > KMax16BitFaces || s.NumVertices > 0x10000) options |= ex9::D3DXMESH_32BIT;
    Mesh = nullptr;
    if (s.NumFaces < 0 || s.NumVertices < 0 || !D3DDevice) return false;
    const ex9::HRESULT hr =
        ex9::D3DXCreateMeshFVF(static_cast<ex9::DWORD>(s.NumFaces), static_cast<ex9::DWORD>(s.NumVertices), options,
                               s.FVF, D3DDevice.Get(), Mesh.ReleaseAndGetAddressOf());
    if (ex9::FAILED(hr)) {
        Mesh = nullptr;
        return false;
    }
    Filled = false;
    return true;
}

// ---------------------------------------------------------------------------
// Node-side meshes

TKex9XMesh::TKex9XMesh(bool AAutoApply, const TKex9XMeshSettings& Prototype) : TKex9Resource(AAutoApply, &Prototype) {
    Priority = -4.0;
    SetName("mesh");
}

std::unique_ptr<TKex9DeviceResource> TKex9XMesh::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9XDeviceMesh>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9XMesh::NewOfSameKind() const {
    return std::make_unique<TKex9XMesh>(AutoApply, static_cast<const TKex9XMeshSettings&>(*CurrentSettings));
}

TKex9XDeviceMesh* TKex9XMesh::GetDeviceMesh(TKex9Device* Device) const {
    return Device ? GetDeviceMeshAt(Devices.IndexOf(Device)) : nullptr;
}

TKex9XDeviceMesh* TKex9XMesh::GetDeviceMeshAt(std::int32_t Index) const {
    return static_cast<TKex9XDeviceMesh*>(GetDeviceResourceAt(Index));
}

std::int32_t TKex9XMesh::CountSubsets() {
    TKex9XDeviceMesh* first = GetDeviceMeshAt(0);
    SubsetCount = first ? first->OptimizeAndCountSubsets() : 0;
    return SubsetCount;
}

TKex9DynamicXMesh::TKex9DynamicXMesh(bool AAutoApply) : TKex9XMesh(AAutoApply, TKex9DynamicXMeshSettings()) {
    SetName("dynamic mesh");
}

std::unique_ptr<TKex9DeviceResource> TKex9DynamicXMesh::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DynamicXDeviceMesh>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9DynamicXMesh::NewOfSameKind() const {
    return std::make_unique<TKex9DynamicXMesh>(AutoApply);
}

TKex9DynamicXDeviceMesh* TKex9DynamicXMesh::GetDeviceMesh(TKex9Device* Device) const {
    return static_cast<TKex9DynamicXDeviceMesh*>(TKex9XMesh::GetDeviceMesh(Device));
}

TKex9DynamicXDeviceMesh* TKex9DynamicXMesh::GetDeviceMeshAt(std::int32_t Index) const {
    return static_cast<TKex9DynamicXDeviceMesh*>(TKex9XMesh::GetDeviceMeshAt(Index));
}

void TKex9DynamicXMesh::MarkAllUnfilled() {
    for (std::int32_t i = 0; i < DeviceCount(); ++i) GetDeviceMeshAt(i)->Filled = false;
}

bool TKex9DynamicXMesh::NeedsFill(TKex9Device* Device) const {
    TKex9DynamicXDeviceMesh* mesh = GetDeviceMesh(Device);
    ZK_ASSERT(mesh != nullptr, "no mesh for that device.");
    return !mesh->Filled && mesh->IsReady();
}

void TKex9DynamicXMesh::FillIfNeeded(TKex9Device* Device, void* Data) {
    TKex9DynamicXDeviceMesh* mesh = GetDeviceMesh(Device);
    ZK_ASSERT(mesh != nullptr, "no mesh for that device.");
    if (mesh->Filled || !mesh->IsReady()) return;
    Fill(mesh, Data);
    mesh->Filled = true;
}

void TKex9DynamicXMesh::Fill(TKex9DynamicXDeviceMesh* DeviceMesh, void* Data) {
    if (OnFill.Assigned()) OnFill.Code(OnFill.Receiver, this, DeviceMesh, Data);
}

// ---------------------------------------------------------------------------
// Pins

TKex9SingleXMeshInputPin::TKex9SingleXMeshInputPin(TKBasicNode* Owner, const std::string& Name,
                                                   const TKPinMethod& Method, const KMethod& AOnMeshConnected,
                                                   const KMethod& AOnMeshDisconnected, TKPinDirection ADirection,
                                                   TKNodeSubType* ASubType, TKPinSliceMode ASliceMode,
                                                   std::int32_t Order)
    : TKNodePin(Owner, Name, Method, KMethod(), KMethod(), ADirection, ASubType ? ASubType : GXMeshInSubType,
                ASliceMode, Order),
      OnMeshConnected(AOnMeshConnected), OnMeshDisconnected(AOnMeshDisconnected) {}

TKex9SingleXMeshInputPin* TKex9SingleXMeshInputPin::New(TKBasicNode* Owner, const std::string& Name,
                                                        const KMethod& OnMeshConnected,
                                                        const KMethod& OnMeshDisconnected, TKNodeSubType* ASubType,
                                                        TKPinSliceMode ASliceMode, std::int32_t Order) {
    return Make<TKex9SingleXMeshInputPin>(Owner, Name, TKPinMethod(), OnMeshConnected, OnMeshDisconnected, cmpdInput,
                                          ASubType, ASliceMode, Order);
}

void TKex9SingleXMeshInputPin::AddConnection(TKPin* Other) {
    TKNodePin::AddConnection(Other);
    void* obj = nullptr;
    Mesh = Supports(&IID_IKex9XMesh, obj) ? static_cast<IKex9XMesh*>(obj) : nullptr;
    if (Mesh) Devices.AddAllToResource(Mesh);
    if (OnMeshConnected.Assigned()) OnMeshConnected.Code(OnMeshConnected.Data, this, TKVariant(std::string()));
}

void TKex9SingleXMeshInputPin::RemoveConnection(TKPin* Other) {
    TKNodePin::RemoveConnection(Other);
    if (Mesh) Devices.RemoveAllFromResource(Mesh);
    Mesh = nullptr;
    if (OnMeshDisconnected.Assigned())
        OnMeshDisconnected.Code(OnMeshDisconnected.Data, this, TKVariant(std::string()));
}

void TKex9SingleXMeshInputPin::AddDevice(TKex9Device* Device) {
    if (Devices.AddDevice(Device) && Mesh) Mesh->AddDevice(Device);
}

void TKex9SingleXMeshInputPin::RemoveDevice(TKex9Device* Device) {
    if (Devices.Remove(Device) >= 0 && Mesh) Mesh->RemoveDevice(Device);
}

TKex9SingleXMeshOutputPin::TKex9SingleXMeshOutputPin(TKBasicNode* Owner, const std::string& Name,
                                                     const TKPinMethod& Method, const KMethod& OnConnect,
                                                     const KMethod& OnDisconnect, TKPinDirection ADirection,
                                                     TKNodeSubType* ASubType, TNewMesh NewMesh, std::int32_t Order)
    : TKNodePin(Owner, Name, Method, OnConnect, OnDisconnect, ADirection, ASubType ? ASubType : GXMeshOutSubType,
                cmpsmManual, Order),
      Resource(NewMesh()) {}

TKex9SingleXMeshOutputPin* TKex9SingleXMeshOutputPin::New(TKBasicNode* Owner, const std::string& Name,
                                                          TNewMesh NewMesh, const TKPinMethod& Method,
                                                          TKNodeSubType* ASubType, std::int32_t Order) {
    return Make<TKex9SingleXMeshOutputPin>(Owner, Name, Method, KMethod(), KMethod(), cmpdOutput, ASubType, NewMesh,
                                           Order);
}

bool TKex9SingleXMeshOutputPin::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9XMesh) {
        Obj = static_cast<IKex9XMesh*>(this);
        return true;
    }
    if (Id == &IID_IKex9Resource) {
        Obj = static_cast<IKex9Resource*>(this);
        return true;
    }
    return TKNodePin::QueryInterface(Id, Obj);
}

ex9::ComPtr<ex9::ID3DXMesh> TKex9SingleXMeshOutputPin::GetMesh(std::int32_t, TKex9Device* Device) {
    TKex9XDeviceMesh* mesh = Resource->GetDeviceMesh(Device);
    return mesh ? mesh->Mesh : nullptr;
}

// ---------------------------------------------------------------------------
// Registration

void InitXMeshes() {
    if (GMeshInSubType) return;
    RegisterInterfaceOnce(&IID_IKex9XMesh, "X Mesh");
    GXMeshInSubType = new TKNodeSubType({}, {&IID_IKex9XMesh}, "-> X Mesh");
    GXMeshOutSubType = new TKNodeSubType({&IID_IKex9XMesh}, {}, "X Mesh ->");
    RegisterInterfaceOnce(&IID_IKex9ZNMesh, "ZARN Mesh");
    GZNMeshInSubType = new TKNodeSubType({}, {&IID_IKex9ZNMesh}, "-> ZARN Mesh");
    GZNMeshOutSubType = new TKNodeSubType({&IID_IKex9ZNMesh}, {}, "ZARN Mesh ->");
    GMeshInSubType = new TKNodeSubType({}, {&IID_IKex9XMesh, &IID_IKex9ZNMesh}, "-> Mesh");
}

void FinalizeXMeshes() {
    FreeSubType(GMeshInSubType);
    FreeSubType(GZNMeshOutSubType);
    FreeSubType(GZNMeshInSubType);
    FreeSubType(GXMeshOutSubType);
    FreeSubType(GXMeshInSubType);
}

}  // namespace zarn
