// TKTCPIPNetwork: the cluster's framed transport. The server listens on the
// cluster port for its clients and sends them frames over TCP, or to all of
// them as one UDP broadcast; each client keeps one TCP connection to the
// server and listens for the broadcasts. Once per frame, in the main loop's
// "NetworkSync" phase, Poll splits what arrived into frames and hands the
// data payloads to OnReceive, and Flush ends the frame with a flush frame. A
// client holds every payload until the server's flush for that frame arrives
// and then applies them a server frame at a time, each whole in one frame of
// its own, merging what it read when it is behind (TKServerFrames). The
// stream and the datagrams are read on while server frames wait, the stream
// up to a backlog of KReadAheadLimit.
// A frame larger than KReadBesideAbove is not copied into a tail piece by
// piece (the client's, or a client connection's on the server): the side
// worker reads that stream then, into storage made once for such a frame,
// and the frame takes its payload over with it (see TKReader).
//
// Work, not bytes alone: every frame parsed counts a fixed amount beside its
// bytes, so a peer that sends many small frames
// gets no more of a frame than one that sends a few large ones. The server
// hears each client within a budget of its own and all of them within one
// for the frame, taking turns at going first; it counts a client's bytes as
// it takes them, pieces of frames still arriving included.
//
// Dumps: a graph dump for a client is handed over as its packets (the
// commander's snapshot); the side worker frames and sends them. Until it has,
// every frame for that client's host waits behind the dump, so the client
// sees the same stream as if the dump had been sent in the frame that asked
// for it.
//
// Admission: the server keeps only connections from hosts on its machine
// list, and parses only their bytes. A client takes its machine id only from
// frames of its TCP connection to the server, and parses a datagram only when
// it comes from that connection's peer address.
//
// With a shared key ([Cluster] Key, read when the network is made) each TCP
// connection first proves it (KeyProof.h): the server sends nothing to a
// client and takes nothing from it until it did, a client takes nothing from
// its server until the server did and asks for the graph only then. Frames
// for all clients then go by TCP to the proven ones (a datagram proves
// nothing), and clients drop every datagram.
//
// Everything runs on the GUI thread; the socket threads only fill the receive
// queues, and the listener's connect and disconnect reports are posted to the
// GUI thread (MainThreadPost).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/Frames.h"
#include "cluster/Network.h"
#include "cluster/ServerFrames.h"
#include "cluster/SideWorker.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpServer.h"
#include "platform/net/Udp.h"

namespace zarn {

class TKTCPIPNetwork : public TKNetwork, private IKFrameSink {
public:
    static constexpr std::int32_t KReconnectDelayMs = 5000;
    // Client: the wait before each new attempt after a lost connection
    // (tests shorten it).
    std::int32_t ReconnectDelayMs = KReconnectDelayMs;
    static constexpr std::int32_t KPingEvery = 10;
    // What a peer may leave unread before its connection is dropped (sends
    // never wait for a peer): a whole frame of the largest size and then some,
    // so a dump to a client that reads is never cut.
    static constexpr std::size_t KSendQueueLimit = static_cast<std::size_t>(KFrameMaxPayload) + (8u << 20);
    // What waits for all clients together: a whole dump to one client and as
    // much again for the others. Past it the client furthest behind is
    // dropped with a warning (it connects again): forty clients that read
    // nothing held a gigabyte and more, and the server's frames slowed to a
    // few a second.
    static constexpr std::size_t KTotalSendLimit = 2 * KSendQueueLimit;

    // Server: the listener on the cluster port, inactive until the first
    // Poll; the UDP sender to the broadcast address. Client: the TCP client
    // to ServerHost (not yet connected) and the UDP listener. Both subscribe
    // Poll to the main loop's OnNetworkSync at priority 0.
    TKTCPIPNetwork(bool AIsServer, const std::string& ServerHost, const std::string& LocalAddress);
    ~TKTCPIPNetwork() override;

    std::int32_t GetMachineCount() const override;
    void AddMachine(const std::string& Host, std::int32_t ID) override;
    // Removes every machine whose host name equals Host.
    void RemoveMachine(const std::string& Host) override;
    void Poll() override;
    void SendTo(std::int32_t Machine, const void* Payload, std::int32_t Size) override;
    void SendToAll(const void* Payload, std::int32_t Size, bool Reliable) override;
    void Flush() override;
    // Line i becomes machine i + 1.
    void SetMachineList(const std::vector<std::string>* Strings) override;

