// Shared file resources: nodes that load files into device resources (image files, X
// files) share one node-side resource per distinct request. A library maps the
// description text of a request's settings (the key) to an item that owns the resource
// and counts its users; TKSharedex9ResourceNode fills a settings object per slice, takes
// the matching item and reports when every slice is loaded.
//
// A resource loads in the background only while every reference to its item allows it:
// one synchronous user makes every user wait for the load in the frame. Items nobody
// references are freed on the main loop's reset-cache event, so a node that drops a file
// and takes it again before then keeps the loaded resource.
//
// Keys are compared case-sensitively: two files whose names differ only in case are two
// files here.
//
// GUI thread only (the resources' background halves run on the loader, AsyncResources.h;
// a queued load belongs to a device resource, which the item keeps alive until the purge).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/DeviceResources.h"

namespace zarn {

struct TKAsyncReference {
    const void* Owner = nullptr;  // the per-slice state that holds the reference; null: a library's
    bool Async = false;           // the owner allows background loading
};

class TKLibraryItem {
public:
    TKLibraryItem() = default;
    virtual ~TKLibraryItem() = default;
    TKLibraryItem(const TKLibraryItem&) = delete;
    TKLibraryItem& operator=(const TKLibraryItem&) = delete;

    void AddReference(const void* Owner, bool Async);
    // That owner's first reference.
    void RemoveReference(const void* Owner);
    // Where that owner's reference is in References, -1 when it has none.
    std::int32_t IndexOfReference(const void* Owner) const;
    void SetReferenceAsync(const void* Owner, bool Async);
    bool IsUnused() const { return References.empty(); }
    bool AllAsync() const { return SyncCount < 1; }

    // References that want synchronous loading.
    std::int32_t SyncCount = 0;
    std::unique_ptr<TKex9Resource> Resource;
    // In no particular order.
    std::vector<TKAsyncReference> References;

private:
    // Where each owner's reference is (the first, for an owner that holds
    // several): every slice of a node that names one file refers to the same
    // item, and a search through all references for each slice made a frame
    // of 65,536 slices take seconds.
    struct TKPlace {
        std::size_t Index;   // in References
        std::int32_t Count;  // the owner's references
    };
    std::unordered_map<const void*, TKPlace> FPlaces;
};

// A library is an enumeration whose entries are the keys, each entry's object its item.
// A library without parent owns its items; a child library lists items of its parent,
// which it keeps alive (one synchronous reference each) while they are listed.
class TKLibrary : public TKEnumSubType {
public:
    // Subscribes Purge to the main loop's reset-cache event.
    TKLibrary(const std::string& AName, TKLibrary* AParent);
    ~TKLibrary() override;

    // The item of Key; a new one (from the parent when there is one) stored under Key
    // when there is none.
    TKLibraryItem* GetItem(const std::string& Key);
    // Every unused item is freed (the last entry first) and its entry deleted.
    void Purge();
    void PurgeEvent(void* Sender, const TKVariant& Value);
    void BeforeNotify() override;
    TKLibraryItem* GetItemAt(std::int32_t Index) const {
        return static_cast<TKLibraryItem*>(Entries.GetObject(Index));
    }

    TKLibrary* const Parent;
};

// Named libraries; names it does not hold give DefaultLibrary.
class TKLibraryContainer : public TKEnumTypeList {
public:
    using TKEnumTypeList::TKEnumTypeList;
    TKLibrary* GetLibrary(const std::string& Name);

    TKLibrary* DefaultLibrary = nullptr;
};

// "All Libraries", registered in All Enums: holds the per-kind containers.
extern TKEnumTypeList* GAllLibraries;
void InitLibraries();
void FinalizeLibraries();

class TKSharedex9ResourceState : public TKNodeState {
public:
    TKex9Resource* Resource = nullptr;
    std::unique_ptr<TKex9ResourceSettings> Requested;  // filled each evaluation
    std::unique_ptr<TKex9ResourceSettings> Current;    // last acquired
    std::string Key;
    TKLibraryItem* Item = nullptr;
};

// The node base of shared file resources. Its subclass gives the resource kind (a new
// resource with AutoApply, and a prototype of its settings) and the library.
//
// Slices that name one file share its look-up: each distinct text of
// "Filename" is resolved (its folder listed for the name in any case) once an
// evaluation, and only the distinct ones are held against the storage limit,
// KSliceFileBytes each, before any is looked at; a reload asked by many slices
// of one resource reloads it once. Sixteen million slices of one name listed
// its folder sixteen million times a frame.
class TKSharedex9ResourceNode : public TKNode, public IKex9Resource {
public:
    using TNewResource = std::function<std::unique_ptr<TKex9Resource>()>;
    using TNewSettings = std::function<std::unique_ptr<TKex9ResourceSettings>()>;

    static const TKStateClass& GetStateClass(const TKNodeClass&) {
        return StateClassOf<TKSharedex9ResourceState>();
    }
    TKSharedex9ResourceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                            TNewResource ANewResource, TNewSettings ANewSettings, TKLibrary* ALibrary);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // --- IKex9Resource ------------------------------------------------------------------
    void AddDevice(TKex9Device* Device) override;
    void RemoveDevice(TKex9Device* Device) override;
    void UpdateForDevice(TKex9Device*) override {}

    // --- for subclasses -----------------------------------------------------------------
    virtual void FillSettings(std::int32_t, TKex9ResourceSettings&) {}
    virtual void ResourceChanged(std::int32_t) {}
    virtual void UpdateSlices(std::int32_t From, std::int32_t To);
    virtual void AddDeviceToAll(TKex9Device* Device);
    virtual void RemoveDeviceFromAll(TKex9Device* Device);
    // The evaluation of "Up And Running"; subclasses give it to their outputs too.
    void EvaluateUpAndRunning(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKSharedex9ResourceState* GetSliceState(std::int32_t Slice) const {
        return SliceCount > 0 ? static_cast<TKSharedex9ResourceState*>(GetState(Slice)) : nullptr;
    }
    // Null without resource or device.
    TKex9DeviceResource* GetDeviceResource(std::int32_t Slice, TKex9Device* Device) const;
    // The text of "Filename" at Slice resolved against the folder of the node's patch
    // (during UpdateSlices, the evaluation's shared resolution of its text).
    std::string ResolvedFileName(std::int32_t Slice) const;

    void CreateState(std::int32_t Slice) override;
    void FreeState(std::int32_t Slice) override;
    // Each slice holds a resource of its own settings, loaded from a file and
    // asked for in every frame: its work counts against the storage limit as
    // a file node's slice does. Four million slices of distinct settings made
    // as many resources and held a frame for minutes.
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    TKLibrary* const Library;
    TKex9DeviceList Devices;
    TKStringPin* FilenamePin;
    TKValuePin* LoadInBackgroundPin;
    TKValuePin* ReloadPin;
    TKValuePin* UpAndRunningPin;

protected:
    void AcquireResource(std::int32_t Slice);
    void ReleaseSlice(TKSharedex9ResourceState& State);

private:
    // Resolves each distinct text of "Filename" among the pin slices the node's
    // slices read, once, into FResolved; false (logged) when their look-ups do
    // not fit the storage limit.
    bool ResolveFileNames();
    std::string ResolveFileName(std::int32_t Slice) const;

    TNewResource FNewResource;
    TNewSettings FNewSettings;
    // While UpdateSlices runs: the resolved name of each distinct text, and
    // which of them each slice of "Filename" has.
    std::vector<std::string> FResolved;
    std::vector<std::int32_t> FResolvedOf;
    bool FResolving = false;
};

}  // namespace zarn
