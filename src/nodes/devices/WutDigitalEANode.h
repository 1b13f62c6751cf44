// IO (Devices Wiesemann+Theis Digital-EA): a network digital I/O box with
// twelve inputs and twelve outputs on TCP. The box is told once per
// connection to report its inputs every 5 s; the node sets its outputs from
// a spread and shows its inputs. Everything runs on the GUI thread: the
// connection's reports arrive through MainThreadPost, its data is taken
// every frame, and a box silent for 10 s is disconnected and dialled again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKTCPClient;
class TKValueSubType;

// "TCP Port": the IP port type with the box's port 49153 as its default.
extern TKValueSubType* GValueWutPort;
void InitWutDigitalEATypes();
void FinalizeWutDigitalEATypes();

// The connection to one box. Frames in both directions are six 16-bit
// little-endian words.
class TKWutDigitalEA {
public:
    static constexpr std::int32_t KFrameSize = 12;
    static constexpr std::int32_t KDefaultPort = 49153;

    // Port 49153, the box's factory address, disabled; LastReceive now.
    TKWutDigitalEA();
    // Disabled (closed synchronously).
    ~TKWutDigitalEA();
    TKWutDigitalEA(const TKWutDigitalEA&) = delete;
    TKWutDigitalEA& operator=(const TKWutDigitalEA&) = delete;

    // Only on a change: opens or closes the connection.
    void SetEnabled(bool Value);
    // Only on a change; an open connection is closed and opened to the new address.
    void SetAddress(const std::string& Text);
    void SetPort(std::int32_t Value);
    // Only on a change: stored and sent.
    void SetOutputs(std::uint16_t Value);
    bool IsConnected() const { return Connection == 2 && Enabled; }
    // Takes the frames the box sent since the last call.
    void ReceiveData();
    // A box silent for more than twice its report interval is disconnected
    // and, while enabled, dialled again at once.
    void Watchdog();

    const std::uint16_t InputMask = 0x0FFF;
    const std::uint16_t Interval = 50;  // tenths of a second
    std::array<std::uint16_t, 6> ReceiveWords{};
    bool Enabled = false;
    std::uint16_t Outputs = 0;
    std::uint16_t Inputs = 0;
    std::uint8_t Connection = 0;  // 0 disconnected, 1 connecting, 2 connected
    double LastReceive = 0;
    std::string Address = "192.168.1.1";
    std::int32_t Port = KDefaultPort;

private:
    void Open();
    void Close();
    void Disconnect();
    void Connected();
    void Lost();
    void SendFrame(std::uint16_t Word2, std::uint16_t Word4, std::uint16_t Word5);
    void HandleFrame(const std::uint8_t* Bytes);

    std::unique_ptr<TKTCPClient> FSocket;
    // A connection closed from its own report, freed at the next frame.
    std::unique_ptr<TKTCPClient> FRetired;
    // Bytes of a frame not complete yet.
    std::string FPending;
};

class TKWutDigitalEANode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IO"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWutDigitalEANode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    void PrepareGraph(void* Sender, const TKVariant& Value);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin = nullptr;
    TKDiffValuePin* EnabledPin = nullptr;
    TKStringPin* AddressPin = nullptr;
    TKDiffValuePin* PortPin = nullptr;
    TKValuePin* OutputPin = nullptr;
    TKValuePin* ConnectedPin = nullptr;
    std::unique_ptr<TKWutDigitalEA> Box;
};

}  // namespace zarn
