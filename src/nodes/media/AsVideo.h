// AsVideo: a texture as the head of a media graph, so that what a patch
// renders can be compressed, recorded or shown on a video output.
//
//     texture (slice 0) --> copy to system memory --> BMP image --> texture
//                                                                   source filter --Video-->
//
// Each frame in which "Video" is pulled the texture is read on the node's own
// device (a render target through GetRenderTargetData into a system-memory
// twin, any other texture directly), saved as a BMP image and handed to the
// texture source filter, which sends it on as a live BGRA frame. The filter
// exists from the first frame with a texture; a new texture size makes it,
// and the chain below it, anew. The graph runs while both "Texture" and
// "Video" are linked.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/media/DirectShowNodes.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn {

class IKex9Texture;
class TKex9Device;

// Level 0 of Tex (a texture of Device) as a BMP file image; a default-pool
// texture is first copied into Staging, a system-memory texture of its size and
// format made when missing (one that is no render target through *Target, a
// render target of its size made when missing). Null when the texture cannot be read.
ex9::ComPtr<ex9::ID3DXBuffer> TextureToBmp(ex9::IDirect3DDevice9* Device, ex9::IDirect3DTexture9* Tex,
                                           ex9::ComPtr<ex9::IDirect3DTexture9>& Staging,
                                           ex9::ComPtr<ex9::IDirect3DSurface9>* Target = nullptr);

class TKTextureSource9 : public TKDirectShowSourceNode9 {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static std::string GetNodeName(const TKNodeClass&) { return "AsVideo"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTextureSource9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;

    void Evaluate() override;
    void UpdatePins() override;
    void Rebuild() override;
    void RemoveFromGraph() override;
    std::string GetFilterName() override { return "_zarn Texture Source Filter"; }
    // The filter comes with the first texture frame: links made before it (a
    // patch that loads) are made then, and are no failure now.
    bool IsOpening() const override { return !Filter; }

    // The device the texture is read on (null without a linked texture).
    TKex9Device* GetDevice() const { return Device; }
    // The last frame handed to the filter, as a BMP file image.
    ex9::ID3DXBuffer* GetFrameBuffer() const { return FrameBuffer.Get(); }
    // How often the filter was made (the first frame and each new size).
    std::int32_t FilterCount() const { return FFilterCount; }

    TKValuePin* DevicePin;
    TKNodePin* TexturePin;
    TKDirectShowNodePin* VideoPin;

    std::int32_t DeviceIndex = -1;
    TKex9Device* Device = nullptr;
    IKex9Texture* Texture = nullptr;
    bool TextureLinked = false;
    std::int32_t Width = -1;
    std::int32_t Height = -1;
    std::int32_t LinkCount = 0;
    ex9::ComPtr<ex9::IDirect3DTexture9> Staging;
    ex9::ComPtr<ex9::IDirect3DSurface9> Copy;
    ex9::ComPtr<ex9::ID3DXBuffer> FrameBuffer;

private:
    void DeviceChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void TextureConnected(void* Sender, const TKVariant& Value);
    void TextureDisconnected(void* Sender, const TKVariant& Value);
    void PrimaryDeviceChanged(void* Sender, const TKVariant& Value);
    // A device going away is left first (a manual one is not followed).
    void DeviceDestroyed(void* Sender, const TKVariant& Value);
    // Device := the device Index selects (below 0: the primary device, followed).
    void ChooseDevice(std::int32_t Index);
    void FollowPrimary(bool On);
    void Attach();
    void Detach();
    // The filter and everything below "Video" out of the graph.
    void DropFilter();
    void PushFrame(ex9::IDirect3DTexture9* Tex);
    void UpdateGraphState();
    bool FFollowsPrimary = false;
    std::int32_t FFilterCount = 0;
};

}  // namespace zarn
