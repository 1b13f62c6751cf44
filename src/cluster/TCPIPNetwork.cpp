#include "cluster/TCPIPNetwork.h"

#include <algorithm>
#include <utility>

#include "cluster/KeyProof.h"
#include "core/network/NetworkSystem.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/MainThreadPost.h"
#include "platform/net/Addresses.h"
#include "platform/net/ThreadPriority.h"
#include "utils/Errors.h"

namespace zarn {

namespace {

void ClusterMessage(const std::string& Text) {
    if (!ClusterLogs(cmnllConnection)) return;
    EnsureLog();
    GLog->Message(Text);
}

const char* const KServerText = "boygroup server";

}  // namespace

TKTCPIPNetwork::TKTCPIPNetwork(bool AIsServer, const std::string& ServerHost, const std::string& LocalAddress)
    : TKNetwork(AIsServer, ServerHost, LocalAddress) {
    EnsureMainLoop();
    if (GNetworkSystem) Key = GNetworkSystem->Settings.Key;
    LocalMachine = std::make_unique<TKTCPIPNetworkMachine>();
    const std::int32_t port = NetConfig().ClusterPort;
    if (IsServer) {
        TCPListener = std::make_unique<TKTCPServer>();
        TCPListener->TrimLineEnd = false;
        TCPListener->SendQueueLimit = KSendQueueLimit;
        TCPListener->TotalSendLimit = KTotalSendLimit;
        // A client sends a few small frames; one that floods waits in its
        // socket, not in the server's memory.
        TCPListener->ReceiveQueueLimit = KServerReceiveQueueLimit;
        TCPListener->SetPort(port, false);
        // Connection threads report; the machine list belongs to the GUI thread.
        auto report = [this, alive = FAlive](bool Connected) {
            return [this, alive, Connected](const std::string& Host) {
                MainThreadPost([this, alive, Connected, Host] {
                    if (!*alive) return;
                    if (Connected)
                        HandleClientConnect(Host);
                    else
                        HandleClientDisconnect(Host);
                });
            };
        };
        TCPListener->OnClientConnect = report(true);
        TCPListener->OnClientDisconnect = report(false);
        // A dropped client's unsent frames (tens of megabytes for one that
        // stopped reading) are freed beside the frame.
        TCPListener->ReleaseUnsent = [this](std::deque<std::string>&& Unsent) { FWorker.Free(std::move(Unsent)); };
        UDPSender = std::make_unique<TKUDPClient>();
        StartTime = GClock->CurrentTime();
        LocalMachine->HostName = "BoygroupServer";
    } else {
        TCPClient = std::make_unique<TKTCPClient>();
        TCPClient->SetHostAndPort(ServerHost, port);
        TCPClient->SendQueueLimit = KSendQueueLimit;
        // Each read a heap block below the size that has a mapping of its
        // own: the stream's pieces are taken and freed by the hundred a
        // second, and a mapping made and unmade for each (a shootdown on
        // every core the process runs on) was most of what a client given
        // little processor time spent reading.
        TCPClient->ReadSize = KOwnMappingFrom - 4096;
        // The first attempt starts at once; every later one waits 5 s, also
        // when the thread tries again before the loss report reached us.
        TCPClient->SetReconnectDelay(KReconnectDelayMs);
        TCPClient->OnConnected = [this] { HandleServerConnected(); };
        TCPClient->OnDisconnected = [this] { HandleServerDisconnected(); };
        // Several clients on one host all receive the broadcasts.
        UDPListener = std::make_unique<TKUDPServer>(port, true);
        ServerMachine = LocalMachine.get();
        ServerMachine->DataList = std::make_unique<std::vector<std::string>>();
        ClusterMessage("boygroup client should be up and running");
    }
    GMainloop->OnNetworkSync.SubscribeAt(0, KMethod::Of<&TKTCPIPNetwork::HandleNetworkSync>(this));
}

TKTCPIPNetwork::~TKTCPIPNetwork() {
    // A dump still being sent uses the listener and the connections; the
    // stream read beside the frame, the client's queue.
    if (FReader) {
        std::lock_guard<std::mutex> lock(FReader->Lock);
        FReader->Cancelled = true;
    }
    for (const auto& room : FConnectionRooms)
        if (room->Reader) {
            std::lock_guard<std::mutex> lock(room->Reader->Lock);
            room->Reader->Cancelled = true;
        }
    FWorker.Stop();
    *FAlive = false;
    if (GMainloop)
        GMainloop->OnNetworkSync.Unsubscribe(KMethod::Of<&TKTCPIPNetwork::HandleNetworkSync>(this));
    TCPListener.reset();
    UDPSender.reset();
    TCPClient.reset();
    UDPListener.reset();
}

void TKTCPIPNetwork::HandleNetworkSync(void*, const TKVariant&) { Poll(); }

std::int32_t TKTCPIPNetwork::GetMachineCount() const { return static_cast<std::int32_t>(Machines.size()); }

void TKTCPIPNetwork::AddMachine(const std::string& Host, std::int32_t ID) {
    auto machine = std::make_unique<TKTCPIPNetworkMachine>();
    machine->HostName = Host;
    // The address is only kept; a line that is no dotted number keeps 0.
    try {
        machine->Address = TextToAddress(Host);
    } catch (const EKError&) {
        machine->Address = 0;
    }
    machine->MachineID = ID;
    Machines.push_back(std::move(machine));
}

void TKTCPIPNetwork::RemoveMachine(const std::string& Host) {
    std::erase_if(Machines, [&](const auto& machine) { return machine->HostName == Host; });
}

void TKTCPIPNetwork::SetMachineList(const std::vector<std::string>* Strings) {
    ClearMachines();
    if (!Strings) return;
    for (std::size_t i = 0; i < Strings->size(); ++i)
        AddMachine((*Strings)[i], static_cast<std::int32_t>(i + 1));
}

std::int32_t TKTCPIPNetwork::FindMachineID(const std::string& Host) const {
    std::int32_t id = 0;
    for (const auto& machine : Machines)
        if (machine->HostName == Host) id = machine->MachineID;
    return id;
}

void TKTCPIPNetwork::UpdateConnectedMachines() {
    if (!TCPListener) return;
    for (const auto& machine : Machines) machine->Connected = false;
    for (std::int32_t i = 0; i < TCPListener->GetConnectionCount(); ++i) {
        const auto connection = TCPListener->GetConnection(i);
        if (!connection || connection->ClosedHere()) continue;
        const std::int32_t id = FindMachineID(connection->PeerIP);
        if (id < 1) {
            TCPListener->DisconnectHost(connection->PeerIP);
            continue;
        }
        if (!Key.empty() && !IsProven(connection)) continue;
        if (TKNetworkMachine* machine = GetMachine(id - 1)) machine->Connected = true;
    }
    std::erase_if(FKeyStates, [](const TKKeyState& State) { return State.Connection.expired(); });
    std::erase_if(FConnectionRooms, [this](const std::unique_ptr<TKConnectionRoom>& Room) {
        if (!Room->Connection.expired()) return false;
        LetGo(*Room, nullptr);
        return true;
    });
}

TKTCPIPNetwork::TKKeyState& TKTCPIPNetwork::KeyStateOf(const std::shared_ptr<TKTCPConnection>& Connection) {
    for (TKKeyState& state : FKeyStates)
        if (state.Connection.lock() == Connection) return state;
    FKeyStates.push_back(TKKeyState{Connection, {}, {}, false});
    return FKeyStates.back();
}

TKTCPIPNetwork::TKConnectionRoom& TKTCPIPNetwork::StateOf(const std::shared_ptr<TKTCPConnection>& Connection) {
    for (const auto& room : FConnectionRooms)
        if (room->Connection.lock() == Connection) return *room;
    FConnectionRooms.push_back(std::make_unique<TKConnectionRoom>(Connection, FrameRoom));
    return *FConnectionRooms.back();
}

void TKTCPIPNetwork::LetGo(TKConnectionRoom& State, TKTCPConnection* Connection) {
    if (State.Reader) {
        {
            std::lock_guard<std::mutex> lock(State.Reader->Lock);
            State.Reader->Cancelled = true;
        }
        FWorker.Free(std::exchange(State.Reader, nullptr));
    }
    if (!State.Blocks.empty()) FWorker.Free(std::exchange(State.Blocks, {}));
    State.BlockAt = 0;
    if (Connection && !Connection->Tail.empty()) FWorker.Free(std::exchange(Connection->Tail, std::string()));
    State.Share.Set(0);
}

bool TKTCPIPNetwork::IsProven(const std::shared_ptr<TKTCPConnection>& Connection) {
    for (const TKKeyState& state : FKeyStates)
        if (state.Connection.lock() == Connection) return state.Proven;
    return false;
}

void TKTCPIPNetwork::RefuseUnproven(const std::string& Peer) {
    ProgramLog().Warning(std::string(IsServer ? "Network refuses host " : "Network refuses server ") + Peer +
                         ": it did not prove the shared key");
}

void TKTCPIPNetwork::SendToProven(const std::string& Frame) {
    std::vector<std::string> hosts;
    for (std::int32_t i = 0; i < TCPListener->GetConnectionCount(); ++i) {
        const auto connection = TCPListener->GetConnection(i);
        if (connection && !connection->ClosedHere() && IsProven(connection) &&
            std::find(hosts.begin(), hosts.end(), connection->PeerIP) == hosts.end())
            hosts.push_back(connection->PeerIP);
    }
    for (const std::string& host : hosts) ServerSend(&host, Frame);
}

TKTCPIPNetwork::TKDumpJob* TKTCPIPNetwork::DumpJobFor(const std::string& Host) const {
    for (const auto& job : FDumpJobs)
        if (job->Host == Host) return job.get();
    return nullptr;
}

void TKTCPIPNetwork::ServerSend(const std::string* Host, const std::string& Frame) {
    const auto size = static_cast<std::int32_t>(Frame.size());
    if (FDumpJobs.empty()) {
        if (Host)
            TCPListener->SendBufferToHost(*Host, Frame.data(), size);
        else
            TCPListener->SendBufferToAll(Frame.data(), size);
        return;
    }
    std::vector<TKDumpJob*> held;
    for (std::int32_t i = 0; i < TCPListener->GetConnectionCount(); ++i) {
        const auto connection = TCPListener->GetConnection(i);
        if (!connection || (Host && connection->PeerIP != *Host)) continue;
        // Only the connections the dump goes to wait behind it: one the host
        // made since (it lost the dump's) gets its frames as they come, and
        // asks for a dump of its own.
        TKDumpJob* job = DumpJobFor(connection->PeerIP);
        if (job && std::find(job->Connections.begin(), job->Connections.end(), connection) != job->Connections.end()) {
            std::lock_guard<std::mutex> lock(job->Lock);
            if (job->Busy) {
                // Once per host: the worker hands Held to each of its connections.
                if (std::find(held.begin(), held.end(), job) != held.end()) continue;
                held.push_back(job);
                if (job->Held.size() + Frame.size() > KSendQueueLimit)
                    job->Overflow = true;
                else if (!job->Overflow)
                    job->Held += Frame;
                continue;
            }
        }
        TCPListener->SendTo(connection, Frame.data(), size);
    }
}

void TKTCPIPNetwork::HandleClientConnect(const std::string& Host) {
    const std::int32_t id = FindMachineID(Host);
    TKNetworkMachine* machine = id > 0 ? GetMachine(id - 1) : nullptr;
    if (machine) {
        machine->Connected = true;
        machine->HostName = Host;
        if (ClusterLogs(cmnllConnection)) {
            EnsureLog();
            GLog->MessageFmt("Network knows that server is connected to %s aka machine %d", Host, id);
        }
    } else {
        if (TCPListener) TCPListener->DisconnectHost(Host);
        ClusterMessage("Network rejects connection request from host " + Host);
    }
    UpdateConnectedMachines();
}

void TKTCPIPNetwork::HandleClientDisconnect(const std::string& Host) {
    const std::int32_t id = FindMachineID(Host);
    if (TKNetworkMachine* machine = id > 0 ? GetMachine(id - 1) : nullptr) machine->Connected = false;
    UpdateConnectedMachines();
    ClusterMessage("Network knows that server disconnected from " + Host);
}

void TKTCPIPNetwork::HandleServerConnected() {
    ClusterMessage("Network knows that client is connected");
    LocalMachine->Connected = true;
    FServerProven = false;
    if (!Key.empty()) {
        // Nothing of the server counts, nor is the graph asked for, before
        // the server proved the key.
        FClientNonce = MakeKeyNonce();
        const std::string hello = std::string(1, static_cast<char>(KKeyHello)) + FClientNonce;
        SendFrame(KFrameAllMachines, KFrameKey, hello.data(), static_cast<std::int32_t>(hello.size()), true);
        return;
    }
    FinishConnect();
}

void TKTCPIPNetwork::FinishConnect() {
    // Payloads of an earlier connection whose flush never came are not
    // applied: they go once this connection's stream begins (EnterConnection).
    const bool hasNodes = ClientPatchHasNodes && ClientPatchHasNodes();
    if (ClusterGraphRequestMode() == cmnllOnFirstConnectOnly && EverConnected && hasNodes) return;
    EverConnected = true;
    OnConnected.Call(this, TKVariant(KServerText));
}

void TKTCPIPNetwork::HandleServerDisconnected() {
    ClusterMessage("Network knows that client is NOT connected");
    LocalMachine->Connected = false;
    ServerLag.Lost(FServerFrames.OldestArrival());
    FServerProven = false;
    FClientNonce.clear();
    OnDisconnected.Call(this, TKVariant(KServerText));
    TCPClient->SetReconnectDelay(ReconnectDelayMs);
}

void TKTCPIPNetwork::SendFrame(std::int32_t Machine, std::int32_t Kind, const void* Payload,
                               std::int32_t Size, bool Reliable) {
    const std::int32_t target = IsServer ? Machine : LocalMachine->MachineID;
    // Receivers close a stream that declares more: the frame is not sent.
    if (Size > KFrameMaxPayload) {
        ProgramLog().WarningFmt("Network does not send a frame of %d bytes, above the limit of %d", Size,
                                KFrameMaxPayload);
        return;
    }
    // A client with a key says nothing but its part of the challenge until
    // the server proved the key (the server would refuse it).
    if (IsClient && !Key.empty() && !FServerProven && Kind != KFrameKey) return;
    const std::string& frame = NextFrame(target, Kind, Payload, Size);
    const auto frameSize = static_cast<std::int32_t>(frame.size());
    if (IsClient) {
        TCPClient->SendBuffer(frame.data(), frameSize);
        return;
    }
    if (Reliable) ReliableSentThisFrame = true;
    if (Machine == KFrameAllMachines) {
        const TKNetworkBroadcastMode mode = ClusterBroadcastMode();
        const bool tcp = mode == cmnllTCP || Reliable || (ReliableSentThisFrame && Kind == KFrameFlush) ||
                         frameSize > KFrameMaxDatagram;
        // The flush follows on the stream whatever went by it in this frame,
        // also a frame too large for a datagram: as a datagram it overtook
        // the frame it ends (which then waited for the next flush), and where
        // no datagram arrives (a segment that drops them, a host with
        // loopback alone) a client held a server's changing large values
        // until a reliable frame came, hundreds of megabytes, and was
        // dropped.
        if (tcp) ReliableSentThisFrame = true;
        if (!Key.empty()) {
            if (tcp || mode == cmnllUDP) SendToProven(frame);
        } else if (tcp) {
            ServerSend(nullptr, frame);
        } else if (mode == cmnllUDP) {
            UDPSender->SendBuffer(frame.data(), frameSize);
        }
        return;
    }
    const TKNetworkMachine* machine = Machine >= 1 ? GetMachine(Machine - 1) : nullptr;
    if (!machine) return;
    if (!Key.empty()) {
        bool proven = false;
        for (std::int32_t i = 0; i < TCPListener->GetConnectionCount() && !proven; ++i) {
            const auto connection = TCPListener->GetConnection(i);
            proven = connection && connection->PeerIP == machine->HostName && IsProven(connection);
        }
        if (!proven) return;
    }
    ServerSend(&machine->HostName, frame);
}

bool TKTCPIPNetwork::DumpBusy(std::int32_t Machine) {
    const TKNetworkMachine* machine = Machine >= 1 ? GetMachine(Machine - 1) : nullptr;
    TKDumpJob* job = machine ? DumpJobFor(machine->HostName) : nullptr;
    if (!job) return false;
    std::lock_guard<std::mutex> lock(job->Lock);
    return job->Busy;
}

bool TKTCPIPNetwork::SendDump(std::int32_t Machine, std::shared_ptr<const TKPackets> Packets) {
    const TKNetworkMachine* machine = IsServer && Machine >= 1 ? GetMachine(Machine - 1) : nullptr;
    if (!machine || !Packets || DumpBusy(Machine)) return false;
    EndSentDumps();
    // The sequence numbers and counters are the ones the frames would have
    // had if sent now; a packet SendFrame would refuse is left out (-1).
    std::vector<std::int64_t> sequences;
    sequences.reserve(Packets->size());
    for (const auto& packet : *Packets) {
        if (packet.size() > static_cast<std::size_t>(KFrameMaxPayload)) {
            ProgramLog().WarningFmt("Network does not send a frame of %d bytes, above the limit of %d",
                                    static_cast<std::int64_t>(packet.size()), KFrameMaxPayload);
            sequences.push_back(-1);
            continue;
        }
        sequences.push_back(SequenceNumber);
        SequenceNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(SequenceNumber) + 1u);
        AddToCounter(BytesSent, static_cast<std::int64_t>(packet.size()) + KFrameOverhead);
        AddToCounter(FramesSent, 1);
        ReliableSentThisFrame = true;
    }
    std::vector<std::shared_ptr<TKTCPConnection>> connections;
    for (std::int32_t i = 0; i < TCPListener->GetConnectionCount(); ++i) {
        auto connection = TCPListener->GetConnection(i);
        if (connection && !connection->ClosedHere() && connection->PeerIP == machine->HostName &&
            (Key.empty() || IsProven(connection)))
            connections.push_back(std::move(connection));
    }
    if (connections.empty()) return true;
    auto job = std::make_shared<TKDumpJob>();
    job->Host = machine->HostName;
    job->Connections = connections;
    FDumpJobs.push_back(job);
    TKTCPServer* server = TCPListener.get();
    FWorker.Post([job, Packets, sequences = std::move(sequences), connections = std::move(connections),
                  server, Machine] {
        // Written a piece at a time: the worker holds the packets and one piece.
        constexpr std::size_t KPiece = std::size_t{1} << 20;
        std::string block;
        auto send = [&] {
            for (const auto& connection : connections)
                server->SendTo(connection, block.data(), static_cast<std::int32_t>(block.size()));
            block.clear();
        };
        for (std::size_t i = 0; i < Packets->size(); ++i) {
            if (sequences[i] < 0) continue;
            const auto& packet = (*Packets)[i];
            AppendFrame(block, Machine, static_cast<std::int32_t>(sequences[i]), KFrameData, packet.data(),
                        static_cast<std::int32_t>(packet.size()));
            if (block.size() >= KPiece) send();
        }
        if (!block.empty()) send();
        std::lock_guard<std::mutex> lock(job->Lock);
        if (!job->Held.empty() && !job->Overflow) {
            block.swap(job->Held);
            send();
        }
        std::string().swap(job->Held);
        job->Busy = false;
    });
    return true;
}

