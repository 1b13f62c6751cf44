#include "nodes/ex9/geometry/BuiltInMeshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "platform/gfx/ex9x/D3DX9Shapes.h"
#include "utils/Format.h"

namespace zarn {

namespace {

// Position, normal, three texture components.
constexpr ex9::DWORD KBuiltInMeshFVF =
    ex9::D3DFVF_XYZ | ex9::D3DFVF_NORMAL | ex9::D3DFVF_TEX1 | ex9::D3DFVF_TEXCOORDSIZE3(0);
constexpr std::int32_t KBuiltInMeshStride = 36;
// More than this many faces need 32-bit indices.
constexpr std::int64_t KBuiltInMax16BitFaces = 65533;
constexpr float KBuiltInPi = 3.1415927f;
// The most vertices a cylinder or grid may have: beyond, creation fails instead of
// asking for gigabytes.
constexpr std::int64_t KBuiltInMaxVertices = std::int64_t(1) << 24;

template <typename T>
const T* SameSettings(const TKex9ResourceSettings& Other) {
    return dynamic_cast<const T*>(&Other);
}

// Writes the triangles of a list as 16- or 32-bit indices, whichever the mesh has.
bool WriteMeshIndices(ex9::ID3DXMesh* Mesh, const std::vector<ex9::DWORD>& Indices) {
    void* data = nullptr;
    if (ex9::FAILED(Mesh->LockIndexBuffer(0, &data))) return false;
    if (Mesh->GetOptions() & ex9::D3DXMESH_32BIT) {
        std::memcpy(data, Indices.data(), Indices.size() * sizeof(ex9::DWORD));
    } else {
        auto* narrow = static_cast<ex9::WORD*>(data);
        for (std::size_t i = 0; i < Indices.size(); ++i) narrow[i] = static_cast<ex9::WORD>(Indices[i]);
    }
    Mesh->UnlockIndexBuffer();
    return true;
}

// Rotation about x by a quarter turn (y' = -z, z' = y), position and normal. Exact,
// so that the poles keep z = 0 and get the texture's u 0.25.
void TurnAboutX(float* Vertex) {
    for (float* v : {Vertex, Vertex + 3}) {
        const float y = v[1], z = v[2];
        v[1] = -z;
        v[2] = y;
    }
}

}  // namespace

void SphericalTextureCoordinates(float* Vertex) {
    const float x = Vertex[0], y = Vertex[1], z = Vertex[2];
    float* uvw = Vertex + 6;
    const float r = std::sqrt(x * x + y * y + z * z);
    uvw[2] = z;
    if (r < 1e-20f) {
        uvw[0] = uvw[1] = 0;
        return;
    }
    const float a = std::asin(std::clamp(y / r, -1.0f, 1.0f));
    float b;
    if (z != 0)
        b = std::atan2(-x, -z);
    else
        b = x > 0 ? -KBuiltInPi / 2 : KBuiltInPi / 2;
    uvw[0] = 1 - (b / (2 * KBuiltInPi) + 0.5f);
    uvw[1] = 1 - (a / KBuiltInPi + 0.5f);
}

// ---------------------------------------------------------------------------
// Settings

std::unique_ptr<TKex9ResourceSettings> TKex9BoxXMeshSettings::Clone() const {
    return std::make_unique<TKex9BoxXMeshSettings>(*this);
}
void TKex9BoxXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = SameSettings<TKex9BoxXMeshSettings>(Source)) {
        Width = s->Width;
        Height = s->Height;
        Depth = s->Depth;
    }
}
bool TKex9BoxXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = SameSettings<TKex9BoxXMeshSettings>(Other);
    return o && TKex9XMeshSettings::Equals(Other) && Width == o->Width && Height == o->Height && Depth == o->Depth;
}
void TKex9BoxXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "box mesh";
    Details += Format("size %g x %g x %g, ", Width, Height, Depth);
}

