#include "nodes/ex9/Buffers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/node/Node.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/Errors.h"
#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn {

using namespace ex9;

namespace {

constexpr std::int64_t kMaxByteSize = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kShrinkSlack = 100;
constexpr std::int64_t kVector3Bytes = 12;

// A buffer the device has no video memory for says whether it could ever fit.
std::string FailureText(const char* What, const D3DError& E) {
    if (E.Code() == D3DERR_OUTOFVIDEOMEMORY)
        return std::string(What) + ": \r\n" + CreationRefusalText(E.Code(), "the buffer") + ".";
    return std::string(What) + ": \r\n" + ErrorName(E.Code()) + ".";
}

// Bytes of [Begin, Begin + Bytes) that lie in [0, Limit) from Begin on (0 when Begin is
// outside).
std::int64_t FittingBytes(std::int64_t Begin, std::int64_t Bytes, std::int64_t Limit) {
    if (Bytes <= 0 || Begin < 0 || Begin >= Limit) return 0;
    return std::min(Bytes, Limit - Begin);
}

// Copies Bytes bytes into Array at Begin, cut to the array (the buffer's owner warned).
void WriteArray(TKex9Buffer* Buffer, std::vector<std::uint8_t>& Array, std::int64_t Begin, const void* Src,
                std::int64_t Bytes) {
    if (!Src || Bytes <= 0) return;
    const std::int64_t fits = FittingBytes(Begin, Bytes, static_cast<std::int64_t>(Array.size()));
    if (fits < Bytes) Buffer->ReportOverrun(Begin, Bytes, fits);
    if (fits > 0) std::memcpy(Array.data() + Begin, Src, static_cast<std::size_t>(fits));
}

// n indices Src[k] + Base (16-bit wrap-around) from position First on.
void WriteIndexRun(TKex9IndexBuffer* Buffer, std::int64_t First, const std::uint16_t* Src, std::int64_t N,
                   std::int32_t Base) {
    if (!Src || N <= 0) return;
    std::int64_t bytes = N * 2;
    std::uint8_t* dest = Buffer->WritableAt(First * 2, bytes);
    if (!dest) return;
    const std::int64_t n = bytes / 2;
    if (Base == 0) {
        std::memcpy(dest, Src, static_cast<std::size_t>(n * 2));
        return;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        const auto value = static_cast<std::uint16_t>(Src[k] + static_cast<std::uint32_t>(Base));
        std::memcpy(dest + k * 2, &value, 2);
    }
}

}  // namespace

std::int32_t PrimitivesForVertices(D3DPRIMITIVETYPE Type, std::int32_t V) {
    switch (Type) {
        case D3DPT_POINTLIST:
            return V;
        case D3DPT_LINELIST:
            return V / 2;
        case D3DPT_LINESTRIP:
            return V - 1;
        case D3DPT_TRIANGLELIST:
            return V / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return V - 2;
        default:
            return 0;
    }
}