    TKNetworkMachine* MachineAt(std::int32_t Index) const { return GetMachine(Index); }
    // The id of the last machine whose host name is Host (exact text), 0 when none.
    std::int32_t FindMachineID(const std::string& Host) const;
    // Server: every machine's Connected flag from the live connections; the
    // connections of hosts not on the list are closed.
    void UpdateConnectedMachines();
    // Server, on the GUI thread: the listener accepted or lost Host.
    void HandleClientConnect(const std::string& Host);
    void HandleClientDisconnect(const std::string& Host);
    // Client, on the GUI thread: the TCP client's reports.
    void HandleServerConnected();
    void HandleServerDisconnected();

    // Builds and sends one frame.
    void SendFrame(std::int32_t Machine, std::int32_t Kind, const void* Payload, std::int32_t Size,
                   bool Reliable);
    // Splits Data into frames (see Frames.h); with Defer, data payloads wait
    // for the next flush. TakeMachineID: frames addressed to one machine set
    // LocalMachine's id (not for datagrams on a client). Answers the bytes
    // consumed; Corrupt tells a wrong magic number.
    TKFrameParse ParseFrames(std::int32_t Machine, const std::uint8_t* Data, std::size_t Length, bool Defer,
                             bool TakeMachineID);
    // Payloads waiting for a flush; flushed payloads waiting for their frame.
    std::size_t DeferredCount() const { return FServerFrames.DeferredCount(); }
    std::size_t ReadyCount() const { return FServerFrames.ReadyCount(); }

    double StartTime = 0;
    bool EverConnected = false;
    std::unique_ptr<TKTCPServer> TCPListener;  // server
    std::unique_ptr<TKUDPClient> UDPSender;    // server
    std::unique_ptr<TKTCPClient> TCPClient;    // client
    std::unique_ptr<TKUDPServer> UDPListener;  // client
    std::int32_t SequenceNumber = 0;
    std::int32_t LastReceivedSequence = 0;
    std::string ClientTail;  // client: unparsed bytes of the TCP stream
    std::int32_t FlushCounter = 0;
    // Server: a frame for all clients went by TCP in this frame (its flush goes so too).
    bool ReliableSentThisFrame = false;
    // Server: called after every 10th flush's ping (the commander sends its
    // timestamp there).
    std::function<void()> OnSendTimestamp;
    // Client: whether the client patch holds a node (the graph request mode
    // cmnllOnFirstConnectOnly asks again only for an empty one).
    std::function<bool()> ClientPatchHasNodes;
    // Client: the most bytes (payloads and their bookkeeping) that may wait
    // for a flush. A server that sends more without one gets its connection
    // dropped with a warning: the payloads could never be applied together.
    std::size_t DeferredLimit = std::size_t{256} << 20;
    // The payload bytes one frame applies at most: on a client (see
    // TKServerFrames), and on the server about as much of each client's
    // stream.
    static constexpr std::size_t KApplyBudget = TKServerFrames::KApplyBudget;
    // The flushed payload bytes not applied yet from which a client reads no
    // more of its stream (TKServerFrames).
    static constexpr std::size_t KReadAheadLimit = TKServerFrames::KReadAheadLimit;
    // The work a frame or a payload counts beside its bytes: on the server
    // (where a client's frames are few and every odd one is logged), and on
    // a client (where a server sends one small frame per changed pin).
    static constexpr std::size_t KServerFrameWork = std::size_t{16} << 10;
    static constexpr std::size_t KClientFrameWork = TKServerFrames::KClientFrameWork;
    // What the server reads ahead of its polls from each client.
    static constexpr std::int64_t KServerReceiveQueueLimit = std::int64_t{1} << 20;
    // The server's work for all its clients in one poll.
    static constexpr std::size_t KServerPollBudget = std::size_t{4} << 20;

