// The vertex-buffer nodes of category "EX9.Geometry": VertexBuffer (Join) interleaves
// named vertex elements (position, normal, blend weights, point size, colours, up to
// eight texture coordinates), each switched on by a configuration pin; VertexBuffer
// (Join Advanced) builds one from free "Input" spreads with explicit declaration
// usages and types; VertexBuffer (Split) reads a linked buffer back into spreads.
//
// The joins write the node-side buffer's CPU copy (VertexBuffers.h) and push it to
// every device copy; a device copy made again after a reset is written from that copy
// when it is next asked for, also while "Apply" is off. Split reads the same copy and
// the layout the join gave, so it reads buffers that were created write-only.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/NodePin.h"
#include "core/pins/VectorPins.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/geometry/VertexBuffers.h"

namespace zarn {

class TKBasicValuePin;
class TKColorPin;
class TKDynamicPinGroup;
class TKEnumPin;
class TKValuePin;
class TKVectorXPinGroup;
class TKVector2ValueSubType;

extern TKEnumSubType* GEnumTexCoordDimension;  // "Texture Coordinate Dimension"
extern TKEnumSubType* GEnumBlendWeightData;    // "Blending Weight Data"
extern TKEnumSubType* GEnumVertexPosition;     // "Vertex Position"

// "Apply" (a bang input, on at creation) and its reading: pulled, slice 0 on.
TKValuePin* NewApplyPin(TKNode* Node, std::int32_t Order);
bool ApplyIsOn(TKValuePin* Apply);
// Pushes Buffer's content to every device copy; a failing lock or unlock is logged on
// Node as the error's text followed by Suffix ("in VertexBuffer (Join)").
void WriteDeviceCopies(TKNode* Node, ex9VertexBuffer::TKex9VertexBuffer& Buffer, const char* Suffix);

// The data pins of one vertex element, as the element's current choice makes them:
// vectors, single values and a colour, written (or read) in that order, floats and
// then a D3DCOLOR.
class TKex9VertexElementData {
public:
    explicit TKex9VertexElementData(TKNode* AOwner) : Owner(AOwner) {}
    ~TKex9VertexElementData() { Clear(); }
    TKex9VertexElementData(const TKex9VertexElementData&) = delete;
    TKex9VertexElementData& operator=(const TKex9VertexElementData&) = delete;

    // Takes the pins off the node.
    void Clear();
    void AddVector(std::int32_t Dimension, TKVector2ValueSubType* SubType, const std::string& Prefix,
                   TKPinDirection Direction, const TKPinMethod& Method, TKPinSliceMode SliceMode,
                   std::int32_t Order);
    void AddValue(const std::string& Name, TKPinDirection Direction, const TKPinMethod& Method,
                  TKPinSliceMode SliceMode, std::int32_t Order);
    void AddColor(const std::string& Name, TKPinDirection Direction, const TKPinMethod& Method,
                  TKPinSliceMode SliceMode, std::int32_t Order);
    bool Empty() const { return Vectors.empty() && Values.empty() && !Color; }
    // Bytes one vertex of these pins takes.
    std::int32_t Size() const;
    // Vertices 0 .. Count - 1 of the inputs at Dest + v * Stride (slices wrap).
    void Write(std::int32_t Count, ex9::BYTE* Dest, std::int32_t Stride) const;
    // Count vertices of outputs from Source + v * Stride (the output counts set first).
    void Read(const ex9::BYTE* Source, std::int32_t Stride, std::int32_t Count);
    void SetSliceCount(std::int32_t Count);
    void MarkChanged();

