// "DMX (Devices SoundLight USBDMX)": sends a universe of 512 channels to a
// USB DMX interface in every frame in which "Do Send" is 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/USBDMX.h"

namespace zarn {

class TKSoundLightUSBDMXDeviceNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DMX"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    // The pins, then the interface (index 0), opened.
    TKSoundLightUSBDMXDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Closes the interface.
    void Destroy() override;

    // The per-frame work: with "Do Send" at 1, the interface of "InterfaceID"
    // gets the channels of "Input".
    virtual void SendFrame();
    // "Status" and "Connected".
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKDiffValuePin* DoSendPin;
    TKValuePin* InterfaceIdPin;
    TKStringPin* StatusPin;
    TKValuePin* ConnectedPin;
    std::unique_ptr<TKUSBDMXInterface> Interface;

private:
    void Frame(void*, const TKVariant&) { SendFrame(); }
};

// A normalised value as a channel byte: scaled by 255, clamped, rounded half
// up; NaN gives 0.
std::uint8_t DmxChannelValue(double Value);

}  // namespace zarn
