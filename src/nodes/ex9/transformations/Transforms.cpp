#include "nodes/ex9/transformations/Transforms.h"

#include <algorithm>
#include <cstdint>

#include "core/pins/SliceIndex.h"
#include "nodes/ex9/Buffers.h"
#include "utils/Errors.h"

namespace zarn {

using ex9::D3DXMATRIX;
using ex9::D3DXVECTOR3;

TKNodeSubType* GTransformInSubType = nullptr;
TKNodeSubType* GTransformOutSubType = nullptr;
TKNodeSubType* GMatrixTransformInSubType = nullptr;
TKNodeSubType* GMatrixTransformOutSubType = nullptr;

const D3DXMATRIX TextureSpaceMatrix(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);

namespace {

const D3DXMATRIX KIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

void RegisterOnce(TKInterfaceId Id, const char* Name) {
    std::string known;
    if (!GetInterfaceRegister()->GetName(Id, known)) GetInterfaceRegister()->Register(Id, Name);
}

void Free(TKNodeSubType*& SubType) {
    delete SubType;
    SubType = nullptr;
}

// Entry Slice of Map, wrapping; Slice itself when Map is empty.
std::int32_t Mapped(const std::vector<std::int32_t>& Map, std::int32_t Slice) {
    if (Map.empty()) return Slice;
    return Map[SliceIndex(Slice, static_cast<std::int32_t>(Map.size()))];
}

}  // namespace

void InitTransforms() {
    if (GTransformInSubType) return;
    RegisterOnce(&IID_IKTransform, "Transform");
    RegisterOnce(&IID_IKMatrixTransform, "Matrix Transform");
    GTransformInSubType = new TKNodeSubType({}, {&IID_IKTransform, &IID_IKMatrixTransform}, "-> Transform");
    GTransformOutSubType = new TKNodeSubType({&IID_IKTransform}, {}, "Transform ->");
    GMatrixTransformInSubType = new TKNodeSubType({}, {&IID_IKMatrixTransform}, "-> Matrix Transform");
    GMatrixTransformOutSubType = new TKNodeSubType({&IID_IKMatrixTransform}, {}, "Matrix Transform ->");
}

void FinalizeTransforms() {
    Free(GMatrixTransformOutSubType);
    Free(GMatrixTransformInSubType);
    Free(GTransformOutSubType);
    Free(GTransformInSubType);
}

std::uint8_t MatrixChannelsOf(TKTransformMode Mode) {
    switch (Mode) {
        case cmtmOneMatrix: return 3;
        case cmtmMatrixPerSlice: return 2;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// TKArbitraryTransform

TKArbitraryTransform::TKArbitraryTransform(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TransformInPin = TKNodePin::New(this, "Transform In", TKPinMethod(),
                                    ZK_METHOD(this, TKArbitraryTransform, TransformInConnected),
                                    ZK_METHOD(this, TKArbitraryTransform, TransformInDisconnected), cmpdInput,
                                    GTransformInSubType, cmpsmNode, 0);
    TransformOutPin =
        TKNodePin::New(this, "Transform Out", ZK_PIN_METHOD(this, TKArbitraryTransform, EvaluateTransformOut),
                       KMethod(), KMethod(), cmpdOutput, GTransformOutSubType, cmpsmNode);
}

void TKArbitraryTransform::Destroy() {
    ChainSliceMap.clear();
    TKNode::Destroy();
}

TKArbitraryTransform* TKTransformManager::LinkedTransform(TKPin* Pin) {
    void* obj = nullptr;
    if (!Pin || !Pin->IsConnected() || !Pin->Supports(&IID_IKTransform, obj)) return nullptr;
    return static_cast<TKArbitraryTransform*>(obj);
}

void TKArbitraryTransform::TransformInConnected(void*, const TKVariant&) {
    Upstream = TKTransformManager::LinkedTransform(TransformInPin);
    HasUpstream = Upstream != nullptr;
}

void TKArbitraryTransform::TransformInDisconnected(void*, const TKVariant&) {
    Upstream = nullptr;
    HasUpstream = false;
}

void TKArbitraryTransform::EndChainEvaluation() {
    if (Upstream) Upstream->EndChainEvaluation();
}

void TKArbitraryTransform::BeginChainEvaluation(std::int32_t PointCount) {
    if (Upstream) Upstream->BeginChainEvaluation(PointCount);
}

TKTransformMode TKArbitraryTransform::CombinedTransformMode() {
    const TKTransformMode own = TransformMode();
    if (IsMatrixTransform())
        ZK_ASSERT(own != cmtmPointWise, "matrix transforms should be able to transform slicewise.");
    else
        ZK_ASSERT(own == cmtmPointWise, "arbitrary transforms can't take over matrices.");
    if (!Upstream) return own;
    return std::max(own, Upstream->Mode);
}

std::int32_t TKArbitraryTransform::CalcSliceCount() {
    std::int32_t count = 1;
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) {
        TKPin* pin = Inputs.Get(i);
        if (pin == TransformInPin) continue;
        pin->CallContributeSliceCount(count);
        if (count == 0) return 0;
    }
    OwnSliceCount = count;
    TransformInPin->CallContributeSliceCount(count);
    return count;
}

bool TKArbitraryTransform::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKTransform || (Id == &IID_IKMatrixTransform && IsMatrixTransform())) {
        Obj = static_cast<TKArbitraryTransform*>(this);
        return true;
    }
    return TKNode::Supports(Id, Obj);
}

