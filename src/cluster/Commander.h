// The commander turns graph changes into packets and packets back into graph
// changes. TKBasicNetworkCommander knows the ten packet kinds: it encodes
// them, checks and decodes what arrives and dispatches each to a virtual
// receive operation. TKNetworkCommander binds it to a network and an object
// register: it turns nodes and pins into handles and pin positions when
// sending, and back when receiving, for the client and server commanders.
//
// Packets (integers int32 little-endian, reserved bytes zero and ignored):
//   CreateNode    name length + 13: handle, 4 reserved, name, zero byte
//   DestroyNode   8: handle
//   Connect       20: output node, input node, output pin, input pin
//   Disconnect    20: as Connect
//   SetValue      text length + 17: handle, pin, values text, zero byte, 4 reserved
//   Subscribe     12: handle, pin;  Unsubscribe 12: as Subscribe
//   RequestDump   4;  ClearGraph 4
//   Timestamp     16: 4 reserved, time in seconds (IEEE double)
// Pin positions are positions in the node's list of all pins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cluster/Network.h"
#include "cluster/ObjectRegister.h"
#include "core/network/NodeObservers.h"
#include "core/runtime/Events.h"

namespace zarn {

class TKNetwork;
class TKNode;
class TKPin;

enum TKNetworkCommand : std::int32_t {
    cmgncCreateNode = 0,
    cmgncDestroyNode = 1,
    cmgncConnect = 2,
    cmgncDisconnect = 3,
    cmgncSetValue = 4,
    cmgncSubscribeValue = 5,
    cmgncUnsubscribeValue = 6,
    cmgncRequestDump = 7,
    cmgncClearGraph = 8,
    cmgncTimestamp = 9,
};

// Machine -1: every machine.
constexpr std::int32_t KAllMachinesTarget = -1;
// The time SendTimestamp refuses (no time).
constexpr double KNoTimestamp = 4294967295.0;

// The packet encodings, for the commander and for tests.
std::vector<std::uint8_t> EncodeCreateNode(const std::string& Name, std::int32_t Handle);
std::vector<std::uint8_t> EncodeSetValue(std::int32_t Handle, std::int32_t Pin, const std::string& Text);
std::vector<std::uint8_t> EncodeFourInts(TKNetworkCommand Command, std::int32_t A, std::int32_t B, std::int32_t C,
                                         std::int32_t D);
std::vector<std::uint8_t> EncodeTimestamp(double Time);

class TKBasicNetworkCommander {
public:
    TKBasicNetworkCommander() = default;
    virtual ~TKBasicNetworkCommander() = default;
    TKBasicNetworkCommander(const TKBasicNetworkCommander&) = delete;
    TKBasicNetworkCommander& operator=(const TKBasicNetworkCommander&) = delete;

    // Sends one packet; the base sends nothing.
    virtual void SendPacket(const void* Packet, std::int32_t Size, std::int32_t Machine, bool Reliable);

    // Each refuses -1 handles with its warning. Reliable unless stated.
    virtual void SendCreateNode(const std::string& Name, std::int32_t Handle, std::int32_t Machine);
    virtual void SendDestroyNode(std::int32_t Handle, std::int32_t Machine);
    virtual void SendConnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                             std::int32_t InputPin, std::int32_t Machine);
    virtual void SendDisconnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                                std::int32_t InputPin, std::int32_t Machine);
    virtual void SendSetPinValue(std::int32_t Node, std::int32_t Pin, const std::string& Text, bool Reliable,
                                 std::int32_t Machine);
    virtual void SendSubscribeValue(std::int32_t Node, std::int32_t Pin, std::int32_t Machine);
    virtual void SendUnsubscribeValue(std::int32_t Node, std::int32_t Pin, std::int32_t Machine);
    virtual void SendRequestDump(std::int32_t Machine);
    virtual void SendClearGraph(std::int32_t Machine);
    virtual void SendTimestamp(std::int32_t Machine, double Time);

    // The base receive operations do nothing.
    virtual void ReceiveCreateNode(const std::string& Name, std::int32_t Handle);
    virtual void ReceiveDestroyNode(std::int32_t Handle);
    virtual void ReceiveConnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                                std::int32_t InputPin);
    virtual void ReceiveDisconnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                                   std::int32_t InputPin);
    virtual void ReceiveSetPinValue(std::int32_t Node, std::int32_t Pin, const std::string& Text);
    virtual void ReceiveSubscribeValue(std::int32_t Node, std::int32_t Pin);
    virtual void ReceiveUnsubscribeValue(std::int32_t Node, std::int32_t Pin);
    virtual void ReceiveRequestDump(std::int32_t Machine);
    virtual void ReceiveClearGraph(std::int32_t Machine);
    virtual void ReceiveTimestamp(double Time);

    // The network's OnReceive: checks the packet's size and strings, logs and
    // drops what is malformed, dispatches the rest. Any bytes are safe here.
    void ReceivePacket(std::int32_t Machine, const void* Packet, std::int32_t Size);
    // A SetValue packet of at least its least size, before its text is
    // checked: true when the commander applied it from what it built for it
    // beside the frame (the network's PreparedReceived; the base builds
    // nothing).
    virtual bool ApplyPreparedSetValue(const std::uint8_t* /*Packet*/, std::int32_t /*Size*/) { return false; }
    // The network's OnPrepare: starts building a packet beside the frame (see
    // TKNetwork::OnPrepare); the base builds nothing.
    virtual std::shared_ptr<TKNetwork::TKPrepared> PreparePacket(const std::uint8_t* /*Packet*/,
                                                                 std::int32_t /*Size*/,
                                                                 std::shared_ptr<const void> /*Holder*/) {
        return nullptr;
    }
    // Whether a packet of Command is dropped unread (the client waiting for
    // the graph it asked for); the base drops none.
    virtual bool DropsPacket(std::int32_t /*Command*/) { return false; }
    // The network's OnTarget: what a packet changes (see
    // TKNetwork::TKPayloadTarget); the base names nothing: every packet is a
    // change of the graph.
    virtual TKNetwork::TKPayloadTarget PayloadTarget(const std::uint8_t* /*Packet*/, std::int32_t /*Size*/) {
        return {};
    }

    // Set by the first OnConnected, cleared by OnDisconnected.
    bool Connected = false;
};

