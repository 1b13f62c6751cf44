// Text (EX9.Geometry): a text's outline extruded to a solid, as a mesh on its "Mesh"
// output. Every device makes the mesh from the committed settings with ex9x's text
// meshes, in the layout of the built-in meshes (position, normal, a three-component
// texture coordinate), moved so that its bounding box is aligned on each axis as the
// align pins say (Center: centred on 0; Left / Top / Front: as made; Right / Bottom /
// Back: moved by -(lo + hi)), with the built-in meshes' spherical texture coordinates
// of the moved positions.
//
// The font weight comes from the enumeration "Font Weight" (the platform's weight
// names); only slice 0 of "Weight" is read.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "nodes/ex9/geometry/XMeshes.h"

namespace zarn {

class TKDiffValuePin;
class TKEnumPin;
class TKEnumSubType;
class TKStringPin;

class TKex9TextXMeshSettings : public TKex9XMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9TextXMeshSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::string Text = "m";
    std::string FontName;
    std::int32_t Weight = 0;
    bool Italic = false;
    double Extrusion = 0.1;
    std::int32_t Escapement = 0;
    std::int32_t HorizontalAlign = 1, VerticalAlign = 1, DepthAlign = 1;
};

class TKex9TextXDeviceMesh : public TKex9XDeviceMesh {
public:
    using TKex9XDeviceMesh::TKex9XDeviceMesh;
    bool CreateObject() override;
};

class TKex9TextXMesh : public TKex9XMesh {
public:
    explicit TKex9TextXMesh(bool AAutoApply) : TKex9XMesh(AAutoApply, TKex9TextXMeshSettings()) {}
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override {
        return std::make_unique<TKex9TextXMesh>(AutoApply);
    }
    TKex9TextXMeshSettings& Settings() { return static_cast<TKex9TextXMeshSettings&>(*NewSettings); }
};

class TKex9Text3DNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Text"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9Text3DNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKex9TextXMesh* Mesh() const { return static_cast<TKex9TextXMesh*>(MeshOut->GetResource()); }

    TKStringPin* TextPin;
    TKEnumPin* FontPin;
    TKEnumPin* WeightPin;
    TKDiffValuePin* ItalicPin;
    TKDiffValuePin* ExtrusionPin;
    TKDiffValuePin* EscapementPin;
    TKEnumPin* HorizontalAlignPin;
    TKEnumPin* VerticalAlignPin;
    TKEnumPin* DepthAlignPin;
    TKex9SingleXMeshOutputPin* MeshOut;

private:
    void EvaluateMesh(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// The platform weight of entry Index of "Font Weight" (0 for an index outside it).
std::int32_t FontWeightOfEntry(std::int32_t Index);

// "Font Weight" and the node class.
void InitTextMeshNodes();
void RegisterTextMeshNodes();
void FinalizeTextMeshNodes();

extern TKEnumSubType* GEnumFontWeight;

}  // namespace zarn