    // Server: whether a dump for Machine is still on its way.
    bool DumpBusy(std::int32_t Machine);
    // Server: sends Packets, each in a frame of its own, to Machine as SendTo
    // would, framed and written by the side worker; the counters and
    // sequence numbers are taken now. False when Machine is no machine.
    using TKPackets = std::vector<std::vector<std::uint8_t>>;
    bool SendDump(std::int32_t Machine, std::shared_ptr<const TKPackets> Packets);
    // What the connections' frames still arriving may hold together (the
    // process's cluster room); set before the first connection.
    TKFrameRoom* FrameRoom = &ClusterFrameRoom();
    // The shared key; empty: none, the frames are as they always were.
    std::string Key;
    // Client: the server proved the key on this connection (always false
    // without a key).
    bool ServerProven() const { return FServerProven; }

private:
    void HandleNetworkSync(void* Sender, const TKVariant& Value);
    void PollServer();
    void PollClient();
    // Server: Frame to the connections of Host (null: every one), behind the
    // dump on its way to that host.
    void ServerSend(const std::string* Host, const std::string& Frame);
    // Server: forgets the dumps that went out.
    void EndSentDumps();
    // Client: logs the datagrams its listener's full queue refused, once per burst.
    void ReportDatagramDrops();
    // Appends Chunk to Tail and parses the whole; the rest becomes the tail,
    // its storage counted in Room (ClusterFrameRoom). False after a wrong
    // magic number, a refused frame, or a tail the room has no place for
    // (logged naming Peer); the tail is dropped then.
    bool ParseStream(std::string& Tail, TKFrameRoom::TKShare& Room, const std::string& Peer,
                     std::int32_t Machine, const void* Chunk, std::int32_t Length, bool Defer);
    // The warning that the frame Peer is sending found no room.
    void ReportNoRoom(const std::string& Peer) const;
    struct TKReader;
    // Server: the room each connection's tail holds, and its stream's reader
    // beside the frame (made on first use; dropped with the connection by
    // UpdateConnectedMachines).
    struct TKConnectionRoom {
        TKConnectionRoom(std::weak_ptr<TKTCPConnection> AConnection, TKFrameRoom* Room)
            : Connection(std::move(AConnection)), Share(Room) {}
        std::weak_ptr<TKTCPConnection> Connection;
        TKFrameRoom::TKShare Share;
        // While the side worker reads the stream (a frame larger than
        // KReadBesideAbove came): the reader, and the blocks taken from it,
        // parsed from BlockAt of the first on.
        std::shared_ptr<TKReader> Reader;
        std::deque<TKFrameAssembler::TKBlock> Blocks;
        std::size_t BlockAt = 0;
    };
    // Each stays put while the list changes.
    std::vector<std::unique_ptr<TKConnectionRoom>> FConnectionRooms;
    TKConnectionRoom& StateOf(const std::shared_ptr<TKTCPConnection>& Connection);
    // Server: parses the blocks the side worker made of a client's stream
    // within the budget, and takes the stream back once it was handed back.
    // The worker reads it once the client sent a frame larger than
    // KReadBesideAbove (none has such a frame to send; one that floods does),
    // so that the frame neither copies the pieces nor grows storage for them
    // (fresh pages, megabytes a poll). False when the stream broke or found
    // no room (reported).
    bool ParseServerReader(TKConnectionRoom& State, const std::shared_ptr<TKTCPConnection>& Connection,
                           std::int32_t Machine);
    // The connection is dropped or gone: its reader stops, and what it and
    // the tail held goes with the side worker.
    void LetGo(TKConnectionRoom& State, TKTCPConnection* Connection);
    // Client: the room ClientTail holds.
    TKFrameRoom::TKShare FClientTailRoom;

