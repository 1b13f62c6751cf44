#include "nodes/ex9/geometry/VertexBuffers.h"

#include <algorithm>
#include <cstring>

#include "core/runtime/Object.h"
#include "core/types/EnumSubType.h"
#include "core/types/SubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"
#include "utils/Format.h"

namespace zarn {

TKNodeSubType* GVertexBufferInSubType = nullptr;
TKNodeSubType* GVertexBufferOutSubType = nullptr;
TKEnumSubType* GEnumDeclarationUsage = nullptr;
TKEnumSubType* GEnumDeclarationType = nullptr;

namespace {

// The content into the whole buffer (the rest zero); dynamic buffers are discarded.
template <class TDesc, class TBuffer>
ex9::HRESULT LockAndCopy(TBuffer* Buffer, const std::vector<ex9::BYTE>& Content) {
    TDesc desc{};
    ex9::HRESULT hr = Buffer->GetDesc(&desc);
    if (ex9::FAILED(hr)) return hr;
    void* data = nullptr;
    hr = Buffer->Lock(0, 0, &data, desc.Usage & ex9::D3DUSAGE_DYNAMIC ? ex9::D3DLOCK_DISCARD : 0);
    if (ex9::FAILED(hr)) return hr;
    const std::size_t n = std::min<std::size_t>(desc.Size, Content.size());
    if (n > 0) std::memcpy(data, Content.data(), n);
    std::memset(static_cast<ex9::BYTE*>(data) + n, 0, desc.Size - n);
    return Buffer->Unlock();
}

TKEnumSubType* CreateLockedEnum(const std::string& Name, const std::vector<std::string>& Entries) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(0);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Content

ex9::BYTE* TKex9BufferContent::BeginWrite(std::size_t Bytes) {
    Content.resize(Bytes);
    return Content.data();
}

// ---------------------------------------------------------------------------
// Vertex buffers

std::unique_ptr<TKex9ResourceSettings> TKex9VertexBufferSettings::Clone() const {
    auto copy = std::make_unique<TKex9VertexBufferSettings>();
    copy->Assign(*this);
    return copy;
}

void TKex9VertexBufferSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9VertexBufferSettings*>(&Source)) {
        VertexCount = s->VertexCount;
        Length = s->Length;
        FVF = s->FVF;
    }
}

bool TKex9VertexBufferSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9VertexBufferSettings*>(&Other);
    return o && TKex9ResourceSettings::Equals(Other) && VertexCount == o->VertexCount && Length == o->Length &&
           FVF == o->FVF;
}

void TKex9VertexBufferSettings::GetDescription(std::string& Name, std::string& Details) const {
    Name = "vertex buffer";
    Details += Format("%d vertices, %d bytes, FVF %d, ", VertexCount, Length, static_cast<std::int32_t>(FVF));
}

bool TKex9DeviceVertexBuffer::IsDefaultPool() { return Settings().Pool == 0; }

void TKex9DeviceVertexBuffer::ReleaseObject() {
    VertexBuffer = nullptr;
    Declaration = nullptr;
    Written = 0;
}

bool TKex9DeviceVertexBuffer::CreateObject() {
    VertexBuffer = nullptr;
    Written = 0;
    const TKex9VertexBufferSettings& s = Settings();
    if (s.Length == 0) return true;
    if (s.Length < 0 || !D3DDevice) return false;
    const ex9::HRESULT hr =
        D3DDevice->CreateVertexBuffer(static_cast<ex9::UINT>(s.Length), s.Usage, s.FVF,
                                      static_cast<ex9::D3DPOOL>(s.Pool), VertexBuffer.ReleaseAndGetAddressOf(), nullptr);
    if (hr != ex9::D3D_OK) {
        VertexBuffer = nullptr;
        return false;
    }
    // The declaration goes with the buffer on a lost device; the owner's last layout
    // comes back with it.
    auto* owner = dynamic_cast<ex9VertexBuffer::TKex9VertexBuffer*>(Owner);
    if (owner && !owner->Elements.empty() && !Declaration)
        D3DDevice->CreateVertexDeclaration(owner->Elements.data(), Declaration.ReleaseAndGetAddressOf());
    return true;
}

