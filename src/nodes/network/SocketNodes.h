// TCP and UDP (Network Server / Network Client): text over TCP and UDP on the
// transport classes of the socket layer. Socket threads queue what arrives;
// the nodes take it out once per frame in their per-frame handlers, so an
// output slice holds everything (or the newest) that arrived since the
// previous frame. Texts go out as their bytes, without an added line end; a
// chunk ending in CR LF arrives without them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpServer.h"
#include "platform/net/Udp.h"

namespace zarn {

class TKEnumSubType;
// "UDP Node Queue Mode": what the UDP server keeps of a frame's datagrams.
enum TKSQueueMode : std::uint8_t { cmsqmDiscard, cmsqmConcatenate };
extern TKEnumSubType* GEnumUDPNodeQueueMode;

// TCP (Network Server): listens on "Local Port" (4444) from its first frame
// and talks to every connected peer.
class TKTCPServerNode : public TKNode {
public:
    // The connections one node holds at once; one more is let go with a
    // warning.
    static constexpr std::int32_t KMaxConnections = 1000;
    // A peer that closed its writing side stays for the frame that takes its
    // last bytes and this many more but one, time for an answer that comes
    // back to "Input" through a frame delay or two.
    static constexpr std::int32_t KAnswerFrames = 4;
    static std::string GetNodeName(const TKNodeClass&) { return "TCP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Server"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTCPServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateDebugInfo(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKDiffValuePin* EnablePin;
    TKValuePin* DoSendPin;
    TKDiffValuePin* LocalPortPin;
    TKStringPin* OutputPin;
    TKStringPin* RemoteHostPin;
    TKStringPin* DebugInfoPin;
    std::unique_ptr<TKTCPServer> Server;

private:
    bool FStarted = false;
    std::string FText;
    std::vector<std::shared_ptr<TKTCPConnection>> FConnections;  // the frame's
};

// One TCP client per slice: a thread, its descriptors, and queues that hold
// up to their limits. A slice counts as that much storage, so that a count
// the machine cannot hold is refused before any thread starts (a spread of
// millions of ports started a connection thread per slice until the memory
// ran out).
class TKTCPClientState : public TKNodeState {
public:
    static constexpr std::size_t KSliceBytes = KStateThreadBytes +
                                               static_cast<std::size_t>(TKTCPClient::KReceiveQueueLimit) +
                                               TKSendQueue::KDefaultLimit +
                                               static_cast<std::size_t>(TKTCPClient::KReadBytes);
    TKTCPClient Client;
    bool Fresh = true;  // its first frame applies every pin
};

// TCP (Network Client): one connection per slice, reconnecting on its own.
class TKTCPClientNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TCP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Client"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKTCPClientState>(); }
    TKTCPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateDebugInfo(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKDiffValuePin* EnablePin;
    TKValuePin* DoSendPin;
    TKStringPin* RemoteHostPin;
    TKDiffValuePin* RemotePortPin;
    TKStringPin* OutputPin;
    TKValuePin* ConnectedPin;
    TKStringPin* DebugInfoPin;

private:
    TKTCPClientState* ClientState(std::int32_t Slice) const {
        return static_cast<TKTCPClientState*>(GetState(Slice));
    }
    std::string FText;
    // The slices' refusals for want of memory, said once for the node.
    std::shared_ptr<TKNoRoomShare> FNoRoom = std::make_shared<TKNoRoomShare>();
};

// UDP (Network Server): one listener; "Output" slice 0 holds the frame's
// datagrams (or the newest), each followed by "Delimiter".
class TKUDPServerNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "UDP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Server"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKUDPServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateDebugInfo(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* EnablePin;
    TKDiffValuePin* LocalPortPin;
    TKStringPin* DelimiterPin;
    TKEnumPin* QueueModePin;
    TKStringPin* OutputPin;
    TKValuePin* QueueCountPin;
    TKStringPin* DebugInfoPin;
    // Made in the first frame, on the port of "Local Port".
    std::unique_ptr<TKUDPServer> Server;

private:
    std::string FText;
    TKDropBurst FDrops;  // datagrams a full queue refused
};

// One UDP sender per slice, made in the slice's first frame on the node's socket.
class TKUDPClientState : public TKNodeState {
public:
    std::unique_ptr<TKUDPClient> Client;
};

// UDP (Network Client): one datagram per slice on "Do Send".
class TKUDPClientNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "UDP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Client"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKUDPClientState>(); }
    TKUDPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    // Each slice's sender beside its state, with the host it keeps: sixteen
    // million slices made as many senders, 2.4 GB, in one frame of 23 s.
    std::size_t OwnBytesPerSlice() const override {
        return sizeof(TKUDPClient) + 16 + TKSharedString::KHeldBytes;
    }

    TKStringPin* InputPin;
    TKValuePin* DoSendPin;
    TKStringPin* RemoteHostPin;
    TKDiffValuePin* RemotePortPin;
    TKStringPin* DebugInfoPin;

private:
    // The lookup of Host, shared by every slice that sends there: a lookup
    // per slice asked the name server once for each of thousands of slices.
    std::shared_ptr<TKHostLookup> LookupFor(const std::string& Host);

    // The one socket every slice sends through, opened with the first sender.
    // (A socket per slice passed the process's descriptor limit at 21,000
    // slices.)
    std::shared_ptr<const TKSocket> FSocket;
    // The lookups the slices hold, by host; an entry no slice holds any more
    // is dropped once they outnumber the slices.
    std::map<std::string, std::weak_ptr<TKHostLookup>> FLookups;
};

}  // namespace zarn