std::unique_ptr<TKex9ResourceSettings> TKex9TorusXMeshSettings::Clone() const {
    return std::make_unique<TKex9TorusXMeshSettings>(*this);
}
void TKex9TorusXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = SameSettings<TKex9TorusXMeshSettings>(Source)) {
        Sides = s->Sides;
        OuterRadius = s->OuterRadius;
        InnerRadius = s->InnerRadius;
        Rings = s->Rings;
    }
}
bool TKex9TorusXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = SameSettings<TKex9TorusXMeshSettings>(Other);
    return o && TKex9XMeshSettings::Equals(Other) && Sides == o->Sides && OuterRadius == o->OuterRadius &&
           InnerRadius == o->InnerRadius && Rings == o->Rings;
}
void TKex9TorusXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "torus mesh";
    Details += Format("radii %g and %g, %d sides, %d rings, ", InnerRadius, OuterRadius, Sides, Rings);
}

std::unique_ptr<TKex9ResourceSettings> TKex9SphereXMeshSettings::Clone() const {
    return std::make_unique<TKex9SphereXMeshSettings>(*this);
}
void TKex9SphereXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = SameSettings<TKex9SphereXMeshSettings>(Source)) {
        Slices = s->Slices;
        Radius = s->Radius;
        Stacks = s->Stacks;
    }
}
bool TKex9SphereXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = SameSettings<TKex9SphereXMeshSettings>(Other);
    return o && TKex9XMeshSettings::Equals(Other) && Slices == o->Slices && Radius == o->Radius &&
           Stacks == o->Stacks;
}
void TKex9SphereXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "sphere mesh";
    Details += Format("radius %g, %d slices, %d stacks, ", Radius, Slices, Stacks);
}

std::unique_ptr<TKex9ResourceSettings> TKex9CylinderXMeshSettings::Clone() const {
    return std::make_unique<TKex9CylinderXMeshSettings>(*this);
}
void TKex9CylinderXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = SameSettings<TKex9CylinderXMeshSettings>(Source)) {
        Slices = s->Slices;
        Length = s->Length;
        Radius1 = s->Radius1;
        Radius2 = s->Radius2;
        Stacks = s->Stacks;
        Cycles = s->Cycles;
        Caps = s->Caps;
    }
}
bool TKex9CylinderXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = SameSettings<TKex9CylinderXMeshSettings>(Other);
    return o && TKex9XMeshSettings::Equals(Other) && Slices == o->Slices && Length == o->Length &&
           Radius1 == o->Radius1 && Radius2 == o->Radius2 && Stacks == o->Stacks && Cycles == o->Cycles &&
           Caps == o->Caps;
}
void TKex9CylinderXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "cylinder mesh";
    Details += Format("radii %g and %g, length %g, %d slices, %d stacks, ", Radius1, Radius2, Length, Slices, Stacks);
}

std::unique_ptr<TKex9ResourceSettings> TKex9TeapotXMeshSettings::Clone() const {
    return std::make_unique<TKex9TeapotXMeshSettings>(*this);
}
void TKex9TeapotXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "teapot mesh";
}

std::unique_ptr<TKex9ResourceSettings> TKex9GridXMeshSettings::Clone() const {
    return std::make_unique<TKex9GridXMeshSettings>(*this);
}
void TKex9GridXMeshSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9XMeshSettings::Assign(Source);
    if (const auto* s = SameSettings<TKex9GridXMeshSettings>(Source)) {
        ResolutionX = s->ResolutionX;
        ResolutionY = s->ResolutionY;
    }
}
bool TKex9GridXMeshSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = SameSettings<TKex9GridXMeshSettings>(Other);
    return o && TKex9XMeshSettings::Equals(Other) && ResolutionX == o->ResolutionX && ResolutionY == o->ResolutionY;
}
void TKex9GridXMeshSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9XMeshSettings::GetDescription(Name, Details);
    Name = "grid mesh";
    Details += Format("%d x %d vertices, ", ResolutionX, ResolutionY);
}

// ---------------------------------------------------------------------------
// Device meshes