std::int32_t VerticesForPrimitives(D3DPRIMITIVETYPE Type, std::int32_t P) {
    switch (Type) {
        case D3DPT_POINTLIST:
            return P;
        case D3DPT_LINELIST:
            return 2 * P;
        case D3DPT_LINESTRIP:
            return P + 1;
        case D3DPT_TRIANGLELIST:
            return 3 * P;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return P + 2;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// The base

TKex9Buffer::TKex9Buffer(TKex9Device* ADevice, TKNode* AOwner, bool ASystemCopy)
    : TKex9DeviceResource(nullptr, false, 0.0, ADevice),
      OwnerNode(AOwner),
      SystemCopy(ASystemCopy),
      Usage(ASystemCopy ? D3DUSAGE_WRITEONLY : 0) {}

TKex9Buffer::~TKex9Buffer() {
    // The kinds released their Direct3D buffers in their own destructors.
    FSystem.clear();
    FWindow = nullptr;
}

void TKex9Buffer::Initialize(std::int32_t ACount) {
    SetupFormat();
    Reallocate(ACount);
    MakeReady();
}

void TKex9Buffer::Warn(const std::string& Text) const {
    if (OwnerNode)
        OwnerNode->LogWarning(Text);
    else if (GLog)
        GLog->Warning(Text);
}

void TKex9Buffer::ReportOverrun(std::int64_t Begin, std::int64_t Bytes, std::int64_t Fits) {
    if (FOverrunReported) return;
    FOverrunReported = true;
    Warn(Format("buffer write out of range: %d bytes at byte %d requested, %d of them written.", Bytes, Begin,
                Fits));
}

void TKex9Buffer::SetCount(std::int32_t ACount) {
    if (ACount != Count) ApplyCount(ACount);
}

void TKex9Buffer::SetSliceSize(std::int32_t Size) {
    if (Size != SliceSize) ApplySliceSize(Size);
}

void TKex9Buffer::ApplyCount(std::int32_t ACount) {
    Filled = false;
    Count = ACount;
    if (ResizeMode == 1) {
        Reallocate(ACount);
    } else if (ResizeMode == 2) {
        if (!(Capacity - kShrinkSlack <= ACount && ACount <= Capacity)) Reallocate(ACount);
    }
}

void TKex9Buffer::ApplySliceSize(std::int32_t Size) { SliceSize = Size; }

void TKex9Buffer::SetStride(std::int32_t Bytes) {
    Stride = Bytes;
    Filled = false;
    Reallocate(Count);
}

void TKex9Buffer::CheckSize(std::int32_t&) { SizeAccepted = true; }

void TKex9Buffer::Reallocate(std::int32_t N) {
    CheckSize(N);
    if (!SizeAccepted) N = 0;
    if (N > 0 && Stride > 0 && std::int64_t(N) * Stride > kMaxByteSize) {
        Warn(Format("can't size buffer for %d elements of %d bytes.", N, Stride));
        SizeAccepted = false;
        N = 0;
    }
    const std::int64_t bytes = std::int64_t(std::max(N, 0)) * Stride;
    if (ByteSize == bytes) return;
    Filled = false;
    // A write in progress loses its target.
    FWriteReachesBuffer = SystemCopy && FWriteReachesBuffer;
    if (Created) {
        try {
            ReleaseBuffer();
            Capacity = N;
            ByteSize = bytes;
            CreateBuffer();
        } catch (const D3DError& E) {
            Warn(FailureText("on resizing buffer", E));
        }
    } else {
        Capacity = N;
        ByteSize = bytes;
    }
    ResizeMemory(ByteSize);
}

void TKex9Buffer::ResizeMemory(std::int64_t Bytes) {
    if (SystemCopy) {
        FSystem.resize(static_cast<std::size_t>(Bytes));
        FSystem.shrink_to_fit();
    }
    UseSystemMemory();
}

void TKex9Buffer::UseSystemMemory() {
    if (SystemCopy) {
        FWindow = FSystem.data();
        FWindowBegin = 0;
        FWindowEnd = static_cast<std::int64_t>(FSystem.size());
    } else {
        FWindow = nullptr;
        FWindowBegin = FWindowEnd = 0;
    }
}

void TKex9Buffer::UseLockedMemory(std::uint8_t* P, std::int64_t Offset, std::int64_t Size) {
    FWindow = P;
    FWindowBegin = Offset;
    FWindowEnd = P ? Offset + Size : Offset;
}

std::uint8_t* TKex9Buffer::WritableAt(std::int64_t ByteOffset, std::int64_t& Bytes) {
    if (!FWindow || Bytes <= 0) {
        Bytes = 0;
        return nullptr;
    }
    const std::int64_t fits = FittingBytes(ByteOffset - FWindowBegin, Bytes, FWindowEnd - FWindowBegin);
    if (fits < Bytes) ReportOverrun(ByteOffset, Bytes, fits);
    Bytes = fits;
    return fits > 0 ? FWindow + (ByteOffset - FWindowBegin) : nullptr;
}

bool TKex9Buffer::OnResetDevice(bool) {
    Created = false;
    try {
        CreateBuffers();
        Created = true;
    } catch (const D3DError& E) {
        Warn(FailureText("on creating vertex buffer", E));
        return false;
    } catch (const std::exception& E) {
        Warn(std::string("on creating vertex buffer: \r\n") + E.what() + ".");
        return false;
    }
    return true;
}

void TKex9Buffer::OnLostDevice(bool) {
    if (Created) ReleaseBuffers();
    Created = false;
    Locked = false;
    FWriteReachesBuffer = false;
    UseSystemMemory();
}

template <class TBuffer>
void TKex9Buffer::LockBuffer(TBuffer* Buffer, std::uint32_t Offset, std::uint32_t Size) {
    if (!Buffer) return;
    void* data = nullptr;
    Check(Buffer->Lock(Offset, Size, &data, D3DLOCK_NOOVERWRITE));
    UseLockedMemory(static_cast<std::uint8_t*>(data), Offset, Size == 0 ? ByteSize - Offset : Size);
}

template <class TBuffer>
void TKex9Buffer::UnlockBuffer(TBuffer* Buffer) {
    if (!Buffer) return;
    if (SystemCopy) {
        void* data = nullptr;
        Check(Buffer->Lock(0, static_cast<UINT>(ByteSize), &data, D3DLOCK_DISCARD));
        std::memcpy(data, FSystem.data(), static_cast<std::size_t>(ByteSize));
        Check(Buffer->Unlock());
    } else if (Locked && FWindow) {
        // Nothing may be written through the locked pointer from here on.
        UseSystemMemory();
        Check(Buffer->Unlock());
    }
}

// ---------------------------------------------------------------------------
// Index buffers

std::unique_ptr<TKex9IndexBuffer> TKex9IndexBuffer::Create(TKex9Device* Device, TKNode* Owner,
                                                           std::int32_t Count, bool SystemCopy) {
    std::unique_ptr<TKex9IndexBuffer> buffer(new TKex9IndexBuffer(Device, Owner, SystemCopy));
    buffer->Initialize(Count);
    return buffer;
}

TKex9IndexBuffer::~TKex9IndexBuffer() { D3DBuffer = nullptr; }

void TKex9IndexBuffer::SetupFormat() {
    TKex9Buffer::SetupFormat();
    SetStride(2);
    BaseVertexIndex = 0;
}

void TKex9IndexBuffer::CreateBuffer() {
    Filled = false;
    D3DBuffer = nullptr;
    if (D3DDevice && Capacity > 0)
        Check(D3DDevice->CreateIndexBuffer(static_cast<UINT>(ByteSize), Usage | D3DUSAGE_DYNAMIC,
                                           D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                           D3DBuffer.ReleaseAndGetAddressOf(), nullptr));
}

void TKex9IndexBuffer::ReleaseBuffer() {
    Filled = false;
    D3DBuffer = nullptr;
}

void TKex9IndexBuffer::CheckSize(std::int32_t& N) {
    // The device's limit is known once it has a Direct3D device.
    SizeAccepted = N < 0 || !CapsKnown() || static_cast<std::uint32_t>(N) <= Caps->MaxVertexIndex;
    if (!SizeAccepted)
        Warn(Format(
            "can't reset size of index buffer. %d indices requested, but device can only support %d indices.",
            N, std::int64_t(Caps->MaxVertexIndex)));
}

void TKex9IndexBuffer::LockRange(std::uint32_t Offset, std::uint32_t Size) {
    LockBuffer(D3DBuffer.Get(), Offset, Size);
}

void TKex9IndexBuffer::Unlock() { UnlockBuffer(D3DBuffer.Get()); }

// ---------------------------------------------------------------------------
// Vertex streams

TKex9VBuffer::~TKex9VBuffer() { D3DBuffer = nullptr; }

void TKex9VBuffer::CreateBuffer() {
    Filled = false;
    D3DBuffer = nullptr;
    if (D3DDevice && Capacity > 0)
        Check(D3DDevice->CreateVertexBuffer(static_cast<UINT>(ByteSize), Usage | D3DUSAGE_DYNAMIC, FVF,
                                            D3DPOOL_DEFAULT, D3DBuffer.ReleaseAndGetAddressOf(), nullptr));
}

void TKex9VBuffer::ReleaseBuffer() {
    Filled = false;
    D3DBuffer = nullptr;
}

void TKex9VBuffer::LockRange(std::uint32_t Offset, std::uint32_t Size) {
    LockBuffer(D3DBuffer.Get(), Offset, Size);
}

void TKex9VBuffer::Unlock() { UnlockBuffer(D3DBuffer.Get()); }

std::unique_ptr<TKex9ColorBuffer> TKex9ColorBuffer::Create(TKex9Device* Device, TKNode* Owner,
                                                           std::int32_t Count, bool SystemCopy,
                                                           DWORD AColorKind) {
    std::unique_ptr<TKex9ColorBuffer> buffer(new TKex9ColorBuffer(Device, Owner, SystemCopy, AColorKind));
    buffer->Initialize(Count);
    return buffer;
}

void TKex9ColorBuffer::SetupFormat() {
    TKex9VBuffer::SetupFormat();
    FVF = ColorKind;
    SetStride(4);
}

void TKex9ColorBuffer::ProgramVertexShader(std::vector<D3DVERTEXELEMENT9>& Elements, std::int32_t Stream,
                                           std::int32_t, std::int32_t& Offset) {
    Elements.push_back({WORD(Stream), WORD(Offset), D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR,
                        BYTE(ColorKind == D3DFVF_DIFFUSE ? 0 : 1)});
    Offset += 4;
}

std::unique_ptr<TKex9TextureCoordBuffer> TKex9TextureCoordBuffer::Create(TKex9Device* Device, TKNode* Owner,
                                                                         std::int32_t Count,
                                                                         bool SystemCopy) {
    std::unique_ptr<TKex9TextureCoordBuffer> buffer(new TKex9TextureCoordBuffer(Device, Owner, SystemCopy));
    buffer->Initialize(Count);
    return buffer;
}

void TKex9TextureCoordBuffer::SetupFormat() {
    TKex9VBuffer::SetupFormat();
    SetStride(12);
    FVF = D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
}

void TKex9TextureCoordBuffer::ProgramVertexShader(std::vector<D3DVERTEXELEMENT9>& Elements,
                                                  std::int32_t Stream, std::int32_t Stage,
                                                  std::int32_t& Offset) {
    ZK_ASSERT(Stage >= 0 && Stage <= 7, "texture buffer.ProgramVertexShader: invalid stage");
    Elements.push_back(
        {WORD(Stream), WORD(Offset), D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, BYTE(Stage)});
    Offset += 12;
}

// ---------------------------------------------------------------------------
// Vertex buffers

std::unique_ptr<TKex9VertexBuffer> TKex9VertexBuffer::Create(TKex9Device* Device, TKNode* Owner,
                                                             D3DPRIMITIVETYPE PrimitiveType,
                                                             std::int32_t Count, bool SystemCopy,
                                                             bool SeparateArrays) {
    std::unique_ptr<TKex9VertexBuffer> buffer(
        new TKex9VertexBuffer(Device, Owner, PrimitiveType, SystemCopy, SeparateArrays));
    buffer->Initialize(Count);
    return buffer;
}

TKex9VertexBuffer::~TKex9VertexBuffer() { Declaration = nullptr; }

void TKex9VertexBuffer::SetupFormat() {
    TKex9VBuffer::SetupFormat();
    SetStride(12);
    FVF = D3DFVF_XYZ;
}

TKex9VBuffer* TKex9VertexBuffer::GetSubBuffer(std::int32_t Index) const {
    return Index >= 0 && Index < SubBufferCount ? FSubBuffers[static_cast<std::size_t>(Index)].get()
                                                : nullptr;
}

void TKex9VertexBuffer::ApplyCount(std::int32_t ACount) {
    TKex9VBuffer::ApplyCount(ACount);
    if (DeriveCounts) {
        DeriveCounts = false;
        SetPrimitiveCount(PrimitivesForVertices(PrimitiveType, ACount));
        DeriveCounts = true;
    }
    if (PassCountsToSubBuffers)
        for (auto& sub : FSubBuffers)
            if (sub) sub->SetCount(ACount);
}

void TKex9VertexBuffer::ApplySliceSize(std::int32_t Size) {
    TKex9VBuffer::ApplySliceSize(Size);
    if (DeriveCounts) {
        DeriveCounts = false;
        SetPrimitivesPerSlice(PrimitivesForVertices(PrimitiveType, Size));
        DeriveCounts = true;
    }
    if (PassCountsToSubBuffers)
        for (std::int32_t i = 0; i < 2 + TexCoordSetCount && i < SubBufferCount; ++i)
            if (auto* sub = GetSubBuffer(i)) sub->SetSliceSize(Size);
}

void TKex9VertexBuffer::SetPrimitiveCount(std::int32_t P) {
    if (P != PrimitiveCount) ApplyPrimitiveCount(P);
}

void TKex9VertexBuffer::SetPrimitivesPerSlice(std::int32_t P) {
    if (P != PrimitivesPerSlice) ApplyPrimitivesPerSlice(P);
}

void TKex9VertexBuffer::ApplyPrimitiveCount(std::int32_t P) {
    PrimitiveCount = P;
    if (!DeriveCounts) return;
    // The device's limit is known once it has a Direct3D device.
    SizeAccepted = P < 0 || !CapsKnown() || static_cast<std::uint32_t>(P) <= Caps->MaxPrimitiveCount;
    if (!SizeAccepted) {
        Warn(Format(
            "too many primitives. %d primitives requested to be drawn, but device can only support rendering "
            "%d primitives.",
            P, std::int64_t(Caps->MaxPrimitiveCount)));
        SetCount(0);
    } else {
        SetCount(VerticesForPrimitives(PrimitiveType, P));
    }
}

void TKex9VertexBuffer::ApplyPrimitivesPerSlice(std::int32_t P) {
    PrimitivesPerSlice = P;
    if (DeriveCounts) SetSliceSize(VerticesForPrimitives(PrimitiveType, P));
}

void TKex9VertexBuffer::CreateBuffers() {
    CreateBuffer();
    if (!Interleaved) BuildDeclaration();
}

void TKex9VertexBuffer::ReleaseBuffers() {
    ReleaseBuffer();
    if (!Interleaved) ReleaseDeclaration();
}

void TKex9VertexBuffer::ResizeMemory(std::int64_t Bytes) {
    TKex9VBuffer::ResizeMemory(Bytes);
    if (!SeparateArrays) return;
    FPositions.resize(static_cast<std::size_t>(Bytes));
    for (std::size_t stage = 0; stage < FTexCoords.size(); ++stage) {
        if (stage < TexCoordSetCount)
            FTexCoords[stage].resize(static_cast<std::size_t>(Bytes));
        else
            std::vector<std::uint8_t>().swap(FTexCoords[stage]);
    }
}

void TKex9VertexBuffer::ProgramVertexShader(std::vector<D3DVERTEXELEMENT9>& Elements, std::int32_t Stream,
                                            std::int32_t, std::int32_t& Offset) {
    Elements.push_back({WORD(Stream), WORD(Offset), D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0});
    Offset += 12;
    std::int32_t stream = Stream;
    for (std::int32_t i = 0; i < SubBufferCount; ++i) {
        auto* sub = GetSubBuffer(i);
        if (!sub) continue;
        std::int32_t offset = 0;
        sub->ProgramVertexShader(Elements, ++stream, i < 2 ? -1 : i - 2, offset);
    }
}

void TKex9VertexBuffer::BuildDeclaration() {
    Declaration = nullptr;
    if (!D3DDevice) return;
    std::vector<D3DVERTEXELEMENT9> elements;
    std::int32_t offset = 0;
    ProgramVertexShader(elements, 0, -1, offset);
    elements.push_back(D3DDECL_END());
    try {
        Check(D3DDevice->CreateVertexDeclaration(elements.data(), Declaration.ReleaseAndGetAddressOf()));
    } catch (const D3DError& E) {
        Warn(FailureText("on creating vertex shader", E));
        Created = false;
    }
}

void TKex9VertexBuffer::SetSubBuffer(std::int32_t Index, std::unique_ptr<TKex9VBuffer> Buffer) {
    auto& slot = FSubBuffers.at(static_cast<std::size_t>(Index));
    if (slot.get() == Buffer.get()) {
        (void)Buffer.release();  // the same object, owned already
        return;
    }
    ReleaseDeclaration();
    if (slot) {
        slot->SetCount(0);
        FReplaced.push_back(std::move(slot));
    }
    slot = std::move(Buffer);
    if (Created && !Interleaved) BuildDeclaration();
    ApplyCount(Count);
    ApplySliceSize(SliceSize);
}

void TKex9VertexBuffer::SetColorBuffer(std::int32_t Index, std::unique_ptr<TKex9ColorBuffer> Buffer) {
    ZK_ASSERT(Index >= 0 && Index <= 1, "vertex buffer.SetColorBuffer: invalid color index");
    SetSubBuffer(Index, std::move(Buffer));
}

void TKex9VertexBuffer::SetTexCoordBuffer(std::int32_t Stage,
                                          std::unique_ptr<TKex9TextureCoordBuffer> Buffer) {
    ZK_ASSERT(Stage >= 0 && Stage <= 7, "vertex buffer.SetTexCoordBuffer: invalid stage");
    SetSubBuffer(2 + Stage, std::move(Buffer));
}

void TKex9VertexBuffer::UseInterleavedColor() {
    if (!Interleaved) ReleaseDeclaration();
    const bool withTexCoord = TexCoordSetCount == 1;
    FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | (withTexCoord ? D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0) : 0);
    SetStride(withTexCoord ? 28 : 16);
    Interleaved = true;
    ApplyCount(Count);
    ApplySliceSize(SliceSize);
}

void TKex9VertexBuffer::PrepareDraw() {
    if (Interleaved) {
        Check(D3DDevice->SetVertexShader(nullptr));
        Check(D3DDevice->SetFVF(FVF));
        Check(D3DDevice->SetStreamSource(0, D3DBuffer.Get(), 0, static_cast<UINT>(Stride)));
        return;
    }
    Check(D3DDevice->SetStreamSource(0, D3DBuffer.Get(), 0, static_cast<UINT>(Stride)));
    UINT stream = 0;
    for (std::int32_t i = 0; i < SubBufferCount; ++i)
        if (auto* sub = GetSubBuffer(i))
            Check(D3DDevice->SetStreamSource(++stream, sub->D3DBuffer.Get(), 0,
                                             static_cast<UINT>(sub->Stride)));
    Check(D3DDevice->SetVertexShader(nullptr));
    Check(D3DDevice->SetFVF(FVF));
    Check(D3DDevice->SetVertexDeclaration(Declaration.Get()));
}

void TKex9VertexBuffer::Draw() {
    Device->BeforeDraw();
    Check(D3DDevice->DrawPrimitive(PrimitiveType, 0, static_cast<UINT>(PrimitiveCount)));
}

void TKex9VertexBuffer::DrawSlice(std::int32_t Slice) {
    Device->BeforeDraw();
    Check(D3DDevice->DrawPrimitive(PrimitiveType, static_cast<UINT>(Slice * SliceSize),
                                   static_cast<UINT>(PrimitivesPerSlice)));
}

// ---------------------------------------------------------------------------
// Indexed vertex buffers

std::unique_ptr<TKex9IndexedVertexBuffer> TKex9IndexedVertexBuffer::Create(TKex9Device* Device, TKNode* Owner,
                                                                           D3DPRIMITIVETYPE PrimitiveType,
                                                                           std::int32_t Count,
                                                                           bool SystemCopy,
                                                                           bool SeparateArrays) {
    std::unique_ptr<TKex9IndexedVertexBuffer> buffer(
        new TKex9IndexedVertexBuffer(Device, Owner, PrimitiveType, SystemCopy, SeparateArrays));
    buffer->DeriveCounts = false;
    buffer->Initialize(Count);
    return buffer;
}

TKex9IndexedVertexBuffer::~TKex9IndexedVertexBuffer() = default;

std::unique_ptr<TKex9IndexBuffer> TKex9IndexedVertexBuffer::SetIndexBuffer(
    std::unique_ptr<TKex9IndexBuffer> Buffer) {
    if (Buffer.get() == FIndexBuffer.get()) {
        (void)Buffer.release();  // the same object, owned already
        return nullptr;
    }
    std::swap(FIndexBuffer, Buffer);
    return Buffer;
}

void TKex9IndexedVertexBuffer::SetSharedIndices(bool Shared) {
    if (SizeAccepted && Shared == SharedIndices) return;
    SharedIndices = Shared;
    ApplyPrimitiveCount(PrimitiveCount);
    ApplyPrimitivesPerSlice(PrimitivesPerSlice);
}

void TKex9IndexedVertexBuffer::ApplyPrimitiveCount(std::int32_t P) {
    PrimitiveCount = P;
    if (PassCountsToSubBuffers && FIndexBuffer && !SharedIndices)
        FIndexBuffer->SetCount(VerticesForPrimitives(PrimitiveType, P));
}

void TKex9IndexedVertexBuffer::ApplyPrimitivesPerSlice(std::int32_t P) {
    PrimitivesPerSlice = P;
    if (!FIndexBuffer) return;
    const std::int32_t size = VerticesForPrimitives(PrimitiveType, P);
    FIndexBuffer->SetSliceSize(size);
    if (SharedIndices) FIndexBuffer->SetCount(size);
}

void TKex9IndexedVertexBuffer::PrepareDraw() {
    TKex9VertexBuffer::PrepareDraw();
    if (FIndexBuffer) Check(D3DDevice->SetIndices(FIndexBuffer->D3DBuffer.Get()));
}

void TKex9IndexedVertexBuffer::Draw() {
    if (!FIndexBuffer || SharedIndices) {
        Warn("couldn't draw indexed vertex buffer");
        return;
    }
    Device->BeforeDraw();
    Check(D3DDevice->DrawIndexedPrimitive(PrimitiveType, FIndexBuffer->BaseVertexIndex, 0,
                                          static_cast<UINT>(Count), 0, static_cast<UINT>(PrimitiveCount)));
}

void TKex9IndexedVertexBuffer::DrawSlice(std::int32_t Slice) {
    if (!FIndexBuffer) {
        Warn("couldn't draw indexed vertex buffer");
        return;
    }
    Device->BeforeDraw();
    const INT base = FIndexBuffer->BaseVertexIndex;
    if (SharedIndices)
        Check(D3DDevice->DrawIndexedPrimitive(PrimitiveType, base + Slice * SliceSize, 0,
                                              static_cast<UINT>(SliceSize), 0,
                                              static_cast<UINT>(PrimitivesPerSlice)));
    else
        Check(D3DDevice->DrawIndexedPrimitive(
            PrimitiveType, base, static_cast<UINT>(Slice * SliceSize), static_cast<UINT>(SliceSize),
            static_cast<UINT>(Slice * FIndexBuffer->SliceSize), static_cast<UINT>(PrimitivesPerSlice)));
}

// ---------------------------------------------------------------------------
// Writing

void BeginBufferWrite(TKex9Buffer* Buffer, std::int32_t FromSlice) {
    if (Buffer->SystemCopy || Buffer->Locked) {
        Buffer->FWriteReachesBuffer = Buffer->SystemCopy || Buffer->FWriteReachesBuffer;
        Buffer->Locked = true;
        return;
    }
    Buffer->FWriteReachesBuffer = false;
    try {
        const std::int64_t offset = std::int64_t(FromSlice) * Buffer->SliceSize * Buffer->Stride;
        const std::int64_t size = std::int64_t(Buffer->Count) * Buffer->Stride - offset;
        if (offset < 0 || size < 0 || offset > Buffer->ByteSize) throw D3DError(D3DERR_INVALIDCALL);
        Buffer->LockRange(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size));
        Buffer->Locked = true;
        // Without a Direct3D buffer (no capacity, device lost) there is nothing to write to.
        Buffer->FWriteReachesBuffer = Buffer->HasD3DBuffer();
    } catch (const D3DError& E) {
        Buffer->Warn(FailureText("on locking vertex buffer", E));
    }
}

