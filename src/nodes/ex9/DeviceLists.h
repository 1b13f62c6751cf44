// How devices travel upstream: TKex9DeviceList counts the devices a consumer uses
// (each AddDevice matched by one removal; only the first reference makes a resource
// available on a device and only the last removes it), IKex9Resource is what nodes
// offer their consumers, and two node bases connect resources to nodes: an operator
// node passes devices on to the resource it derives from, a sink node reads a resource
// on one device of its own choosing.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKex9Device;
class TKex9BasicResource;
class IKex9Layer;

inline constexpr KIID IID_IKex9Resource{"IKex9Resource", "{238F4CC0-AC28-423E-B515-D2A308E4A692}"};

// Not reference counted (see nodes/rendering/LayerNode.h); devices are counted per call.
class IKex9Resource {
public:
    virtual void AddDevice(TKex9Device* Device) = 0;
    virtual void RemoveDevice(TKex9Device* Device) = 0;
    // Brings the device's copy up to date before it is used in a frame.
    virtual void UpdateForDevice(TKex9Device* Device) = 0;

protected:
    ~IKex9Resource() = default;
};

class TKex9DeviceList {
public:
    struct TKEntry {
        TKex9Device* Device;
        std::int32_t RefCount;
    };
    using TKAdded = void (*)(void* Target, TKex9Device* Device);
    using TKRemoved = void (*)(void* Target, TKex9Device* Device, std::int32_t Index);

    // True when the device is new (count 1), false when it was counted once more.
    bool AddDevice(TKex9Device* Device);
    std::int32_t IndexOf(const TKex9Device* Device) const;
    TKex9Device* GetDevice(std::int32_t Index) const { return FEntries.at(static_cast<std::size_t>(Index)).Device; }
    std::int32_t GetRefCount(std::int32_t Index) const {
        return FEntries.at(static_cast<std::size_t>(Index)).RefCount;
    }
    std::int32_t Count() const { return static_cast<std::int32_t>(FEntries.size()); }
    // Drops one reference of entry Index; true when that was the last (the entry goes).
    // A negative index: "device not found"; a count below 1: "refcount ... corrupted"
    // (assertion errors).
    bool RemoveDevice(std::int32_t Index);
    // The entry's former index when its last reference went, else -1.
    std::int32_t Remove(TKex9Device* Device);
    void Clear() { FEntries.clear(); }

    void AddDeviceNotify(TKex9Device* Device, TKAdded OnAdded, void* Target);
    void RemoveDeviceNotify(TKex9Device* Device, TKRemoved OnRemoved, void* Target);
    // Counted once: as RemoveDeviceNotify. Counted more often: OnRemoved, one reference
    // less, then OnAdded (the consumer detached and attached again).
    void RemoveDeviceRefresh(TKex9Device* Device, TKAdded OnAdded, void* Target1, TKRemoved OnRemoved,
                             void* Target2);

    // Once per entry, whatever its count.
    void AttachAllToLayer(IKex9Layer* Layer) const;
    void DetachAllFromLayer(IKex9Layer* Layer) const;
    void AddAllToResource(IKex9Resource* Resource) const;
    void RemoveAllFromResource(IKex9Resource* Resource) const;
    void AddAllTo(TKex9BasicResource* Resource) const;
    void RemoveAllFrom(TKex9BasicResource* Resource) const;

private:
    std::vector<TKEntry> FEntries;
};

// A node that offers a resource derived from an upstream resource: devices its consumers
// add pass on to the upstream on their first reference and leave it on their last.
class TKex9ResourceOperatorNodeBase : public TKNode, public IKex9Resource {
public:
    TKex9ResourceOperatorNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override;
    void RemoveDevice(TKex9Device* Device) override;
    void UpdateForDevice(TKex9Device*) override {}
    virtual void DeviceAdded(TKex9Device* Device);
    virtual void DeviceRemoved(TKex9Device* Device, std::int32_t Index);
    // Moves every counted device (once each) from the old upstream to the new one.
    void SetUpstream(IKex9Resource* Resource);
    void ClearUpstream() { SetUpstream(nullptr); }

    IKex9Resource* Upstream = nullptr;
    TKex9DeviceList Devices;
};

// A node that reads a resource on one device it chooses itself ("Device": -1 the
// automatic primary device, n >= 0 manual device n mod their count) without drawing
// to it: it counts as a parasite of that device.
class TKex9ResourceSinkNodeBase : public TKNode {
public:
    TKex9ResourceSinkNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // Subclasses call it once their pins exist.
    void SelectDevice();
    void ReleaseDevice();
    void PrimaryDeviceChanged(void* Sender, const TKVariant& Value);
    void DevicePinChanged(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Reads "Device" and follows a change (subclasses call it from their evaluation).
    void UpdateDevicePin();
    virtual void DetachDevice();
    virtual void AttachDevice();

    TKValuePin* DevicePin;
    std::int32_t DeviceIndex = -1;
    TKex9Device* CurrentDevice = nullptr;

private:
    // DeviceIndex once the chosen device is gone: no "Device" value equals it,
    // so the next evaluation chooses again.
    static constexpr std::int32_t KNoDeviceChosen = std::numeric_limits<std::int32_t>::min();
    void DeviceDestroyed(void* Sender, const TKVariant& Value);
    bool FFollowsPrimary = false;
};

}  // namespace zarn