bool TKex9BuiltInXDeviceMesh::CreateObject() {
    Mesh = nullptr;
    if (!D3DDevice) return false;
    ex9::ComPtr<ex9::ID3DXMesh> shape;
    ex9::ComPtr<ex9::ID3DXBuffer> adjacency;
    if (ex9::FAILED(CreateShape(shape.ReleaseAndGetAddressOf(), adjacency.ReleaseAndGetAddressOf()))) return false;
    if (auto* owner = dynamic_cast<TKex9BuiltInXMesh*>(Owner)) owner->Held = ex9::ComPtr<ex9::IUnknown>(adjacency.Get());
    // The shape chose 32-bit indices when its vertices need them; the copy keeps them
    // (a sphere or torus above 65,535 vertices failed here and drew nothing).
    const ex9::DWORD options = Settings().Options | (shape->GetOptions() & ex9::D3DXMESH_32BIT);
    if (ex9::FAILED(shape->CloneMeshFVF(options, KBuiltInMeshFVF, D3DDevice.Get(), Mesh.ReleaseAndGetAddressOf()))) {
        Mesh = nullptr;
        return false;
    }
    float* vertices = nullptr;
    if (ex9::FAILED(Mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&vertices)))) return true;
    const ex9::DWORD count = Mesh->GetNumVertices();
    for (ex9::DWORD i = 0; i < count; ++i) FinishVertex(vertices + i * (KBuiltInMeshStride / 4), i);
    Mesh->UnlockVertexBuffer();
    return true;
}

ex9::HRESULT TKex9BoxXDeviceMesh::CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) {
    const auto& s = static_cast<const TKex9BoxXMeshSettings&>(*ActiveSettings);
    return ex9::D3DXCreateBox(D3DDevice.Get(), float(s.Width), float(s.Height), float(s.Depth), Shape, Adjacency);
}

void TKex9BoxXDeviceMesh::FinishVertex(float* Vertex, ex9::DWORD Index) {
    static constexpr float KBoxUV[24][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1},
                                            {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1},
                                            {1, 1}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1}};
    Vertex[6] = KBoxUV[Index % 24][0];
    Vertex[7] = KBoxUV[Index % 24][1];
    Vertex[8] = Vertex[2];
}

ex9::HRESULT TKex9TorusXDeviceMesh::CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) {
    const auto& s = static_cast<const TKex9TorusXMeshSettings&>(*ActiveSettings);
    return ex9::D3DXCreateTorus(D3DDevice.Get(), float(s.InnerRadius), float(s.OuterRadius), ex9::UINT(s.Sides),
                                ex9::UINT(s.Rings), Shape, Adjacency);
}

void TKex9TorusXDeviceMesh::FinishVertex(float* Vertex, ex9::DWORD) {
    TurnAboutX(Vertex);
    SphericalTextureCoordinates(Vertex);
}

ex9::HRESULT TKex9SphereXDeviceMesh::CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) {
    const auto& s = static_cast<const TKex9SphereXMeshSettings&>(*ActiveSettings);
    return ex9::D3DXCreateSphere(D3DDevice.Get(), float(s.Radius), ex9::UINT(s.Slices), ex9::UINT(s.Stacks), Shape,
                                 Adjacency);
}

void TKex9SphereXDeviceMesh::FinishVertex(float* Vertex, ex9::DWORD) {
    TurnAboutX(Vertex);
    SphericalTextureCoordinates(Vertex);
}

ex9::HRESULT TKex9TeapotXDeviceMesh::CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) {
    return ex9::D3DXCreateTeapot(D3DDevice.Get(), Shape, Adjacency);
}

void TKex9TeapotXDeviceMesh::FinishVertex(float* Vertex, ex9::DWORD) {
    for (int k = 0; k < 3; ++k) Vertex[k] *= 0.5f;
    SphericalTextureCoordinates(Vertex);
}