void TKTCPIPNetwork::EndSentDumps() {
    std::vector<std::shared_ptr<TKDumpJob>> overflowed;
    std::erase_if(FDumpJobs, [&](const std::shared_ptr<TKDumpJob>& job) {
        std::lock_guard<std::mutex> lock(job->Lock);
        if (job->Busy) return false;
        if (job->Overflow) overflowed.push_back(job);
        return true;
    });
    // The connections that missed frames: not one the host made since.
    for (const auto& job : overflowed) {
        ProgramLog().Warning("Network disconnects " + job->Host + ": it did not read the graph it asked for");
        for (const auto& connection : job->Connections) TCPListener->Disconnect(connection);
    }
}

const std::string& TKTCPIPNetwork::NextFrame(std::int32_t Target, std::int32_t Kind, const void* Payload,
                                             std::int32_t Size) {
    BuildFrameInto(FFrame, Target, SequenceNumber, Kind, Payload, Size);
    SequenceNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(SequenceNumber) + 1u);
    AddToCounter(BytesSent, static_cast<std::int64_t>(FFrame.size()));
    AddToCounter(FramesSent, 1);
    return FFrame;
}

void TKTCPIPNetwork::SendTo(std::int32_t Machine, const void* Payload, std::int32_t Size) {
    SendFrame(Machine, KFrameData, Payload, Size, true);
}

