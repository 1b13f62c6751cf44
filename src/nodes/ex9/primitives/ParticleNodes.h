// The base of the layer nodes that generate their own 2D shapes on the CPU and draw
// them with the fixed-function pipeline (Quad, Pillow, Segment, Rope, Grid,
// GridSegment, Sphere, Triangle). Every node slice is one instance of the shape (a
// "particle"): the node writes the vertices of every slice into one interleaved vertex
// buffer and one 16-bit index buffer per device, rewrites only the slices whose inputs
// changed, and draws the whole spread with one indexed draw call, or slice by slice
// when render states or textures differ per slice.
//
// Vertex format: position and colour (16 bytes) while no texture is linked; position,
// colour and a three-float texture coordinate (28 bytes) while one is. A subclass only
// says how many vertices and triangles one slice has (SetupCounts) and fills the
// scratch arrays of one slice (positions, colours, texture coordinates) and the
// indices; the base copies them into the buffers and moves them through the point-wise
// part of the transform chains. The matrix part of a chain goes to the device as the
// world (or texture) matrix instead.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/Buffers.h"
#include "nodes/ex9/RenderNodes.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

class IKex9Texture;

// "Texture Coordinates Map Mode" (locked, default "OnShape_UV"), made by
// InitPrimitiveNodes.
enum TKTCMMode : std::uint8_t {
    tcmOnShape_UV = 0,
    tcmFrontProjected_XY = 1,
    tcmTopProjected_XZ = 2,
    tcmSideProjected_YZ = 3
};
extern TKEnumSubType* GEnumTCMMode;

class TKex9ParticleNode : public ex9AbstractRenderNodes::TKex9RenderStateNode {
public:
    using TKBase = ex9AbstractRenderNodes::TKex9RenderStateNode;
    static std::string GetCategory(const TKNodeClass&) { return "DX9"; }

    // The inherited pins, then "Transform", "Texture", "Sampler State", "Texture
    // Transform", "Draw Slicewise" and "Texture Coord Mapping".
    TKex9ParticleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // --- what subclasses answer ----------------------------------------------------
    // Sets VerticesPerSlice and PrimitivesPerSlice.
    virtual void SetupCounts() = 0;
    // Fill Positions, Colors or TexCoords (VerticesPerSlice entries) for Slice.
    virtual void WriteSlicePositions(std::int32_t Slice) = 0;
    virtual void WriteSliceColors(std::int32_t Slice) = 0;
    // The projected mappings from Positions; nothing for tcmOnShape_UV, which
    // subclasses write themselves before falling back here for the other modes.
    virtual void WriteSliceTexCoords(std::int32_t Slice);
    virtual bool ColorsChanged(std::int32_t) { return false; }
    // The mapping of the slice changed, or a projected mapping and the positions changed.
    virtual bool TexCoordsChanged(std::int32_t Slice);
    virtual bool PositionsChanged(std::int32_t) { return false; }
    virtual bool IndicesChanged(std::int32_t) { return false; }
    // All slices' indices into the current index buffer (between the writes' begin
    // and end): the quad pattern 0, 1, 2, 2, 1, 3 every 4 vertices here.
    virtual void WriteAllIndices();
    // SlicewiseActive for this frame, and the warning about forced slicewise drawing.
    virtual void ChooseSlicewise(bool DrawSlicewise);

    // --- layer ---------------------------------------------------------------------
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    void SetCurrentDevice(TKex9Device* Device) override;
    void UpdateLayer(TKex9Device* Device) override;
    // Inherited; with a texture also stage 0's texture transform flags (two components).
    void ApplySpace() override;
    // Inherited; with a texture the slice's texture on stage 0; the sampler chain on sampler 0.
    void ApplyRenderState(std::int32_t Slice) override;
    void RenderLayer() override;

    // The mapping of Slice (tcmOnShape_UV without slices).
    TKTCMMode MappingOf(std::int32_t Slice) const;
    // Slice 0's indices (Count of them, vertex numbers within a slice) for every slice
    // of the current buffer, each moved to its slice's vertices unless the indices are
    // shared.
    void WriteSliceIndices(const std::uint16_t* Indices, std::int32_t Count);

    TKNodePin* TransformPin;
    TKNodePin* TexturePin;
    TKNodePin* SamplerStatePin;
    TKNodePin* TextureTransformPin;
    TKDiffValuePin* DrawSlicewisePin;
    TKEnumPin* MappingPin;

    bool SlicewiseActive = false;
    bool SlicewiseWarned = false;
    std::vector<std::unique_ptr<TKex9IndexedVertexBuffer>> VertexBuffers;
    bool Ready = false;
    TKex9IndexedVertexBuffer* CurrentBuffer = nullptr;
    TKex9IndexBuffer* CurrentIndices = nullptr;
    bool TextureConnected = false;
    std::int32_t VerticesPerSlice = 0;
    std::int32_t PrimitivesPerSlice = 0;
    std::unique_ptr<TKTransformManager> Transforms;
    std::unique_ptr<TKTransformManager> TextureTransforms;
    IKex9Texture* Texture = nullptr;
    IKex9SamplerState* SamplerStates = nullptr;

    // One slice's vertices as the subclass writes them: 3 floats a position and a
    // texture coordinate, 0xAARRGGBB colours.
    std::vector<float> Positions;
    std::vector<float> TexCoords;
    std::vector<ex9::D3DCOLOR> Colors;
    // Slice 0's indices, for subclasses that build them (kept to spare an allocation a frame).
    std::vector<std::uint16_t> Indices;

private:
    void TextureLinked(void* Sender, const TKVariant& Value);
    void TextureUnlinked(void* Sender, const TKVariant& Value);
    void SamplerLinked(void* Sender, const TKVariant& Value);
    void SamplerUnlinked(void* Sender, const TKVariant& Value);
    void MaskDirty(void*, const TKVariant&);
    // The buffer's vertex format with or without the texture coordinate.
    void UseFormat(TKex9IndexedVertexBuffer* Buffer) const;
    // A slice of more vertices than 16-bit indices reach is not drawn (warned once).
    void LimitCounts();
    // Counts and index sharing of the current device's buffers for this frame; true
    // when both buffers exist on the device.
    bool ConfigureCurrentBuffers();
    // Writes the indices and the changed slices of the current device.
    void UpdateCurrentBuffers();
    void WriteSliceVertices(std::int32_t Slice);
    void SetSliceMatrices(std::int32_t Slice);

    IKex9State* FSamplerChain = nullptr;
    bool FTooLargeWarned = false;
};

}  // namespace zarn