bool TKex9CylinderXDeviceMesh::CreateObject() {
    Mesh = nullptr;
    const auto& s = static_cast<const TKex9CylinderXMeshSettings&>(*ActiveSettings);
    if (!D3DDevice || s.Slices < 1 || s.Stacks < 1) return false;
    const std::int64_t S = s.Slices, T = s.Stacks;
    const std::int64_t faces = (s.Caps ? 2 * S : 0) + 2 * S * T;
    const std::int64_t vertices = (T + 1) * (S + 1) + 2;
    if (vertices > KBuiltInMaxVertices) return false;
    ex9::DWORD options = s.Options;
    if (faces > KBuiltInMax16BitFaces) options |= ex9::D3DXMESH_32BIT;
    if (ex9::FAILED(ex9::D3DXCreateMeshFVF(ex9::DWORD(faces), ex9::DWORD(vertices), options, KBuiltInMeshFVF,
                                           D3DDevice.Get(), Mesh.ReleaseAndGetAddressOf()))) {
        Mesh = nullptr;
        return false;
    }
    float* v = nullptr;
    if (ex9::FAILED(Mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)))) return false;
    const float L = float(s.Length);
    const auto put = [&v](std::initializer_list<float> Values) {
        std::copy(Values.begin(), Values.end(), v);
        v += KBuiltInMeshStride / 4;
    };
    put({0, L / 2, 0, 0, 1, 0, 0.5f, 0.5f, 0});
    put({0, -L / 2, 0, 0, -1, 0, 0.5f, 0.5f, 0});
    for (std::int64_t o = 0; o <= T; ++o) {
        const float ro = float(double(o) / double(T) * s.Radius2 + double(T - o) / double(T) * s.Radius1);
        for (std::int64_t k = 0; k <= S; ++k) {
            const float c = float((0.5 - double(k) / double(S)) * s.Cycles * 2 * KBuiltInPi);
            const float nx = std::sin(c), nz = -std::cos(c);
            put({ro * nx, float((0.5 - double(o) / double(T)) * L), ro * nz, nx, 0, nz, float(1 - double(k) / double(S)),
                 float(double(o) / double(T)), 0});
        }
    }
    Mesh->UnlockVertexBuffer();
    std::vector<ex9::DWORD> indices;
    indices.reserve(std::size_t(faces) * 3);
    const auto stride = ex9::DWORD(S + 1);
    if (s.Caps) {
        for (ex9::DWORD k = 0; k < ex9::DWORD(S); ++k) indices.insert(indices.end(), {0, k + 2, k + 3});
        for (ex9::DWORD k = 0; k < ex9::DWORD(S); ++k) {
            const ex9::DWORD m = ex9::DWORD(T) * stride + k + 2;
            indices.insert(indices.end(), {1, m + 1, m});
        }
    }
    for (ex9::DWORD o = 0; o < ex9::DWORD(T); ++o)
        for (ex9::DWORD k = 0; k < ex9::DWORD(S); ++k) {
            const ex9::DWORD d = o * stride + 2 + k;
            indices.insert(indices.end(), {d, d + stride, d + 1, d + 1, d + stride, d + stride + 1});
        }
    // Above 65533 faces the indices are 32-bit and written as such.
    return WriteMeshIndices(Mesh.Get(), indices);
}

bool TKex9GridXDeviceMesh::CreateObject() {
    Mesh = nullptr;
    const auto& s = static_cast<const TKex9GridXMeshSettings&>(*ActiveSettings);
    if (!D3DDevice || s.ResolutionX < 2 || s.ResolutionY < 2) return false;
    const std::int64_t X = s.ResolutionX, Y = s.ResolutionY;
    const std::int64_t cells = (X - 1) * (Y - 1);
    if (X * Y > KBuiltInMaxVertices) return false;
    const ex9::D3DVERTEXELEMENT9 declaration[] = {
        {0, 0, ex9::D3DDECLTYPE_FLOAT3, ex9::D3DDECLMETHOD_DEFAULT, ex9::D3DDECLUSAGE_POSITION, 0},
        {0, 12, ex9::D3DDECLTYPE_FLOAT3, ex9::D3DDECLMETHOD_DEFAULT, ex9::D3DDECLUSAGE_NORMAL, 0},
        {0, 24, ex9::D3DDECLTYPE_FLOAT3, ex9::D3DDECLMETHOD_DEFAULT, ex9::D3DDECLUSAGE_TEXCOORD, 0},
        ex9::D3DDECL_END()};
    ex9::DWORD options = s.Options;
    if (2 * cells > KBuiltInMax16BitFaces) options |= ex9::D3DXMESH_32BIT;
    if (ex9::FAILED(ex9::D3DXCreateMesh(ex9::DWORD(2 * cells), ex9::DWORD(X * Y), options, declaration,
                                        D3DDevice.Get(), Mesh.ReleaseAndGetAddressOf()))) {
        Mesh = nullptr;
        return false;
    }
    float* v = nullptr;
    if (ex9::FAILED(Mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)))) return false;
    for (std::int64_t j = 0; j < Y; ++j)
        for (std::int64_t i = 0; i < X; ++i, v += KBuiltInMeshStride / 4) {
            const float u = float(double(i) / double(X - 1)), w = float(double(j) / double(Y - 1));
            const float vertex[9] = {u - 0.5f, 0.5f - w, 0, 0, 0, 1, u, w, 0};
            std::memcpy(v, vertex, sizeof vertex);
        }
    Mesh->UnlockVertexBuffer();
    std::vector<ex9::DWORD> indices;
    indices.reserve(std::size_t(cells) * 6);
    for (ex9::DWORD j = 0; j + 1 < ex9::DWORD(Y); ++j)
        for (ex9::DWORD i = 0; i + 1 < ex9::DWORD(X); ++i) {
            const ex9::DWORD k = j * ex9::DWORD(X) + i, x = ex9::DWORD(X);
            indices.insert(indices.end(), {k, k + 1, k + x + 1, k + x + 1, k + x, k});
        }
    return WriteMeshIndices(Mesh.Get(), indices);
}

