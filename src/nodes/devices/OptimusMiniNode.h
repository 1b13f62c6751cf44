// OptimusMini: a keypad of three keys, each with a 96 x 96 colour display,
// on a serial port at 1000000 baud. Patches send a colour spread as the
// image of a key and receive key presses.
//
// Every message to the keypad is a packet of 197 bytes: command, parameter,
// a big-endian row offset, 96 RGB565 pixels (big-endian) and a checksum (the
// low byte of the sum of the 196 bytes before it). The keypad answers each
// with a pair of bytes; (1, k) says key k was pressed.
//
// A worker thread does all the exchange with the keypad, port reads
// included, so the frame loop never waits for it: the node hands it requests
// and takes the key presses and the "data came" flag it publishes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/pins/ColorPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

using TKOptimusMiniPacket = std::array<std::uint8_t, 197>;

// Packet commands.
enum : std::uint8_t { omPoll = 0, omImageData = 1, omInitialise = 2, omShowImage = 4, omBrightness = 9 };

// A packet of Command and Parameter, zeros otherwise, with its checksum.
TKOptimusMiniPacket OptimusMiniPacket(std::uint8_t Command, std::uint8_t Parameter);
// Sets the checksum of Packet.
void SealOptimusMiniPacket(TKOptimusMiniPacket& Packet);
// The RGB565 pixel of a colour, components clamped to 0..1 and rounded half
// to even.
std::uint16_t OptimusMiniPixel(const TKColor& Color);

class TKOptimusMiniNode : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OptimusMini"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOptimusMiniNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Closes the port, then stops and joins the worker, then frees the driver.
    void Destroy() override;
    void CreateDevicePins() override;

    // 1000000 baud, 8N1, no handshaking.
    void ConfigurePort() override;
    void OpenPort(std::int32_t Port) override;
    void ClosePort() override;
    // No read here (the worker reads): "On Data" from what the worker saw.
    void PollPort() override;
    // The inherited frame, then requests, button outputs and "Debug Sound".
    void PrepareGraph(void* Sender, const TKVariant& Value) override;
    // On the worker: collects answers, key presses from their pairs.
    void ReceiveByte(std::uint8_t B) override;

    // The 96 row packets of key Key's image from its colour pin.
    void BuildImage(std::int32_t Key);

    TKDiffValuePin* SendEnablePin;
    TKDiffValuePin* SendImagePins[3];
    TKColorPin* ColorPins[3];
    TKDiffValuePin* DebugSoundPin;
    TKValuePin* ButtonPins[3];
    TKValuePin* OnDataPin;

    std::array<TKOptimusMiniPacket, 96> ImagePackets{};

private:
    void Execute();
    bool Terminated() const { return FTerminated.load(); }
    void SendPacket(const TKOptimusMiniPacket& Packet);
    void PollOnce();
    bool NothingReceived();
    void ClearReceived();
    void WaitForKeypad();
    void WaitForAnswer();

    // Guards the colour pins, ImagePackets, the button flags and FOnData.
    std::mutex FLock;
    bool FButtons[3] = {};
    bool FOnData = false;
    // Guards the driver: opening and closing on the GUI thread, writes and
    // reads on the worker.
    std::mutex FPortLock;
    std::string FReceived;  // worker only
    std::size_t FScanned = 0;  // worker only: bytes of FReceived scanned for pairs
    std::atomic<bool> FInitRequest{false};
    std::atomic<bool> FImageRequests[3] = {false, false, false};
    std::atomic<bool> FDebugSound{false};
    std::atomic<bool> FTerminated{false};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    std::thread FThread;
};

}  // namespace zarn
