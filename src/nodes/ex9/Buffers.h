// Dynamic vertex and index buffers: geometry that nodes generate every frame (particles,
// point, line and triangle sets) is written into default-pool buffers of one device,
// organised as equal slices, and drawn from there.
//
// A TKex9Buffer holds Count elements of Stride bytes in slices of SliceSize elements
// (slice s covers elements s * SliceSize .. s * SliceSize + SliceSize - 1). Its Direct3D
// buffer is made for Capacity elements (ByteSize bytes); Capacity follows Count but only
// shrinks when more than 100 elements would stay unused. With a system copy the owner
// writes into the copy and the whole copy is uploaded with a discard lock when writing
// ends; without one the written range is locked with no-overwrite.
//
// Each buffer is a device resource of exactly one device (priority 0, no node-side
// resource): the owner node makes one per device when the device is attached and frees
// it when the device goes. The Direct3D buffer is made on reset and released on lost.
// Filled tells the owner whether its content survived: it turns false with every size
// change, creation and release, and true after a write that reached the buffer.
//
// Writing: BeginBufferWrite, the Write... helpers, EndBufferWrite. The helpers check
// every write against the memory that is writable at the time (the system copy, or the
// locked range): a write that does not fit is cut at the end of that memory, and the
// owner is warned once. Without a system copy and without a Direct3D buffer (no
// capacity, device lost) a write has no target and is dropped.
//
// Buffers are made through their Create functions (the constructors only store the
// parameters; the kind's format and size are applied once the object is complete).
//
// GUI thread only: made and written during evaluation, drawn in the render phase.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/ex9/DeviceResources.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKNode;
class TKex9Device;

// Primitives drawn from V vertices, and the vertices P primitives need, per primitive
// type (point, line and triangle lists, strips and fans; 0 for other types).
std::int32_t PrimitivesForVertices(ex9::D3DPRIMITIVETYPE Type, std::int32_t V);
std::int32_t VerticesForPrimitives(ex9::D3DPRIMITIVETYPE Type, std::int32_t P);

class TKex9Buffer : public TKex9DeviceResource {
public:
    ~TKex9Buffer() override;

    void SetCount(std::int32_t ACount);
    void SetSliceSize(std::int32_t Size);
    void SetStride(std::int32_t Bytes);
    // Sizes the buffer for N elements (Count does not change).
    void Reallocate(std::int32_t N);

    virtual void ApplyCount(std::int32_t ACount);
    virtual void ApplySliceSize(std::int32_t Size);
    virtual void ReleaseBuffers() { ReleaseBuffer(); }
    virtual void CreateBuffers() { CreateBuffer(); }
    virtual void SetupFormat() { ResizeMode = 2; }
    virtual void CreateBuffer() = 0;
    virtual void ReleaseBuffer() = 0;
    virtual void CheckSize(std::int32_t& N);
    virtual void ResizeMemory(std::int64_t Bytes);
    // Locks Size bytes from Offset (Size 0: to the end) with no-overwrite.
    virtual void LockRange(std::uint32_t Offset, std::uint32_t Size) = 0;
    // Ends a write: uploads the system copy, or unlocks the locked range.
    virtual void Unlock() = 0;
    virtual bool HasD3DBuffer() const = 0;

    bool OnResetDevice(bool FromEvent) override;
    void OnLostDevice(bool FromEvent) override;
    bool IsDefaultPool() override { return true; }

    // Writable memory for Bytes bytes at byte ByteOffset of the buffer, or null when
    // nothing is writable there; Bytes is cut to what fits (the owner warned).
    std::uint8_t* WritableAt(std::int64_t ByteOffset, std::int64_t& Bytes);
    // The system copy (null without one).
    const std::uint8_t* SystemMemory() const { return SystemCopy ? FSystem.data() : nullptr; }
    // Warns the owner node (or the log without one).
    void Warn(const std::string& Text) const;
    void ReportOverrun(std::int64_t Begin, std::int64_t Bytes, std::int64_t Fits);

    TKNode* const OwnerNode;
    std::int32_t Count = 0;
    bool Locked = false;
    std::int32_t Capacity = 0;
    bool Created = false;
    const bool SystemCopy;
    std::uint8_t ResizeMode = 2;  // 1 exact, 2 grow with slack
    std::int32_t Stride = 0;
    bool Filled = false;
    bool SizeAccepted = true;
    ex9::DWORD Usage = 0;
    std::int32_t SliceSize = 0;
    std::int64_t ByteSize = 0;

protected:
    TKex9Buffer(TKex9Device* ADevice, TKNode* AOwner, bool ASystemCopy);
    // The format of the kind, the size for ACount elements, then ready at once when the
    // device is.
    void Initialize(std::int32_t ACount);
    // Points the writable memory at the system copy, or at nothing.
    void UseSystemMemory();
    // The writable memory is Size bytes from byte Offset of the buffer at P.
    void UseLockedMemory(std::uint8_t* P, std::int64_t Offset, std::int64_t Size);
    bool CapsKnown() const { return D3DDevice != nullptr && Caps != nullptr; }