void TKTCPIPNetwork::SendToAll(const void* Payload, std::int32_t Size, bool Reliable) {
    SendFrame(KFrameAllMachines, KFrameData, Payload, Size, Reliable);
}

void TKTCPIPNetwork::Flush() {
    ++FlushCounter;
    const bool ping = FlushCounter % KPingEvery == 0;
    if (IsServer) {
        SendFrame(KFrameAllMachines, KFrameFlush, nullptr, 0, false);
        if (ping) {
            SendFrame(KFrameAllMachines, KFramePing, nullptr, 0, true);
            if (OnSendTimestamp) OnSendTimestamp();
        }
        // The next frame begins here: what its patch sends before the poll
        // (the synchronized pins, in the frame's evaluation) counts for its
        // flush too (the poll forgot it, and such a flush went as a datagram).
        ReliableSentThisFrame = false;
    } else if (ping) {
        SendFrame(KFrameAllMachines, KFramePing, nullptr, 0, true);
    }
}

void TKTCPIPNetwork::Poll() {
    if (IsServer)
        PollServer();
    else
        PollClient();
}

void TKTCPIPNetwork::PollServer() {
    UpdateConnectedMachines();
    EndSentDumps();
    if (!TCPListener->GetActive() && GClock->CurrentTime() > StartTime) {
        TCPListener->SetActive(true);
        if (TCPListener->GetActive()) ClusterMessage("boygroup server should be up and running");
    }
    // Each client's frames are taken within its own budget and all of them
    // within the poll's, the first place going round from poll to poll; what
    // a client sent beyond waits in its tail, its queue and its socket.
    const std::int32_t count = TCPListener->GetConnectionCount();
    if (count == 0) return;
    const std::size_t first = FFirstConnection++ % static_cast<std::size_t>(count);
    std::size_t pollLeft = KServerPollBudget;
    for (std::int32_t k = 0; k < count && pollLeft > 0; ++k) {
        const auto connection = TCPListener->GetConnection(static_cast<std::int32_t>(
            (first + static_cast<std::size_t>(k)) % static_cast<std::size_t>(count)));
        if (!connection) continue;
        // Only admitted machines are heard, also in the poll right after the
        // list dropped them.
        const std::int32_t machine = FindMachineID(connection->PeerIP);
        TKThreadQueue& queue = connection->Queue;
        if (machine < 1 || connection->ClosedHere()) {
            LetGo(StateOf(connection), connection.get());
            DrainQueue(queue, static_cast<std::int64_t>(KApplyBudget),
                       [](const void*, std::int32_t, std::uint64_t) { return true; });
            continue;
        }
        FWork = 0;
        FWorkLimit = std::min(KApplyBudget, pollLeft);
        FLoggedCommands = 0;
        FParsing = connection;
        TKConnectionRoom& state = StateOf(connection);
        TKFrameRoom::TKShare& room = state.Share;
        bool intact = true;
        if (state.Reader) intact = ParseServerReader(state, connection, machine);
        // A frame too large to be copied piece by piece in the frame goes to
        // the side worker, with the rest of the stream.
        auto handOver = [&] {
            if (PendingFrameSize(connection->Tail) <= KReadBesideAbove) return false;
            state.Reader = StartReader(connection->Tail, room, queue, connection);
            return true;
        };
        if (intact && !state.Reader)
            intact = ParseStream(connection->Tail, room, connection->PeerIP, machine, nullptr, 0, false);
        if (intact && !state.Reader && !handOver() && FrameBudgetLeft())
            DrainQueue(queue, static_cast<std::int64_t>(KApplyBudget),
                       [&](const void* Block, std::int32_t Length, std::uint64_t) {
                           // The bytes count as they are taken, not once a
                           // frame is whole: pieces of frames still arriving
                           // went into the tails uncounted, every client's
                           // queue a frame, and forty clients that each sent
                           // most of a 64 MiB frame had one frame copy and
                           // grow 40 MB of tails (seconds on a busy machine).
                           FWork += static_cast<std::size_t>(std::max(Length, 0));
                           intact = ParseStream(connection->Tail, room, connection->PeerIP, machine, Block,
                                                Length, false);
                           return intact && !handOver() && FrameBudgetLeft();
                       });
        FParsing.reset();
        FWorkLimit = SIZE_MAX;
        pollLeft -= std::min(pollLeft, FWork);
        if (!intact) {
            TCPListener->Disconnect(connection);
            LetGo(state, connection.get());
        }
    }
}