// ---------------------------------------------------------------------------
// Nodes

void TKex9BuiltInXMeshNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "");
}

TKex9BuiltInXMeshNode::TKex9BuiltInXMeshNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {}

TKDiffValuePin* TKex9BuiltInXMeshNode::AddInput(const std::string& Name, TKValueSubType* SubType) {
    return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, SubType, cmpsmSingle, 0);
}

void TKex9BuiltInXMeshNode::AddMeshOutput(TKex9SingleXMeshOutputPin::TNewMesh NewMesh) {
    MeshOut = TKex9SingleXMeshOutputPin::New(
        this, "Mesh", NewMesh,
        TKPinMethod::Of<&TKex9BuiltInXMeshNode::EvaluateMesh>(this, "TKex9BuiltInXMeshNode.EvaluateMesh"),
        GXMeshOutSubType);
}

void TKex9BuiltInXMeshNode::EvaluateMesh(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    bool changed = false;
    for (std::int32_t b = From; b <= To; ++b) {
        WriteSettings(b);
        if (Mesh()->CommitSettings()) {
            MeshOut->MarkSliceChanged(b);
            changed = true;
        }
    }
    MeshOut->RangeUpdated(From, To, changed);
}

namespace {

template <typename TMesh>
std::unique_ptr<TKex9XMesh> NewShapeMesh() {
    return std::make_unique<TMesh>(false);
}

template <typename TMesh>
auto& ShapeSettings(TKex9BuiltInXMeshNode* Node) {
    return static_cast<TMesh*>(Node->Mesh())->Settings();
}

}  // namespace

TKex9BoxXNode::TKex9BoxXNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9BuiltInXMeshNode(AClass, ParentPatch, NodeId) {
    Width = AddInput("Width", GValuePositiveRealDef1);
    Height = AddInput("Height", GValuePositiveRealDef1);
    Depth = AddInput("Depth", GValuePositiveRealDef1);
    AddMeshOutput(&NewShapeMesh<TKex9BoxXMesh>);
}

void TKex9BoxXNode::WriteSettings(std::int32_t Slice) {
    auto& s = ShapeSettings<TKex9BoxXMesh>(this);
    s.Width = Width->GetValue(Slice);
    s.Height = Height->GetValue(Slice);
    s.Depth = Depth->GetValue(Slice);
}

TKex9TorusXNode::TKex9TorusXNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9BuiltInXMeshNode(AClass, ParentPatch, NodeId) {
    Radius1 = AddInput("Radius 1", GValuePositiveReal);
    Radius1->SetValue(0, 0.15);
    Radius2 = AddInput("Radius 2", GValuePositiveRealDef1);
    Radius2->SetValue(0, 0.35);
    ResolutionX = AddInput("Resolution X", GValueIntegerMin3Def15);
    ResolutionY = AddInput("Resolution Y", GValueIntegerMin3Def15);
    AddMeshOutput(&NewShapeMesh<TKex9TorusXMesh>);
}

