// Transforms: nodes whose "Transform Out" carries the node itself. Linked "Transform
// Out" to "Transform In" they form chains; a consumer (renderer, mesh, effect, texture,
// GDI renderer, the apply-transform nodes) links its own transform input to the last
// node of a chain and asks, per slice, for a 4 x 4 matrix or moves points through it.
//
// Two abstract node classes: TKArbitraryTransform (any transform, possibly point-wise:
// points are moved one by one) and TKMatrixTransform (a 4 x 4 matrix per slice). A
// node's own matrix applies to a point first and its upstream after: the combined
// matrix of a slice is own * upstream.
//
// Modes and channels. A consumer asks on channel 0 when it applies one matrix to all
// its slices, on channel 1 when it applies a matrix per slice. A node's matrix
// channels say where it may be used as a matrix: cmtmOneMatrix on both (mask 3),
// cmtmMatrixPerSlice on channel 1 only (2), cmtmPointWise on none (0). A point-wise
// node hands its upstream's channels off (HandOffChannels): the consumer then takes
// the first matrix transform above the last point-wise node as its matrix part.
//
// Change marks of "Transform Out", per slice: bit 0 and bit 1 the point-wise result
// changed as seen on channel 0 and 1, bit 2 the matrix changed (matrix transforms
// only); 255 means everything (new slices, relinking).
//
// TKTransformManager is the consumer side, one per transform input: each frame
// Prepare (splits the chain into the matrix part and the point-wise part), GetMatrix
// and SliceChanged per slice, the chain functions on PointWiseStart, then Finish.
// NextInChain links and ChainSliceMap are rewritten by every preparation and
// evaluation: valid between a consumer's Prepare and Finish in one frame.
//
// Worked chain: a consumer on channel 1 linked to a point-wise node A whose upstream
// is a matrix transform M2 with its own upstream M3: the matrix part is M2 (A hands
// channel 1 off), M2's combined matrices already hold M3's, the point-wise chain is A
// alone; vertices go through A first and M2's combined matrix after.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/node/Node.h"
#include "core/pins/NodePin.h"
#include "platform/gfx/ex9x/D3DX9Math.h"

namespace zarn {

class TKex9Buffer;

inline constexpr KIID IID_IKTransform{"IKTransform", "{397FF1C6-AA0D-49FF-BDFA-12F7A194072F}"};
inline constexpr KIID IID_IKMatrixTransform{"IKMatrixTransform", "{43BF88D3-0B8B-487C-8B5E-392AF3A66D74}"};

// "-> Transform" (needs either id), "Transform ->", "-> Matrix Transform", "Matrix
// Transform ->": a matrix transform's output links to every transform input, a
// point-wise one's only to "-> Transform".
extern TKNodeSubType* GTransformInSubType;
extern TKNodeSubType* GTransformOutSubType;
extern TKNodeSubType* GMatrixTransformInSubType;
extern TKNodeSubType* GMatrixTransformOutSubType;

// Registers the two ids (once per interface register) and makes the four sub-types;
// the finalization frees them.
void InitTransforms();
void FinalizeTransforms();

enum TKTransformMode : std::uint8_t { cmtmOneMatrix = 0, cmtmMatrixPerSlice = 1, cmtmPointWise = 2 };

// 3, 2 or 0: the channels on which a node of the mode serves as a matrix.
std::uint8_t MatrixChannelsOf(TKTransformMode Mode);

class TKArbitraryTransform : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Transform"; }

