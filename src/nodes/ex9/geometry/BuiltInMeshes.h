// The built-in mesh nodes of category "EX9.Geometry": Box, Torus, Sphere, Cylinder,
// Teapot and Grid. Each node owns one node-side mesh on its "Mesh" output and writes
// its pins into that mesh's settings; every device the downstream adds builds its own
// mesh from them, always with position, normal and a three-component texture
// coordinate (36 bytes a vertex).
//
// Box, torus, sphere and teapot come from the ex9x shape meshes and get their texture
// coordinates here: the box the unit square on every side, the others the spherical
// mapping (torus and sphere turned a quarter about x first, so they stand in y, the
// teapot halved). The cylinder and the grid are built here; both switch to 32-bit
// indices above 65533 faces. The grid is rebuilt at every device reset.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn {

class TKDiffValuePin;

// Texture coordinates (u, v, w) at Vertex + 6 floats from its position (x, y, z):
// longitude and latitude as seen from the origin, w = z; (0, 0, z) at the origin.
void SphericalTextureCoordinates(float* Vertex);

// ---------------------------------------------------------------------------
// Settings

class TKex9BoxXMeshSettings : public TKex9BuiltInXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
    double Width = 1, Height = 1, Depth = 1;
};

class TKex9TorusXMeshSettings : public TKex9BuiltInXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
    std::int32_t Sides = 15;
    double OuterRadius = 0.35;
    double InnerRadius = 0.15;
    std::int32_t Rings = 15;
};

class TKex9SphereXMeshSettings : public TKex9BuiltInXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
    std::int32_t Slices = 15;
    double Radius = 0.5;
    std::int32_t Stacks = 15;
};

class TKex9CylinderXMeshSettings : public TKex9BuiltInXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
    std::int32_t Slices = 15;
    double Length = 1;
    double Radius1 = 0.5;
    double Radius2 = 0.5;
    std::int32_t Stacks = 15;
    double Cycles = 1;
    bool Caps = true;
};

class TKex9TeapotXMeshSettings : public TKex9BuiltInXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
};

class TKex9GridXMeshSettings : public TKex9BuiltInXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
    std::int32_t ResolutionX = 2, ResolutionY = 2;
};

// ---------------------------------------------------------------------------
// Device meshes

// A shape from ex9x cloned to the 36-byte layout, each vertex then finished by
// FinishVertex (position at 0, normal at 3, texture coordinate at 6, in floats).
class TKex9BuiltInXDeviceMesh : public TKex9XDeviceMesh {
public:
    using TKex9XDeviceMesh::TKex9XDeviceMesh;
    bool CreateObject() override;
    virtual ex9::HRESULT CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) = 0;
    virtual void FinishVertex(float* Vertex, ex9::DWORD Index) = 0;
};

class TKex9BoxXDeviceMesh : public TKex9BuiltInXDeviceMesh {
public:
    using TKex9BuiltInXDeviceMesh::TKex9BuiltInXDeviceMesh;
    ex9::HRESULT CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) override;
    void FinishVertex(float* Vertex, ex9::DWORD Index) override;
};

// Turned a quarter about x, then the spherical mapping.
class TKex9TorusXDeviceMesh : public TKex9BuiltInXDeviceMesh {
public:
    using TKex9BuiltInXDeviceMesh::TKex9BuiltInXDeviceMesh;
    ex9::HRESULT CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) override;
    void FinishVertex(float* Vertex, ex9::DWORD Index) override;
};

class TKex9SphereXDeviceMesh : public TKex9BuiltInXDeviceMesh {
public:
    using TKex9BuiltInXDeviceMesh::TKex9BuiltInXDeviceMesh;
    ex9::HRESULT CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) override;
    void FinishVertex(float* Vertex, ex9::DWORD Index) override;
};

class TKex9TeapotXDeviceMesh : public TKex9BuiltInXDeviceMesh {
public:
    using TKex9BuiltInXDeviceMesh::TKex9BuiltInXDeviceMesh;
    ex9::HRESULT CreateShape(ex9::ID3DXMesh** Shape, ex9::ID3DXBuffer** Adjacency) override;
    void FinishVertex(float* Vertex, ex9::DWORD Index) override;
};

class TKex9CylinderXDeviceMesh : public TKex9XDeviceMesh {
public:
    using TKex9XDeviceMesh::TKex9XDeviceMesh;
    bool CreateObject() override;
};

class TKex9GridXDeviceMesh : public TKex9XDeviceMesh {
public:
    using TKex9XDeviceMesh::TKex9XDeviceMesh;
    bool IsDefaultPool() override { return true; }
    bool CreateObject() override;
};

