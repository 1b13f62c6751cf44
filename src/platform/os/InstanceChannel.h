// One running instance per user, and the hand-over of a second start's
// arguments to it.
//
// The running instance is the process that holds an exclusive lock on
// "instance.lock" in a folder only this user can enter ($XDG_RUNTIME_DIR/zarn/,
// else /tmp/zarn-<uid>/); the kernel drops the lock when the process ends, so
// a crashed instance leaves nothing stale behind. The holder listens on the
// local socket "instance" beside it (QLocalServer, user access only) and
// accepts peers of the same user only (checked with SO_PEERCRED on every
// connection, by both ends). A second start sends its message (core/HandOver.h)
// and waits for the one-byte acknowledgement; while the holder is not
// listening yet it retries until its time is up, but a message sent in full
// is never sent twice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/startup/HandOver.h"

class QLocalServer;

namespace zarn {

class TKInstanceChannel {
public:
    // Folder: where lock and socket live, with a trailing "/"; empty: DefaultFolder().
    explicit TKInstanceChannel(std::string Folder = std::string());
    ~TKInstanceChannel();
    TKInstanceChannel(const TKInstanceChannel&) = delete;
    TKInstanceChannel& operator=(const TKInstanceChannel&) = delete;

    // "$XDG_RUNTIME_DIR/zarn/" or "/tmp/zarn-<uid>/", created with mode 0700;
    // "" when no such folder can be had that belongs to this user alone.
    static std::string DefaultFolder();

    // Whether a running instance (of this user) answers on the socket in
    // Folder (empty: DefaultFolder()), asked without claiming anything: a
    // second start learns it before its heavy start-up work.
    static bool HeldElsewhere(std::string Folder = std::string());

    // True when this process is the running instance now (it then listens
    // for hand-overs), false when another process is. Without a private
    // folder, or when the socket cannot be opened, the reason goes to the
    // start-up log and the answer is true: the program runs, it just cannot
    // be reached by later starts.
    bool Claim();

    // Sends HandOver to the running instance, retrying while it cannot be
    // reached for at most ConnectTimeoutMs. Once the whole message is out it
    // is never sent again: the instance may just be busy (stopped, in a long
    // frame), so its answer is awaited for up to AnswerTimeoutMs. A message
    // the instance would refuse as too large is not sent at all.
    TKHandOverResult HandOver(const TKHandOver& HandOver, int ConnectTimeoutMs = 5000,
                              int AnswerTimeoutMs = 60000);

    // Called on the GUI thread with every hand-over received, after it was
    // acknowledged. Hand-overs that arrive before there is a receiver (the
    // program is still starting: a start-up message box runs its own event
    // loop) are acknowledged and kept, and reach the receiver in their order
    // once it is set.
    using TKReceiver = void (*)(const TKHandOver& HandOver);
    void SetReceiver(TKReceiver Receiver);
    // Hand-overs received and not yet passed on.
    std::size_t WaitingCount() const { return FWaiting.size(); }

    const std::string& GetSocketPath() const { return FSocketPath; }
    bool IsListening() const;

private:
    void AcceptConnections();
    void Received(const TKHandOver& HandOver);
    void Deliver();

    std::string FFolder;
    std::string FSocketPath;
    int FLockFd = -1;
    std::unique_ptr<QLocalServer> FServer;
    TKReceiver FReceiver = nullptr;
    std::vector<TKHandOver> FWaiting;
    bool FDeliveryPosted = false;
};

// The process at the other end of a connected local socket runs as this user.
bool PeerIsThisUser(int SocketDescriptor);

}  // namespace zarn
