// Threaded request nodes and RSh (Network).
//
// Some requests take long, and a frame must never wait for them. Each slice
// of a threaded request node runs one request at a time on a worker thread of
// its own (idle priority). What the worker touches (the request's texts, its
// result and its connection) lives in a request object that the slice's state
// and the worker share: deleting the node (and so the states) cancels the
// request and shuts its connection down; every wait of a request (the name
// lookup too) ends at that, and the state joins its worker, so no worker
// outlives its node.
//
// RSh runs the "Command" on "Machine" through the rsh protocol: from a
// reserved local port (a counter shared by every RSh node hands out 1022 down
// to 523, then starts again at 1023) to port 514, the text "0", the local
// user, the remote user and the command, each followed by a zero byte; a zero
// status byte, then the command's output up to the end of the connection.
// rsh sends everything in the clear and the remote side trusts the local user
// name it is told: it authenticates nobody. Both user names are settings of
// this machine (group [RSh] of zarn.conf, keys LocalUser and RemoteUser,
// "rsh_client" unless set). The machine is a host name or a dotted IPv4
// address, never anything else; no local command line is built.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "platform/net/Socket.h"

namespace zarn {

class TKThreadedNetworkNode;

// The request of one slice, shared by its state (main thread) and its worker.
// Lock guards Pending, Cancelled and the fields the subclasses name; the main
// thread holds it in TakeInputs and PutOutputs, the worker only to copy the
// request in and the result out, never while executing or waiting.
class TKThreadedRequest {
public:
    virtual ~TKThreadedRequest() = default;
    // Sets up the slice's connection: once before the worker starts, and again
    // after each cancel.
    virtual void Prepare() {}
    // Releases the connection, ending a request that uses it.
    virtual void Teardown() {}
    // Main thread, under Lock.
    virtual void TakeInputs(TKThreadedNetworkNode& Node, std::int32_t Slice) = 0;
    virtual void PutOutputs(TKThreadedNetworkNode& Node, std::int32_t Slice) = 0;
    // Main thread, under Lock: a request is posted. What it will run on is
    // bound here, not when the worker takes it up, so that a cancel that
    // comes before the worker woke ends this request too.
    virtual void Posting() {}
    // Worker, under Lock.
    virtual void StartRequest() {}
    virtual void FinishRequest() {}
    // Worker, without the lock.
    virtual void Execute() = 0;

    std::mutex Lock;
    std::condition_variable Posted;
    bool Pending = false;    // a request is posted or running
    bool Cancelled = false;  // the state is gone: the worker ends
};

// Worker threads still running (tests count them).
std::int32_t LiveRequestWorkers();

// A slice's state: its request and the worker that runs it. Destroying it
// cancels the request, ends what it waits for and joins the worker, which is
// gone with it.
class TKThreadedState : public TKSuperNodeState {
public:
    ~TKThreadedState() override;
    // Prepares Request and starts its worker.
    void Start(std::shared_ptr<TKThreadedRequest> ARequest);
    TKThreadedRequest* GetRequest() const { return FRequest.get(); }

private:
    std::shared_ptr<TKThreadedRequest> FRequest;
    std::thread FWorker;
};

// Machine and command in, a return text and a ready code out.
class TKThreadedNetworkRequest : public TKThreadedRequest {
public:
    void TakeInputs(TKThreadedNetworkNode& Node, std::int32_t Slice) override;
    void PutOutputs(TKThreadedNetworkNode& Node, std::int32_t Slice) override;
    void StartRequest() override;
    void FinishRequest() override;

    std::string Machine, Command;
    std::int32_t ReadyCode = 1;
    // Made on the worker: the frame hands it to the pin, never copies it.
    TKSharedString ReturnText;
    std::string WorkMachine, WorkCommand;  // the request being executed
    std::int32_t ResultCode = 0;           // Execute's result
    std::string ResultText;
};

// The base of nodes whose slices run one request at a time each.
class TKThreadedNetworkNode : public TKNode {
public:
    TKThreadedNetworkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKThreadedRequest* GetRequest(std::int32_t Slice) const {
        return static_cast<TKThreadedState*>(GetState(Slice))->GetRequest();
    }

    TKStringPin* MachinePin;
    TKStringPin* CommandPin;
    TKDiffValuePin* DoExecutePin;
    TKDiffValuePin* DoCancelPin;
    TKStringPin* ReturnValuePin;
    TKValuePin* ReadyPin;
};

// ---------------------------------------------------------------------------
// RSh

struct TKRShConfig {
    std::string LocalUser = "rsh_client";
    std::string RemoteUser = "rsh_client";
    // The longest the client waits for the next bytes of the answer (and for
    // the host to take the request); then the request ends timed out.
    std::int32_t ReadTimeoutMs = 60000;
};
// Read from the settings file on first use; tests change it in place.
TKRShConfig& RShConfig();
void ReadRShConfig(const std::string& Path, TKRShConfig& Config);

namespace rsh {
constexpr std::uint16_t KPort = 514;
constexpr std::int32_t KConnectTimeoutMs = 10000;
// The most output one request keeps; a host that sends more fails it.
constexpr std::size_t KMaxOutputBytes = 16u << 20;
// The shared local port counter: Prepare puts it at 1023 while it is below
// 523; Take hands out the next port down.
void PrepareLocalPort();
std::int32_t TakeLocalPort();
// Back to its state at start-up (tests).
void ResetLocalPort();
// A host name (letters, digits, "-" inside dot-separated labels) or a dotted
// IPv4 address.
bool IsMachineName(const std::string& Machine);
}  // namespace rsh

// One rsh connection: made by Prepare, shut down by a cancel.
class TKRShConnection {
public:
    // Shuts the connection down from any thread; what it is doing ends.
    void Interrupt();
    bool IsInterrupted() const { return FInterrupted; }

    // Runs Command on Machine from LocalPort; ResultCode and ResultText as the
    // RSh node shows them.
    void Run(const std::string& Machine, const std::string& Command, std::int32_t LocalPort,
             std::int32_t& ResultCode, std::string& ResultText);

private:
    enum class TKOutcome { Done, ClosedGracefully, SocketError, Violent, Refused, TimedOut, TooLarge };
    TKOutcome Talk(const std::string& Machine, const std::string& Command, std::int32_t LocalPort,
                   std::string& Output);

    std::mutex FSocketLock;
    TKSocket FSocket;  // under FSocketLock while it is set up
    TKWakeEvent FWake;
    std::atomic<bool> FInterrupted{false};
};

class TKRSHClientRequest : public TKThreadedNetworkRequest {
public:
    void Prepare() override;
    void Teardown() override;
    void Posting() override;
    void Execute() override;

private:
    std::mutex FConnectionLock;  // guards FClient
    std::shared_ptr<TKRShConnection> FClient;
    // The connection of the posted request: set by Posting, taken by Execute.
    std::shared_ptr<TKRShConnection> FPostedClient;
};

// A worker thread per slice from the slice's creation, and answers of up to
// KMaxOutputBytes (held as the result and as the return text): a slice counts
// as that much storage.
class TKRSHClientState : public TKThreadedState {
public:
    static constexpr std::size_t KSliceBytes = KStateThreadBytes + 2 * rsh::KMaxOutputBytes;
    TKRSHClientState() { Start(std::make_shared<TKRSHClientRequest>()); }
};

class TKRSHClientNode : public TKThreadedNetworkNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RSh"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKRSHClientState>(); }
    using TKThreadedNetworkNode::TKThreadedNetworkNode;
};

}  // namespace zarn