void EndBufferWrite(TKex9Buffer* Buffer, std::int32_t, std::int32_t) {
    bool stored = Buffer->FWriteReachesBuffer;
    if (Buffer->Created && Buffer->Locked) {
        try {
            Buffer->Unlock();
        } catch (const D3DError& E) {
            Buffer->Warn(FailureText("on filling vertex buffer", E));
            stored = false;
        }
    }
    // Whatever the outcome, the locked memory is not written any more.
    if (!Buffer->SystemCopy) Buffer->UseSystemMemory();
    Buffer->Locked = false;
    Buffer->FWriteReachesBuffer = false;
    // A write that did not reach the buffer must be made again.
    if (stored && Buffer->Created) Buffer->Filled = true;
}

void WriteSlice(TKex9Buffer* Buffer, std::int32_t Slice, std::int32_t ACount, const void* Src,
                std::int32_t SrcStride, std::int32_t DestOffset) {
    const std::int64_t n = std::min(Buffer->SliceSize, ACount);
    if (!Src || n <= 0 || Buffer->Stride <= 0) return;
    const std::int64_t sliceStart = std::int64_t(Slice) * Buffer->SliceSize * Buffer->Stride;
    const auto* src = static_cast<const std::uint8_t*>(Src);
    if (SrcStride == Buffer->Stride) {
        std::int64_t bytes = n * Buffer->Stride;
        if (std::uint8_t* dest = Buffer->WritableAt(sliceStart, bytes))
            std::memcpy(dest, src, static_cast<std::size_t>(bytes));
        return;
    }
    const std::int64_t element = std::min(Buffer->Stride, SrcStride);
    if (element <= 0) return;
    // The whole run of elements, from the first element's bytes to the last one's.
    std::int64_t bytes = (n - 1) * Buffer->Stride + element;
    std::uint8_t* dest = Buffer->WritableAt(sliceStart + DestOffset, bytes);
    if (!dest) return;
    for (std::int64_t k = 0; k < n && k * Buffer->Stride + element <= bytes; ++k)
        std::memcpy(dest + k * Buffer->Stride, src + k * SrcStride, static_cast<std::size_t>(element));
}

