// The connection thread of a Database (MySQL Network) node: it connects,
// reconnects and disconnects the node's database connection on request, and
// runs the statements of the query nodes linked to it, one after another, so
// that the frame loop never waits for a server. It checks first that the
// machine is online, unless the server is this machine.
//
// A query node hands its statement over as a job (Submit) and looks in later
// frames whether it is done. Each statement has an overall deadline
// (QueryDeadlineMs, from the start of the statement to its last row): the
// library's own time-outs hold for each read only, so a server that sends a
// byte now and then could hold a statement for ever. A watchdog thread shuts
// the connection's socket down when the deadline passes; the statement then
// fails with the deadline named, and the connection is made again.
//
// The GUI thread and this thread share the request flags, texts and jobs
// below (under the thread's own lock); the connection itself is this
// thread's alone.
//
// The login and the password are texts as the patch gives them: "env:NAME"
// and "file:PATH" are resolved only when connecting, and neither reaches the
// status or the log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/MariaDbClient.h"

namespace zarn {

// One statement (or batch) of a query node for the connection thread. The
// node keeps it until Done; the thread writes Result and Status before it
// sets Done, and never touches the job again. Before Done, the thread frees
// what Work holds and Result (a node takes its answer through its own
// object): the frame that takes a job frees nothing of the answer's size.
struct TKDBJob {
    // Runs on the connection thread; raises what the connection raises.
    std::function<void(TKDBConnection&, TKDBResult&)> Work;
    TKDBResult Result;
    std::string Status;
    bool DeadlinePassed = false;  // the statement was cut off at its deadline
    std::atomic<bool> Done{false};
    // The node no longer waits for it: not run when it has not started.
    std::atomic<bool> Abandoned{false};
};

class TKDBConnectionThread {
public:
    static constexpr char KNotConnected[] = "Database not connected to Server";
    static constexpr char KNoNetwork[] = "No Network Connection";
    static constexpr char KQueryRunning[] = "Query running";
    static constexpr char KOK[] = "OK";
    // After a failure the loop waits this long before it tries again.
    static constexpr int KRetryMs = 500;
    static constexpr int KQueryDeadlineMs = 60000;

    // Starts the thread.
    TKDBConnectionThread();
    // Ends the loop (a statement running is cut off), waits for it (a connect
    // under way ends within its time-out) and disconnects; the jobs left
    // fail with KNotConnected.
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
    // GUI thread: queues Work to run on the connection once it is connected
    // (a job that finds no connection fails with KNotConnected). The caller
    // polls Done.
    std::shared_ptr<TKDBJob> Submit(std::function<void(TKDBConnection&, TKDBResult&)> Work);
    // GUI thread: Garbage is freed on this thread, not in a frame (what an
    // answer replaced: its texts may be hundreds of megabytes).
    void Dispose(std::shared_ptr<void> Garbage);
    // The most a statement may take, start to end; set before a Submit.
    std::atomic<int> QueryDeadlineMs{KQueryDeadlineMs};
    // The deadline's failure text.
    std::string DeadlineText() const;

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
    // Frees what Dispose handed over.
    void FreeGarbage();
    // Runs the jobs waiting (while not terminated), each with its deadline.
    void RunJobs();
    void RunJob(TKDBJob& Job);
    // The watchdog thread: shuts the socket down when a deadline passes.
    void Watch();

    mutable std::mutex FLock;  // every field below but the connection and the thread
    std::condition_variable FWake;
    bool FTerminated = false;
    bool FSettingsChanged = false;
    bool FConnectRequested = false;
    bool FDisconnectRequested = false;
    bool FConnectionLost = false;
    bool FConnected = false;
    bool FLocalHost = false;
    std::deque<std::shared_ptr<TKDBJob>> FJobs;
    std::vector<std::shared_ptr<void>> FGarbage;
    // The statement running: its socket and deadline (none: nothing runs),
    // and whether the watchdog ended it.
    int FRunningSocket = -1;
    std::chrono::steady_clock::time_point FRunningDeadline;
    bool FDeadlinePassed = false;
    std::condition_variable FWatchWake;
    TKDBSettings FSettings;  // as the patch gives them
    std::string FStatus = KNotConnected;
    TKDBSettings FServerSettings;  // this thread's: what the next connect uses
    TKDBConnection FServer;  // this thread's (and the destructor's after it)
    std::thread FThread;
    std::thread FWatchdog;
};

}  // namespace zarn
