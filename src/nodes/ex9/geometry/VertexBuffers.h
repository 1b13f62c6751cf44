// Vertex and index buffer resources that a geometry node fills once and any number of
// devices draw, the vertex-buffer output pin that offers one to downstream nodes
// (IKex9VertexBuffer, pin type "Vertex") and the two declaration enumerations.
//
// The node-side resource keeps the content in CPU memory (Content), and that copy is
// the buffer: the filling node writes it between BeginWrite and EndWrite, and every
// device copy is written from it when it is first asked for after a write or after
// the device made it again. Device copies live in the default pool, so a device
// reset releases them; the content survives in the resource and comes back with the
// next request, and reads of buffers created write-only are served from the copy.
//
// Pool and Usage of the settings are neither copied nor compared: every device copy
// is created with the defaults (dynamic, write-only, default pool), and a node that
// writes them into the node-side settings changes nothing on the devices.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/NodePin.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/DeviceResources.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKEnumSubType;
namespace ex9VertexBuffer {
class TKex9VertexBuffer;
}

inline constexpr KIID IID_IKex9VertexBuffer{"IKex9VertexBuffer", "{302F72A9-A9C1-4B9F-8CF6-2C2F2D4B64BE}"};

// A vertex buffer offered by a node; one buffer holds all slices, so Slice is ignored
// by every call of the pins here.
class IKex9VertexBuffer : public IKex9Resource {
public:
    static constexpr const KIID& IID = IID_IKex9VertexBuffer;
    // The buffer on Device (brought up to date), null when there is none.
    virtual ex9::ComPtr<ex9::IDirect3DVertexBuffer9> GetVertexBuffer(std::int32_t Slice, TKex9Device* Device) = 0;
    virtual ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> GetVertexDeclaration(std::int32_t Slice,
                                                                                TKex9Device* Device) = 0;
    virtual ex9VertexBuffer::TKex9VertexBuffer* GetVertexBufferResource(std::int32_t Slice) = 0;

protected:
    ~IKex9VertexBuffer() = default;
};

// Content shared by both buffer kinds: the CPU copy and which device copies are behind.
class TKex9BufferContent {
public:
    // The copy, sized to Bytes (new bytes zero); EndWrite after writing.
    ex9::BYTE* BeginWrite(std::size_t Bytes);
    // Every device copy is behind.
    void EndWrite() { ++Generation; }
    const std::vector<ex9::BYTE>& Bytes() const { return Content; }

    std::vector<ex9::BYTE> Content;
    // Raised by every write; a device copy that holds an older one is written again.
    std::uint64_t Generation = 1;
};

class TKex9VertexBufferSettings : public TKex9ResourceSettings {
public:
    // The copy of the compared fields; Pool and Usage stay at their defaults.
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::int32_t Length = 0;  // bytes
    ex9::DWORD FVF = 0;
    std::int32_t Pool = 0;                                                  // D3DPOOL
    ex9::DWORD Usage = ex9::D3DUSAGE_DYNAMIC | ex9::D3DUSAGE_WRITEONLY;  // 520
    std::int32_t VertexCount = 0;
};

class TKex9DeviceVertexBuffer : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    ~TKex9DeviceVertexBuffer() override { ReleaseObject(); }
    bool IsDefaultPool() override;
    void ReleaseObject() override;
    // Length 0: no buffer, and ready. Otherwise CreateVertexBuffer with the settings.
    bool CreateObject() override;
    const TKex9VertexBufferSettings& Settings() const {
        return static_cast<const TKex9VertexBufferSettings&>(*ActiveSettings);
    }

    ex9::ComPtr<ex9::IDirect3DVertexBuffer9> VertexBuffer;
    ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> Declaration;
    // The content generation VertexBuffer holds (0: none).
    std::uint64_t Written = 0;
};