std::int32_t TKArbitraryTransform::UpstreamSliceOf(std::int32_t Slice) const {
    const auto& slices = TransformInPin->UpstreamSlices;
    if (slices.empty()) return 0;
    return slices[SliceIndex(Slice, static_cast<std::int32_t>(slices.size()))];
}

bool TKArbitraryTransform::MarkSlice(std::int32_t Slice, bool& UpstreamChanged) {
    std::uint8_t& mark = TransformOutPin->ChangeMarks[static_cast<std::size_t>(Slice)];
    const bool changed = mark != 0 || ParamsChanged(Slice);
    const std::uint8_t in = TransformInPin->SliceCount > 0 ? TransformInPin->GetSliceChangeMark(Slice) : 0;
    UpstreamChanged = (in & 4) != 0;
    std::uint8_t add = static_cast<std::uint8_t>(in & 3 & ~HandOffChannels);
    if (changed) add |= 3;
    if (IsMatrixTransform() && (changed || UpstreamChanged)) add |= 4;
    mark |= add;
    return changed;
}

void TKArbitraryTransform::EvaluateTransformOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateInputs(From, To);
    const std::int32_t count = SliceCount;
    ChainSliceMap.resize(static_cast<std::size_t>(count));
    Mode = CombinedTransformMode();
    MatrixChannels = MatrixChannelsOf(Mode);
    if (Upstream) {
        HandOffChannels = static_cast<std::uint8_t>(Upstream->MatrixChannels & ~MatrixChannels);
        if (IsMatrixTransform()) HandOffChannels &= static_cast<std::uint8_t>(~1u);
        MergesUpstream = IsMatrixTransform() && Upstream->IsMatrixTransform();
    } else {
        HandOffChannels = 0;
        MergesUpstream = false;
    }
    const std::int32_t last = std::min(To, count - 1);
    for (std::int32_t i = From; i <= last; ++i) {
        std::int32_t next = i;
        if (MergesUpstream)
            next = Mapped(Upstream->ChainSliceMap, UpstreamSliceOf(i));
        else if (Upstream)
            next = UpstreamSliceOf(i);
        ChainSliceMap[static_cast<std::size_t>(i)] = next;
    }
    const std::int32_t lastOwn = std::min(last, OwnSliceCount - 1);
    for (std::int32_t i = From; i <= lastOwn; ++i) {
        bool upstreamChanged = false;
        const bool changed = MarkSlice(i, upstreamChanged);
        UpdateSlice(i, changed, upstreamChanged);
    }
    // Slices that exist only because the upstream has more.
    for (std::int32_t i = std::max(From, lastOwn + 1); i <= last; ++i) {
        bool upstreamChanged = false;
        const bool changed = MarkSlice(i, upstreamChanged);
        if (changed || upstreamChanged) ComposeSlice(i);
    }
    TransformOutPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// TKMatrixTransform