    TKNode* Owner;
    std::vector<std::unique_ptr<TKVectorXPinGroup>> Vectors;
    std::vector<TKBasicValuePin*> Values;
    TKColorPin* Color = nullptr;
};

// ---------------------------------------------------------------------------
// VertexBuffer (Join)

class TKex9VBJoinNode;

// One vertex element of the join: its enable pin and the data pins that match it.
class TKex9VBJoinPin {
public:
    TKex9VBJoinPin(TKex9VBJoinNode* ANode, const std::string& AElementName, const std::string& AEnablePinName,
                   std::int32_t AOrder);
    virtual ~TKex9VBJoinPin() = default;
    // The data pins made or freed to match the enable pin (nothing when it is the same).
    void Reconfigure();
    // Its element at the running offset (when there is one) and its FVF bits;
    // TexSets counts the texture coordinate sets declared so far.
    virtual void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF,
                         std::int32_t& TexSets) = 0;

    TKex9VBJoinNode* Node;
    std::string ElementName;
    std::string EnablePinName;
    std::int32_t Order;
    bool Enabled = false;
    TKPin* EnablePin = nullptr;
    // The choice the data pins were made for (-1: none yet).
    std::int32_t Mode = -1;
    ex9::WORD Offset = 0;
    TKex9VertexElementData Data;

protected:
    virtual std::int32_t ReadMode() const;
    virtual void MakeDataPins(std::int32_t AMode) = 0;
    void NewEnumPin(TKEnumSubType* Enum, std::int32_t Initial);
    void NewBooleanPin(bool Initial);
};

class TKex9VBJoinPositionPin : public TKex9VBJoinPin {
public:
    explicit TKex9VBJoinPositionPin(TKex9VBJoinNode* ANode);
    void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF, std::int32_t& TexSets) override;

protected:
    void MakeDataPins(std::int32_t AMode) override;
};

// The normal.
class TKex9VBJoinVec3Pin : public TKex9VBJoinPin {
public:
    explicit TKex9VBJoinVec3Pin(TKex9VBJoinNode* ANode);
    void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF, std::int32_t& TexSets) override;

protected:
    void MakeDataPins(std::int32_t AMode) override;
};

class TKex9VBJoinBWeightPin : public TKex9VBJoinPin {
public:
    explicit TKex9VBJoinBWeightPin(TKex9VBJoinNode* ANode);
    void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF, std::int32_t& TexSets) override;

protected:
    void MakeDataPins(std::int32_t AMode) override;
};

// The point size.
class TKex9VBJoinValuePin : public TKex9VBJoinPin {
public:
    explicit TKex9VBJoinValuePin(TKex9VBJoinNode* ANode);
    void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF, std::int32_t& TexSets) override;

protected:
    void MakeDataPins(std::int32_t AMode) override;
};

// Diffuse (usage index 0) or specular (1).
class TKex9VBJoinColorPin : public TKex9VBJoinPin {
public:
    TKex9VBJoinColorPin(TKex9VBJoinNode* ANode, bool ASpecular);
    void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF, std::int32_t& TexSets) override;
    bool Specular;

protected:
    void MakeDataPins(std::int32_t AMode) override;
};

class TKex9VBJoinTexCoordPin : public TKex9VBJoinPin {
public:
    TKex9VBJoinTexCoordPin(TKex9VBJoinNode* ANode, std::int32_t AIndex);
    void Declare(ex9::D3DVERTEXELEMENT9*& Cursor, ex9::WORD& Offset, ex9::DWORD& FVF, std::int32_t& TexSets) override;
    std::int32_t Index;

protected:
    void MakeDataPins(std::int32_t AMode) override;
};

class TKex9VBJoinNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VertexBuffer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9VBJoinNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // Offsets, stride and FVF from the enabled groups.
    void RebuildDeclaration();
    TKex9VertexBufferOutputPin* Output() const { return BufferOut; }

    TKValuePin* ApplyPin;
    TKex9VertexBufferOutputPin* BufferOut;
    std::vector<std::unique_ptr<TKex9VBJoinPin>> Groups;
    std::vector<ex9::D3DVERTEXELEMENT9> Declaration;
    std::int32_t Stride = 0;
    ex9::DWORD FVF = 0;
    std::int64_t Size = 0;