    // Shared by the index and vertex kinds.
    template <class TBuffer>
    void LockBuffer(TBuffer* Buffer, std::uint32_t Offset, std::uint32_t Size);
    template <class TBuffer>
    void UnlockBuffer(TBuffer* Buffer);

private:
    friend void BeginBufferWrite(TKex9Buffer* Buffer, std::int32_t FromSlice);
    friend void EndBufferWrite(TKex9Buffer* Buffer, std::int32_t FromSlice, std::int32_t ToSlice);

    std::vector<std::uint8_t> FSystem;
    std::uint8_t* FWindow = nullptr;  // writable memory, byte FWindowBegin of the buffer
    std::int64_t FWindowBegin = 0;
    std::int64_t FWindowEnd = 0;
    bool FWriteReachesBuffer = false;  // the current write has a target
    bool FOverrunReported = false;
};

class TKex9IndexBuffer : public TKex9Buffer {
public:
    static std::unique_ptr<TKex9IndexBuffer> Create(TKex9Device* Device, TKNode* Owner, std::int32_t Count,
                                                    bool SystemCopy);
    ~TKex9IndexBuffer() override;

    void SetupFormat() override;
    void CreateBuffer() override;
    void ReleaseBuffer() override;
    void CheckSize(std::int32_t& N) override;
    void LockRange(std::uint32_t Offset, std::uint32_t Size) override;
    void Unlock() override;
    bool HasD3DBuffer() const override { return D3DBuffer != nullptr; }

    std::int32_t BaseVertexIndex = 0;
    ex9::ComPtr<ex9::IDirect3DIndexBuffer9> D3DBuffer;

protected:
    using TKex9Buffer::TKex9Buffer;
};

class TKex9VBuffer : public TKex9Buffer {
public:
    ~TKex9VBuffer() override;

    void CreateBuffer() override;
    void ReleaseBuffer() override;
    void LockRange(std::uint32_t Offset, std::uint32_t Size) override;
    void Unlock() override;
    bool HasD3DBuffer() const override { return D3DBuffer != nullptr; }
    // Appends the elements of this stream (Stage: the texture stage, -1 for none);
    // Offset advances by each element's size.
    virtual void ProgramVertexShader(std::vector<ex9::D3DVERTEXELEMENT9>& Elements, std::int32_t Stream,
                                     std::int32_t Stage, std::int32_t& Offset) = 0;

    ex9::DWORD FVF = 0;
    ex9::ComPtr<ex9::IDirect3DVertexBuffer9> D3DBuffer;

protected:
    using TKex9Buffer::TKex9Buffer;
};

class TKex9ColorBuffer : public TKex9VBuffer {
public:
    // AColorKind: D3DFVF_DIFFUSE (64) or D3DFVF_SPECULAR (128).
    static std::unique_ptr<TKex9ColorBuffer> Create(TKex9Device* Device, TKNode* Owner, std::int32_t Count,
                                                    bool SystemCopy, ex9::DWORD AColorKind);
    void SetupFormat() override;
    void ProgramVertexShader(std::vector<ex9::D3DVERTEXELEMENT9>& Elements, std::int32_t Stream,
                             std::int32_t Stage, std::int32_t& Offset) override;

    const ex9::DWORD ColorKind;

protected:
    TKex9ColorBuffer(TKex9Device* ADevice, TKNode* AOwner, bool ASystemCopy, ex9::DWORD AColorKind)
        : TKex9VBuffer(ADevice, AOwner, ASystemCopy), ColorKind(AColorKind) {}
};

class TKex9TextureCoordBuffer : public TKex9VBuffer {
public:
    static std::unique_ptr<TKex9TextureCoordBuffer> Create(TKex9Device* Device, TKNode* Owner,
                                                           std::int32_t Count, bool SystemCopy);
    void SetupFormat() override;
    void ProgramVertexShader(std::vector<ex9::D3DVERTEXELEMENT9>& Elements, std::int32_t Stream,
                             std::int32_t Stage, std::int32_t& Offset) override;

protected:
    using TKex9VBuffer::TKex9VBuffer;
};