void WriteColorBuffer(TKex9Buffer* Buffer, std::int32_t Slice, const D3DCOLOR* Src, std::int32_t LastIndex) {
    WriteSlice(Buffer, Slice, LastIndex + 1, Src, 4, 0);
}

void WriteVertexColors(TKex9Buffer* Buffer, std::int32_t Slice, const D3DCOLOR* Src, std::int32_t LastIndex) {
    WriteSlice(Buffer, Slice, LastIndex + 1, Src, 4, 12);
}

D3DCOLOR* GetVertexColorPtr(TKex9VertexBuffer* Buffer, std::int32_t ColorIndex, std::int32_t Vertex) {
    std::int64_t bytes = 4;
    std::uint8_t* p = nullptr;
    if (Buffer->Interleaved) {
        p = Buffer->WritableAt(std::int64_t(Vertex) * Buffer->Stride + 12, bytes);
    } else if (auto* sub = Buffer->GetSubBuffer(ColorIndex); sub && ColorIndex <= 1) {
        p = sub->WritableAt(std::int64_t(Vertex) * 4, bytes);
    }
    return bytes == 4 ? reinterpret_cast<D3DCOLOR*>(p) : nullptr;
}

void WritePositions(TKex9VertexBuffer* Buffer, std::int32_t Slice, const float* Src, std::int32_t LastIndex) {
    WriteArray(Buffer, Buffer->PositionArray(), std::int64_t(Slice) * Buffer->SliceSize * kVector3Bytes, Src,
               std::int64_t(LastIndex + 1) * kVector3Bytes);
}

