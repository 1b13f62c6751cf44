// The machine-to-machine transport of the cluster as the commander sees it:
// TKNetwork knows the client machines, sends byte payloads to one machine or
// to all, polls for received payloads and flushes once per frame. The machine
// list is the list of admitted clients; position + 1 is a machine's id, 9999
// addresses every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/ServerLag.h"
#include "core/runtime/Events.h"

namespace zarn {

class TKNetworkMachine {
public:
    virtual ~TKNetworkMachine() = default;

    // The client's address as written in the machine list, or the peer IP
    // once it connected.
    std::string HostName;
    std::uint32_t Address = 0;  // TextToAddress(HostName); kept, not used for routing
    // 1..N on the server's list; on a client's LocalMachine the id the server
    // gave it (0 until known).
    std::int32_t MachineID = 0;
    bool Connected = false;
    // Only the client's ServerMachine has one; nothing fills it.
    std::unique_ptr<std::vector<std::string>> DataList;
    std::int32_t SpareCounter = 0;
};

class TKTCPIPNetworkMachine : public TKNetworkMachine {};

// Adds Value to a frame counter, wrapping as the 32-bit counters do.
inline void AddToCounter(std::int32_t& Counter, std::int64_t Value) {
    Counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(Counter) + static_cast<std::uint32_t>(Value));
}

class TKNetwork {
public:
    static constexpr std::int32_t KAllMachines = 9999;

    // Exactly one of IsServer and IsClient is set. The two texts are for the
    // derived class.
    TKNetwork(bool AIsServer, const std::string& ServerHost, const std::string& LocalAddress);
    virtual ~TKNetwork();
    TKNetwork(const TKNetwork&) = delete;
    TKNetwork& operator=(const TKNetwork&) = delete;

    virtual std::int32_t GetMachineCount() const;
    virtual void AddMachine(const std::string& Host, std::int32_t ID);
    virtual void RemoveMachine(const std::string& Host);
    virtual void Poll();
    virtual void SendTo(std::int32_t Machine, const void* Payload, std::int32_t Size);
    virtual void SendToAll(const void* Payload, std::int32_t Size, bool Reliable);
    virtual void Flush();
    // Replaces the machine list; null leaves it empty.
    virtual void SetMachineList(const std::vector<std::string>* Strings);

    void ClearMachines();
    // Null when Index is out of range.
    TKNetworkMachine* GetMachine(std::int32_t Index) const;

    bool IsClient = false;
    bool IsServer = false;
    std::unique_ptr<TKNetworkMachine> LocalMachine;
    // The machine the client sends to: the client's LocalMachine itself.
    TKNetworkMachine* ServerMachine = nullptr;
    std::vector<std::unique_ptr<TKNetworkMachine>> Machines;
    // Fired by the client with the text "boygroup server".
    TKEvent OnConnected;
    TKEvent OnDisconnected;
    // Gets every received data payload; set by the commander.
    std::function<void(std::int32_t Machine, const void* Payload, std::int32_t Size)> OnReceive;
    // What a payload changes, so that a network can tell whether a server
    // frame would overwrite a value an earlier one set: a value (the whole
    // spread of one pin, named by Pin), or anything else (a change of the
    // graph, a value of a configuration pin). Build: the payload is a value
    // the commander builds beside the frame before it is applied (OnPrepare);
    // told by the packet alone, whether or not its pin is known yet. Set by
    // the commander.
    struct TKPayloadTarget {
        bool Value = false;
        std::uint64_t Pin = 0;
        bool Build = false;
        // The pin is an output declared an event (TKPin::IsEvent): each of
        // its values is a pulse, a message, of one frame, never to be taken
        // over by a later one.
        bool Event = false;
    };
    std::function<TKPayloadTarget(const void* Payload, std::int32_t Size)> OnTarget;
    // A payload built beside the frame: Ready once it may be applied.
    class TKPrepared {
    public:
        virtual ~TKPrepared() = default;
        virtual bool Ready() const = 0;
    };
    // Set by the commander: starts building a payload (Holder keeps its bytes
    // where they are while it is held) and answers what it builds, or null
    // when there is nothing to build. A network asks it with every payload
    // before it applied: the graph is the one the payload will meet. It
    // hands the payload out once what it answered is Ready, and answers it
    // from PreparedReceived meanwhile.
    std::function<std::shared_ptr<TKPrepared>(const void* Payload, std::int32_t Size,
                                              std::shared_ptr<const void> Holder)>
        OnPrepare;
    // Asked within OnReceive: what OnPrepare built for the payload; null:
    // nothing.
    virtual std::shared_ptr<TKPrepared> PreparedReceived() { return nullptr; }
    // Asked within OnReceive: an owner of the payload's bytes, which stay
    // where they are, unchanged, as long as it is held, so that a receiver
    // that keeps them need not copy them; null when the network keeps none.
    virtual std::shared_ptr<const void> HoldReceived() { return nullptr; }
    // Client: how far behind its server it is (the network tells it each
    // server frame it applies).
    TKServerLag ServerLag;
    std::int32_t BytesSent = 0;
    std::int32_t FramesSent = 0;
    std::int32_t BytesReceived = 0;
    std::int32_t FramesReceived = 0;
};

}  // namespace zarn
