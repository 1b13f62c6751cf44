// FMRadio: an FM receiver on a serial port, powered from the modem lines
// while the port is open and tuned by short command strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pins/ValuePin.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

// The channel of Frequency MHz (50 kHz steps from 76 MHz), none outside 76
// to 108 MHz. The channel is the integer part of (Frequency - 76) * 20; a
// frequency stored a hair below a channel (87.55 as a double) still tunes
// that channel, while one between two channels keeps the lower.
std::optional<std::int32_t> FMRadioChannel(double Frequency);

class TKGemtekSerialFMRadio : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FMRadio"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGemtekSerialFMRadio(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;

    // 9600 baud, 8N1, DTR and RTS on to power the receiver.
    void ConfigurePort() override;
    // Waits 100 ms for the receiver to power up, switches it on and tunes it.
    void AfterOpen() override;
    void BeforeClose() override;
    void ProcessFrame() override;
    void Tune(double Frequency);

    TKDiffValuePin* FrequencyPin;
    // AfterOpen ran in this frame.
    bool JustOpened = false;
};

}  // namespace zarn