bool TKTCPIPNetwork::ParseServerReader(TKConnectionRoom& State, const std::shared_ptr<TKTCPConnection>& Connection,
                                       std::int32_t Machine) {
    TKReader& reader = *State.Reader;
    for (;;) {
        if (State.Blocks.empty()) {
            bool back = false;
            {
                std::lock_guard<std::mutex> lock(reader.Lock);
                State.Blocks.swap(reader.Blocks);
                reader.BlockBytes = 0;
                // The frames before the one that found no room count.
                if (reader.NoRoom && State.Blocks.empty()) {
                    ReportNoRoom(Connection->PeerIP);
                    return false;
                }
                back = reader.Back && State.Blocks.empty();
                if (!reader.Running && !reader.Back) {
                    reader.Running = true;
                    PostReader(State.Reader, Connection->Queue, Connection);
                }
                if (back) Connection->Tail = std::move(reader.Rest);
            }
            if (back) {
                FWorker.Free(std::exchange(State.Reader, nullptr));
                // The frame it ends with came in pieces the frame did not see.
                if (Connection->Tail.size() >= static_cast<std::size_t>(KFrameOverhead)) ReportFragment(Machine);
                return true;
            }
            if (State.Blocks.empty()) return true;
        }
        if (!FrameBudgetLeft()) return true;
        TKFrameAssembler::TKBlock& block = State.Blocks.front();
        if (State.BlockAt == 0)
            for (std::size_t i = 0; i < block.Fragments; ++i) ReportFragment(Machine);
        FDefer = false;
        FTakeMachineID = true;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.Bytes->data());
        const TKFrameParse parse =
            ParseFrameStream(*this, Machine, bytes + State.BlockAt, block.Bytes->size() - State.BlockAt, true);
        // Counted as they are parsed: the worker took them from the queue.
        FWork += parse.Consumed;
        State.BlockAt += parse.Consumed;
        if (parse.Corrupt || parse.Refused) return false;
        if (State.BlockAt < block.Bytes->size()) return true;
        FWorker.Free(std::move(block.Bytes));
        State.Blocks.pop_front();
        State.BlockAt = 0;
    }
}