void WriteTexCoords(TKex9VertexBuffer* Buffer, std::int32_t Stage, std::int32_t Slice, const float* Src,
                    std::int32_t LastIndex) {
    if (Stage < 0 || Stage > 7) return;
    WriteArray(Buffer, Buffer->TexCoordArray(Stage), std::int64_t(Slice) * Buffer->SliceSize * kVector3Bytes,
               Src, std::int64_t(LastIndex + 1) * kVector3Bytes);
}

namespace {

// The slice's part of a separate array, or null when the array does not hold it whole.
const std::uint8_t* ArraySlice(TKex9VertexBuffer* Buffer, const std::vector<std::uint8_t>& Array,
                               std::int32_t Slice) {
    const std::int64_t begin = std::int64_t(Slice) * Buffer->SliceSize * kVector3Bytes;
    const std::int64_t bytes = std::int64_t(Buffer->SliceSize) * kVector3Bytes;
    if (bytes <= 0 || FittingBytes(begin, bytes, static_cast<std::int64_t>(Array.size())) < bytes)
        return nullptr;
    return Array.data() + begin;
}

}  // namespace

void FlushPositions(TKex9VertexBuffer* Buffer, std::int32_t Slice) {
    if (const std::uint8_t* src = ArraySlice(Buffer, Buffer->PositionArray(), Slice))
        WriteSlice(Buffer, Slice, Buffer->SliceSize, src, 12, 0);
}

