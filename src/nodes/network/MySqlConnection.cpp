#include "nodes/network/MySqlConnection.h"

#include <sys/socket.h>

#include "platform/net/Addresses.h"
#include "platform/net/HttpClient.h"
#include "platform/net/ThreadPriority.h"
#include "utils/Format.h"
#include "utils/ThreadGuard.h"

namespace zarn {

// The connection thread reads and converts answers of any size: it runs
// beside the frame. The watchdog keeps its normal priority, so that a
// deadline is kept on a busy machine too.
TKDBConnectionThread::TKDBConnectionThread()
    : FThread([this] {
          RunBesideTheFrame();
          // A job's own failure is its status (RunJob); what fails beside
          // the jobs ends the connection's thread with a log line.
          RunGuarded("database connection", [this] { Execute(); });
      }),
      FWatchdog([this] { RunGuarded("database watchdog", [this] { Watch(); }); }) {}

TKDBConnectionThread::~TKDBConnectionThread() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTerminated = true;
    }
    FWake.notify_all();
    FWatchWake.notify_all();
    FWatchdog.join();
    FThread.join();
    FServer.Disconnect();
    for (const std::shared_ptr<TKDBJob>& job : FJobs) {
        job->Status = KNotConnected;
        job->Done = true;
    }
}

std::shared_ptr<TKDBJob> TKDBConnectionThread::Submit(std::function<void(TKDBConnection&, TKDBResult&)> Work) {
    auto job = std::make_shared<TKDBJob>();
    job->Work = std::move(Work);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FJobs.push_back(job);
    }
    FWake.notify_all();
    return job;
}

void TKDBConnectionThread::Dispose(std::shared_ptr<void> Garbage) {
    if (!Garbage) return;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FGarbage.push_back(std::move(Garbage));
    }
    FWake.notify_all();
}

void TKDBConnectionThread::FreeGarbage() {
    std::vector<std::shared_ptr<void>> garbage;
    std::lock_guard<std::mutex> lock(FLock);
    garbage.swap(FGarbage);
    // Freed here, after the lock (declared first, it goes last).
}

std::string TKDBConnectionThread::DeadlineText() const {
    return Format("the statement did not end within %d ms, the longest a statement may take: stopped",
                  static_cast<std::int64_t>(QueryDeadlineMs.load()));
}

// Waits for a statement to start, then for its deadline or its end; a
// deadline that passes shuts the socket down, which ends the reads the
// statement waits in. On the way out it cuts off the statement running, so
// that the destructor never waits for a server.
void TKDBConnectionThread::Watch() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWatchWake.wait(lock, [this] { return FTerminated || FRunningSocket >= 0; });
        if (FTerminated) {
            if (FRunningSocket >= 0) ::shutdown(FRunningSocket, SHUT_RDWR);
            return;
        }
        const auto deadline = FRunningDeadline;
        const int socket = FRunningSocket;
        const bool ended = FWatchWake.wait_until(lock, deadline, [&] {
            return FTerminated || FRunningSocket != socket || FRunningDeadline != deadline;
        });
        if (ended) continue;
        // The statement still runs on the same socket: it is closed only by
        // this thread's worker, after it cleared FRunningSocket.
        FDeadlinePassed = true;
        ::shutdown(socket, SHUT_RDWR);
        FWatchWake.wait(lock, [&] { return FTerminated || FRunningSocket != socket; });
    }
}

void TKDBConnectionThread::RunJobs() {
    for (;;) {
        std::shared_ptr<TKDBJob> job;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // A lost connection is closed (and made again) before the next job.
            if (FTerminated || FJobs.empty() || FConnectionLost) return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        if (!job->Abandoned) RunJob(*job);
        job->Work = nullptr;
        job->Result.Clear();
        job->Done = true;
    }
}

void TKDBConnectionThread::RunJob(TKDBJob& Job) {
    if (!FServer.Connected()) {
        Job.Status = KNotConnected;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FDeadlinePassed = false;
        FRunningSocket = FServer.Socket();
        FRunningDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QueryDeadlineMs.load());
    }
    FWatchWake.notify_all();
    std::string failure;
    bool lost = false;
    try {
        std::lock_guard<std::mutex> server(FServer.Lock);
        Job.Work(FServer, Job.Result);
    } catch (const EKDBError& E) {
        failure = E.what();
        lost = IsDBConnectionLost(E.Code);
    } catch (const std::exception& E) {
        failure = E.what();
    }
    bool passed = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FRunningSocket = -1;
        passed = FDeadlinePassed;
    }
    FWatchWake.notify_all();
    if (passed) {
        failure = DeadlineText();
        Job.DeadlinePassed = true;
        lost = true;
    }
    if (failure.empty()) {
        Job.Status = KOK;
        return;
    }
    // A failed statement leaves no rows.
    Job.Result.Clear();
    Job.Status = failure;
    // Made again while "Connect" stays on.
    if (lost) SetFlag(FConnectionLost, true);
}

