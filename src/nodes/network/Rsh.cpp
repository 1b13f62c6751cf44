#include "nodes/network/Rsh.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "platform/net/HostLookup.h"
#include "platform/net/ThreadPriority.h"
#include "utils/SettingsFile.h"
#include "utils/StringUtils.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {

std::atomic<std::int32_t> GLiveRequestWorkers{0};

std::mutex GRSHPortLock;
std::int32_t GRSHLocalPort = 0;  // under GRSHPortLock

void RShDebug(const char* Text) {
    if (GLog) GLog->Debug(Text);
}

// The worker: waits for a posted request without holding the lock, runs it,
// and ends once the state is gone.
void RunRequestWorker(std::shared_ptr<TKThreadedRequest> Request) {
    std::unique_lock<std::mutex> lock(Request->Lock);
    for (;;) {
        Request->Posted.wait(lock, [&] { return Request->Pending || Request->Cancelled; });
        if (Request->Cancelled) break;
        Request->StartRequest();
        lock.unlock();
        // A request that fails on the way is logged and finishes as it stands.
        RunGuarded("remote shell request", [&] { Request->Execute(); });
        lock.lock();
        if (Request->Cancelled) break;
        Request->FinishRequest();
        Request->Pending = false;
    }
    Request->Pending = false;
    lock.unlock();
    Request->Teardown();
}

bool RShLabelChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-';
}

}  // namespace

// ---------------------------------------------------------------------------
// Threaded requests

std::int32_t LiveRequestWorkers() { return GLiveRequestWorkers; }

// The worker ends before the state is gone: a worker that outlived its node
// went on with a request and logged after the program had freed its log at
// exit. Every wait of a request ends at the cancel (Teardown interrupts the
// connection, and the name lookup is waited for beside the interruption), so
// the join is short (the worker runs below the frame, never starved).
TKThreadedState::~TKThreadedState() {
    if (!FRequest) return;
    {
        std::lock_guard<std::mutex> lock(FRequest->Lock);
        FRequest->Cancelled = true;
    }
    FRequest->Posted.notify_all();
    FRequest->Teardown();
    if (FWorker.joinable()) FWorker.join();
}

void TKThreadedState::Start(std::shared_ptr<TKThreadedRequest> ARequest) {
    FRequest = std::move(ARequest);
    FRequest->Prepare();
    ++GLiveRequestWorkers;
    FWorker = std::thread([request = FRequest] {
        RunBesideTheFrame();
        RunGuarded("remote shell request", [&] { RunRequestWorker(request); });
        --GLiveRequestWorkers;
    });
}

void TKThreadedNetworkRequest::TakeInputs(TKThreadedNetworkNode& Node, std::int32_t Slice) {
    Machine = Node.MachinePin->SliceCount > 0 ? Node.MachinePin->GetString(Slice) : std::string();
    Command = Node.CommandPin->SliceCount > 0 ? Node.CommandPin->GetString(Slice) : std::string();
    if (Node.DoCancelPin->SliceCount > 0 && Node.DoCancelPin->GetBoolean(Slice)) {
        Teardown();
        Prepare();
    }
    if (Node.DoExecutePin->SliceCount > 0 && Node.DoExecutePin->GetBoolean(Slice) && !Pending) {
        Pending = true;
        Posting();
        ReadyCode = 0;
        ReturnText = TKSharedString("waiting");
        Posted.notify_all();
    }
}

void TKThreadedNetworkRequest::PutOutputs(TKThreadedNetworkNode& Node, std::int32_t Slice) {
    Node.ReadyPin->SetValue(Slice, ReadyCode);
    Node.ReturnValuePin->SetString(Slice, ReturnText);
}

void TKThreadedNetworkRequest::StartRequest() {
    WorkMachine = Machine;
    WorkCommand = Command;
    ReadyCode = 0;
}

void TKThreadedNetworkRequest::FinishRequest() {
    ReadyCode = ResultCode;
    // The output (up to 16 MiB) changes hands here, beside the frame.
    ReturnText = TKSharedString::Adopt(std::move(ResultText));
}

TKThreadedNetworkNode::TKThreadedNetworkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    MachinePin = TKStringPin::New(this, "Machine (IP or name)", TKPinMethod(), cmpdInput, types->HostName);
    CommandPin = TKStringPin::New(this, "Command", TKPinMethod(), cmpdInput, types->Multiline);
    DoExecutePin = TKDiffValuePin::New(this, "Do Execute", TKPinMethod(), cmpdInput, GValueBang);
    DoCancelPin = TKDiffValuePin::New(this, "Do Cancel", TKPinMethod(), cmpdInput, GValueBang);
    ReturnValuePin = TKStringPin::New(this, "Return Value", ZK_PIN_METHOD(this, TKThreadedNetworkNode, EvaluateOutputs),
                                      cmpdOutput, types->Multiline);
    ReadyPin = TKValuePin::New(this, "Ready", ZK_PIN_METHOD(this, TKThreadedNetworkNode, EvaluateOutputs), cmpdOutput,
                               GValueIntegerDef1);
    SetPrepareGraphHandler(ZK_METHOD(this, TKThreadedNetworkNode, Frame));
}