class TKex9VertexBuffer : public TKex9VBuffer {
public:
    // Sub-buffer entries: 0..1 colours (diffuse, specular), 2..9 texture coordinates of
    // stages 0..7.
    static constexpr std::int32_t SubBufferCount = 10;

    static std::unique_ptr<TKex9VertexBuffer> Create(TKex9Device* Device, TKNode* Owner,
                                                     ex9::D3DPRIMITIVETYPE PrimitiveType, std::int32_t Count,
                                                     bool SystemCopy, bool SeparateArrays);
    ~TKex9VertexBuffer() override;

    void SetupFormat() override;
    void ApplyCount(std::int32_t ACount) override;
    void ApplySliceSize(std::int32_t Size) override;
    void CreateBuffers() override;
    void ReleaseBuffers() override;
    void ResizeMemory(std::int64_t Bytes) override;
    void ProgramVertexShader(std::vector<ex9::D3DVERTEXELEMENT9>& Elements, std::int32_t Stream,
                             std::int32_t Stage, std::int32_t& Offset) override;

    virtual void ApplyPrimitiveCount(std::int32_t P);
    virtual void ApplyPrimitivesPerSlice(std::int32_t P);
    // Sets the streams and the vertex format on the device (raises D3DError).
    virtual void PrepareDraw();
    // Raise D3DError.
    virtual void Draw();
    virtual void DrawSlice(std::int32_t Slice);

    void SetPrimitiveCount(std::int32_t P);
    void SetPrimitivesPerSlice(std::int32_t P);
    TKex9VBuffer* GetSubBuffer(std::int32_t Index) const;
    // The buffer is owned from now on; the one it replaces gets count 0 and stays owned.
    void SetColorBuffer(std::int32_t Index, std::unique_ptr<TKex9ColorBuffer> Buffer);
    void SetTexCoordBuffer(std::int32_t Stage, std::unique_ptr<TKex9TextureCoordBuffer> Buffer);
    // Position and colour (and one texture coordinate when TexCoordSetCount is 1) in one
    // stream.
    void UseInterleavedColor();
    // (Re)creates the vertex declaration of the separate streams.
    void BuildDeclaration();
    void ReleaseDeclaration() { Declaration = nullptr; }

    // The separate arrays (empty without SeparateArrays).
    std::vector<std::uint8_t>& PositionArray() { return FPositions; }
    std::vector<std::uint8_t>& TexCoordArray(std::int32_t Stage) {
        return FTexCoords.at(static_cast<std::size_t>(Stage));
    }

    std::int32_t PrimitiveCount = 0;
    ex9::D3DPRIMITIVETYPE PrimitiveType;
    ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> Declaration;
    std::int32_t PrimitivesPerSlice = 0;
    const bool SeparateArrays;
    std::uint8_t TexCoordSetCount = 0;
    bool DeriveCounts = true;
    bool PassCountsToSubBuffers = true;
    bool Interleaved = false;

protected:
    TKex9VertexBuffer(TKex9Device* ADevice, TKNode* AOwner, ex9::D3DPRIMITIVETYPE APrimitiveType,
                      bool ASystemCopy, bool ASeparateArrays)
        : TKex9VBuffer(ADevice, AOwner, ASystemCopy),
          PrimitiveType(APrimitiveType),
          SeparateArrays(ASeparateArrays) {}
    void SetSubBuffer(std::int32_t Index, std::unique_ptr<TKex9VBuffer> Buffer);

private:
    std::array<std::unique_ptr<TKex9VBuffer>, SubBufferCount> FSubBuffers;
    std::vector<std::unique_ptr<TKex9VBuffer>> FReplaced;
    std::vector<std::uint8_t> FPositions;
    std::array<std::vector<std::uint8_t>, 8> FTexCoords;
};

class TKex9IndexedVertexBuffer : public TKex9VertexBuffer {
public:
    static std::unique_ptr<TKex9IndexedVertexBuffer> Create(TKex9Device* Device, TKNode* Owner,
                                                            ex9::D3DPRIMITIVETYPE PrimitiveType,
                                                            std::int32_t Count, bool SystemCopy,
                                                            bool SeparateArrays);
    ~TKex9IndexedVertexBuffer() override;

    void ApplyPrimitiveCount(std::int32_t P) override;
    void ApplyPrimitivesPerSlice(std::int32_t P) override;
    void PrepareDraw() override;
    void Draw() override;
    void DrawSlice(std::int32_t Slice) override;