bool TKDBConnectionThread::IsNetworkConnected() { return IsNetworkUp(); }

void TKDBConnectionThread::SetSettings(const TKDBSettings& Settings) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSettings = Settings;
        FSettingsChanged = true;
    }
    FWake.notify_all();
}

void TKDBConnectionThread::SetLocalHost(bool Value) { SetFlag(FLocalHost, Value); }

void TKDBConnectionThread::Request(bool Connect) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (Connect) {
            FDisconnectRequested = false;
            if (!FConnected) FConnectRequested = true;
        } else {
            FConnectRequested = false;
            if (FConnected) FDisconnectRequested = true;
        }
    }
    FWake.notify_all();
}

void TKDBConnectionThread::ReportConnectionLost() {
    SetFlag(FConnectionLost, true);
    FWake.notify_all();
}
bool TKDBConnectionThread::IsConnected() const { return ReadFlag(FConnected); }

std::string TKDBConnectionThread::GetStatus() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStatus;
}

void TKDBConnectionThread::SetStatus(const std::string& Text) {
    std::lock_guard<std::mutex> lock(FLock);
    FStatus = Text;
}

bool TKDBConnectionThread::TakeFlag(bool& Flag) {
    std::lock_guard<std::mutex> lock(FLock);
    const bool value = Flag;
    Flag = false;
    return value;
}

bool TKDBConnectionThread::ReadFlag(const bool& Flag) const {
    std::lock_guard<std::mutex> lock(FLock);
    return Flag;
}

void TKDBConnectionThread::SetFlag(bool& Flag, bool Value) {
    std::lock_guard<std::mutex> lock(FLock);
    Flag = Value;
}

bool TKDBConnectionThread::Pause(int Ms) {
    std::unique_lock<std::mutex> lock(FLock);
    return !FWake.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FTerminated; });
}

void TKDBConnectionThread::Execute() {
    do {
        if (TakeFlag(FSettingsChanged)) ApplySettings();
        if (ReadFlag(FConnectRequested)) {
            if (ReadFlag(FLocalHost) || IsNetworkConnected()) {
                SetConnected(true);
            } else {
                SetStatus(KNoNetwork);
                if (ReadFlag(FConnected)) SetConnected(false);
                if (!Pause(KRetryMs)) break;
            }
        }
        if (TakeFlag(FConnectionLost) || ReadFlag(FDisconnectRequested)) SetConnected(false);
        FreeGarbage();
        RunJobs();
    } while (AwaitWork());
}

// Sleeps until there is something to do (a request, new settings, a lost
// connection) or the thread is to end; false then. The retries after a
// failure wait in Pause instead.
bool TKDBConnectionThread::AwaitWork() {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait(lock, [this] {
        return FTerminated || FSettingsChanged || FConnectRequested || FDisconnectRequested || FConnectionLost ||
               !FJobs.empty() || !FGarbage.empty();
    });
    return !FTerminated;
}

void TKDBConnectionThread::ApplySettings() {
    std::lock_guard<std::mutex> server(FServer.Lock);
    if (ReadFlag(FConnected) || FServer.Connected()) {
        FServer.Disconnect();
        AfterDisconnect();
    }
    std::lock_guard<std::mutex> lock(FLock);
    FServerSettings = FSettings;
}

void TKDBConnectionThread::SetConnected(bool Connect) {
    SetStatus(Connect ? "Attempting Connection" : "Attempting Disconnect");
    std::string failure;
    {
        std::lock_guard<std::mutex> server(FServer.Lock);
        try {
            if (Connect) {
                TKDBSettings settings = FServerSettings;
                std::string error;
                if (!ResolveSecretText(FServerSettings.UserName, settings.UserName, error) ||
                    !ResolveSecretText(FServerSettings.Password, settings.Password, error))
                    throw EKError(error);
                FServer.Connect(settings);
                AfterConnect();
            } else {
                FServer.Disconnect();
                AfterDisconnect();
            }
        } catch (const std::exception& E) {
            failure = E.what();
        }
    }
    if (failure.empty()) return;
    {
        std::lock_guard<std::mutex> lock(FLock);
        (Connect ? FConnectRequested : FDisconnectRequested) = true;
        FStatus = failure;
    }
    Pause(KRetryMs);
}

void TKDBConnectionThread::AfterConnect() {
    std::lock_guard<std::mutex> lock(FLock);
    FConnectRequested = false;
    FStatus = "OK";
    FConnected = true;
}

void TKDBConnectionThread::AfterDisconnect() {
    std::lock_guard<std::mutex> lock(FLock);
    FDisconnectRequested = false;
    FStatus = KNotConnected;
    FConnected = false;
}

}  // namespace zarn