TKMatrixTransform::TKMatrixTransform(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKArbitraryTransform(Class, ParentPatch, NodeId) {
    TransformOutPin->SetSubType(GMatrixTransformOutSubType);
}

TKTransformMode TKMatrixTransform::TransformMode() {
    return SliceCount >= 2 ? cmtmMatrixPerSlice : cmtmOneMatrix;
}

TKMatrixTransformState* TKMatrixTransform::StateAt(std::int32_t Slice, std::int32_t Count) const {
    if (Count <= 0 || SliceCount <= 0) return nullptr;
    return static_cast<TKMatrixTransformState*>(GetState(static_cast<std::int32_t>(SliceIndex(Slice, Count))));
}

void TKMatrixTransform::GetLocalMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) const {
    const TKMatrixTransformState* state = StateAt(Slice, OwnSliceCount);
    Matrix = state ? state->LocalMatrix : KIdentity;
}

void TKMatrixTransform::SetLocalMatrix(std::int32_t Slice, const D3DXMATRIX& Matrix) {
    if (TKMatrixTransformState* state = StateAt(Slice, OwnSliceCount)) state->LocalMatrix = Matrix;
}

void TKMatrixTransform::GetCombinedMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) const {
    const TKMatrixTransformState* state = StateAt(Slice, SliceCount);
    Matrix = state ? state->CombinedMatrix : KIdentity;
}

void TKMatrixTransform::SetCombinedMatrix(std::int32_t Slice, const D3DXMATRIX& Matrix) {
    if (TKMatrixTransformState* state = StateAt(Slice, SliceCount)) state->CombinedMatrix = Matrix;
}

void TKMatrixTransform::BuildMatrix(std::int32_t, D3DXMATRIX& Matrix) { Matrix = KIdentity; }

void TKMatrixTransform::UpdateSlice(std::int32_t Slice, bool Changed, bool UpstreamChanged) {
    if (!Changed && !UpstreamChanged) return;
    // An own slice below both counts: its local and combined matrices share one state,
    // built and composed in place.
    if (Slice >= 0 && Slice < OwnSliceCount && Slice < SliceCount) {
        auto* state = static_cast<TKMatrixTransformState*>(GetState(Slice));
        if (Changed) BuildMatrix(Slice, state->LocalMatrix);
        if (MergesUpstream) {
            D3DXMATRIX above;
            static_cast<TKMatrixTransform*>(Upstream)->GetCombinedMatrix(UpstreamSliceOf(Slice), above);
            ex9::D3DXMatrixMultiply(&state->CombinedMatrix, &state->LocalMatrix, &above);
        } else {
            state->CombinedMatrix = state->LocalMatrix;
        }
        return;
    }
    if (Changed) {
        D3DXMATRIX own;
        BuildMatrix(Slice, own);
        SetLocalMatrix(Slice, own);
    }
    ComposeSlice(Slice);
}

void TKMatrixTransform::ComposeSlice(std::int32_t Slice) {
    D3DXMATRIX local;
    GetLocalMatrix(Slice, local);
    if (MergesUpstream) {
        auto* upstream = static_cast<TKMatrixTransform*>(Upstream);
        D3DXMATRIX above;
        upstream->GetCombinedMatrix(UpstreamSliceOf(Slice), above);
        ex9::D3DXMatrixMultiply(&local, &local, &above);
    }
    SetCombinedMatrix(Slice, local);
}

void TKMatrixTransform::TransformStridedVectors(void* Base, std::int32_t Stride, std::int32_t First,
                                                std::int32_t Last, std::int32_t Slice, std::int32_t) {
    if (Last < First) return;
    D3DXMATRIX m;
    GetCombinedMatrix(Slice, m);
    auto* bytes = static_cast<std::uint8_t*>(Base);
    for (std::int32_t k = First; k <= Last; ++k) {
        auto* v = reinterpret_cast<D3DXVECTOR3*>(bytes + static_cast<std::ptrdiff_t>(k) * Stride);
        ex9::D3DXVec3TransformCoord(v, v, &m);
    }
}

void TKMatrixTransform::TransformVectors(D3DXVECTOR3* Vectors, std::int32_t Slice, std::int32_t First,
                                         std::int32_t Last, std::int32_t IndexBase) {
    TransformStridedVectors(Vectors, static_cast<std::int32_t>(sizeof(D3DXVECTOR3)), First, Last, Slice,
                            IndexBase);
}

