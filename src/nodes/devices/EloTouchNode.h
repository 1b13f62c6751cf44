// Touchscreen: a touch screen on a serial port that reports touches in
// ten-byte packets: the lead-in "U", a packet type, the status (finger down
// or lifted), X and Y as 16-bit little-endian numbers, the pressure Z, a
// spare byte and a checksum (the sum of the nine bytes before it plus 0xAA).
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/ValuePin.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

class TKEloTouchNode : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Touchscreen"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKEloTouchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;

    // 9600 baud, 8N1, RTS/CTS handshaking.
    void ConfigurePort() override;
    // Collects a packet; a packet whose checksum holds sets position,
    // pressure and "Down". A new lead-in starts a packet afresh, so a packet
    // cut short costs only itself; a packet with a wrong checksum changes
    // nothing, its status byte included. Bytes after the tenth are ignored
    // until the next lead-in.
    void ReceiveByte(std::uint8_t B) override;
    // "X", "Y" (/ 4096), "Z" (/ 255) and "Down", computed when read.
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* ZPin;
    TKValuePin* DownPin;

    std::uint8_t Packet[9] = {};
    std::int32_t Count = 0;  // bytes of the current packet (stops counting past the tenth)
    std::uint8_t Sum = 0;
    bool Valid = false;  // the checksum of the last packet held
    bool Down = false;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Z = 0;
};

}  // namespace zarn