void TKTCPIPNetwork::PollClient() {
    if (!TCPClient->IsConnected()) TCPClient->SetWantConnected(true);
    FServerFrames.BeginFrame(LocalMachine->MachineID);
    // The stream and the datagrams are read on while flushed server frames
    // wait (for a value built beside the frame, or for the next frame): the
    // stream up to the backlog's bound, beyond which the server's further
    // bytes wait in its socket.
    // A whole queue's worth per frame at most (what it held when the poll
    // began): the client keeps pace with a server that sends a lot, and a
    // server that never pauses cannot keep the frame in here.
    TKThreadQueue& stream = TCPClient->Queue;
    FWork = 0;
    FWorkLimit = static_cast<std::size_t>(stream.GetByteLimit());
    FLoggedCommands = 0;
    FBoundBacklog = true;
    bool intact = true;
    // While the side worker reads the stream, the frame parses what it made.
    if (FReader) intact = ParseReaderBlocks();
    // A frame too large to be copied piece by piece in the frame goes to the
    // side worker, with the rest of the stream.
    auto handOver = [&] {
        if (PendingFrameSize(ClientTail) <= KReadBesideAbove) return false;
        FReader = StartReader(ClientTail, FClientTailRoom, TCPClient->Queue, nullptr);
        return true;
    };
    if (intact && !FReader) {
        // What the last poll left in the tail for want of budget goes first.
        intact =
            ParseStream(ClientTail, FClientTailRoom, "the server", LocalMachine->MachineID, nullptr, 0, true);
        if (intact && DeferredOverflowed()) intact = false;
        if (intact && !handOver() && FrameBudgetLeft())
            DrainQueue(stream, stream.GetByteLimit(),
                       [&](const void* Block, std::int32_t Length, std::uint64_t From) {
                           EnterConnection(From);
                           intact = ParseStream(ClientTail, FClientTailRoom, "the server",
                                                LocalMachine->MachineID, Block, Length, true);
                           if (intact && DeferredOverflowed()) intact = false;
                           // A payload the commander took over in a flush holds the rest.
                           return intact && !handOver() && FrameBudgetLeft();
                       });
    }
    FWorkLimit = SIZE_MAX;
    FBoundBacklog = false;
    if (!intact) {
        DropStream();
        TCPClient->DropConnection();
    }
    ReportDatagramDrops();
    // A datagram proves no key: with one, everything comes by TCP. Nor is
    // one heard before the stream of the connection last reported has begun,
    // nor after that stream broke: its flush would apply payloads that
    // connection left without one, or a server frame whose part by TCP went
    // with the stream.
    if (LocalMachine->MachineID == 0 || !LocalMachine->Connected || !Key.empty() || FStreamBroken ||
        FClientConnection != TCPClient->ReportedConnection()) {
        UDPListener->Queue.Clear();
        FHeldDatagram.clear();
        return;
    }
    // Only datagrams of the server this client is connected to are heard. A
    // frame above 1400 bytes goes by TCP even when its flush is a datagram,
    // and the worker may still read it when the flush comes: a datagram the
    // server built after a frame of the stream not parsed yet waits for it
    // (and the ones after it, in their queue); any other is parsed now, also
    // while the worker reads a large frame the server sent after it.
    const std::string server = TCPClient->GetPeerAddress();
    auto take = [&](const void* Block, std::int32_t Length, std::uint64_t From) {
        if (server.empty() || DatagramSenderText(From) != server) return true;
        if (DatagramWaits(Block, Length)) {
            FHeldDatagram.assign(static_cast<const char*>(Block), static_cast<std::size_t>(Length));
            FHeldFrom = From;
            return false;
        }
        ParseFrames(LocalMachine->MachineID, static_cast<const std::uint8_t*>(Block),
                    static_cast<std::size_t>(Length), true, false);
        if (!DeferredOverflowed()) return true;
        DropStream();
        TCPClient->DropConnection();
        UDPListener->Queue.Clear();
        return false;
    };
    if (!FHeldDatagram.empty()) {
        const std::string held = std::exchange(FHeldDatagram, std::string());
        if (!take(held.data(), static_cast<std::int32_t>(held.size()), FHeldFrom) || !FHeldDatagram.empty())
            return;
    }
    TKThreadQueue& datagrams = UDPListener->Queue;
    DrainQueue(datagrams, datagrams.GetByteLimit(), take);
}