void TKMatrixTransform::TransformPoint(D3DXVECTOR3& Point, std::int32_t Slice, std::int32_t) {
    D3DXMATRIX m;
    GetCombinedMatrix(Slice, m);
    ex9::D3DXVec3TransformCoord(&Point, &Point, &m);
}

// ---------------------------------------------------------------------------
// TKTransformManager

void TKTransformManager::SetTransform(TKMatrixTransform* AMatrixPart) {
    if (AMatrixPart != MatrixPart) MatrixPartChanged = true;
    MatrixPart = AMatrixPart;
}

TKArbitraryTransform* TKTransformManager::FindMatrixPart(TKArbitraryTransform* Node, std::int32_t Channel,
                                                         bool First) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << Channel);
    if (First && (Node->MatrixChannels & bit)) return Node;
    if (Node->HandOffChannels & bit) return Node->Upstream;
    if (Node->Upstream) return FindMatrixPart(Node->Upstream, Channel, false);
    return nullptr;
}

void TKTransformManager::LinkPointWiseChain(TKArbitraryTransform* Node, TKArbitraryTransform* AMatrixPart,
                                            std::vector<std::int32_t>& Map) {
    // Iterative: chains may be long, and each step only moves one node up.
    while (Node) {
        Node->NextInChain = Node->Upstream;
        if (Node->Upstream)
            for (std::int32_t& entry : Map) entry = Node->UpstreamSliceOf(entry);
        if (Node->IsMatrixTransform()) {
            // Matrix transforms right above are merged into Node's combined matrices.
            while (Node->NextInChain && Node->NextInChain->IsMatrixTransform()) {
                TKArbitraryTransform* merged = Node->NextInChain;
                if (merged->Upstream)
                    for (std::int32_t& entry : Map) entry = merged->UpstreamSliceOf(entry);
                Node->NextInChain = merged->Upstream;
            }
        }
        if (Node->NextInChain == AMatrixPart) Node->NextInChain = nullptr;
        Node = Node->NextInChain;
    }
}

void TKTransformManager::Prepare(TKArbitraryTransform* ATransform, std::int32_t PointCount, std::int32_t Channel,
                                 bool UseMatrix) {
    Transform = ATransform;
    ChannelBit = static_cast<std::uint8_t>(1u << Channel);
    PointWiseStart = nullptr;
    // The map copies the pin's upstream slices: with the consumer's own
    // storage it must fit, or the consumer goes untransformed.
    if (Transform && !NodeStorageFits(Pin->GetOwner(), static_cast<std::int64_t>(Pin->UpstreamSlices.size()),
                                      Pin->GetOwner()->SliceBytes() + sizeof(std::int32_t)))
        Transform = nullptr;
    if (!Transform) {
        SetTransform(nullptr);
        SliceMap.clear();
        ChangeMask = 0xF0;
        return;
    }
    TKArbitraryTransform* part = UseMatrix ? FindMatrixPart(Transform, Channel, true) : nullptr;
    SetTransform(static_cast<TKMatrixTransform*>(part));
    SliceMap.assign(Pin->UpstreamSlices.begin(), Pin->UpstreamSlices.end());
    if (Transform != part) {
        LinkPointWiseChain(Transform, part, SliceMap);
        PointWiseStart = Transform;
    }
    Transform->BeginChainEvaluation(PointCount);
    ChangeMask = PointWiseStart ? static_cast<std::uint8_t>(0xF0 | ChannelBit) : 0xF0;
}

void TKTransformManager::GetMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) const {
    if (!MatrixPart) {
        Matrix = KIdentity;
        return;
    }
    MatrixPart->GetCombinedMatrix(Mapped(SliceMap, Slice), Matrix);
}

void TKTransformManager::GetTextureSpaceMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) const {
    GetMatrix(Slice, Matrix);
    ex9::D3DXMatrixMultiply(&Matrix, &Matrix, &TextureSpaceMatrix);
}

bool TKTransformManager::SliceChanged(std::int32_t Slice) const {
    if (MatrixPartChanged) return true;
    return Pin->SliceCount > 0 && (Pin->GetSliceChangeMark(Slice) & ChangeMask) != 0;
}

void TKTransformManager::Finish() {
    if (Transform) Transform->EndChainEvaluation();
    MatrixPartChanged = false;
}

// ---------------------------------------------------------------------------
// Chain functions