// The node-side vertex buffer. Its namespace keeps it apart from the buffers of the
// layer primitives (nodes/ex9/Buffers.h), which share the class name.
namespace ex9VertexBuffer {
class TKex9VertexBuffer : public TKex9Resource {
public:
    explicit TKex9VertexBuffer(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;

    // Null for a null device or one not in the list; the device copy is brought up to
    // date with the content first when it is ready.
    TKex9DeviceVertexBuffer* GetDeviceBuffer(TKex9Device* Device);
    TKex9DeviceVertexBuffer* GetDeviceBufferAt(std::int32_t Index) const;
    // For every device copy in list order: its declaration released and made from
    // Elements (ending with D3DDECL_END); the result of the last (0 without devices).
    ex9::HRESULT CreateDeclarations(const ex9::D3DVERTEXELEMENT9* Elements);
    // Writes the content into the device copy when it is behind; the failing lock or
    // unlock's code, else D3D_OK.
    ex9::HRESULT UpdateDevice(TKex9DeviceVertexBuffer* DeviceBuffer);

    TKex9VertexBufferSettings& Settings() { return static_cast<TKex9VertexBufferSettings&>(*NewSettings); }
    TKex9BufferContent Content;
    // The last elements given to CreateDeclarations: copies made later get them too.
    std::vector<ex9::D3DVERTEXELEMENT9> Elements;
};
}  // namespace ex9VertexBuffer

class TKex9IndexBufferSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override;
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;
    // 2 for D3DFMT_INDEX16, 4 for D3DFMT_INDEX32, 0 for anything else.
    std::int32_t BytesPerIndex() const;

    std::int32_t Count = 0;
    std::int32_t Pool = 0;
    ex9::DWORD Usage = ex9::D3DUSAGE_DYNAMIC;  // 512, not write-only
    std::int32_t Format = ex9::D3DFMT_INDEX16;
};

class TKex9DeviceIndexBuffer : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    ~TKex9DeviceIndexBuffer() override { ReleaseObject(); }
    bool IsDefaultPool() override;
    void ReleaseObject() override;
    // Count x bytes per index; any format but INDEX16 and INDEX32 fails.
    bool CreateObject() override;
    const TKex9IndexBufferSettings& Settings() const {
        return static_cast<const TKex9IndexBufferSettings&>(*ActiveSettings);
    }

    ex9::ComPtr<ex9::IDirect3DIndexBuffer9> IndexBuffer;
    std::uint64_t Written = 0;
};

namespace ex9IndexBuffer {
class TKex9IndexBuffer : public TKex9Resource {
public:
    explicit TKex9IndexBuffer(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
    TKex9DeviceIndexBuffer* GetDeviceBuffer(TKex9Device* Device);
    ex9::HRESULT UpdateDevice(TKex9DeviceIndexBuffer* DeviceBuffer);

    TKex9IndexBufferSettings& Settings() { return static_cast<TKex9IndexBufferSettings&>(*NewSettings); }
    TKex9BufferContent Content;
};
}  // namespace ex9IndexBuffer

// An output that owns one vertex buffer (AutoApply off); the owner sets the slice
// count. The pin's settings ask for a managed pool without usage, which the devices
// ignore (see above).
class TKex9VertexBufferOutputPin : public TKNodePin, public IKex9VertexBuffer {
public:
    TKex9VertexBufferOutputPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               const KMethod& OnConnect, const KMethod& OnDisconnect, TKPinDirection ADirection,
                               TKNodeSubType* ASubType, std::int32_t Order);
    static TKex9VertexBufferOutputPin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                           TKNodeSubType* ASubType, std::int32_t Order = 0) {
        return Make<TKex9VertexBufferOutputPin>(Owner, Name, Method, KMethod(), KMethod(), cmpdOutput, ASubType,
                                                Order);
    }
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { Buffer.AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { Buffer.RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device* Device) override { Buffer.GetDeviceBuffer(Device); }
    ex9::ComPtr<ex9::IDirect3DVertexBuffer9> GetVertexBuffer(std::int32_t Slice, TKex9Device* Device) override;
    ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> GetVertexDeclaration(std::int32_t Slice,
                                                                        TKex9Device* Device) override;
    ex9VertexBuffer::TKex9VertexBuffer* GetVertexBufferResource(std::int32_t) override { return &Buffer; }

    ex9VertexBuffer::TKex9VertexBuffer Buffer{false};
};

// Registers the "Vertex" interface and its sub-types and the declaration enumerations.
void InitVertexBuffers();
void FinalizeVertexBuffers();

extern TKNodeSubType* GVertexBufferInSubType;   // "-> Vertex"
extern TKNodeSubType* GVertexBufferOutSubType;  // "Vertex ->"
extern TKEnumSubType* GEnumDeclarationUsage;    // "Declaration Usage"
extern TKEnumSubType* GEnumDeclarationType;     // "Declaration Type"

}  // namespace zarn
