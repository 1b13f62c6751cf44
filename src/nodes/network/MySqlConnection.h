// The connection thread of a Database (MySQL Network) node: it connects,
// reconnects and disconnects the node's database connection on request, so
// that the frame loop never waits for a server. It checks first that the
// machine is online, unless the server is this machine.
//
// The GUI thread and this thread share the request flags and texts below
// (under the thread's own lock) and the connection itself, under the
// connection's lock: this thread holds it to connect and disconnect, while
// the query nodes only try it for their statements (see MariaDbClient.h).
//
// The login and the password are texts as the patch gives them: "env:NAME"
// and "file:PATH" are resolved only when connecting, and neither reaches the
// status or the log.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/MariaDbClient.h"

namespace zarn {

class TKDBConnectionThread {
public:
    static constexpr char KNotConnected[] = "Database not connected to Server";
    static constexpr char KNoNetwork[] = "No Network Connection";
    // After a failure the loop waits this long before it tries again.
    static constexpr int KRetryMs = 500;

    // Starts the thread.
    TKDBConnectionThread();
    // Ends the loop, waits for it (a connect under way ends within its
    // time-out) and disconnects.
    ~TKDBConnectionThread();
    TKDBConnectionThread(const TKDBConnectionThread&) = delete;
    TKDBConnectionThread& operator=(const TKDBConnectionThread&) = delete;

    // GUI thread. New settings: the connection is closed and the next connect
    // uses them.
    void SetSettings(const TKDBSettings& Settings);
    void SetLocalHost(bool Value);
    // What the node's "Connect" asks for, in one step: on, a connect unless
    // connected (so a dropped connection is made again); off, a disconnect
    // when connected.
    void Request(bool Connect);
    // A query found the connection lost: it is closed, and made again while
    // "Connect" stays on. Unlike a disconnect request, which the node's next
    // evaluation with "Connect" on takes back (often before this thread looked
    // at it), this report stays until the thread has acted on it.
    void ReportConnectionLost();
    bool IsConnected() const;
    std::string GetStatus() const;
    // The connection the query nodes run their statements on (under its Lock).
    TKDBConnection* GetServer() { return &FServer; }

    // The online check: some interface other than loopback up and running.
    static bool IsNetworkConnected();

private:
    void Execute();
    void ApplySettings();
    void SetConnected(bool Connect);
    void AfterConnect();
    void AfterDisconnect();
    void SetStatus(const std::string& Text);
    // Takes a flag: its value, and false from now on.
    bool TakeFlag(bool& Flag);
    bool ReadFlag(const bool& Flag) const;
    void SetFlag(bool& Flag, bool Value);
    // Waits Ms milliseconds or until the thread is to end; false then.
    bool Pause(int Ms);
    bool AwaitWork();

    mutable std::mutex FLock;  // every field below but the connection and the thread
    std::condition_variable FWake;
    bool FTerminated = false;
    bool FSettingsChanged = false;
    bool FConnectRequested = false;
    bool FDisconnectRequested = false;
    bool FConnectionLost = false;
    bool FConnected = false;
    bool FLocalHost = false;
    TKDBSettings FSettings;  // as the patch gives them
    std::string FStatus = KNotConnected;
    TKDBSettings FServerSettings;  // this thread's: what the next connect uses
    TKDBConnection FServer;
    std::thread FThread;
};

}  // namespace zarn