void FlushTexCoords(TKex9VertexBuffer* Buffer, std::int32_t Stage, std::int32_t Slice) {
    if (Stage < 0 || Stage > 7) return;
    const std::uint8_t* src = ArraySlice(Buffer, Buffer->TexCoordArray(Stage), Slice);
    if (!src) return;
    if (Buffer->Interleaved)
        WriteSlice(Buffer, Slice, Buffer->SliceSize, src, 12, 16);
    else if (auto* sub = Buffer->GetSubBuffer(2 + Stage))
        WriteSlice(sub, Slice, Buffer->SliceSize, src, 12, 0);
}

void SetTexCoordSetCount(TKex9VertexBuffer* Buffer, std::int32_t ACount) {
    ACount = std::clamp(ACount, 0, 8);
    if (ACount == Buffer->TexCoordSetCount) return;
    Buffer->TexCoordSetCount = static_cast<std::uint8_t>(ACount);
    Buffer->ResizeMemory(Buffer->ByteSize);
}

// ---------------------------------------------------------------------------
// Indices

void WriteIndexSlice(TKex9IndexBuffer* IndexBuffer, std::int32_t Slice, const std::uint16_t* Src,
                     std::int32_t LastIndex, std::int32_t BaseVertex) {
    const std::int64_t size = IndexBuffer->SliceSize;
    const std::int64_t n = BaseVertex == 0 ? std::min<std::int64_t>(size, std::int64_t(LastIndex) + 1)
                                           : std::min<std::int64_t>(size - 1, LastIndex) + 1;
    WriteIndexRun(IndexBuffer, std::int64_t(Slice) * size, Src, n, BaseVertex);
}

