#include "nodes/media/AsVideo.h"

#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Textures.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/media/StreamFilters.h"

namespace zarn {

using namespace ex9;

ComPtr<ID3DXBuffer> TextureToBmp(IDirect3DDevice9* Device, IDirect3DTexture9* Tex,
                                 ComPtr<IDirect3DTexture9>& Staging, ComPtr<IDirect3DSurface9>* Target) {
    D3DSURFACE_DESC desc{};
    if (!Device || !Tex || FAILED(Tex->GetLevelDesc(0, &desc))) return {};
    IDirect3DBaseTexture9* readable = Tex;
    if (desc.Pool == D3DPOOL_DEFAULT) {
        ComPtr<IDirect3DSurface9> from;
        if (FAILED(Tex->GetSurfaceLevel(0, from.ReleaseAndGetAddressOf()))) return {};
        if (!(desc.Usage & D3DUSAGE_RENDERTARGET)) {
            // A default-pool texture that is no render target (a texture file
            // loaded on the device) is read back only from a render target: it
            // is copied into one of its size first (AsVideo of a FileTexture
            // once sent nothing at all).
            ComPtr<IDirect3DSurface9> local;
            ComPtr<IDirect3DSurface9>& target = Target ? *Target : local;
            const D3DFORMAT format = desc.Format == D3DFMT_X8R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
            D3DSURFACE_DESC have{};
            if (target && (FAILED(target->GetDesc(&have)) || have.Width != desc.Width ||
                           have.Height != desc.Height || have.Format != format))
                target.Reset();
            if (!target)
                Device->CreateRenderTarget(desc.Width, desc.Height, format, D3DMULTISAMPLE_NONE, 0, false,
                                           target.ReleaseAndGetAddressOf(), nullptr);
            if (!target || FAILED(Device->StretchRect(from.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE)))
                return {};
            from = target;
            desc.Format = format;
        }
        // Exactly the target's size, whatever the device's texture rules are:
        // the copy needs both alike.
        D3DSURFACE_DESC have{};
        if (Staging && (FAILED(Staging->GetLevelDesc(0, &have)) || have.Width != desc.Width ||
                        have.Height != desc.Height || have.Format != desc.Format))
            Staging.Reset();
        if (!Staging)
            Device->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM,
                                  Staging.ReleaseAndGetAddressOf(), nullptr);
        ComPtr<IDirect3DSurface9> to;
        if (!Staging || FAILED(Staging->GetSurfaceLevel(0, to.ReleaseAndGetAddressOf())) ||
            FAILED(Device->GetRenderTargetData(from.Get(), to.Get())))
            return {};
        readable = Staging.Get();
    }
    ComPtr<ID3DXBuffer> image;
    if (FAILED(D3DXSaveTextureToFileInMemory(image.ReleaseAndGetAddressOf(), D3DXIFF_BMP, readable, nullptr)))
        return {};
    return image;
}

void TKTextureSource9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Create DirectShow video stream from texture");
}

TKTextureSource9::TKTextureSource9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
    DevicePin = TKValuePin::New(this, "Device", ZK_PIN_METHOD(this, TKTextureSource9, DeviceChanged),
                                cmpdConfiguration, GValueIntegerDefMinus1, cmpsmSingle);
    TexturePin = TKNodePin::New(this, "Texture", TKPinMethod(), ZK_METHOD(this, TKTextureSource9, TextureConnected),
                                ZK_METHOD(this, TKTextureSource9, TextureDisconnected), cmpdInput, GTextureInSubType);
    VideoPin = TKDirectShowNodePin::New(this, "Video", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput);
    D3DXCreateBuffer(0, FrameBuffer.ReleaseAndGetAddressOf());
    if (Gex9Base) Gex9Base->OnDeviceDestroyed.Subscribe(ZK_METHOD(this, TKTextureSource9, DeviceDestroyed));
}