namespace ex9VertexBuffer {

TKex9VertexBuffer::TKex9VertexBuffer(bool AAutoApply) : TKex9Resource(AAutoApply) {
    const TKex9VertexBufferSettings prototype;
    CurrentSettings = prototype.Clone();
    NewSettings = prototype.Clone();
    SetName("vertex buffer");
}

std::unique_ptr<TKex9DeviceResource> TKex9VertexBuffer::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceVertexBuffer>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9VertexBuffer::NewOfSameKind() const {
    return std::make_unique<TKex9VertexBuffer>(AutoApply);
}

TKex9DeviceVertexBuffer* TKex9VertexBuffer::GetDeviceBuffer(TKex9Device* Device) {
    if (!Device) return nullptr;
    const std::int32_t index = Devices.IndexOf(Device);
    if (index < 0) return nullptr;
    TKex9DeviceVertexBuffer* buffer = GetDeviceBufferAt(index);
    UpdateDevice(buffer);
    return buffer;
}

TKex9DeviceVertexBuffer* TKex9VertexBuffer::GetDeviceBufferAt(std::int32_t Index) const {
    return static_cast<TKex9DeviceVertexBuffer*>(GetDeviceResourceAt(Index));
}

ex9::HRESULT TKex9VertexBuffer::CreateDeclarations(const ex9::D3DVERTEXELEMENT9* AElements) {
    Elements.clear();
    if (AElements) {
        for (std::size_t i = 0;; ++i) {
            Elements.push_back(AElements[i]);
            if (AElements[i].Stream == 0xFF) break;
        }
    }
    ex9::HRESULT result = 0;
    for (std::int32_t i = 0; i < DeviceCount(); ++i) {
        TKex9DeviceVertexBuffer* buffer = GetDeviceBufferAt(i);
        buffer->Declaration = nullptr;
        if (!buffer->D3DDevice || Elements.empty()) {
            result = ex9::D3DERR_INVALIDCALL;
            continue;
        }
        result = buffer->D3DDevice->CreateVertexDeclaration(Elements.data(),
                                                            buffer->Declaration.ReleaseAndGetAddressOf());
    }
    return result;
}

ex9::HRESULT TKex9VertexBuffer::UpdateDevice(TKex9DeviceVertexBuffer* DeviceBuffer) {
    if (!DeviceBuffer || !DeviceBuffer->IsReady() || !DeviceBuffer->VertexBuffer) return ex9::D3D_OK;
    if (DeviceBuffer->Written == Content.Generation) return ex9::D3D_OK;
    const ex9::HRESULT hr = LockAndCopy<ex9::D3DVERTEXBUFFER_DESC>(DeviceBuffer->VertexBuffer.Get(), Content.Bytes());
    if (ex9::SUCCEEDED(hr)) DeviceBuffer->Written = Content.Generation;
    return hr;
}

}  // namespace ex9VertexBuffer

// ---------------------------------------------------------------------------
// Index buffers

std::unique_ptr<TKex9ResourceSettings> TKex9IndexBufferSettings::Clone() const {
    auto copy = std::make_unique<TKex9IndexBufferSettings>();
    copy->Assign(*this);
    return copy;
}

void TKex9IndexBufferSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9IndexBufferSettings*>(&Source)) {
        Count = s->Count;
        Format = s->Format;
    }
}

bool TKex9IndexBufferSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9IndexBufferSettings*>(&Other);
    return o && TKex9ResourceSettings::Equals(Other) && Count == o->Count && Format == o->Format;
}

void TKex9IndexBufferSettings::GetDescription(std::string& Name, std::string& Details) const {
    Name = "index buffer";
    Details += zarn::Format("%d indices, %d bits, ", Count, BytesPerIndex() * 8);
}