bool TKTCPIPNetwork::FirstUnparsedSequence(std::int32_t& Sequence) {
    if (!FReader) return FrameSequenceAt(ClientTail.data(), ClientTail.size(), Sequence);
    if (!FBlocks.empty()) {
        const std::string& bytes = *FBlocks.front().Bytes;
        if (FBlockAt < bytes.size())
            return FrameSequenceAt(bytes.data() + FBlockAt, bytes.size() - FBlockAt, Sequence);
    }
    std::lock_guard<std::mutex> lock(FReader->Lock);
    for (const auto& block : FReader->Blocks)
        if (FrameSequenceAt(block.Bytes->data(), block.Bytes->size(), Sequence)) return true;
    Sequence = FReader->PendingSequence;
    return FReader->HasPending;
}

bool TKTCPIPNetwork::DatagramWaits(const void* Datagram, std::int32_t Length) {
    std::int32_t sequence = 0;
    std::int32_t stream = 0;
    return FrameSequenceAt(Datagram, static_cast<std::size_t>(std::max(Length, 0)), sequence) &&
           FirstUnparsedSequence(stream) && SequenceBefore(stream, sequence);
}

void TKTCPIPNetwork::ReportDatagramDrops() {
    const TKDropBurst::TKChange change = FDatagramDrops.Update(UDPListener->Queue);
    if (change != TKDropBurst::TKChange::dcNone)
        ClusterMessage("boygroup client: " +
                       DropBurstText(change, FDatagramDrops, UDPListener->Queue, "datagrams"));
}

bool TKTCPIPNetwork::ParseStream(std::string& Tail, TKFrameRoom::TKShare& Room, const std::string& Peer,
                                 std::int32_t Machine, const void* Chunk, std::int32_t Length, bool Defer) {
    FDefer = Defer;
    FTakeMachineID = true;
    if (Room.Room() != FrameRoom && Room.Held() == 0) Room = TKFrameRoom::TKShare(FrameRoom);
    const TKFrameParse parse =
        ParseFrameChunk(*this, Machine, Tail, Chunk, static_cast<std::size_t>(Length), &Room);
    if (parse.NoRoom) ReportNoRoom(Peer);
    return !parse.Corrupt && !parse.Refused;
}

void TKTCPIPNetwork::ReportNoRoom(const std::string& Peer) const {
    const TKFrameRoom& room = *FrameRoom;
    ProgramLog().WarningFmt(
        "Network drops the connection to %s: the frames still arriving from all connections "
        "would hold more than %d MB (%d MB held)",
        Peer, static_cast<std::int64_t>(room.Limit >> 20), static_cast<std::int64_t>(room.Held() >> 20));
}