    // Mode point-wise, then "Transform In" and "Transform Out" (CreateTransformPins).
    TKArbitraryTransform(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // --- what subclasses answer ----------------------------------------------------
    // The node's own mode: point-wise here; matrix transforms by their slice count.
    virtual TKTransformMode TransformMode() { return cmtmPointWise; }
    virtual bool IsMatrixTransform() const { return false; }
    // ChainSliceMap's entry of every slice.
    std::size_t OwnBytesPerSlice() const override { return sizeof(std::int32_t); }
    // Whether the node's own parameters of Slice changed this frame.
    virtual bool ParamsChanged(std::int32_t) { return false; }
    // Recomputes one own slice.
    virtual void UpdateSlice(std::int32_t, bool, bool) {}
    // Moves the three-float vectors at Base + k * Stride (k = First .. Last) in place.
    // IndexBase + k is the point's own place among the points the consumer moves in
    // this pass (a consumer moving a block of a larger range gives the block's start).
    virtual void TransformStridedVectors(void* Base, std::int32_t Stride, std::int32_t First,
                                         std::int32_t Last, std::int32_t Slice, std::int32_t IndexBase) = 0;
    // The same for packed vectors.
    virtual void TransformVectors(ex9::D3DXVECTOR3* Vectors, std::int32_t Slice, std::int32_t First,
                                  std::int32_t Last, std::int32_t IndexBase) = 0;
    // Forms the combined result of a slice from its own part and the upstream's.
    virtual void ComposeSlice(std::int32_t) {}
    // Once after a consumer finished with the chain; forwarded upstream.
    virtual void EndChainEvaluation();
    // Once before a consumer moves PointCount points (0: it reads matrices only);
    // forwarded upstream.
    virtual void BeginChainEvaluation(std::int32_t PointCount);
    virtual void EvaluateInputs(std::int32_t From, std::int32_t To) { UpdateInputs(From, To); }
    // Moves one point of slice Slice. Index is the point's own place among the
    // points the consumer moves in this pass (0 .. its announced count - 1), as
    // k is for the vector calls: nodes that answer per point (ArbitraryPoint)
    // read it; slice-wise ones read Slice only.
    virtual void TransformPoint(ex9::D3DXVECTOR3& Point, std::int32_t Slice, std::int32_t Index) = 0;

    // The own mode, or the upstream's when larger. Asserts that matrix transforms
    // answer matrix modes and point-wise ones the point-wise mode.
    TKTransformMode CombinedTransformMode();
    // 1 raised by every own parameter (0 at once, OwnSliceCount kept), stored in
    // OwnSliceCount, then raised by "Transform In".
    std::int32_t CalcSliceCount() override;
    // IKTransform (and IKMatrixTransform for matrix transforms) answer the node itself.
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    // The evaluate callback of "Transform Out".
    void EvaluateTransformOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The upstream slice "Transform In" refers to for Slice.
    std::int32_t UpstreamSliceOf(std::int32_t Slice) const;

    TKNodePin* TransformInPin = nullptr;
    TKNodePin* TransformOutPin = nullptr;
    TKTransformMode Mode = cmtmPointWise;
    std::uint8_t MatrixChannels = 0;
    std::uint8_t HandOffChannels = 0;
    bool MergesUpstream = false;
    std::int32_t OwnSliceCount = 1;
    TKArbitraryTransform* Upstream = nullptr;
    bool HasUpstream = false;
    TKArbitraryTransform* NextInChain = nullptr;
    std::vector<std::int32_t> ChainSliceMap;

private:
    void TransformInConnected(void* Sender, const TKVariant& Value);
    void TransformInDisconnected(void* Sender, const TKVariant& Value);
    // The change mark of "Transform Out" for Slice; returns whether the slice changed.
    bool MarkSlice(std::int32_t Slice, bool& UpstreamChanged);
};

class TKMatrixTransformState : public TKNodeState {
public:
    ex9::D3DXMATRIX CombinedMatrix;
    ex9::D3DXMATRIX LocalMatrix;
};

class TKMatrixTransform : public TKArbitraryTransform {
public:
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKMatrixTransformState>(); }

    // The output becomes "Matrix Transform ->".
    TKMatrixTransform(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKTransformMode TransformMode() override;
    bool IsMatrixTransform() const override { return true; }
    // Changed: BuildMatrix, stored, composed; else UpstreamChanged: composed.
    void UpdateSlice(std::int32_t Slice, bool Changed, bool UpstreamChanged) override;
    void TransformStridedVectors(void* Base, std::int32_t Stride, std::int32_t First, std::int32_t Last,
                                 std::int32_t Slice, std::int32_t IndexBase) override;
    void TransformVectors(ex9::D3DXVECTOR3* Vectors, std::int32_t Slice, std::int32_t First,
                          std::int32_t Last, std::int32_t IndexBase) override;
    // Merging: local * the upstream's combined matrix of the referred slice; else local.
    void ComposeSlice(std::int32_t Slice) override;
    void TransformPoint(ex9::D3DXVECTOR3& Point, std::int32_t Slice, std::int32_t Index) override;
    // The node's own matrix of a slice; identity here.
    virtual void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix);