std::int32_t TKex9IndexBufferSettings::BytesPerIndex() const {
    if (Format == ex9::D3DFMT_INDEX16) return 2;
    if (Format == ex9::D3DFMT_INDEX32) return 4;
    return 0;
}

bool TKex9DeviceIndexBuffer::IsDefaultPool() { return Settings().Pool == 0; }

void TKex9DeviceIndexBuffer::ReleaseObject() {
    IndexBuffer = nullptr;
    Written = 0;
}

bool TKex9DeviceIndexBuffer::CreateObject() {
    const TKex9IndexBufferSettings& s = Settings();
    const std::int32_t bytes = s.BytesPerIndex();
    if (bytes == 0) return false;
    IndexBuffer = nullptr;
    Written = 0;
    if (s.Count < 0 || !D3DDevice) return false;
    const std::uint64_t length = std::uint64_t(s.Count) * std::uint64_t(bytes);
    if (length > 0xFFFFFFFFu) return false;
    const ex9::HRESULT hr = D3DDevice->CreateIndexBuffer(static_cast<ex9::UINT>(length), s.Usage,
                                                         static_cast<ex9::D3DFORMAT>(s.Format),
                                                         static_cast<ex9::D3DPOOL>(s.Pool),
                                                         IndexBuffer.ReleaseAndGetAddressOf(), nullptr);
    if (hr != ex9::D3D_OK) IndexBuffer = nullptr;
    return hr == ex9::D3D_OK;
}

namespace ex9IndexBuffer {

TKex9IndexBuffer::TKex9IndexBuffer(bool AAutoApply) : TKex9Resource(AAutoApply) {
    const TKex9IndexBufferSettings prototype;
    CurrentSettings = prototype.Clone();
    NewSettings = prototype.Clone();
    SetName("index buffer");
}

std::unique_ptr<TKex9DeviceResource> TKex9IndexBuffer::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceIndexBuffer>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9IndexBuffer::NewOfSameKind() const {
    return std::make_unique<TKex9IndexBuffer>(AutoApply);
}

TKex9DeviceIndexBuffer* TKex9IndexBuffer::GetDeviceBuffer(TKex9Device* Device) {
    if (!Device) return nullptr;
    auto* buffer = static_cast<TKex9DeviceIndexBuffer*>(GetDeviceResourceAt(Devices.IndexOf(Device)));
    UpdateDevice(buffer);
    return buffer;
}

ex9::HRESULT TKex9IndexBuffer::UpdateDevice(TKex9DeviceIndexBuffer* DeviceBuffer) {
    if (!DeviceBuffer || !DeviceBuffer->IsReady() || !DeviceBuffer->IndexBuffer) return ex9::D3D_OK;
    if (DeviceBuffer->Written == Content.Generation) return ex9::D3D_OK;
    const ex9::HRESULT hr = LockAndCopy<ex9::D3DINDEXBUFFER_DESC>(DeviceBuffer->IndexBuffer.Get(), Content.Bytes());
    if (ex9::SUCCEEDED(hr)) DeviceBuffer->Written = Content.Generation;
    return hr;
}

}  // namespace ex9IndexBuffer

// ---------------------------------------------------------------------------
// The output pin

TKex9VertexBufferOutputPin::TKex9VertexBufferOutputPin(TKBasicNode* Owner, const std::string& Name,
                                                       const TKPinMethod& Method, const KMethod& OnConnect,
                                                       const KMethod& OnDisconnect, TKPinDirection ADirection,
                                                       TKNodeSubType* ASubType, std::int32_t Order)
    : TKNodePin(Owner, Name, Method, OnConnect, OnDisconnect, ADirection, ASubType, cmpsmManual, Order) {
    for (TKex9ResourceSettings* settings : {Buffer.CurrentSettings.get(), Buffer.NewSettings.get()}) {
        auto* s = static_cast<TKex9VertexBufferSettings*>(settings);
        s->Usage = 0;
        s->Pool = ex9::D3DPOOL_MANAGED;
    }
}

