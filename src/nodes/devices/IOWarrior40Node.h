// IO (Devices IOWarrior40): the 32 digital lines of an IO-Warrior 40 USB
// board, written from "In" every frame and read back into "Out" whenever the
// board reports. The board is a HID device checked out of the core's HID
// controller: the first free board, or the one whose serial number
// "Serial Number" names; a board unplugged is let go at the next device
// change, after which a board plugged in is taken.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/input/HidDeviceController.h"
#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKIOWarrior40Node : public TKNode, public IKHidDeviceHandler {
public:
    static constexpr std::uint16_t KVendorId = 0x07C0;
    static constexpr std::uint16_t KProductId = 0x1500;
    // Report id 0, then the four port bytes; bit k of port p is line p * 8 + k.
    static constexpr std::int32_t KReportLength = 5;
    static constexpr std::int32_t KLines = 32;

    static std::string GetNodeName(const TKNodeClass&) { return "IO"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIOWarrior40Node(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Stops listening to device changes and gives the board back.
    void Destroy() override;

    // Lets go of the board held, then checks one out (see the unit comment).
    void Assign();
    // The controller's device change: a board no longer plugged is let go;
    // without a board one is assigned; "connected" shows the outcome.
    void DeviceChange(void* Sender, const TKVariant& Value);
    void PrepareGraph(void* Sender, const TKVariant& Value);
    // "Out": "Do Reassign", then the report of "In" to the board.
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    void HidData(TKHidDevice& Device, const std::uint8_t* Data, std::int32_t Length) override;
    void HidReadError(TKHidDevice& Device, std::int32_t Code) override;
    void HidUnplug(TKHidDevice& Device) override;

    TKValuePin* InPin = nullptr;
    TKValuePin* OutPin = nullptr;
    TKValuePin* ReassignPin = nullptr;
    TKStringPin* SerialInPin = nullptr;
    TKStringPin* SerialOutPin = nullptr;
    TKValuePin* ConnectedPin = nullptr;
    TKValuePin* BytesWrittenPin = nullptr;
    TKValuePin* BytesReadPin = nullptr;

    TKHidDevice* HidDevice = nullptr;
    bool Plugged = false;
    std::array<std::uint8_t, KReportLength> WriteReport{};
    std::array<std::uint8_t, KReportLength> ReadReport{};
    std::string SerialText;

private:
    void Release();
    void ShowConnected();
    bool FSubscribed = false;
};

}  // namespace zarn
