// DMX (Network Artnet Sender / Receiver): DMX512 universes as Art-Net over UDP
// port 6454. Every Art-Net node shares one decoder (GArtnetDecoder, made by
// the first of them, freed when the unit is finalized) that owns the sockets,
// keeps the last values of each of the 256 universes with the frame time they
// arrived, builds the ArtDmx and ArtPollReply packets, and tells the nodes
// when to announce themselves. Everything is broadcast to the socket layer's
// broadcast address (NetConfig, 255.255.255.255 unless set).
//
// The socket layer's listener thread queues every datagram; the decoder's
// per-frame step, run by the first Art-Net node of each frame on the GUI
// thread, applies them: rows and a received mark per row under the lock, then
// the marked rows are stamped with the frame time (which is read on the GUI
// thread only).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Events.h"
#include "platform/net/Udp.h"

namespace zarn {

namespace artnet {
constexpr std::uint16_t KPort = 6454;
constexpr std::uint16_t KOpPoll = 0x2000;
constexpr std::uint16_t KOpPollReply = 0x2100;
constexpr std::uint16_t KOpDmx = 0x5000;
constexpr std::size_t KDmxSize = 530;
constexpr std::size_t KPollReplySize = 240;
constexpr std::int32_t KChannels = 512;

// What a node announces of itself.
struct TKNodeAnnouncement {
    std::string LongName;
    std::string LocalAddress;
    bool Sender = false;  // feeds DMX into the network (port type 0x40), else takes it (0x80)
    std::int32_t Subnet = 0;    // 0..15
    std::int32_t Universe = 0;  // 0..15
    std::uint8_t NodeIndex = 0;
};

// An id taken modulo 16, never negative: 17 acts as 1, -1 as 15.
std::int32_t Wrap16(std::int32_t Id);
std::string BuildDmx(std::uint8_t SubUni, const std::uint8_t (&Values)[KChannels]);
std::string BuildPollReply(const TKNodeAnnouncement& Node);
}  // namespace artnet

// What arrived: the last values of each universe (row u for SubUni u), the
// time each row last received an ArtDmx, and whether a console polled. No
// sockets: the decoder feeds it, and it can be fed directly.
class TKArtnetUniverses {
public:
    // Every row zero, every receive time Now.
    explicit TKArtnetUniverses(double Now);

    // One received datagram: an ArtPoll sets PollPending; an ArtDmx copies its
    // values (at most 512, as many as it holds) into the row of its SubUni
    // and marks the row. Anything else (also an ArtDmx shorter than its
    // 18-byte header) is ignored. Any thread.
    void Receive(std::string_view Datagram);
    // The rows marked since the last stamp get the receive time Now.
    void Stamp(double Now);
    // Row Row's values / 255 into Out (512 values), and its receive time.
    void ReadRow(std::int32_t Row, double* Out, double& ReceiveTime);

    std::atomic<bool> PollPending{false};

private:
    std::mutex FLock;
    std::array<std::array<std::uint8_t, 513>, 256> FRows{};  // under FLock
    std::array<bool, 256> FReceived{};                       // under FLock
    std::array<double, 256> FReceiveTimes{};                 // under FLock
};

class TKArtnetDecoder {
public:
    // Listens on 6454 (shared with other listeners of this host, broadcasts
    // received) and sends to the broadcast address; the universes start at
    // the frame time now.
    TKArtnetDecoder();
    ~TKArtnetDecoder();
    TKArtnetDecoder(const TKArtnetDecoder&) = delete;
    TKArtnetDecoder& operator=(const TKArtnetDecoder&) = delete;

    // Once per frame (later calls in the same frame do nothing): applies the
    // queued datagrams and stamps the rows they marked with the frame time.
    void Step();
    // When a poll is pending: clears it and fires OnPoll. GUI thread.
    void FirePoll();
    void RequestPoll() { Universes.PollPending.store(true); }
    void Send(const std::string& Packet);
    std::uint8_t NextNodeIndex() { return FNodeCounter++; }

    TKArtnetUniverses Universes;
    TKEvent OnPoll;

private:
    std::uint8_t FNodeCounter = 0;
    std::int64_t FSteppedFrame = -1;
    std::unique_ptr<TKUDPServer> FListener;
    TKDropBurst FDrops;  // datagrams the listener's full queue refused
    TKUDPClient FSender;
};

extern TKArtnetDecoder* GArtnetDecoder;
TKArtnetDecoder* EnsureArtnetDecoder();
void FreeArtnetDecoder();

// What both Art-Net nodes share: the node index, the ids and the announcement.
class TKArtnetNodeBase : public TKNode {
public:
    TKArtnetNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Sender);
    void Destroy() override;
    // The per-frame part both share: the decoder's step and the polls.
    void Announce();
    void Reply(void* Sender, const TKVariant& Value);
    void IdsChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void NameChanged(void* Sender, const TKVariant& Value);
    // Subnet · 16 + universe, both taken modulo 16.
    std::uint8_t SubUni() const;

    TKValuePin* SubnetPin = nullptr;
    TKValuePin* UniversePin = nullptr;
    std::uint8_t NodeIndex = 0;

protected:
    void CreateIdPins();

private:
    bool FSender;
};

class TKDMXArtnetSenderNode : public TKArtnetNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DMX"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Artnet Sender"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDMXArtnetSenderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKValuePin* InputPin;
    TKDiffValuePin* DoSendPin;
};

class TKDMXArtnetReceiverNode : public TKArtnetNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DMX"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Artnet Receiver"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDMXArtnetReceiverNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* TimeOutPin;
};

}  // namespace zarn