// The requests take the inputs in the frame: an output pulled between frames
// only shows the latest results.
void TKThreadedNetworkNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t count = GetSliceCount();
    const bool changed = MachinePin->Changed || CommandPin->Changed || DoExecutePin->Changed || DoCancelPin->Changed;
    for (std::int32_t i = 0; i < count; ++i) {
        TKThreadedRequest* request = GetRequest(i);
        std::lock_guard<std::mutex> lock(request->Lock);
        if (changed) request->TakeInputs(*this, i);
        request->PutOutputs(*this, i);
    }
    ReturnValuePin->MarkAllSlicesChanged();
    ReturnValuePin->CallRangeUpdated(0, count - 1, true);
    ReadyPin->CallRangeUpdated(0, count - 1, true);
}

void TKThreadedNetworkNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const std::int32_t count = GetSliceCount();
    for (std::int32_t i = From; i <= To && i < count; ++i) {
        TKThreadedRequest* request = GetRequest(i);
        std::lock_guard<std::mutex> lock(request->Lock);
        request->PutOutputs(*this, i);
    }
    ReturnValuePin->MarkSlicesChanged(From, To);
    ReturnValuePin->CallRangeUpdated(From, To, true);
    ReadyPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// RSh settings, ports and machine names

void ReadRShConfig(const std::string& Path, TKRShConfig& Config) {
    for (const auto& [key, value] : ReadSettingsGroup(Path, "RSh")) {
        if (key == "LocalUser" && !value.empty()) Config.LocalUser = value;
        if (key == "RemoteUser" && !value.empty()) Config.RemoteUser = value;
    }
}

TKRShConfig& RShConfig() {
    static TKRShConfig config;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (const std::string path = UserSettingsFilePath(); !path.empty()) ReadRShConfig(path, config);
    });
    return config;
}

namespace rsh {

void PrepareLocalPort() {
    std::lock_guard<std::mutex> lock(GRSHPortLock);
    if (GRSHLocalPort < 523) GRSHLocalPort = 1023;
}

std::int32_t TakeLocalPort() {
    std::lock_guard<std::mutex> lock(GRSHPortLock);
    if (--GRSHLocalPort < 523) GRSHLocalPort = 1023;
    return GRSHLocalPort;
}

void ResetLocalPort() {
    std::lock_guard<std::mutex> lock(GRSHPortLock);
    GRSHLocalPort = 0;
}

bool IsMachineName(const std::string& Machine) {
    in_addr address{};
    if (ParseIPv4(Machine, address)) return true;
    if (Machine.empty() || Machine.size() > 253) return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= Machine.size(); ++i) {
        if (i == Machine.size() || Machine[i] == '.') {
            if (label == 0 || label > 63 || Machine[i - 1] == '-' || Machine[i - label] == '-') return false;
            label = 0;
        } else if (RShLabelChar(Machine[i])) {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace rsh

// ---------------------------------------------------------------------------
// TKRShConnection

void TKRShConnection::Interrupt() {
    FInterrupted = true;
    FWake.Signal();
    std::lock_guard<std::mutex> lock(FSocketLock);
    if (FSocket.Valid()) FSocket.Shutdown();
}

TKRShConnection::TKOutcome TKRShConnection::Talk(const std::string& Machine, const std::string& Command,
                                                 std::int32_t LocalPort, std::string& Output) {
    in_addr address{};
    if (!rsh::IsMachineName(Machine)) {
        RShDebug("machine is neither a host name nor an IPv4 address");
        return TKOutcome::SocketError;
    }
    // Looked up beside the interruption: a name server that does not answer
    // never keeps a cancelled request (or its node's deletion) waiting.
    TKHostLookup lookup;
    lookup.Start(Machine);
    while (lookup.State() == TKHostLookup::TKState::lsPending)
        if (WaitSocket(lookup.ReadyFd(), FWake.Fd(), -1) != TKWaitResult::wrReady || FInterrupted)
            return TKOutcome::Violent;
    if (lookup.State() != TKHostLookup::TKState::lsResolved) return TKOutcome::SocketError;
    address = lookup.Address();
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(FSocketLock);
        if (FInterrupted) return TKOutcome::Violent;
        FSocket = TKSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        fd = FSocket.Fd();
    }
    if (fd < 0) return TKOutcome::SocketError;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The server trusts only requests from reserved ports (needs root or CAP_NET_BIND_SERVICE).
    const sockaddr_in local = MakeSocketAddress(in_addr{htonl(INADDR_ANY)}, static_cast<std::uint16_t>(LocalPort));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return TKOutcome::SocketError;
    const sockaddr_in target = MakeSocketAddress(address, rsh::KPort);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) return TKOutcome::SocketError;
        const TKWaitResult wait = WaitSocket(fd, FWake.Fd(), rsh::KConnectTimeoutMs, true);
        if (wait == TKWaitResult::wrWoken) return TKOutcome::Violent;
        int error = 0;
        socklen_t size = sizeof error;
        if (wait != TKWaitResult::wrReady || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error)
            return TKOutcome::SocketError;
    }
    const TKRShConfig& config = RShConfig();
    std::string request("0", 2);  // no channel for standard error
    for (const std::string* field : {&config.LocalUser, &config.RemoteUser, &Command}) {
        request += *field;
        request += '\0';
    }
    if (!SendAllWithin(fd, request.data(), request.size(), FWake.Fd(), config.ReadTimeoutMs))
        return FInterrupted ? TKOutcome::Violent : TKOutcome::TimedOut;