std::shared_ptr<TKTCPIPNetwork::TKReader> TKTCPIPNetwork::StartReader(std::string& Tail,
                                                                     TKFrameRoom::TKShare& Room,
                                                                     TKThreadQueue& Queue,
                                                                     std::shared_ptr<const void> Keep) {
    auto reader = std::make_shared<TKReader>(KReadBesideAbove, FrameRoom, FBlockPool);
    // The server's queues tag no connection (0): one stream each.
    reader->Stream = IsServer ? 0 : FClientConnection;
    reader->HasPending = FrameSequenceAt(Tail.data(), Tail.size(), reader->PendingSequence);
    // The tail first: it holds the start of the large frame, which the
    // frame's parse already reported as a fragment.
    std::string tail = std::exchange(Tail, std::string());
    Room.Set(0);
    FWorker.Post([reader, tail = std::move(tail)] {
        reader->Assembler.Feed(tail.data(), tail.size());
        reader->Assembler.MarkReported();
    });
    reader->Running = true;
    PostReader(reader, Queue, std::move(Keep));
    return reader;
}

void TKTCPIPNetwork::PostReader(const std::shared_ptr<TKReader>& Reader, TKThreadQueue& Queue,
                                std::shared_ptr<const void> Keep) {
    FWorker.Post([reader = Reader, queue = &Queue, keep = std::move(Keep)] {
        TKReader& r = *reader;
        TKFrameAssembler& assembler = r.Assembler;
        // Whole blocks go to the frame as they are made.
        auto publish = [&r, &assembler] {
            r.BlockBytes += assembler.BlockBytes;
            assembler.BlockBytes = 0;
            for (auto& block : assembler.Blocks) {
                block.Connection = r.Stream;
                r.Blocks.push_back(std::move(block));
            }
            assembler.Blocks.clear();
        };
        // Reads ahead of the frame by what the frame reads ahead of its
        // payloads applied at most: the rest waits in the queue and the
        // socket (what the server sends after a large value waits for its
        // build behind no more than these).
        const auto ahead = std::min(static_cast<std::size_t>(queue->GetByteLimit()), KReadAheadLimit);
        for (;;) {
            void* block = nullptr;
            std::int32_t length = 0;
            std::uint64_t from = 0;
            {
                // Taken under the lock: once the frame dropped the stream,
                // nothing more of the queue is taken here.
                std::lock_guard<std::mutex> lock(r.Lock);
                if (r.Cancelled || assembler.Corrupt() || r.BlockBytes >= ahead) {
                    r.Running = false;
                    return;
                }
                if (queue->Pop(block, length, from) != 0) {
                    // All there was: the frame gets what was made, and the
                    // stream back unless a large frame is in progress.
                    assembler.EndRun();
                    publish();
                    r.HasPending = assembler.PendingSequence(r.PendingSequence);
                    if (!assembler.InWhole()) {
                        r.Rest = assembler.TakeRest();
                        r.Connection = r.Stream;
                        r.Back = true;
                    }
                    r.Running = false;
                    return;
                }
            }
            // A frame cut off by a lost connection can never be completed;
            // the frames before it go as that connection's.
            if (from != r.Stream) {
                assembler.Restart();
                std::lock_guard<std::mutex> lock(r.Lock);
                publish();
            }
            r.Stream = from;
            if (block && length > 0) assembler.Feed(block, static_cast<std::size_t>(length));
            FreeQueueBlock(block);
            std::lock_guard<std::mutex> lock(r.Lock);
            if (assembler.Corrupt()) assembler.EndRun();
            r.NoRoom = assembler.NoRoom();
            r.HasPending = assembler.PendingSequence(r.PendingSequence);
            publish();
        }
    });
}

bool TKTCPIPNetwork::ParseReaderBlocks() {
    for (;;) {
        const std::int32_t machine = LocalMachine->MachineID;
        if (FBlocks.empty()) {
            bool back = false;
            {
                std::lock_guard<std::mutex> lock(FReader->Lock);
                FBlocks.swap(FReader->Blocks);
                FReader->BlockBytes = 0;
                // The frames before the one that found no room count.
                if (FReader->NoRoom && FBlocks.empty()) {
                    ReportNoRoom("the server");
                    return false;
                }
                back = FReader->Back && FBlocks.empty();
                if (!FReader->Running && !FReader->Back) {
                    FReader->Running = true;
                    PostReader(FReader, TCPClient->Queue, nullptr);
                }
                if (back) {
                    EnterConnection(FReader->Connection);
                    ClientTail = std::move(FReader->Rest);
                }
            }
            if (back) {
                FReader.reset();
                // The frame it ends with came in pieces the frame did not see.
                if (ClientTail.size() >= static_cast<std::size_t>(KFrameOverhead)) ReportFragment(machine);
                return true;
            }
            if (FBlocks.empty()) return true;
        }
        if (!FrameBudgetLeft()) return true;
        TKFrameAssembler::TKBlock& block = FBlocks.front();
        if (FBlockAt == 0) EnterConnection(block.Connection);
        if (FBlockAt == 0)
            for (std::size_t i = 0; i < block.Fragments; ++i) ReportFragment(machine);
        FDefer = true;
        FTakeMachineID = true;
        if (block.Whole) FAdopt = block.Bytes;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.Bytes->data());
        const TKFrameParse parse =
            ParseFrameStream(*this, machine, bytes + FBlockAt, block.Bytes->size() - FBlockAt, true);
        FAdopt.reset();
        FBlockAt += parse.Consumed;
        if (parse.Corrupt || parse.Refused || DeferredOverflowed()) return false;
        // Its budget spent, or a payload taken over: the rest in a later frame.
        if (FBlockAt < block.Bytes->size()) return true;
        FWorker.Free(std::move(block.Bytes));
        FBlocks.pop_front();
        FBlockAt = 0;
    }
}

void TKTCPIPNetwork::DropStream() {
    if (FReader) {
        {
            std::lock_guard<std::mutex> lock(FReader->Lock);
            FReader->Cancelled = true;
        }
        // What it made goes with the worker.
        FWorker.Free(std::exchange(FReader, nullptr));
    }
    if (!FBlocks.empty()) FWorker.Free(std::exchange(FBlocks, {}));
    FBlockAt = 0;
    ClientTail.clear();
    FHeldDatagram.clear();
    FServerFrames.DropUnflushed();
    FStreamBroken = true;
}