    // Takes the index buffer; the one it replaces is handed back (not freed here).
    std::unique_ptr<TKex9IndexBuffer> SetIndexBuffer(std::unique_ptr<TKex9IndexBuffer> Buffer);
    TKex9IndexBuffer* GetIndexBuffer() const { return FIndexBuffer.get(); }
    // Shared: one slice of indices serves every slice of vertices.
    void SetSharedIndices(bool Shared);
    bool SharedIndices = false;

protected:
    using TKex9VertexBuffer::TKex9VertexBuffer;

private:
    std::unique_ptr<TKex9IndexBuffer> FIndexBuffer;
};

// --- writing -----------------------------------------------------------------------

void BeginBufferWrite(TKex9Buffer* Buffer, std::int32_t FromSlice);
// ToSlice -1: to the end of Count.
void EndBufferWrite(TKex9Buffer* Buffer, std::int32_t FromSlice, std::int32_t ToSlice);
// min(SliceSize, ACount) elements from Src (SrcStride bytes apart) into slice Slice;
// with a different stride, min(Stride, SrcStride) bytes each at DestOffset in the element.
void WriteSlice(TKex9Buffer* Buffer, std::int32_t Slice, std::int32_t ACount, const void* Src,
                std::int32_t SrcStride, std::int32_t DestOffset);
void WriteColorBuffer(TKex9Buffer* Buffer, std::int32_t Slice, const ex9::D3DCOLOR* Src,
                      std::int32_t LastIndex);
// Into the colours of interleaved vertices.
void WriteVertexColors(TKex9Buffer* Buffer, std::int32_t Slice, const ex9::D3DCOLOR* Src,
                       std::int32_t LastIndex);
// Where vertex Vertex's colour is written (null when it is not writable).
ex9::D3DCOLOR* GetVertexColorPtr(TKex9VertexBuffer* Buffer, std::int32_t ColorIndex, std::int32_t Vertex);
// Into the separate position and texture-coordinate arrays (3 floats per element).
void WritePositions(TKex9VertexBuffer* Buffer, std::int32_t Slice, const float* Src, std::int32_t LastIndex);
void WriteTexCoords(TKex9VertexBuffer* Buffer, std::int32_t Stage, std::int32_t Slice, const float* Src,
                    std::int32_t LastIndex);
// From the separate arrays into the buffer (or the stage's sub-buffer).
void FlushPositions(TKex9VertexBuffer* Buffer, std::int32_t Slice);
void FlushTexCoords(TKex9VertexBuffer* Buffer, std::int32_t Stage, std::int32_t Slice);
void SetTexCoordSetCount(TKex9VertexBuffer* Buffer, std::int32_t ACount);

// --- indices (16 bits; positions are element numbers of the index buffer) ------------

void WriteIndexSlice(TKex9IndexBuffer* IndexBuffer, std::int32_t Slice, const std::uint16_t* Src,
                     std::int32_t LastIndex, std::int32_t BaseVertex);
// Src[0..PatternLast] + Base from position First, at most to Last; with Repeat again
// after it, Base increased by Step, while the rest of the range is longer than the pattern.
void FillIndexPattern(TKex9IndexBuffer* IndexBuffer, std::int32_t First, std::int32_t Last,
                      const std::uint16_t* Src, std::int32_t PatternLast, std::int32_t Base,
                      std::int32_t Step, bool Repeat);
// The same with PatternCount indices in the pattern.
void FillIndexPatternAligned(TKex9IndexBuffer* IndexBuffer, std::int32_t First, std::int32_t Last,
                             const std::uint16_t* Src, std::int32_t PatternCount, std::int32_t Base,
                             std::int32_t Step, bool Repeat);
void WriteIndices(TKex9IndexedVertexBuffer* Buffer, std::int32_t SliceCount, const std::uint16_t* Src,
                  std::int32_t LastIndex);
void WriteIndexPattern(TKex9IndexedVertexBuffer* Buffer, std::int32_t SliceCount, const std::uint16_t* Src,
                       std::int32_t PatternLast, bool Repeat, std::int32_t Step);
// Slice 0's indices into slices 1 .. SliceCount - 1, moved to each slice's vertices.
void ReplicateIndices(TKex9IndexedVertexBuffer* Buffer, std::int32_t SliceCount);

// --- drawing -----------------------------------------------------------------------

// Prepares the device for drawing the buffer; false (failures logged) when there is
// nothing to draw or the device refused.
bool BeginVertexBufferDraw(TKex9VertexBuffer* Buffer);

}  // namespace zarn
