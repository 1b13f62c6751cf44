// Device resources: every Direct3D 9 object of the program (textures, buffers, meshes,
// effects, depth buffers). The node side holds one device-independent TKex9Resource
// (what to create, as a settings object) and, for every device it is used on, one
// TKex9DeviceResource (the object on that device), which follows the device through its
// create, reset, lost and destroy events in the order the resource's priority gives
// (textures 1.0 before buffers 0, meshes -4.0 and effects -5.0 on create and reset; the
// reverse on lost and destroy) and may load in the background.
//
// States of a device resource: 0 none, 1 created (objects outside the default pool
// exist), 2 ready (everything exists and may be used in this frame).
//
// Background loading: the job's first part runs on the loader thread inside the
// resource's section (PrepareAsync: reading and decoding, nothing that touches a
// device); its finishing part runs on the GUI thread at the next frame start
// (MakeReady, which creates the objects), both only while the device is ready
// (AsyncResources.h). The resource reports "waiting for async loader..." meanwhile.
//
// GUI thread, except PrepareAsync.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/DeviceLists.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9Device;
class TKex9Resource;

// What a device resource creates.
class TKex9ResourceSettings {
public:
    TKex9ResourceSettings() = default;
    virtual ~TKex9ResourceSettings() = default;
    // A new object of the same class with every value of this one.
    virtual std::unique_ptr<TKex9ResourceSettings> Clone() const {
        return std::make_unique<TKex9ResourceSettings>(*this);
    }
    // Every value of Source (of the same class).
    virtual void Assign(const TKex9ResourceSettings& Source) { Repair = Source.Repair; }
    virtual bool Equals(const TKex9ResourceSettings& Other) const { return Repair == Other.Repair; }
    // The copy a cloned device resource uses.
    virtual std::unique_ptr<TKex9ResourceSettings> CloneForClone() const { return Clone(); }
    // A name, and details each followed by ", ".
    virtual void GetDescription(std::string&, std::string&) const {}
    // "Name (details)" with Repair, "Name [details]" without, "Name [ custom settings ]"
    // without details and Repair.
    std::string GetDescriptionText() const;

    // The device resource may change the settings to fit the device.
    bool Repair = false;
};

class TKex9DeviceResource {
public:
    // Subscribes to the device's four events (Priority for create and reset, -Priority
    // for lost and destroy); MakeReady when CreateNow. Settings: RequestedSettings and
    // ActiveSettings are made from it (null: the base settings).
    TKex9DeviceResource(TKex9Resource* AOwner, bool CreateNow, double Priority, TKex9Device* ADevice,
                        const TKex9ResourceSettings* Settings = nullptr);
    // Inside the section: the job out of the loader, unsubscribed. The owner calls
    // ReleaseAll first, while the release of the resource's own kind can still run.
    virtual ~TKex9DeviceResource();
    TKex9DeviceResource(const TKex9DeviceResource&) = delete;
    TKex9DeviceResource& operator=(const TKex9DeviceResource&) = delete;

    // --- what kinds of resources fill -----------------------------------------------
    virtual bool OnCreateDevice(bool FromEvent);
    virtual void OnDestroyDevice(bool FromEvent);
    virtual bool OnResetDevice(bool FromEvent);
    virtual void OnLostDevice(bool FromEvent);
    // True: the object lives in the default pool (made on reset, released on lost).
    virtual bool IsDefaultPool() { return true; }
    virtual void ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt);
    virtual void ReleaseObject() {}
    virtual bool CreateObject() { return true; }
    // Whether a CreateObject that failed has nothing to report (no input yet):
    // then the failure is not logged.
    virtual bool NothingToReport() const { return false; }
    virtual void Recreate();
    virtual void CopyContentFrom(TKex9DeviceResource*) {}
    // A new device resource of the clone's class (the base: this class) for Device.
    virtual std::unique_ptr<TKex9DeviceResource> NewClone(TKex9Resource* AOwner, TKex9Device* ADevice);
    virtual void ApplySettings();
    // The loader-thread part of a background load: reading and decoding only.
    virtual void PrepareAsync() {}

    // --- the state machine ----------------------------------------------------------
    void DeviceCreated(void* Sender, const TKVariant& Value);
    void DeviceReset(void* Sender, const TKVariant& Value);
    void DeviceLost(void* Sender, const TKVariant& Value);
    void DeviceDestroyed(void* Sender, const TKVariant& Value);
    void MakeCreated();
    bool MakeReady();
    void ReleaseAll();
    void RestoreState(std::uint8_t S);
    void Reload();
    bool IsReady() const { return State == 2; }
    bool Load();
    bool LoadNow();
    // What the log names: the description, else the owning resource's name.
    std::string LoggedName() const;
    void SetLoadAsync(bool Async);

    TKex9Device* const Device;
    ex9::ComPtr<ex9::IDirect3DDevice9> D3DDevice;
    const ex9::D3DCAPS9* Caps;
    TKex9Resource* const Owner;
    std::uint8_t State = 0;
    bool LoadAsync = false;
    // Read from both threads.
    std::atomic<bool> InLoaderThread{false};
    std::atomic<bool> Busy{false};
    TKResourceSectionRef Section;
    bool SettingsTaken = false;
    bool CreatedOnce = false;
    // Made by CloneDeviceResource as a copy of another device resource: its
    // creation loads nothing and logs nothing (a buffer of textures copies its
    // input every frame).
    bool Copy = false;
    std::string Description;
    std::string ErrorText;
    std::unique_ptr<TKex9ResourceSettings> RequestedSettings;
    std::unique_ptr<TKex9ResourceSettings> ActiveSettings;