    void FrameMachineID(std::int32_t ID) override;
    void FrameTaken(std::int32_t Size, std::int32_t Sequence) override;
    void FrameData(std::int32_t Machine, const std::uint8_t* Payload, std::int32_t Size) override;
    void FrameFlush(std::int32_t Machine) override;
    bool FrameAllowed(std::int32_t Kind) override;
    bool FrameKey(const std::uint8_t* Payload, std::int32_t Size) override;
    // A client stops reading its stream at the backlog's bound as well (not
    // its datagrams: a datagram's frame left unparsed is lost).
    bool FrameBudgetLeft() override {
        return FWork < FWorkLimit && !(FBoundBacklog && FServerFrames.Backlog() >= KReadAheadLimit);
    }
    bool FBoundBacklog = false;
    bool FrameCommandLogged(std::int32_t Command) override;
    // Freed by the side worker.
    void FrameRelease(std::string&& Storage) override { FWorker.Free(std::move(Storage)); }
    // A stream read beside the frame (the client's, or a client connection's
    // on the server). Once the frame meets a frame of more than
    // KReadBesideAbove bytes, the side worker reads the stream, making such
    // frames blocks of their own (TKFrameAssembler), and the frame parses
    // the blocks it made, in order (a client takes a large frame's payload
    // over with its block instead of copying it). When the worker
    // finds the queue empty and no large frame in progress, it hands the
    // stream back with the frame in progress (the frame's tail again).
    struct TKReader {
        TKReader(std::size_t WholeAbove, TKFrameRoom* Room, std::shared_ptr<TKBlockPool> Pool)
            : Assembler(WholeAbove, Room, std::move(Pool)) {}
        std::mutex Lock;
        bool Cancelled = false;  // under Lock: the stream was dropped, nothing more is taken
        bool NoRoom = false;     // under Lock: the frame in progress found no room, the stream ends
        // Under Lock: the sequence of the frame in progress, once its header
        // is there (of the tail handed over, until the worker took it).
        bool HasPending = false;
        std::int32_t PendingSequence = 0;
        bool Running = false;  // under Lock: a job is posted or running
        bool Back = false;     // under Lock: handed back, with Rest of connection Connection
        std::deque<TKFrameAssembler::TKBlock> Blocks;  // under Lock: made, not yet taken
        std::size_t BlockBytes = 0;                    // under Lock
        std::string Rest;                              // under Lock
        std::uint64_t Connection = 0;                  // under Lock
        // The worker's own: what it made of the stream, and the connection
        // whose bytes it reads.
        TKFrameAssembler Assembler;
        std::uint64_t Stream = 0;
    };
    std::shared_ptr<TKReader> FReader;
    // The storage of the large frames the readers make, kept from frame to
    // frame (every reader of this network's streams).
    std::shared_ptr<TKBlockPool> FBlockPool = std::make_shared<TKBlockPool>();
    // Blocks taken from the reader, parsed from FBlockAt of the first on.
    std::deque<TKFrameAssembler::TKBlock> FBlocks;
    std::size_t FBlockAt = 0;
    // The block of the frame being parsed when it is a large frame's own.
    std::shared_ptr<const std::string> FAdopt;
    // Hands the stream to the side worker, the tail first (counted in Room
    // until then); the reader's job takes Queue, which Keep keeps.
    std::shared_ptr<TKReader> StartReader(std::string& Tail, TKFrameRoom::TKShare& Room, TKThreadQueue& Queue,
                                          std::shared_ptr<const void> Keep);
    // Posts the worker's reading job.
    void PostReader(const std::shared_ptr<TKReader>& Reader, TKThreadQueue& Queue, std::shared_ptr<const void> Keep);
    // Parses the blocks the worker made within the budget; takes the stream
    // back once it was handed back. False when the stream broke.
    bool ParseReaderBlocks();
    // The stream is dropped: the worker stops taking from it, what it made,
    // the tail and the payloads still waiting for a flush go; datagrams are
    // not heard until the next connection's stream begins.
    void DropStream();
    bool FStreamBroken = false;
    // Client: the stream goes on with the bytes of Connection (the TCP
    // client's number). Another connection's: what the earlier one left
    // unfinished goes (its tail, its payloads without a flush, a datagram
    // waiting for its frames).
    void EnterConnection(std::uint64_t Connection);
    // Client: the sequence of the first frame of the TCP stream that came but
    // is not parsed yet (in the tail, the worker's blocks or in progress
    // there), when its header is there.
    bool FirstUnparsedSequence(std::int32_t& Sequence);
    // Client: whether a datagram must wait for frames of the TCP stream: the
    // server built one of those before it. (Those still in the kernel or the
    // queue are not looked for: as without a worker, they come with a later
    // flush.)
    bool DatagramWaits(const void* Datagram, std::int32_t Length);
    // Client: a datagram that waits for the TCP stream, and its sender; the
    // ones after it wait in the listener's queue.
    std::string FHeldDatagram;
    std::uint64_t FHeldFrom = 0;

public:
    // The flushed payloads being applied.
    std::shared_ptr<const void> HoldReceived() override { return FServerFrames.HoldReceived(); }
    std::shared_ptr<TKPrepared> PreparedReceived() override { return FServerFrames.PreparedReceived(); }
    // Client: whether the side worker reads the stream now.
    bool ReadingBeside() const { return FReader != nullptr; }
    // The storage of large frames kept for the next ones (tests).
    std::size_t KeptBlockBytes() const { return FBlockPool->KeptBytes(); }
    // The frames the side worker reads for the frame: those larger than this.
    static constexpr std::size_t KReadBesideAbove = std::size_t{64} << 10;

private:
    // The work of the parse in progress and where it stops.
    std::size_t FWork = 0;
    std::size_t FWorkLimit = SIZE_MAX;
    std::uint32_t FLoggedCommands = 0;  // bit per command logged in this poll of a peer
    // Server: the connection that goes first in the next poll.
    std::size_t FFirstConnection = 0;
    // Server: a dump on its way to Host; frames for its connections sent
    // meanwhile wait in Held.
    struct TKDumpJob {
        std::string Host;
        // The host's connections when it began, the ones it is sent to
        // (GUI thread).
        std::vector<std::shared_ptr<TKTCPConnection>> Connections;
        std::mutex Lock;
        bool Busy = true;       // under Lock
        std::string Held;       // under Lock
        bool Overflow = false;  // under Lock: Held passed KSendQueueLimit
    };
    std::vector<std::shared_ptr<TKDumpJob>> FDumpJobs;
    TKDumpJob* DumpJobFor(const std::string& Host) const;
    // Server: the key state of Connection (made on first use); entries of
    // connections that are gone are dropped by UpdateConnectedMachines.
    struct TKKeyState {
        std::weak_ptr<TKTCPConnection> Connection;
        std::string ClientNonce;
        std::string ServerNonce;
        bool Proven = false;
    };
    TKKeyState& KeyStateOf(const std::shared_ptr<TKTCPConnection>& Connection);
    bool IsProven(const std::shared_ptr<TKTCPConnection>& Connection);
    // Client: after the server proved the key (or at once without one).
    void FinishConnect();
    // The warning that Peer did not prove the key.
    void RefuseUnproven(const std::string& Peer);
    // Builds the next frame (sequence and counters) in the frame block.
    const std::string& NextFrame(std::int32_t Target, std::int32_t Kind, const void* Payload,
                                 std::int32_t Size);
    // A frame for all clients with a key: by TCP to every proven connection.
    void SendToProven(const std::string& Frame);