void TKTCPIPNetwork::EnterConnection(std::uint64_t Connection) {
    if (Connection == FClientConnection) return;
    // A frame cut off by a lost connection can never be completed, nor can
    // the server frame whose flush it did not bring: the next connection's
    // stream starts with a whole frame, and the client from the graph it
    // asks for.
    ClientTail.clear();
    FHeldDatagram.clear();
    FServerFrames.DropUnflushed();
    FClientConnection = Connection;
    FStreamBroken = false;
}

TKFrameParse TKTCPIPNetwork::ParseFrames(std::int32_t Machine, const std::uint8_t* Data, std::size_t Length,
                                         bool Defer, bool TakeMachineID) {
    FDefer = Defer;
    FTakeMachineID = TakeMachineID;
    return ParseFrameStream(*this, Machine, Data, Length);
}

void TKTCPIPNetwork::FrameMachineID(std::int32_t ID) {
    if (FTakeMachineID) LocalMachine->MachineID = ID;
}

bool TKTCPIPNetwork::FrameCommandLogged(std::int32_t Command) {
    const std::uint32_t bit = 1u << (static_cast<std::uint32_t>(Command) & 31u);
    const bool first = (FLoggedCommands & bit) == 0;
    FLoggedCommands |= bit;
    return first;
}

void TKTCPIPNetwork::FrameTaken(std::int32_t Size, std::int32_t Sequence) {
    // The server counted a client's bytes as it took them from the queue.
    FWork += IsServer ? KServerFrameWork : static_cast<std::size_t>(Size) + KClientFrameWork;
    AddToCounter(BytesReceived, Size);
    AddToCounter(FramesReceived, 1);
    LastReceivedSequence = Sequence;
}

void TKTCPIPNetwork::FrameData(std::int32_t Machine, const std::uint8_t* Payload, std::int32_t Size) {
    if (FDefer) {
        if (!FDeferredOverflow && !FServerFrames.Add(Payload, Size, FAdopt, DeferredLimit))
            FDeferredOverflow = true;
        return;
    }
    if (OnReceive) OnReceive(Machine, Payload, Size);
}

bool TKTCPIPNetwork::FrameAllowed(std::int32_t Kind) {
    if (Key.empty() || Kind == KFrameKey) return true;
    if (IsServer) {
        if (!FParsing || IsProven(FParsing)) return true;
        RefuseUnproven(FParsing->PeerIP);
        return false;
    }
    if (FServerProven) return true;
    RefuseUnproven(TCPClient->GetPeerAddress());
    return false;
}

bool TKTCPIPNetwork::FrameKey(const std::uint8_t* Payload, std::int32_t Size) {
    // Without a key of our own the peer's challenge is skipped, as any frame
    // of a kind we do not use; the peer then refuses us.
    if (Key.empty() || Size < 1) return true;
    const std::uint8_t step = Payload[0];
    const std::string data(reinterpret_cast<const char*>(Payload) + 1, static_cast<std::size_t>(Size - 1));
    if (IsServer) {
        if (!FParsing) return true;
        TKKeyState& state = KeyStateOf(FParsing);
        if (step == KKeyHello && data.size() == KKeyNonceSize && state.ServerNonce.empty()) {
            state.ClientNonce = data;
            state.ServerNonce = MakeKeyNonce();
            const std::string proof = std::string(1, static_cast<char>(KKeyServerProof)) + state.ServerNonce +
                                      KeyProof(Key, "server", state.ClientNonce, state.ServerNonce);
            const std::string& frame = NextFrame(FindMachineID(FParsing->PeerIP), KFrameKey, proof.data(),
                                                 static_cast<std::int32_t>(proof.size()));
            ServerSend(&FParsing->PeerIP, frame);
            return true;
        }
        if (step == KKeyClientProof && !state.Proven && !state.ServerNonce.empty() &&
            SameKeyProof(data, KeyProof(Key, "client", state.ServerNonce, state.ClientNonce))) {
            state.Proven = true;
            ClusterMessage("Network knows that host " + FParsing->PeerIP + " proved the shared key");
            return true;
        }
        RefuseUnproven(FParsing->PeerIP);
        return false;
    }
    if (step == KKeyServerProof && !FServerProven && !FClientNonce.empty() &&
        data.size() == KKeyNonceSize + KKeyProofSize) {
        const std::string serverNonce = data.substr(0, KKeyNonceSize);
        if (SameKeyProof(data.substr(KKeyNonceSize), KeyProof(Key, "server", FClientNonce, serverNonce))) {
            const std::string proof = std::string(1, static_cast<char>(KKeyClientProof)) +
                                      KeyProof(Key, "client", serverNonce, FClientNonce);
            SendFrame(KFrameAllMachines, KFrameKey, proof.data(), static_cast<std::int32_t>(proof.size()),
                      true);
            FServerProven = true;
            ClusterMessage("Network knows that the server proved the shared key");
            FinishConnect();
            return true;
        }
    }
    RefuseUnproven(TCPClient->GetPeerAddress());
    return false;
}

void TKTCPIPNetwork::FrameFlush(std::int32_t) {
    if (!FDefer || LocalMachine->MachineID <= 0) return;
    FServerFrames.Flush(LocalMachine->MachineID);
}

bool TKTCPIPNetwork::DeferredOverflowed() {
    if (!FDeferredOverflow) return false;
    ProgramLog().WarningFmt("Network drops the connection to the server: more than %d bytes wait for a flush",
                            static_cast<std::int64_t>(DeferredLimit));
    FDeferredOverflow = false;
    FServerFrames.DropStored();
    ClientTail.clear();
    return true;
}

}  // namespace zarn