protected:
    // Takes this resource's job out of the loader, inside the section. A
    // subclass whose PrepareAsync reads its own members calls it first in its
    // destructor: those members go before the base's destructor does this.
    void LeaveLoader();
    // Queues the background job (once: a job already waiting serves this request
    // too) and reports waiting; false. Load's way in the background, and that of a
    // CreateObject in the finishing part that found nothing to make (the loader
    // read for settings that changed since): it never reads on the frame instead.
    bool LoadAgainLater();
    // In the finishing part: the part of the work this frame's budget allowed is
    // done (TakeFinishBudget), the rest goes on at the next frame start; the
    // resource reports waiting and is not ready until then. CreateObject then
    // returns false, and is called again next frame to go on.
    void GoOnNextFrame();

private:
    void AsyncPrepare(void* Sender, const TKVariant& Value);
    void AsyncFinish(void* Sender, const TKVariant& Value);
    bool Enqueue();
    double FPriority;
    bool FGoesOn = false;  // the running Finish asked to go on next frame
};

// A node-side resource: one device resource per counted device (entry i of
// DeviceResources belongs to device i of Devices).
class TKex9BasicResource {
public:
    TKex9BasicResource() = default;
    virtual ~TKex9BasicResource();
    TKex9BasicResource(const TKex9BasicResource&) = delete;
    TKex9BasicResource& operator=(const TKex9BasicResource&) = delete;

    virtual std::unique_ptr<TKex9DeviceResource> CreateDeviceResource(TKex9Device* Device) = 0;
    void AddDevice(TKex9Device* Device);
    bool RemoveDevice(TKex9Device* Device);
    void RemoveAllDevices();
    std::int32_t DeviceCount() const { return Devices.Count(); }
    TKex9DeviceResource* GetDeviceResourceAt(std::int32_t Index) const {
        return Index >= 0 && Index < static_cast<std::int32_t>(DeviceResources.size())
                   ? DeviceResources[static_cast<std::size_t>(Index)].get()
                   : nullptr;
    }

    std::vector<std::unique_ptr<TKex9DeviceResource>> DeviceResources;
    TKex9DeviceList Devices;
};

class TKex9Resource : public TKex9BasicResource {
public:
    // Settings: the settings class's prototype (null: the base settings).
    explicit TKex9Resource(bool AAutoApply, const TKex9ResourceSettings* Settings = nullptr);
    ~TKex9Resource() override;

    // A device resource of this resource's kind (the base: TKex9DeviceResource).
    virtual std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device);
    // A new resource of the same class and AutoApply, nothing else.
    virtual std::unique_ptr<TKex9Resource> NewOfSameKind() const;
    std::unique_ptr<TKex9DeviceResource> CreateDeviceResource(TKex9Device* Device) override;

    bool CommitSettings();
    // Device must be counted.
    TKex9DeviceResource* GetDeviceResource(TKex9Device* Device) const;
    bool AllReady() const;
    void ReloadAll();
    void MakeAllReady();
    void SetLoadAsync(bool Async);
    void SetName(const std::string& AName);
    std::unique_ptr<TKex9Resource> Clone(std::int32_t Mode);

    bool LoadAsync = false;
    const bool AutoApply;
    double Priority = 0.0;
    std::string Name = "a resource";
    std::unique_ptr<TKex9ResourceSettings> CurrentSettings;
    std::unique_ptr<TKex9ResourceSettings> NewSettings;
};

// Resources that share one device list; the list owns them.
class TKex9ResourceList {
public:
    TKex9ResourceList();
    virtual ~TKex9ResourceList() = default;
    virtual void AddDevice(TKex9Device* Device);
    virtual void RemoveDevice(TKex9Device* Device);
    std::int32_t Add(std::unique_ptr<TKex9Resource> Resource);
    void Delete(std::int32_t Index);
    // Frees item Index and puts Resource in its place; Resource already holds the
    // list's devices (a clone from CloneResource).
    void Replace(std::int32_t Index, std::unique_ptr<TKex9Resource> Resource);
    // Items A and B change places.
    void Swap(std::int32_t A, std::int32_t B);
    TKex9Resource* GetResource(std::int32_t Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    void SetName(const std::string& AName);
    std::unique_ptr<TKex9Resource> CloneResource(TKex9Resource* Resource, std::int32_t Mode);

    std::string Name;
    TKex9DeviceList Devices;

private:
    std::vector<std::unique_ptr<TKex9Resource>> FItems;
};

// A clone of Source on Device (null: Source's device) owned by Target: Mode 0 bare,
// >= 1 with Source's active settings requested, >= 2 applied and made ready, 3 with the
// content copied when ready.
std::unique_ptr<TKex9DeviceResource> CloneDeviceResource(TKex9DeviceResource* Source, TKex9Resource* Target,
                                                         std::int32_t Mode, TKex9Device* Device = nullptr);

}  // namespace zarn