    // The parse in progress.
    bool FDefer = false;
    bool FTakeMachineID = false;
    // Client: the server's payloads, from their parse to the frame that
    // applies them.
    TKServerFrames FServerFrames{*this, FWorker};
    bool FDeferredOverflow = false;  // a payload found no room below DeferredLimit
    // After a parse: drops the connection when the deferred payloads overflowed.
    bool DeferredOverflowed();

public:
    // Client: the bytes its stores of payloads hold, and its backlog (see
    // TKServerFrames).
    std::size_t HeldBytes() const { return FServerFrames.HeldBytes(); }
    std::size_t BacklogBytes() const { return FServerFrames.Backlog(); }

private:
    // The block frames are built in.
    std::string FFrame;
    // Client: the TCP client's number of the connection whose stream is
    // being parsed (ClientTail and the payloads waiting for a flush are its).
    std::uint64_t FClientConnection = 0;
    // Key state. The server's connection being parsed (null on a client).
    std::shared_ptr<TKTCPConnection> FParsing;
    std::vector<TKKeyState> FKeyStates;
    std::string FClientNonce;
    bool FServerProven = false;
    TKDropBurst FDatagramDrops;
    // Posted reports check it: the network may be gone when they run.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    // Declared last: it goes first, while everything its jobs use still exists.
    TKSideWorker FWorker{"zarn-net"};
};

}  // namespace zarn