void TKTextureSource9::Destroy() {
    Destroying = true;
    // Unlinking the texture lets go of the device while the node is whole.
    TexturePin->UnlinkAll();
    Detach();
    FollowPrimary(false);
    if (Gex9Base) Gex9Base->OnDeviceDestroyed.Unsubscribe(ZK_METHOD(this, TKTextureSource9, DeviceDestroyed));
    Staging.Reset();
    Copy.Reset();
    TKDirectShowSourceNode9::Destroy();
    FrameBuffer.Reset();
}

// ---------------------------------------------------------------- device

void TKTextureSource9::FollowPrimary(bool On) {
    if (On == FFollowsPrimary || !Gex9Base) return;
    const KMethod handler = ZK_METHOD(this, TKTextureSource9, PrimaryDeviceChanged);
    if (On)
        Gex9Base->OnPrimaryDeviceChanged.Subscribe(handler);
    else
        Gex9Base->OnPrimaryDeviceChanged.Unsubscribe(handler);
    FFollowsPrimary = On;
}

void TKTextureSource9::ChooseDevice(std::int32_t Index) {
    Device = nullptr;
    if (!Gex9Base) return;
    if (Index < 0) {
        FollowPrimary(true);
        Device = Gex9Base->GetAutoDevice(0);
    } else {
        FollowPrimary(false);
        Device = Gex9Base->GetManualDeviceWrapped(Index);
    }
}

void TKTextureSource9::Attach() {
    if (!TextureLinked || !Device) return;
    Device->AddParasite();
    if (Texture) Texture->AddDevice(Device);
}

void TKTextureSource9::Detach() {
    if (!TextureLinked || !Device) return;
    if (Texture) Texture->RemoveDevice(Device);
    Device->RemoveParasite();
    // The copies belonged to the device the node leaves.
    Staging.Reset();
    Copy.Reset();
}

void TKTextureSource9::PrimaryDeviceChanged(void* Sender, const TKVariant&) {
    Detach();
    Device = static_cast<TKex9Device*>(Sender);
    Attach();
}

void TKTextureSource9::DeviceDestroyed(void* Sender, const TKVariant&) {
    if (!Device || Sender != Device) return;
    Detach();
    Device = nullptr;
}

void TKTextureSource9::DeviceChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (DevicePin->SliceCount < 1) return;
    const std::int32_t value = DevicePin->GetInteger(0);
    const std::int32_t manual = Gex9Base ? Gex9Base->ManualDeviceCount() : 0;
    if (value > 0 && manual > 0) {
        const std::int32_t index = value % manual;
        if (index != DeviceIndex) {
            Detach();
            FollowPrimary(false);
            Device = Gex9Base->GetManualDevice(index);
            Attach();
        }
        DeviceIndex = index;
    } else if (value != DeviceIndex) {
        Detach();
        DeviceIndex = value;
        // Without a texture the choice waits for the link.
        if (TextureLinked) {
            ChooseDevice(DeviceIndex);
            Attach();
        }
    }
}

// ---------------------------------------------------------------- texture

void TKTextureSource9::TextureConnected(void*, const TKVariant&) {
    TextureLinked = true;
    void* obj = nullptr;
    Texture = TexturePin->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
    ChooseDevice(DeviceIndex);
    Attach();
    UpdateGraphState();
}

void TKTextureSource9::TextureDisconnected(void*, const TKVariant&) {
    Detach();
    FollowPrimary(false);
    Device = nullptr;
    TextureLinked = false;
    Texture = nullptr;
    if (!Destroying) UpdateGraphState();
}

void TKTextureSource9::UpdateGraphState() {
    SetGraphState(VideoPin->IsConnected() && Texture ? 2 : 0);
}

// ---------------------------------------------------------------- frames

void TKTextureSource9::DropFilter() {
    if (!Filter) return;
    SetGraphState(0);
    RemoveDownstreamFilters(GetFilterPin(Filter.Get(), 1, 0));
    VideoPin->SetFilterPin(nullptr);
    RemoveFromGraph();
    Filter.Reset();
}