    // Local matrices at Slice mod OwnSliceCount, combined ones at Slice mod the node's
    // slice count; reading without slices gives the identity, writing does nothing.
    void GetLocalMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) const;
    void SetLocalMatrix(std::int32_t Slice, const ex9::D3DXMATRIX& Matrix);
    void GetCombinedMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) const;
    void SetCombinedMatrix(std::int32_t Slice, const ex9::D3DXMATRIX& Matrix);

private:
    TKMatrixTransformState* StateAt(std::int32_t Slice, std::int32_t Count) const;
};

class TKTransformManager {
public:
    explicit TKTransformManager(TKNodePin* APin) : Pin(APin) {}

    // The transform linked to a consumer's transform input, or null.
    static TKArbitraryTransform* LinkedTransform(TKPin* Pin);

    // Transform: the node linked to the pin (null when unlinked); PointCount: points
    // the consumer will move; Channel 0 or 1; UseMatrix: the consumer applies a matrix
    // part itself (false: everything point by point).
    void Prepare(TKArbitraryTransform* ATransform, std::int32_t PointCount, std::int32_t Channel, bool UseMatrix);
    // The identity without a matrix part, else its combined matrix of the mapped slice.
    void GetMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) const;
    // GetMatrix followed by the mapping of -0.5 .. 0.5 to texture coordinates 0 .. 1
    // (v downwards).
    void GetTextureSpaceMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) const;
    // The matrix part changed, or the pin's change mark has a bit of ChangeMask.
    bool SliceChanged(std::int32_t Slice) const;
    void Finish();

    static TKArbitraryTransform* FindMatrixPart(TKArbitraryTransform* Node, std::int32_t Channel, bool First);
    static void LinkPointWiseChain(TKArbitraryTransform* Node, TKArbitraryTransform* AMatrixPart,
                                   std::vector<std::int32_t>& Map);
    // A matrix part other than the current one sets MatrixPartChanged.
    void SetTransform(TKMatrixTransform* AMatrixPart);

    TKNodePin* const Pin;
    TKArbitraryTransform* Transform = nullptr;
    TKMatrixTransform* MatrixPart = nullptr;
    TKArbitraryTransform* PointWiseStart = nullptr;
    std::uint8_t ChannelBit = 1;
    std::uint8_t ChangeMask = 0xF0;
    bool MatrixPartChanged = false;
    std::vector<std::int32_t> SliceMap;
};

// The fixed matrix of GetTextureSpaceMatrix.
extern const ex9::D3DXMATRIX TextureSpaceMatrix;

// Chain functions: Transform is a point-wise chain start, Slice a slice of it; each
// node moves the vectors and hands them on to NextInChain at ChainSliceMap[Slice].
// IndexBase: the consumer's index of the point at k = 0 (0 when the vectors are all
// it moves in this pass).
void TransformVectorsThroughChain(TKArbitraryTransform* Transform, ex9::D3DXVECTOR3* Vectors,
                                  std::int32_t Slice, std::int32_t First, std::int32_t Last,
                                  std::int32_t IndexBase = 0);
void TransformStridedVectorsThroughChain(TKArbitraryTransform* Transform, void* Base, std::int32_t Stride,
                                         std::int32_t First, std::int32_t Last, std::int32_t Slice,
                                         std::int32_t IndexBase = 0);
// One point: Index is its place among the points the consumer moves in this
// pass (a consumer moving its points one at a time counts them itself).
void TransformPointThroughChain(TKArbitraryTransform* Transform, ex9::D3DXVECTOR3& Point, std::int32_t Slice,
                                std::int32_t Index);
// Moves the positions of one buffer slice (elements BufferSlice * n .. (BufferSlice +
// 1) * n - 1, n the buffer's slice size) through the chain, in the memory the buffer
// lets its owner write (between BeginBufferWrite and EndBufferWrite; nothing when none
// is writable). The elements must be 12 bytes (an assertion otherwise).
void TransformSliceOfBuffer(TKArbitraryTransform* Transform, TKex9Buffer* Buffer, std::int32_t BufferSlice,
                            std::int32_t Slice);
// The same for any element size: the vectors sit ElementOffset bytes into each element.
void TransformSliceOfStridedBuffer(TKArbitraryTransform* Transform, TKex9Buffer* Buffer, std::int32_t ElementOffset,
                                   std::int32_t Slice, std::int32_t BufferSlice);

}  // namespace zarn