void TransformVectorsThroughChain(TKArbitraryTransform* Transform, D3DXVECTOR3* Vectors, std::int32_t Slice,
                                  std::int32_t First, std::int32_t Last, std::int32_t IndexBase) {
    for (TKArbitraryTransform* node = Transform; node; node = node->NextInChain) {
        node->TransformVectors(Vectors, Slice, First, Last, IndexBase);
        Slice = Mapped(node->ChainSliceMap, Slice);
    }
}

void TransformStridedVectorsThroughChain(TKArbitraryTransform* Transform, void* Base, std::int32_t Stride,
                                         std::int32_t First, std::int32_t Last, std::int32_t Slice,
                                         std::int32_t IndexBase) {
    for (TKArbitraryTransform* node = Transform; node; node = node->NextInChain) {
        node->TransformStridedVectors(Base, Stride, First, Last, Slice, IndexBase);
        Slice = Mapped(node->ChainSliceMap, Slice);
    }
}

void TransformPointThroughChain(TKArbitraryTransform* Transform, D3DXVECTOR3& Point, std::int32_t Slice,
                                std::int32_t Index) {
    for (TKArbitraryTransform* node = Transform; node; node = node->NextInChain) {
        node->TransformPoint(Point, Slice, Index);
        Slice = Mapped(node->ChainSliceMap, Slice);
    }
}

namespace {

// The writable bytes of one buffer slice (null when nothing is writable: no system
// copy and no locked Direct3D buffer).
std::uint8_t* SliceMemory(TKex9Buffer* Buffer, std::int32_t BufferSlice, std::int32_t& Elements) {
    Elements = 0;
    if (!Buffer || Buffer->Stride <= 0 || Buffer->SliceSize <= 0 || BufferSlice < 0) return nullptr;
    const std::int64_t n = Buffer->SliceSize;
    std::int64_t bytes = n * Buffer->Stride;
    std::uint8_t* memory = Buffer->WritableAt(static_cast<std::int64_t>(BufferSlice) * bytes, bytes);
    if (!memory) return nullptr;
    Elements = static_cast<std::int32_t>(bytes / Buffer->Stride);
    return memory;
}

// Where a buffer slice's elements start among the points of the whole buffer,
// which its consumer moves slice by slice (each point at its own index; every
// slice started at 0, so behind ArbitraryPoint all slices shared the first
// slice's points). Held below the 32-bit end with the slice's elements.
std::int32_t FirstPointOf(const TKex9Buffer* Buffer, std::int32_t BufferSlice, std::int32_t Elements) {
    const std::int64_t first = static_cast<std::int64_t>(BufferSlice) * Buffer->SliceSize;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(first, INT32_MAX - static_cast<std::int64_t>(Elements)));
}

}  // namespace

void TransformSliceOfBuffer(TKArbitraryTransform* Transform, TKex9Buffer* Buffer, std::int32_t BufferSlice,
                            std::int32_t Slice) {
    ZK_ASSERT(Buffer && Buffer->Stride == static_cast<std::int32_t>(sizeof(D3DXVECTOR3)),
              "TransformSliceOfBuffer: structure size doesn't match size of 3d vector, buffer cannot be transformed");
    std::int32_t elements = 0;
    std::uint8_t* memory = SliceMemory(Buffer, BufferSlice, elements);
    if (!memory || elements == 0) return;
    TransformVectorsThroughChain(Transform, reinterpret_cast<D3DXVECTOR3*>(memory), Slice, 0, elements - 1,
                                 FirstPointOf(Buffer, BufferSlice, elements));
}

void TransformSliceOfStridedBuffer(TKArbitraryTransform* Transform, TKex9Buffer* Buffer, std::int32_t ElementOffset,
                                   std::int32_t Slice, std::int32_t BufferSlice) {
    if (!Buffer || ElementOffset < 0 ||
        ElementOffset + static_cast<std::int32_t>(sizeof(D3DXVECTOR3)) > Buffer->Stride)
        return;
    std::int32_t elements = 0;
    std::uint8_t* memory = SliceMemory(Buffer, BufferSlice, elements);
    if (!memory || elements == 0) return;
    TransformStridedVectorsThroughChain(Transform, memory + ElementOffset, Buffer->Stride, 0, elements - 1,
                                        Slice, FirstPointOf(Buffer, BufferSlice, elements));
}

}  // namespace zarn
