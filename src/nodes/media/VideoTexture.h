// VideoTexture: a video stream of a media graph in a texture any texture
// consumer (effects, DrawFixed, layers) can use. The node's renderer runs
// renderless with an allocator-presenter of ours (TKex9AllocatorPresenter):
//
//     streaming thread                         GUI thread (the node's evaluation)
//     InitializeDevice: records the size  -->  the texture's new size, cleared black
//     PresentImage: the newest frame in   -->  uploaded once into a staging surface
//       a one-slot mailbox, frame signal        of the native size and stretched onto
//                                                the render-target texture
//
// "Wait for every Nth frame" n lets the evaluation wait (bounded) for the next
// frame signal on every nth frame while the graph runs. Each presenter has its
// own signal. The renderer and presenter exist while a device uses the
// texture; a lost device releases them, its reset makes them anew and
// reconnects the graph.
//
// Version "VMR9 YUVMixingMode" adds the colour controls and the deinterlace
// mode of the renderer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nodes/ex9/Textures.h"
#include "nodes/media/DirectShowNodes.h"
#include "platform/media/VideoRenderer.h"

namespace zarn {

class TKEnumSubType;
class TKEnumPin;
class TKValuePin;
class TKDiffValuePin;
class TKex9Device;

enum TKTextureSizeMode : std::uint8_t { tsmPow2Stretched, tsmNonPow2 };
extern TKEnumSubType* GEnumTextureSizeMode;  // "Texture Size Mode"

class TKex9AllocatorPresenter : public media::IVMRSurfaceAllocator9, public media::IVMRImagePresenter9 {
public:
    TKex9AllocatorPresenter(TKex9Device* ADevice, std::int32_t ASizeMode);

    // ---- streaming thread (the renderer)
    HRESULT InitializeDevice(std::uintptr_t UserID, media::VMR9AllocationInfo& AllocInfo,
                             std::uint32_t& NumBuffers) override;
    HRESULT TerminateDevice(std::uintptr_t) override { return media::S_OK; }
    HRESULT AdviseNotify(media::IVMRSurfaceAllocatorNotify9* ANotify) override;
    HRESULT StartPresenting(std::uintptr_t) override;
    HRESULT StopPresenting(std::uintptr_t) override { return media::S_OK; }
    HRESULT PresentImage(std::uintptr_t UserID, const media::VMR9PresentationInfo* PresInfo) override;

    // ---- GUI thread
    HRESULT SetDevice();
    HRESULT ChangeDevice(TKex9Device* ADevice);
    // The texture the frames go to.
    void SetTexture(TKex9DynamicTexture* ATexture);
    TKex9DynamicTexture* FetchTexture();
    // The next frame is fitted again (the texture gets its new size).
    void SetSizeMode(std::int32_t Mode);
    // Releases the staging surface (before the device is reset or goes).
    void DeleteSurfaces();
    // A new size into the texture's settings, then the newest frame (when one
    // arrived since) into the texture. True when a frame was copied. Takes the
    // frame signal down with the frame.
    bool Upload();
    // Waits at most Milliseconds for a frame signal; true when one came.
    bool WaitForFrame(std::int32_t Milliseconds);
    // Takes the frame signal down without a frame (no device takes them).
    void ResetFrameEvent();

    // What the last allocation chose (GUI thread).
    bool UsePow2 = false;
    ex9::D3DTEXTUREFILTERTYPE StretchFilter = ex9::D3DTEXF_NONE;

protected:
    ~TKex9AllocatorPresenter() override = default;

private:
    void Allocate(std::uint32_t Width, std::uint32_t Height);

    std::mutex FLock;  // everything below up to the GUI-thread part
    std::condition_variable FFrameSignal;
    bool FSignalled = false;
    media::IVMRSurfaceAllocatorNotify9* FNotify = nullptr;
    bool FDeviceSet = false;
    TKex9Device* FDevice;
    TKex9DynamicTexture* FTexture = nullptr;
    std::int32_t FSizeMode;
    std::uint32_t FNativeWidth = 0, FNativeHeight = 0;
    bool FAllocationPending = false;
    media::TKVideoFramePtr FNewest;
    // GUI thread only.
    ex9::ComPtr<ex9::IDirect3DSurface9> FStaging;
    std::uint32_t FStagingWidth = 0, FStagingHeight = 0;
};

class TKex9VMR9TextureNodeBase : public TKAbstractVMR9Node, public IKex9Texture {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static std::string GetNodeName(const TKNodeClass&) { return "VideoTexture"; }
    TKex9VMR9TextureNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // IKex9Texture
    void AddDevice(TKex9Device* Device) override;
    void RemoveDevice(TKex9Device* Device) override;
    void UpdateForDevice(TKex9Device* Device) override;
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override;
    TKex9Texture* GetTextureResource(std::int32_t Slice) override;

    void CreateFilter() override;
    void ReleaseFilter() override;
    void Process() override;
    void Evaluate() override;
    void InitPresenter();

    media::ComPtr<TKex9AllocatorPresenter> Presenter;
    TKex9Device* CurrentDevice = nullptr;
    media::TKVideoMixingRenderer9* Notify = nullptr;  // the renderer, while advised
    std::unique_ptr<TKex9DynamicTexture> Texture;
    std::uint16_t FrameCounter = 0;
    // Waits for a frame signal so far.
    std::uint32_t Waits = 0;

    TKEnumPin* SizeModePin;
    TKValuePin* WaitPin;
    TKNodePin* TextureOut;

protected:
    // Renderer, mode, presenter; false (logged) when the renderer cannot take it.
    bool AdvisePresenter();

private:
    void JoinDevice();
    void LeaveDevice();
    void DeviceReset(void* Sender, const TKVariant& Value);
    void DeviceLost(void* Sender, const TKVariant& Value);
    void MarkSourceDirty();
};

class TKex9VideoTextureNode : public TKex9VMR9TextureNodeBase {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKex9VMR9TextureNodeBase::TKex9VMR9TextureNodeBase;
};

class TKex9VideoTextureSP2Node : public TKex9VMR9TextureNodeBase {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9VideoTextureSP2Node(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;
    void CreateFilter() override;
    void ReleaseFilter() override;
    void Rebuild() override;
    void Evaluate() override;
    // The renderer's modes under their names, "No Deinterlacing" last.
    void FillDeinterlaceModes();

    media::TKVideoMixingRenderer9* DeinterlaceControl = nullptr;
    std::vector<GUID> DeinterlaceModes;
    TKEnumSubType* ModeEnum = nullptr;
    TKDiffValuePin* BrightnessPin;
    TKDiffValuePin* ContrastPin;
    TKDiffValuePin* HuePin;
    TKDiffValuePin* SaturationPin;
    TKEnumPin* DeinterlaceModePin;

private:
    void ApplyMixerSettings();
    double FAppliedMixer[4] = {-1, -1, -1, -1};  // brightness, contrast, hue, saturation
    std::int32_t FAppliedMode = -1;
};

// The name of a deinterlace technology (the first known bit).
std::string DeinterlaceTechnologyName(std::uint32_t Technology);

}  // namespace zarn