// ---------------------------------------------------------------------------
// Node-side meshes: each makes its own device meshes from its own settings.

template <typename TSettings, typename TDeviceMesh>
class TKex9ShapeXMesh : public TKex9BuiltInXMesh {
public:
    explicit TKex9ShapeXMesh(bool AAutoApply) : TKex9BuiltInXMesh(AAutoApply) {
        const TSettings prototype;
        CurrentSettings = prototype.Clone();
        NewSettings = prototype.Clone();
    }
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override {
        return std::make_unique<TDeviceMesh>(this, false, Priority, Device, CurrentSettings.get());
    }
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override {
        return std::make_unique<TKex9ShapeXMesh>(AutoApply);
    }
    TSettings& Settings() { return static_cast<TSettings&>(*NewSettings); }
};

using TKex9BoxXMesh = TKex9ShapeXMesh<TKex9BoxXMeshSettings, TKex9BoxXDeviceMesh>;
using TKex9TorusXMesh = TKex9ShapeXMesh<TKex9TorusXMeshSettings, TKex9TorusXDeviceMesh>;
using TKex9SphereXMesh = TKex9ShapeXMesh<TKex9SphereXMeshSettings, TKex9SphereXDeviceMesh>;
using TKex9CylinderXMesh = TKex9ShapeXMesh<TKex9CylinderXMeshSettings, TKex9CylinderXDeviceMesh>;
using TKex9TeapotXMesh = TKex9ShapeXMesh<TKex9TeapotXMeshSettings, TKex9TeapotXDeviceMesh>;
using TKex9GridXMesh = TKex9ShapeXMesh<TKex9GridXMeshSettings, TKex9GridXDeviceMesh>;

// ---------------------------------------------------------------------------
// Nodes

// The common part: the "Mesh" output over the shape's node-side mesh, evaluated by
// WriteSettings for every slice of the range, then a commit.
class TKex9BuiltInXMeshNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9BuiltInXMeshNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKex9BuiltInXMesh* Mesh() const { return static_cast<TKex9BuiltInXMesh*>(MeshOut->GetResource()); }
    TKex9SingleXMeshOutputPin* MeshOut = nullptr;

protected:
    // Creates the output; the subclass's inputs come first.
    void AddMeshOutput(TKex9SingleXMeshOutputPin::TNewMesh NewMesh);
    virtual void WriteSettings(std::int32_t Slice) = 0;
    TKDiffValuePin* AddInput(const std::string& Name, TKValueSubType* SubType);

private:
    void EvaluateMesh(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

#define ZK_BUILT_IN_MESH_NODE(Class, Name)                                          \
    static std::string GetNodeName(const TKNodeClass&) { return Name; }           \
    Class(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId); \
                                                                                  \
protected:                                                                        \
    void WriteSettings(std::int32_t Slice) override;                              \
                                                                                  \
public:

class TKex9BoxXNode : public TKex9BuiltInXMeshNode {
public:
    ZK_BUILT_IN_MESH_NODE(TKex9BoxXNode, "Box")
    TKDiffValuePin *Width, *Height, *Depth;
};

class TKex9TorusXNode : public TKex9BuiltInXMeshNode {
public:
    ZK_BUILT_IN_MESH_NODE(TKex9TorusXNode, "Torus")
    TKDiffValuePin *Radius1, *Radius2, *ResolutionX, *ResolutionY;
};

class TKex9SphereXNode : public TKex9BuiltInXMeshNode {
public:
    ZK_BUILT_IN_MESH_NODE(TKex9SphereXNode, "Sphere")
    TKDiffValuePin *Radius, *ResolutionX, *ResolutionY;
};

class TKex9CylinderXNode : public TKex9BuiltInXMeshNode {
public:
    ZK_BUILT_IN_MESH_NODE(TKex9CylinderXNode, "Cylinder")
    TKDiffValuePin *Radius1, *Radius2, *Length, *Cycles, *Caps, *ResolutionX, *ResolutionY;
};

// No inputs: the one unchanging teapot.
class TKex9TeapotXNode : public TKex9BuiltInXMeshNode {
public:
    ZK_BUILT_IN_MESH_NODE(TKex9TeapotXNode, "Teapot")
};

class TKex9GridXNode : public TKex9BuiltInXMeshNode {
public:
    ZK_BUILT_IN_MESH_NODE(TKex9GridXNode, "Grid")
    TKDiffValuePin *ResolutionX, *ResolutionY;
};

#undef ZK_BUILT_IN_MESH_NODE

// Registers the six node classes.
void RegisterBuiltInMeshNodes();

}  // namespace zarn