class TKNetworkCommander : public TKBasicNetworkCommander {
public:
    // Binds to Network (not owned; null: nothing is sent) and subscribes the
    // flush to the main loop's "NetworkSync" phase at priority -1000, after
    // every other subscriber.
    explicit TKNetworkCommander(TKNetwork* ANetwork);
    ~TKNetworkCommander() override;

    // Server: -1 to every machine (as Reliable says), others to that machine.
    // Client: always to the server.
    void SendPacket(const void* Packet, std::int32_t Size, std::int32_t Machine, bool Reliable) override;
    // Refuses KNoTimestamp with "no time passed to timestamp".
    void SendTimestamp(std::int32_t Machine, double Time) override;

    // Node-level sending (server operations).
    // Registers a node without handle (-1) under a new one, then announces it.
    void SendCreateNodeFor(TKNode* Node, std::int32_t Handle, std::int32_t Machine);
    void SendDestroyNodeFor(TKNode* Node, std::int32_t Machine);
    void SendConnectPins(TKPin* Output, TKPin* Input, std::int32_t Machine);
    void SendDisconnectPins(TKPin* Output, TKPin* Input, std::int32_t Machine);
    // A pin whose values are secret goes reliably (never by broadcast) and
    // is logged as "***". A text too large for one frame is not sent: the
    // pin's node refuses it (PinValuesFit), and the frame goes on without it.
    void SendPinValues(TKPin* Pin, const std::string& Text, bool Reliable, std::int32_t Machine);
    // Whether Pin's values may go in one cluster frame (KFrameMaxPayload)
    // before their text is made: false when even the shortest text its
    // slices make is larger, refused by the pin's node by name (said once
    // while it lasts). Making the text of a 250 MB value, and its copies for
    // the packet, every frame for three pins held the server's frames for
    // seconds each, and none reached a client.
    static bool PinValuesFit(TKPin* Pin);
    // The text of Pin's values, made only when it may fit in one frame
    // (PinValuesFit); false: refused, Text untouched.
    static bool PinValuesText(TKPin* Pin, std::string& Text);
    void SendClearGraph(std::int32_t Machine) override;

    void ReceiveCreateNode(const std::string& Name, std::int32_t Handle) override;
    void ReceiveDestroyNode(std::int32_t Handle) override;
    void ReceiveConnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                        std::int32_t InputPin) override;
    void ReceiveDisconnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                           std::int32_t InputPin) override;
    void ReceiveSetPinValue(std::int32_t Node, std::int32_t Pin, const std::string& Text) override;
    void ReceiveSubscribeValue(std::int32_t Node, std::int32_t Pin) override;
    void ReceiveUnsubscribeValue(std::int32_t Node, std::int32_t Pin) override;
    void ReceiveTimestamp(double Time) override;

    // What the two commanders give meaning.
    virtual void CreateReceivedNode(const std::string& Name, TKNode*& Node) = 0;
    virtual void DestroyReceivedNode(TKNode* Node) = 0;
    virtual void DisconnectReceivedPins(TKPin* Output, TKPin* Input) = 0;
    virtual void SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) = 0;
    virtual void SubscribeReceivedPin(TKPin* Pin) = 0;
    virtual void UnsubscribeReceivedPin(TKPin* Pin) = 0;
    virtual void ConnectReceivedPins(TKPin* Output, TKPin* Input) = 0;

    // Takes over the network's OnReceive (the old one's is cleared).
    void SetNetwork(TKNetwork* ANetwork);

    TKNetwork* Network = nullptr;
    TKObjectRegister Register;
    bool IsServer = false;

protected:
    void HandleConnected(void* Sender, const TKVariant& Value);
    void HandleDisconnected(void* Sender, const TKVariant& Value);
    void HandleNetworkSync(void* Sender, const TKVariant& Value);
    // Checked node-level sending: false (after Warning) on a client.
    bool ServerOnly(const char* Warning) const;
    // Runs in the "NetworkSync" phase after the network's poll, before its flush.
    virtual void BeforeFlush() {}
    // While set, SendPacket keeps the packets here instead of sending them.
    std::vector<std::vector<std::uint8_t>>* FCapture = nullptr;
    // The node's pin at Position, null outside its pins.
    static TKPin* PinAt(TKNode* Node, std::int32_t Position);
};

}  // namespace zarn
