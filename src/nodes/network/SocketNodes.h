// TCP and UDP (Network Server / Network Client): text over TCP and UDP on the
// transport classes of the socket layer. Socket threads queue what arrives;
// the nodes take it out once per frame in their per-frame handlers, so an
// output slice holds everything (or the newest) that arrived since the
// previous frame. Texts go out as their bytes, without an added line end; a
// chunk ending in CR LF arrives without them.
//
// What arrived is an event of the frame that took it: the received-data
// outputs ("Output", "Queue Count") hold it in that frame only. A frame that
// fails or is refused leaves them empty and takes nothing from the queues
// (what waits there is the next frame's), so last frame's messages never
// stand again in its place and a patch never answers a request twice. The
// room a taken text needs is made before the queue is touched, and what was
// taken reaches the output whatever the memory account has left (the queue
// held those bytes in it until the take).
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
    void FrameWork();
    // A frame that failed: "Output" holds nothing of it.
    void EmptyReceived();
    bool FStarted = false;
    std::string FText;
    std::vector<std::shared_ptr<TKTCPConnection>> FConnections;  // the frame's
};

// One TCP client per slice: a thread, its descriptors, and queues that hold
// up to their limits. A slice counts as that much storage, so that a count
// the machine cannot hold is refused before any thread starts (a spread of
// millions of ports started a connection thread per slice until the memory
// ran out).
// What the clients of slices that went with the node's count had received
// and no frame had taken: the node says it (a connection closed by a slice
// count drops nothing unseen).
struct TKUnseenReceived {
    std::int64_t Connections = 0;
    std::int64_t Chunks = 0;
    std::int64_t Bytes = 0;
};

class TKTCPClientState : public TKNodeState {
public:
    // Its queues and its read (the socket loop serves it: no thread of its own).
    static constexpr std::size_t KSliceBytes = static_cast<std::size_t>(TKTCPClient::KReceiveQueueLimit) +
                                               TKSendQueue::KDefaultLimit +
                                               static_cast<std::size_t>(TKTCPClient::KReadBytes);
    // Counts into Unseen what the client received and was not taken.
    ~TKTCPClientState() override;
    TKTCPClient Client;
    bool Fresh = true;  // its first frame applies every pin
    std::shared_ptr<TKUnseenReceived> Unseen;  // the node's, set in the first frame
};

// TCP (Network Client): one connection per slice, reconnecting on its own.
// The connections follow "Enable", "Remote Host" and "Remote Port": an
// "Input" or "Do Send" without slices (an answer loop through a frame delay
// in a frame with nothing to answer) is nothing to send, and takes no
// connection away. A count refused keeps the connections and sends nothing.
class TKTCPClientNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TCP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network Client"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKTCPClientState>(); }
    TKTCPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateDebugInfo(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    std::int32_t CalcSliceCount() override;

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
    void FrameWork();
    // A frame that failed or was refused: "Output" holds nothing of it.
    void EmptyReceived();
    // Says what the clients of slices gone with the count had not handed on.
    void SayUnseen();
    std::string FText;
    // The slices' refusals for want of memory, said once for the node.
    std::shared_ptr<TKNoRoomShare> FNoRoom = std::make_shared<TKNoRoomShare>();
    std::shared_ptr<TKUnseenReceived> FUnseen = std::make_shared<TKUnseenReceived>();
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
    void FrameWork();
    // A frame that failed: "Output" and "Queue Count" hold nothing of it.
    void EmptyReceived();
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
