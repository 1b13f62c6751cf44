// RS232: sends text to a serial port and shows what comes back, with every
// line setting on a pin. The six setting pins are a group of their own
// (TKRS232PinGroup) that other serial nodes reuse.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

// "Baud Rate", "Data Bits", "Stop Bits", "Parity", "Software Handshaking" and
// "Hardware Handshaking": single-slice enumeration inputs of the owner.
class TKRS232PinGroup {
public:
    explicit TKRS232PinGroup(TKBasicNode* Owner);
    void UpdatePins();
    // UpdatePins, then every pin whose slice 0 changed goes to its driver
    // setter (baud rate, data bits, stop bits, parity, software, hardware
    // handshaking). A pin's change stays flagged until it is read in a frame,
    // so a setting changed while the port was closed is applied at the open.
    void ApplyChanged(TKComPortDriver* Driver);

    TKEnumPin* BaudRatePin;
    TKEnumPin* DataBitsPin;
    TKEnumPin* StopBitsPin;
    TKEnumPin* ParityPin;
    TKEnumPin* SoftwareHandshakingPin;
    TKEnumPin* HardwareHandshakingPin;
};

class TKRS232Node : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RS232"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRS232Node(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void CreateDevicePins() override;

    // The line settings of the pins, just before the port opens.
    void ConfigurePort() override;
    void ReceiveByte(std::uint8_t B) override;
    // The poll; what arrived since the last frame goes to "Output", and "On
    // Data" says whether anything did.
    void PollPort() override;
    // Settings follow their pins; "Do Send" at 1 writes "Input" (no terminator).
    void ProcessFrame() override;

    TKStringPin* InputPin;
    TKValuePin* DoSendPin;
    TKRS232PinGroup* Settings = nullptr;
    TKStringPin* OutputPin;
    TKValuePin* OnDataPin;
    // The bytes received since the last frame, one character each.
    std::string Received;
};

}  // namespace zarn