void TKex9TorusXNode::WriteSettings(std::int32_t Slice) {
    auto& s = ShapeSettings<TKex9TorusXMesh>(this);
    s.InnerRadius = Radius1->GetValue(Slice);
    s.OuterRadius = Radius2->GetValue(Slice);
    s.Rings = ResolutionX->GetIntegerMin1(Slice);
    s.Sides = ResolutionY->GetIntegerMin1(Slice);
}

TKex9SphereXNode::TKex9SphereXNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9BuiltInXMeshNode(AClass, ParentPatch, NodeId) {
    Radius = AddInput("Radius", GValuePositiveRealDef05);
    ResolutionX = AddInput("Resolution X", GValueIntegerMin3Def15);
    ResolutionY = AddInput("Resolution Y", GValueIntegerMin3Def15);
    AddMeshOutput(&NewShapeMesh<TKex9SphereXMesh>);
}

void TKex9SphereXNode::WriteSettings(std::int32_t Slice) {
    auto& s = ShapeSettings<TKex9SphereXMesh>(this);
    s.Radius = Radius->GetValue(Slice);
    s.Slices = ResolutionX->GetIntegerMin1(Slice);
    s.Stacks = ResolutionY->GetIntegerMin1(Slice);
}

TKex9CylinderXNode::TKex9CylinderXNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9BuiltInXMeshNode(AClass, ParentPatch, NodeId) {
    Radius1 = AddInput("Radius 1", GValuePositiveRealDef05);
    Radius2 = AddInput("Radius 2", GValuePositiveRealDef05);
    Length = AddInput("Length", GValuePositiveRealDef1);
    Cycles = AddInput("Cylces", GValuePositiveRealDef1);
    Caps = AddInput("Caps", GValueBooleanTrue);
    ResolutionX = AddInput("Resolution X", GValueIntegerMin3Def15);
    ResolutionY = AddInput("Resolution Y", GValueIntegerMin1);
    AddMeshOutput(&NewShapeMesh<TKex9CylinderXMesh>);
}

void TKex9CylinderXNode::WriteSettings(std::int32_t Slice) {
    auto& s = ShapeSettings<TKex9CylinderXMesh>(this);
    s.Radius1 = Radius1->GetValue(Slice);
    s.Radius2 = Radius2->GetValue(Slice);
    s.Length = Length->GetValue(Slice);
    s.Cycles = Cycles->GetValue(Slice);
    s.Caps = Caps->GetBoolean(Slice);
    s.Slices = ResolutionX->GetIntegerMin1(Slice);
    s.Stacks = ResolutionY->GetIntegerMin1(Slice);
}

TKex9TeapotXNode::TKex9TeapotXNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9BuiltInXMeshNode(AClass, ParentPatch, NodeId) {
    AddMeshOutput(&NewShapeMesh<TKex9TeapotXMesh>);
}

void TKex9TeapotXNode::WriteSettings(std::int32_t) {}

TKex9GridXNode::TKex9GridXNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9BuiltInXMeshNode(AClass, ParentPatch, NodeId) {
    ResolutionX = AddInput("Resolution X", GValueIntegerMin2);
    ResolutionY = AddInput("Resolution Y", GValueIntegerMin2);
    AddMeshOutput(&NewShapeMesh<TKex9GridXMesh>);
}

void TKex9GridXNode::WriteSettings(std::int32_t Slice) {
    auto& s = ShapeSettings<TKex9GridXMesh>(this);
    s.ResolutionX = std::max(ResolutionX->GetInteger(Slice), 2);
    s.ResolutionY = std::max(ResolutionY->GetInteger(Slice), 2);
}

void RegisterBuiltInMeshNodes() {
    GNodeFactory->Register<TKex9BoxXNode>();
    GNodeFactory->Register<TKex9TorusXNode>();
    GNodeFactory->Register<TKex9SphereXNode>();
    GNodeFactory->Register<TKex9CylinderXNode>();
    GNodeFactory->Register<TKex9TeapotXNode>();
    GNodeFactory->Register<TKex9GridXNode>();
}

}  // namespace zarn
