// XFile (EX9.Geometry Load): an .x mesh file as a shared mesh ("All XFiles"), one
// "Mesh" slice per material and the materials' texture file names. The node loads one
// file, the first of "Filename".
//
// Background loads read and merge the file (in the mesh decoder process) in the
// loader's work (PrepareAsync hands it to DeferLoaderWork: outside the resource's
// section, on a copy of the settings); the mesh is made on the device in the job's
// finishing part on the GUI thread, from that result only: a finishing part that
// finds no result for the active settings (they changed while the file was read)
// queues the job again, and the frame reads nothing of the file meanwhile. A
// device mesh dropped while its file is read never waits for the read: the read is
// abandoned (its decoder process killed) and its result thrown away. Without
// background loading the frame waits for the decoding, within the decoder's limits.
//
// GUI thread, except TKex9XDeviceXFile::PrepareAsync (inside the resource's section)
// and the work it hands the loader.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/ex9/SharedResources.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "utils/HelperAbandon.h"

namespace zarn {

class TKex9XXFileSettings : public TKex9XMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9XXFileSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    // "xfile" with the file name as the details: the library's key.
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::string FileName;
};

class TKex9XDeviceXFile : public TKex9XDeviceMesh {
public:
    // Hands the loader the active settings (a job may run before the first create).
    TKex9XDeviceXFile(TKex9Resource* AOwner, bool CreateNow, double Priority, TKex9Device* ADevice,
                      const TKex9ResourceSettings* Settings);
    ~TKex9XDeviceXFile() override;
    void ApplySettings() override;
    // Also hands the loader the settings it is about to load.
    bool OnCreateDevice(bool FromEvent) override;
    void ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) override;
    bool CreateObject() override;
    void ReleaseObject() override;
    void PrepareAsync() override;
    // The material count: the loaded mesh is sorted by material already.
    std::int32_t OptimizeAndCountSubsets() override;

    const TKex9XXFileSettings& FileSettings() const {
        return static_cast<const TKex9XXFileSettings&>(*ActiveSettings);
    }

    std::int32_t MaterialCount = 0;
    std::vector<std::string> TextureFileNames;

private:
    // What the loader read for the settings it was given; taken by CreateObject.
    struct TPrepared {
        bool Done = false;
        bool Ok = false;
        std::string Reason;
        ex9::XFileGeometry Geometry;
        std::unique_ptr<TKex9ResourceSettings> For;
    };
    // One background read, shared by the device mesh and the loader's work: the
    // mesh drops its share (abandoning the read) when it goes or wants another
    // file; the work fills Result when done.
    struct TLoad {
        std::unique_ptr<TKex9ResourceSettings> For;  // what it reads (set before the work starts)
        TKHelperAbandon Abandon;
        std::mutex Lock;  // Result; never held while reading
        TPrepared Result;
    };
    // Reads Settings' file (Abandon: may end the read from another thread, or null).
    static void Prepare(const TKex9XXFileSettings& Settings, TPrepared& Out, TKHelperAbandon* Abandon);
    // Inside the section (Force: waits for it; else only when it is free).
    void HandJobSettings(const TKex9ResourceSettings& Settings, bool Force = false);
    // Abandons the last background read unless it reads for Settings (null: any).
    void AbandonLoad(const TKex9ResourceSettings* Unless);
    std::shared_ptr<TLoad> FLoad;                         // the last background read (in the section)
    std::unique_ptr<TKex9ResourceSettings> FJobSettings;  // what the loader reads (in the section)
};

class TKex9XXFile : public TKex9XMesh {
public:
    explicit TKex9XXFile(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
};

class TKex9XXFileLibrary : public TKLibrary {
public:
    // A child of GXFileLibrary (none while GXFileLibrary itself is made).
    explicit TKex9XXFileLibrary(const std::string& AName);
};

class TKex9XXFileNode : public TKSharedex9ResourceNode, public IKex9XMesh {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "XFile"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9XXFileNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    // 1 while "Filename" has a slice, else 0: one file only. "Mesh" and
    // "TextureFileName" get one slice per subset of the mesh published last.
    std::int32_t CalcSliceCount() override;

    void AddDevice(TKex9Device* Device) override { TKSharedex9ResourceNode::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKSharedex9ResourceNode::RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device*) override {}
    // Every slice is a subset of the one mesh: null until it is loaded on Device.
    ex9::ComPtr<ex9::ID3DXMesh> GetMesh(std::int32_t Slice, TKex9Device* Device) override;

    void FillSettings(std::int32_t Slice, TKex9ResourceSettings& Settings) override;
    void ResourceChanged(std::int32_t Slice) override;
    // Also publishes the mesh again when a load finished since (a background load, a
    // device that came later).
    void UpdateSlices(std::int32_t From, std::int32_t To) override;

    TKNodePin* MeshOutPin;
    TKStringPin* TextureFileNamePin;

private:
    void PrepareFrame(void* Sender, const TKVariant& Value);
    TKex9XDeviceXFile* FirstDeviceFile() const;
    // The device copy and readiness the outputs were last set from.
    const TKex9XDeviceXFile* FPublished = nullptr;
    bool FPublishedReady = false;
    // One per subset of the published mesh; the outputs take this count at the next
    // slice count.
    std::vector<std::string> FTextureNames;
};

// "All XFile Libraries" (in "All Libraries") and its default library "All XFiles".
extern TKLibraryContainer* GXFileLibraries;
extern TKex9XXFileLibrary* GXFileLibrary;

void InitXFileNodes();
// Frees the libraries (and every shared X file with them).
void FinalizeXFileNodes();

}  // namespace zarn
