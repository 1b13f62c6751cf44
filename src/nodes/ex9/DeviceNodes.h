// The Device nodes: Device (EX9 Manual) creates and configures the manual Direct3D
// devices (one per slice of its configuration spreads), which renderers and resource
// nodes select by index; Device (EX9 Auto) sets the creation parameters of the
// automatic devices and shows their state. Both output one "Status" and one "Caps"
// text per device. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn {

class TKex9Device;

// "DeviceTypes" (D3DDEVTYPE_HAL, _REF, _SW) and "VertexProcessingModes" ("Pure
// Device", "Hardware", "Software"); made by the unit (Register.h).
extern TKEnumSubType* GEnumDeviceTypes;
extern TKEnumSubType* GEnumVertexProcessingModes;

class TKex9AbstractDeviceNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Device"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9"; }

    // The pins "Device Type", "Vertex Processing Mode", "Preserve Double Precision",
    // "Multithreaded" (configuration; a change applies the settings), "Status" and "Caps".
    TKex9AbstractDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The basic steps, then ApplySettings.
    void AfterConstruction() override;

    // One slice per device: the device count.
    std::int32_t CalcSliceCount() override;
    // "Status"[i] and "Caps"[i] of device i for every requested slice.
    virtual void EvaluateOutputs(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual void ApplySettings() {}
    // The configuration pins' change method.
    void SettingsChanged(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    // The behaviour flags of slice Slice: the vertex-processing mode's (0x50 pure,
    // 0x40 hardware, 0x20 software), plus FPU preserve and multithreaded from slice 0
    // of the two Boolean pins.
    ex9::DWORD BehaviorFlagsOfSlice(std::int32_t Slice) const;
    // D3DDEVTYPE of slice Slice: the "Device Type" entry's ordinal + 1.
    ex9::D3DDEVTYPE DeviceTypeOfSlice(std::int32_t Slice) const;

    TKEnumPin* DeviceTypePin;
    TKEnumPin* VertexProcessingPin;
    TKValuePin* PreserveDoublePrecisionPin;
    TKValuePin* MultithreadedPin;
    TKStringPin* StatusPin;
    TKStringPin* CapsPin;

protected:
    virtual std::int32_t DeviceCount() const = 0;
    virtual TKex9Device* DeviceAt(std::int32_t Index) const = 0;
};

// Device (EX9 Manual): a singleton; its manual devices live as long as it does.
class TKex9ManualDeviceNode : public TKex9AbstractDeviceNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    // Adds "Adapter" (configuration, integer >= 0, listed first).
    TKex9ManualDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Removes every manual device, the last first.
    void Destroy() override;
    // As many manual devices as the largest of the three spreads' counts; each takes its
    // slice's adapter, type and flags and is recreated at once when they changed.
    void ApplySettings() override;

    TKValuePin* AdapterPin;

protected:
    std::int32_t DeviceCount() const override;
    TKex9Device* DeviceAt(std::int32_t Index) const override;
};

// Device (EX9 Auto): a view on the automatic devices.
class TKex9AutoDeviceNode : public TKex9AbstractDeviceNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9AutoDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Every automatic device keeps its adapter and takes its slice's type and flags
    // (recreated at once when they changed). Devices created later keep their own
    // flags until a configuration pin changes again.
    void ApplySettings() override;

protected:
    std::int32_t DeviceCount() const override;
    TKex9Device* DeviceAt(std::int32_t Index) const override;
};

}  // namespace zarn