    // Reads what is there; 0 at the end of the connection, -1 on a failure,
    // -2 when nothing came within the read time-out.
    char buffer[4096];
    auto receive = [&]() -> ssize_t {
        for (;;) {
            const TKWaitResult wait = WaitSocket(fd, FWake.Fd(), config.ReadTimeoutMs);
            if (FInterrupted || wait == TKWaitResult::wrWoken || wait == TKWaitResult::wrError) return -1;
            if (wait == TKWaitResult::wrTimeout) return -2;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return FInterrupted ? -1 : n;
        }
    };
    ssize_t n = receive();
    if (n == -2) return TKOutcome::TimedOut;
    if (n < 0) return TKOutcome::Violent;
    if (n == 0) return TKOutcome::ClosedGracefully;
    if (buffer[0] != '\0') {
        // The server refused: its reason follows the status byte.
        Output.assign(buffer + 1, static_cast<std::size_t>(n - 1));
        return TKOutcome::Refused;
    }
    Output.assign(buffer + 1, static_cast<std::size_t>(n - 1));
    while ((n = receive()) > 0) {
        if (static_cast<std::size_t>(n) > rsh::KMaxOutputBytes - Output.size()) return TKOutcome::TooLarge;
        Output.append(buffer, static_cast<std::size_t>(n));
    }
    if (n == -2) return TKOutcome::TimedOut;
    return n == 0 ? TKOutcome::Done : TKOutcome::Violent;
}

void TKRShConnection::Run(const std::string& Machine, const std::string& Command, std::int32_t LocalPort,
                          std::int32_t& ResultCode, std::string& ResultText) {
    std::string output;
    switch (Talk(Machine, Command, LocalPort, output)) {
        case TKOutcome::Done:
            ResultCode = 1;
            ResultText = std::move(output);
            break;
        case TKOutcome::ClosedGracefully:
            RShDebug("closed gracefully ready code");
            ResultCode = 1;
            ResultText = "socket closed by server";
            break;
        case TKOutcome::SocketError:
            RShDebug("socket error code");
            ResultCode = -1;
            ResultText.clear();
            break;
        case TKOutcome::Violent:
            RShDebug("socket closed error code");
            ResultCode = -1;
            ResultText = "socket was violently closed";
            break;
        case TKOutcome::TimedOut:
            RShDebug("operation timed out");
            ResultCode = -1;
            ResultText = "operation timed out (no return code?)";
            break;
        case TKOutcome::TooLarge:
            RShDebug("output too large");
            ResultCode = -1;
            ResultText = Format("output larger than %d bytes: stopped", static_cast<std::int64_t>(rsh::KMaxOutputBytes));
            break;
        case TKOutcome::Refused:
            if (GLog) GLog->Debug("error code: " + LogExcerpt(output));
            ResultCode = -1;
            ResultText.clear();
            break;
    }
    std::lock_guard<std::mutex> lock(FSocketLock);
    FSocket.Close();
}

// ---------------------------------------------------------------------------
// TKRSHClientRequest

void TKRSHClientRequest::Prepare() {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    FClient = std::make_shared<TKRShConnection>();
    rsh::PrepareLocalPort();
}

void TKRSHClientRequest::Teardown() {
    std::shared_ptr<TKRShConnection> client;
    {
        std::lock_guard<std::mutex> lock(FConnectionLock);
        client.swap(FClient);
    }
    // A request running on it ends; it is freed when that request lets go of it.
    if (client) client->Interrupt();
}

void TKRSHClientRequest::Posting() {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    FPostedClient = FClient;
}

// Runs on the connection bound when the request was posted: taken up later, on
// the connection a cancel had made meanwhile, the request ran in full.
void TKRSHClientRequest::Execute() {
    // Written by Posting only while no request is pending.
    const std::shared_ptr<TKRShConnection> client = std::move(FPostedClient);
    const std::int32_t port = rsh::TakeLocalPort();
    RShDebug("start request");
    if (client)
        client->Run(WorkMachine, WorkCommand, port, ResultCode, ResultText);
    else {
        ResultCode = -1;
        ResultText.clear();
    }
    RShDebug("request ended");
}

void TKRSHClientNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "send rsh commands to rshd running machines");
    Info.Warnings = "runs commands on other machines over rsh, which sends everything in the clear and "
                    "authenticates nobody: the remote machine trusts the user name it is told";
    // Other machines trust this one's address: as good as a shell here.
    Info.Access = cmaShell;
}

}  // namespace zarn