namespace {

// Both pattern fills: PatternCount indices a repetition.
void FillPattern(TKex9IndexBuffer* IndexBuffer, std::int64_t First, std::int64_t Last,
                 const std::uint16_t* Src, std::int64_t PatternCount, std::int32_t Base, std::int32_t Step,
                 bool Repeat) {
    if (!Src || PatternCount <= 0) return;
    while (First <= Last) {
        WriteIndexRun(IndexBuffer, First, Src, std::min(PatternCount, Last - First + 1), Base);
        if (!Repeat || Last - First + 1 <= PatternCount) break;
        First += PatternCount;
        Base += Step;
    }
}

}  // namespace

void FillIndexPattern(TKex9IndexBuffer* IndexBuffer, std::int32_t First, std::int32_t Last,
                      const std::uint16_t* Src, std::int32_t PatternLast, std::int32_t Base,
                      std::int32_t Step, bool Repeat) {
    FillPattern(IndexBuffer, First, Last, Src, std::int64_t(PatternLast) + 1, Base, Step, Repeat);
}

void FillIndexPatternAligned(TKex9IndexBuffer* IndexBuffer, std::int32_t First, std::int32_t Last,
                             const std::uint16_t* Src, std::int32_t PatternCount, std::int32_t Base,
                             std::int32_t Step, bool Repeat) {
    FillPattern(IndexBuffer, First, Last, Src, PatternCount, Base, Step, Repeat);
}

