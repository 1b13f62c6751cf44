// FileTexture (EX9.Texture): image files as textures, one per slice, on every device a
// consumer asks for. Requests with the same file and settings share one texture through
// the texture library "All Textures" (also across nodes and patches); a texture loads on
// the background loader while every node that uses it asks for that.
//
// Background loads decode, key, resize and build the mip chain in the loader job
// (PrepareAsync); the texture is made and filled in the job's finishing part on the GUI
// thread, and only then is it ready. With background loading the GUI thread reads
// nothing of the file, not even its description: the job reads it, fits the settings
// to it (Repair) and hands both over with the pixels. The decoding itself runs outside
// the resource's section (DeferLoaderWork) on a copy of the settings and the caps, so a
// texture dropped while it loads never waits for the load: its result is dropped.
// Every picture is decoded in the image decoder process (ex9x/detail/ImageCodec.h).
//
// GUI thread, except TKex9FileDeviceTexture::PrepareAsync (inside the resource's section)
// and the work it hands the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/pins/EnumPin.h"
#include "nodes/ex9/SharedResources.h"
#include "nodes/ex9/Textures.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn {

class TKex9FileTextureSettings : public TKex9FileBasedTextureSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9FileTextureSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    // The inherited description followed by the file name: the library's key.
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::string FileName;
};

// A device texture that reads its picture from a file.
class TKex9FileBasedDeviceTexture : public TKex9DeviceTexture {
public:
    using TKex9DeviceTexture::TKex9DeviceTexture;
    // Fills what Settings leave open from the file: sizes below 1, mip levels "from the
    // file", no format, a resource type outside texture, volume and cube.
    static void AdoptImageInfo(TKex9TextureSettings& Settings, const ex9::D3DXIMAGE_INFO& Info);
    // Decodes an image file held in memory for Settings (2D, cube or volume; any thread).
    ex9::HRESULT PrepareFromMemory(const TKex9FileBasedTextureSettings& Settings, const void* Data,
                                   std::size_t Size, ex9::PreparedTexture& Out) const;
    // The same for a device with Caps (on a copy of the caps: for work that outlives the device).
    static ex9::HRESULT PrepareFromMemory(const TKex9FileBasedTextureSettings& Settings, const ex9::D3DCAPS9& Caps,
                                          const void* Data, std::size_t Size, ex9::PreparedTexture& Out);
    // Makes the texture of the active settings from what PrepareFromMemory decoded.
    ex9::HRESULT CreateFromPrepared(const ex9::PreparedTexture& Prepared);

    ex9::D3DXIMAGE_INFO ImageInfo;
};

class TKex9FileDeviceTexture : public TKex9FileBasedDeviceTexture {
public:
    // Hands the loader the active settings: a background job may run before the device
    // texture is created and reset on the GUI thread.
    TKex9FileDeviceTexture(TKex9Resource* AOwner, bool CreateNow, double Priority, TKex9Device* ADevice,
                           const TKex9ResourceSettings* Settings);
    ~TKex9FileDeviceTexture() override;
    // Also hands the loader the active settings.
    void ApplySettings() override;
    // Also hands the loader a copy of the settings to load (taken inside the section).
    bool OnResetDevice(bool FromEvent) override;
    void ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) override;
    bool CreateObject() override;
    void ReleaseObject() override;
    void PrepareAsync() override;

    const TKex9FileTextureSettings& FileSettings() const {
        return static_cast<const TKex9FileTextureSettings&>(*ActiveSettings);
    }

    bool ImageInfoValid = false;

private:
    // What the loader prepared for the settings it was given; taken by CreateObject.
    struct TPrepared {
        bool Done = false;
        ex9::HRESULT Result = 0;
        std::string Reason;
        ex9::PreparedTexture Texture;
        std::unique_ptr<TKex9ResourceSettings> For;  // the settings it was prepared for
        // With Repair in a background load: For fitted to the file's description
        // and the caps (what the GUI thread would have fitted, had it read the file).
        std::unique_ptr<TKex9ResourceSettings> Fitted;
    };
    // One background load, shared by the texture and the loader's work: the
    // texture drops its share when it goes, the work fills Result when done.
    struct TLoad {
        std::mutex Lock;  // Result; never held while decoding
        TPrepared Result;
    };
    // Reads and decodes Settings' file for a device with Caps; Fit: first fits
    // the settings to the file's description (Repair, background loads).
    // InFrame: the frame waits for it, and its levels take the machine's cores.
    static void Prepare(const TKex9FileTextureSettings& Settings, const ex9::D3DCAPS9& Caps, bool Fit,
                        TPrepared& Out, bool InFrame = false);
    // ImageInfo and ImageInfoValid from the header of Settings' file.
    void ReadImageInfo(const TKex9FileTextureSettings& Settings);
    // A background load's texture being sent to the device over several frames,
    // within each frame's budget of the loader's Finish parts.
    struct TSending {
        ex9::ComPtr<ex9::IDirect3DBaseTexture9> Texture;
        ex9::D3DRESOURCETYPE Type = ex9::D3DRTYPE_TEXTURE;
        ex9::TextureSendCursor Cursor;
        std::size_t Left = 0;  // bytes still to send
    };
    // Sends what this frame's budget allows; true when the texture is whole and
    // taken in (false: it goes on next frame).
    bool SendSome();
    // A load in the frame: sends every level now, waiting for the device where it
    // fills the texture on its own thread; true when the texture is whole and taken in.
    bool SendAll();
    // The sending failed (logged, with the reason); false.
    bool SendFailed();
    // The texture whole on the device becomes the resource's.
    void TakeSent();
    std::shared_ptr<TLoad> FLoad;                         // the last background load (in the section)
    std::unique_ptr<TKex9ResourceSettings> FJobSettings;  // what the loader loads
    std::unique_ptr<TSending> FSending;                   // in the finishing part's hands only
};

class TKex9FileTexture : public TKex9Texture {
public:
    explicit TKex9FileTexture(bool AAutoApply, const TKex9TextureSettings* Settings = nullptr);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
};

class TKex9TextureLibrary : public TKLibrary {
public:
    // A child of GTextureLibrary (none while GTextureLibrary itself is made); invalid
    // entries read as the image-file default.
    explicit TKex9TextureLibrary(const std::string& AName);
};

class TKex9FileTextureNode : public TKSharedex9ResourceNode, public IKex9Texture {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FileTexture"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9FileTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { TKSharedex9ResourceNode::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKSharedex9ResourceNode::RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device*) override {}
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override;
    TKex9Texture* GetTextureResource(std::int32_t Slice) override;

    void FillSettings(std::int32_t Slice, TKex9ResourceSettings& Settings) override;
    void ResourceChanged(std::int32_t Slice) override;
    void UpdateSlices(std::int32_t From, std::int32_t To) override;

    TKEnumPin* TypePin;
    TKEnumPin* FormatPin;
    TKEnumPin* MipMapCountPin;
    TKValuePin* RepairPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKValuePin* DepthPin;
    TKNodePin* TextureOutPin;
    TKValuePin* OriginalWidthPin;
    TKValuePin* OriginalHeightPin;
    TKValuePin* OriginalDepthPin;
    TKValuePin* OriginalMipMapCountPin;
};

// "All Texture Libraries" (in "All Libraries") and its default library "All Textures".
extern TKLibraryContainer* GTextureLibraries;
extern TKex9TextureLibrary* GTextureLibrary;
// The file names the FileTexture dialog offers.
extern TKStringSubType* GFileTextureFileType;

}  // namespace zarn