bool TKex9VertexBufferOutputPin::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9VertexBuffer) {
        Obj = static_cast<IKex9VertexBuffer*>(this);
        return true;
    }
    if (Id == &IID_IKex9Resource) {
        Obj = static_cast<IKex9Resource*>(this);
        return true;
    }
    return TKNodePin::QueryInterface(Id, Obj);
}

ex9::ComPtr<ex9::IDirect3DVertexBuffer9> TKex9VertexBufferOutputPin::GetVertexBuffer(std::int32_t,
                                                                                    TKex9Device* Device) {
    TKex9DeviceVertexBuffer* buffer = Buffer.GetDeviceBuffer(Device);
    return buffer ? buffer->VertexBuffer : nullptr;
}

ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> TKex9VertexBufferOutputPin::GetVertexDeclaration(std::int32_t,
                                                                                              TKex9Device* Device) {
    TKex9DeviceVertexBuffer* buffer = Buffer.GetDeviceBuffer(Device);
    return buffer ? buffer->Declaration : nullptr;
}

// ---------------------------------------------------------------------------
// Registration

void InitVertexBuffers() {
    if (GVertexBufferInSubType) return;
    RegisterInterfaceOnce(&IID_IKex9VertexBuffer, "Vertex");
    GVertexBufferInSubType = new TKNodeSubType({}, {&IID_IKex9VertexBuffer}, "-> Vertex");
    GVertexBufferOutSubType = new TKNodeSubType({&IID_IKex9VertexBuffer}, {}, "Vertex ->");
    GEnumDeclarationUsage = CreateLockedEnum(
        "Declaration Usage",
        {"D3DDECLUSAGE_POSITION", "D3DDECLUSAGE_BLENDWEIGHT", "D3DDECLUSAGE_BLENDINDICES", "D3DDECLUSAGE_NORMAL",
         "D3DDECLUSAGE_PSIZE", "D3DDECLUSAGE_TEXCOORD", "D3DDECLUSAGE_TANGENT", "D3DDECLUSAGE_BINORMAL",
         "D3DDECLUSAGE_TESSFACTOR", "D3DDECLUSAGE_POSITIONT", "D3DDECLUSAGE_COLOR", "D3DDECLUSAGE_FOG",
         "D3DDECLUSAGE_DEPTH", "D3DDECLUSAGE_SAMPLE"});
    GEnumDeclarationType = CreateLockedEnum(
        "Declaration Type",
        {"D3DDECLTYPE_FLOAT1", "D3DDECLTYPE_FLOAT2", "D3DDECLTYPE_FLOAT3", "D3DDECLTYPE_FLOAT4",
         "D3DDECLTYPE_D3DCOLOR", "D3DDECLTYPE_UBYTE4", "D3DDECLTYPE_SHORT2", "D3DDECLTYPE_SHORT4",
         "D3DDECLTYPE_UBYTE4N", "D3DDECLTYPE_SHORT2N", "D3DDECLTYPE_SHORT4N", "D3DDECLTYPE_USHORT2N",
         "D3DDECLTYPE_USHORT4N", "D3DDECLTYPE_UDEC3", "D3DDECLTYPE_DEC3N", "D3DDECLTYPE_FLOAT16_2",
         "D3DDECLTYPE_FLOAT16_4", "D3DDECLTYPE_UNUSED"});
}

void FinalizeVertexBuffers() {
    FreeRegisteredEnum(GEnumDeclarationType);
    FreeRegisteredEnum(GEnumDeclarationUsage);
    delete GVertexBufferOutSubType;
    GVertexBufferOutSubType = nullptr;
    delete GVertexBufferInSubType;
    GVertexBufferInSubType = nullptr;
}

}  // namespace zarn
