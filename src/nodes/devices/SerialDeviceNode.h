// The two bases of every node that talks to a device on a serial port.
//
// TKSerialPortNode shows the three pins every serial node has ("Enabled",
// "ComPort", "IsConnected", after the device's own pins) and runs the cycle:
// each frame it watches the two inputs, opens or closes the device when they
// change, shows whether it is open and, while open, polls the device and
// lets the node do its frame's work. Nodes with a thread of their own derive
// from it directly and implement the port hooks with their thread.
//
// TKSerialDeviceNode owns a TKComPortDriver polled on the GUI thread and
// hands the node the received bytes one by one; its writes never wait for
// the device (the driver's send queue).
//
// Serial nodes are not spreadable: only slice 0 of each pin is used.
#pragma once

#include <cstdint>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/devices/ComPortUtils.h"

namespace zarn {

// The port-setting enumerations the configurable serial nodes show, entries
// in the order of the driver's types: "BaudRate" (default "115200"),
// "DataBits" ("8Bits"), "StopBits" ("1Bits"), "Parity" ("None"),
// "HardwareHandshaking" ("None"), "SoftwareHandshaking" ("None").
extern TKEnumSubType* GEnumBaudRate;
extern TKEnumSubType* GEnumDataBits;
extern TKEnumSubType* GEnumStopBits;
extern TKEnumSubType* GEnumParity;
extern TKEnumSubType* GEnumHardwareHandshaking;
extern TKEnumSubType* GEnumSoftwareHandshaking;
// Creates them locked in "All Enums" (nothing when they exist); frees them.
void InitSerialPortEnums();
void FinalizeSerialPortEnums();

class TKSerialPortNode : public TKNode {
public:
    // The order of the three base pins: after the device pins (order 0).
    static constexpr std::int32_t KBasePinOrder = 100000;

    // The three base pins, then the per-frame handler. Derived classes create
    // their pins in their own constructors (CreateDevicePins), after these.
    TKSerialPortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // An open device is closed as "Enabled" going off would close it.
    void Destroy() override;
    // The single-slice outputs (every pin made by then) keep their slice when
    // the node has none: they show the device ("IsConnected", a key's state),
    // not a slice of the inputs. Emptied with a node whose device input had no
    // slices, their first write of slice 0 raised "Division by zero" in every
    // frame.
    void AfterConstruction() override;

    // True: open on the port of "ComPort", then AfterOpen when that worked.
    // False: BeforeClose while open, then close.
    void SetEnabled(bool Value);

    // --- the device's hooks ----------------------------------------------------
    // Right after the port opened: initialise the device, start streaming.
    virtual void AfterOpen() {}
    // Right before the port closes: stop commands.
    virtual void BeforeClose() {}
    // Opens the device on COM(Port + 1).
    virtual void OpenPort(std::int32_t) {}
    virtual void ClosePort() {}
    // The per-frame handler: inputs, open or close, "IsConnected", poll and work.
    virtual void PrepareGraph(void* Sender, const TKVariant& Value);
    // Takes what the device sent since the last frame.
    virtual void PollPort() {}
    // The frame's work while open: compare inputs, send, copy results out.
    virtual void ProcessFrame() {}
    virtual bool IsPortOpen() { return false; }
    virtual void CreateDevicePins() {}

    TKDiffValuePin* EnabledPin;
    TKEnumPin* ComPortPin;
    TKValuePin* IsConnectedPin;
};

class TKSerialDeviceNode : public TKSerialPortNode {
public:
    // The base node, then the driver (at 9600 baud, 8N1, no handshaking).
    TKSerialDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The base's destruction (closing the device), then the driver.
    void Destroy() override;

    // Closes the driver, sets its port, lets the node configure it, opens it.
    void OpenPort(std::int32_t Port) override;
    void ClosePort() override;
    // One poll: the received bytes reach ReceiveByte on the GUI thread.
    void PollPort() override;
    bool IsPortOpen() override;

    // One received byte, in arrival order.
    virtual void ReceiveByte(std::uint8_t) {}
    // The driver's line settings before the port opens; the driver keeps its
    // settings (from the start 9600 baud, 8N1, no handshaking) otherwise.
    virtual void ConfigurePort() {}
    // The driver's receive handler: ReceiveByte for each byte.
    virtual void PortReceive(TKComPortDriver* Sender, const std::uint8_t* Buffer, std::int32_t Count);

    TKComPortDriver* Driver;
};

}  // namespace zarn