private:
    friend class TKex9VBJoinPin;
    void EnableChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateBuffer(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool FDeclarationChanged = true;
    // A count too large for a buffer, logged once.
    std::int64_t FRefusedCount = 0;
};

// ---------------------------------------------------------------------------
// VertexBuffer (Join Advanced)

class TKex9VBJoinAdvancedNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VertexBuffer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9VBJoinAdvancedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    TKex9VertexBufferOutputPin* Output() const { return BufferOut; }

    TKEnumPin* UsagePin;
    TKEnumPin* TypePin;
    TKValuePin* UsageIndexPin;
    TKDynamicPinGroup* Inputs = nullptr;
    TKValuePin* ApplyPin;
    TKex9VertexBufferOutputPin* BufferOut;
    std::vector<ex9::D3DVERTEXELEMENT9> Declaration;
    std::int32_t Stride = 0;
    std::int32_t ElementCount = 0;
    std::int64_t Size = 0;

private:
    void NamePin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);
    void EvaluateBuffer(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// ---------------------------------------------------------------------------
// VertexBuffer (Split)

// A sink of one linked vertex buffer: the device it reads on is added to the buffer.
class TKex9VBSinkNodeBase : public TKex9ResourceSinkNodeBase {
public:
    TKex9VBSinkNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void AttachDevice() override;
    void DetachDevice() override;

    TKNodePin* BufferIn;
    IKex9VertexBuffer* Upstream = nullptr;

protected:
    virtual void BufferConnected(void* Sender, const TKVariant& Value);
    virtual void BufferDisconnected(void* Sender, const TKVariant& Value);
};

class TKex9VBSplitNode;

// One element kind the split can read: its enable pin, its outputs and where the
// linked buffer holds it.
class TKex9VertexElementPin {
public:
    enum TKKind : std::int32_t {
        vekPosition, vekBlendWeight, vekNormal, vekTangent, vekBinormal, vekPointSize, vekDiffuse, vekSpecular,
        vekTexCoord0
    };
    TKex9VertexElementPin(TKex9VBSplitNode* ANode, std::int32_t AKind, std::int32_t AOrder);
    // Outputs made or freed to match the enable pin; true when they changed.
    bool Reconfigure();
    std::int32_t ReadMode() const;

    TKex9VBSplitNode* Node;
    std::int32_t Kind;
    std::int32_t Order;
    std::int32_t Stride = 0;
    std::int32_t Offset = 0;
    std::int32_t Stream = 0;
    std::int32_t UsageIndex = 0;
    bool Present = false;
    TKPin* EnablePin = nullptr;
    std::int32_t Mode = -1;
    TKex9VertexElementData Data;
};

class TKex9VBSplitNode : public TKex9VBSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VertexBuffer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9VBSplitNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The linked buffer's vertex count; the outputs are counted too.
    std::int32_t CalcSliceCount() override;

    // The element object of a kind (TKex9VertexElementPin::TKKind, texture n at 8 + n).
    TKex9VertexElementPin* Element(std::int32_t Kind) const { return Elements[static_cast<std::size_t>(Kind)].get(); }

    std::int32_t Length = 0;
    std::int32_t VertexCount = 0;
    std::int32_t Stride = 0;
    std::vector<std::unique_ptr<TKex9VertexElementPin>> Elements;

private:
    friend class TKex9VertexElementPin;
    void BufferConnected(void* Sender, const TKVariant& Value) override;
    void BufferDisconnected(void* Sender, const TKVariant& Value) override;
    void EnableChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void MapElements();
    // Pulls the input and, when it changed, takes the buffer's counts and layout.
    void ReadLayout();
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKPinMethod OutputMethod();
    // Outputs to be read again (input changed, outputs remade).
    bool FDirty = true;
};

// The three node classes, and the enumerations they use.
void InitVertexBufferNodes();
void FinalizeVertexBufferNodes();
void RegisterVertexBufferNodes();

}  // namespace zarn
