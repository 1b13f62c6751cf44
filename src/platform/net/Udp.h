// The datagram classes: TKUDPServer, a listener that queues every datagram
// (with its sender's address) for the GUI thread, read by the program's one
// socket loop (TKSocketLoop) a few datagrams a turn, and TKUDPClient, a
// sender, broadcasting by default. A full receive queue drops the datagram.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/HostLookup.h"
#include "platform/net/Socket.h"
#include "platform/net/ThreadQueue.h"

namespace zarn {

class TKUDPServer {
public:
    static constexpr std::int32_t KQueueCapacity = 2000;

    // Listens on NetConfig().BindAddress and Port (default: the cluster port)
    // from construction. ReuseAddress lets several listeners of this host
    // share the port; each of them receives every broadcast. Name names the
    // listener in its log lines (the node that owns it).
    explicit TKUDPServer(std::int32_t Port = -1, bool ReuseAddress = false, std::string Name = "UDP server");
    ~TKUDPServer();
    TKUDPServer(const TKUDPServer&) = delete;
    TKUDPServer& operator=(const TKUDPServer&) = delete;

    // StatusText "ok" after a successful switch, "server is disabled" when it
    // failed; a port another program holds is also logged, once for a port.
    void SetActive(bool Value);
    bool GetActive() const { return FSocket.Valid(); }
    // Stores Port, stops, and listens on it again when Activate is set.
    void SetPort(std::int32_t Port, bool Activate);
    std::int32_t GetPort() const { return FPort; }
    // The port actually listened on, 0 when inactive.
    std::int32_t GetListeningPort() const;

    // As TKTCPClient's. From (optional) gets the sender: its IPv4 address in
    // network order in the low 32 bits, its port in the next 16.
    std::int32_t PopReceived(void*& Buffer, std::int32_t& Length, bool ClearRest, std::uint64_t* From = nullptr);
    std::int32_t ReceiveText(std::string& Text, const std::string& Separator, bool LastOnly);
    // StatusText, or "ReadCB: " and the reason after a failed read.
    void GetStatusText(std::string& Text) const;

    TKThreadQueue Queue{KQueueCapacity};
    std::string StatusText;

private:
    class TKReader;
    // On the loop's thread: up to a turn's datagrams into the queue.
    void ReadSome();

    std::int32_t FPort = 0;
    bool FReuseAddress = false;
    TKSocket FSocket;
    std::uint64_t FLoopId = 0;  // the socket in the loop, 0 when inactive
    const std::string FName;
    std::int32_t FTakenPortLogged = -1;  // the port last found taken, said once
    mutable std::mutex FErrorLock;
    std::string FReadError;  // under FErrorLock
};

// The sender address of a queued datagram as a dotted text.
std::string DatagramSenderText(std::uint64_t From);

class TKUDPClient {
public:
    // Broadcast enabled; host NetConfig().BroadcastAddress, the cluster port;
    // bound to NetConfig().ClientBindAddress when one is set.
    TKUDPClient();
    // The same, sending through Socket (one of OpenSocket), which other
    // senders share: a datagram names its destination, so the senders of a
    // node's slices need one descriptor, not one each.
    explicit TKUDPClient(std::shared_ptr<const TKSocket> Socket);
    // A socket as TKUDPClient() opens one (invalid when none could be opened).
    static std::shared_ptr<const TKSocket> OpenSocket();

    // One datagram with the text's bytes to host and port. A failure is
    // logged as "TKUDPClient.Send reports exception" above cmnllNone.
    void Send(const std::string& Text);
    // One datagram; errors are ignored. False when it was not sent (also
    // while the host's name is being looked up, or when it was not found).
    bool SendBuffer(const void* Buffer, std::int32_t Size);
    // Never waits for a name server: a dotted address or "localhost" holds
    // at once, a name from the moment its lookup has answered.
    void SetHost(const std::string& Host);
    // The same with Lookup, started on Host by the caller: senders that share
    // a host share its lookup, so a spread of a thousand slices to one name
    // asks the name server once.
    void SetHost(const std::string& Host, std::shared_ptr<TKHostLookup> Lookup);
    void SetPort(std::int32_t Port) { FPort = Port; }
    const std::string& GetHost() const { return FHost; }
    std::int32_t GetPort() const { return FPort; }

private:
    std::shared_ptr<const TKSocket> FSocket;
    std::string FHost;
    std::int32_t FPort = 0;
    std::shared_ptr<TKHostLookup> FTarget;
};

}  // namespace zarn