void WriteIndices(TKex9IndexedVertexBuffer* Buffer, std::int32_t SliceCount, const std::uint16_t* Src,
                  std::int32_t LastIndex) {
    TKex9IndexBuffer* indices = Buffer->GetIndexBuffer();
    if (!indices) return;
    if (Buffer->SharedIndices) {
        WriteIndexSlice(indices, 0, Src, LastIndex, 0);
        return;
    }
    for (std::int32_t s = 0; s < SliceCount; ++s)
        WriteIndexSlice(indices, s, Src, LastIndex, s * Buffer->SliceSize);
}

void WriteIndexPattern(TKex9IndexedVertexBuffer* Buffer, std::int32_t SliceCount, const std::uint16_t* Src,
                       std::int32_t PatternLast, bool Repeat, std::int32_t Step) {
    TKex9IndexBuffer* indices = Buffer->GetIndexBuffer();
    if (!indices) return;
    if (Buffer->SharedIndices) {
        FillIndexPattern(indices, 0, indices->Count - 1, Src, PatternLast, 0, Step, Repeat);
        return;
    }
    for (std::int32_t s = 0; s < SliceCount; ++s)
        FillIndexPattern(indices, s * indices->SliceSize, (s + 1) * indices->SliceSize - 1, Src, PatternLast,
                         s * Buffer->SliceSize, Step, Repeat);
}

void ReplicateIndices(TKex9IndexedVertexBuffer* Buffer, std::int32_t SliceCount) {
    TKex9IndexBuffer* indices = Buffer->GetIndexBuffer();
    if (!indices || Buffer->SharedIndices || SliceCount <= 1) return;
    std::int64_t bytes = std::int64_t(indices->SliceSize) * 2;
    const std::uint8_t* first = indices->WritableAt(0, bytes);
    if (!first) return;
    const std::vector<std::uint16_t> slice0(reinterpret_cast<const std::uint16_t*>(first),
                                            reinterpret_cast<const std::uint16_t*>(first) + bytes / 2);
    for (std::int32_t s = 1; s < SliceCount; ++s)
        WriteIndexRun(indices, std::int64_t(s) * indices->SliceSize, slice0.data(),
                      static_cast<std::int64_t>(slice0.size()), s * Buffer->SliceSize);
}

// ---------------------------------------------------------------------------
// Drawing

bool BeginVertexBufferDraw(TKex9VertexBuffer* Buffer) {
    if (!Buffer->Device || !Buffer->D3DDevice || !Buffer->Created || Buffer->Count <= 0) return false;
    try {
        Buffer->PrepareDraw();
    } catch (const D3DError& E) {
        Buffer->Warn(FailureText("on initializing for draw vertex buffer", E));
        return false;
    }
    return true;
}

}  // namespace zarn