void TKTextureSource9::Evaluate() {
    if (!Texture || !Device || !Device->Device || TexturePin->SliceCount < 1 || TexturePin->UpstreamSlices.empty())
        return;
    ComPtr<IDirect3DBaseTexture9> base = Texture->GetTexture(TexturePin->UpstreamSlices[0], Device);
    if (!base || base->GetType() != D3DRTYPE_TEXTURE) return;
    auto* tex = static_cast<IDirect3DTexture9*>(base.Get());
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(tex->GetLevelDesc(0, &desc)) &&
        (static_cast<std::int32_t>(desc.Width) != Width || static_cast<std::int32_t>(desc.Height) != Height ||
         Dirty)) {
        DropFilter();
        Width = static_cast<std::int32_t>(desc.Width);
        Height = static_cast<std::int32_t>(desc.Height);
        Staging.Reset();
        Copy.Reset();
        Dirty = true;
    }
    if (!Filter) {
        IBaseFilter* filter = nullptr;
        if (media::FAILED(LogHResult(media::CreateInstance(media::CLSID_TextureSource, &filter), cmlError))) return;
        Filter.Attach(filter);
        ++FFilterCount;
        // Filters join a stopped graph only (the links may have run it empty).
        SetGraphState(0);
        AddToGraph();
        PushFrame(tex);
    }
    const std::int32_t links = VideoPin->GetConnectionCount();
    if (links != LinkCount || Dirty) {
        Rebuild();
        LinkCount = links;
    }
    if (LinkCount != 0) {
        UpdateAllInputs();
        Texture->UpdateForDevice(Device);
        PushFrame(tex);
    }
}

void TKTextureSource9::PushFrame(IDirect3DTexture9* Tex) {
    ComPtr<ID3DXBuffer> image = TextureToBmp(Device->Device.Get(), Tex, Staging, &Copy);
    if (!image) return;
    FrameBuffer = image;
    if (auto* source = dynamic_cast<media::TKTextureSourceFilter*>(Filter.Get()))
        // The frame stands from the patch's time on (the recording lasts as
        // long as the patch's clock ran, at the patch's rate).
        source->PutFrame(FrameBuffer->GetBufferPointer(), static_cast<std::int32_t>(FrameBuffer->GetBufferSize()),
                         GClock->Time, GClock->FrameDuration);
}

// ---------------------------------------------------------------- graph

void TKTextureSource9::UpdatePins() {
    TKDirectShowSourceNode9::UpdatePins();
    if (!Filter) {
        VideoPin->SetFilterPin(nullptr);
        return;
    }
    IPin* source = GetFilterPin(Filter.Get(), 1, 0);
    if (!VideoPin->IsConnected()) {
        RemoveDownstreamFilters(source);
        VideoPin->SetFilterPin(source);
        return;
    }
    if (TKDirectShowNodePin* down = dynamic_cast<TKDirectShowNodePin*>(VideoPin->GetConnection(0));
        down && down->GetFilterPin()) {
        media::ComPtr<IPin> peer;
        if (media::SUCCEEDED(down->GetFilterPin()->ConnectedTo(peer.Put()))) {
            VideoPin->SetFilterPin(peer.Get());
            return;
        }
    }
    VideoPin->SetFilterPin(source);
}

void TKTextureSource9::Rebuild() {
    if (!InGraph) return;
    VideoPin->RebuildDownstream();
    UpdatePins();
    UpdateGraphState();
    Dirty = true;
    RefreshGraphDump();
}

void TKTextureSource9::RemoveFromGraph() {
    if (VideoPin->IsConnected())
        if (auto* down = dynamic_cast<TKDirectShowNodePin*>(VideoPin->GetConnection(0)); down && down->Node)
            down->Node->RemoveFromGraph();
    TKDirectShowSourceNode9::RemoveFromGraph();
    UpdatePins();
}

}  // namespace zarn
