#include "nodes/network/MySqlConnection.h"

#include "platform/net/Addresses.h"
#include "platform/net/HttpClient.h"

namespace zarn {

TKDBConnectionThread::TKDBConnectionThread() : FThread([this] { Execute(); }) {}

TKDBConnectionThread::~TKDBConnectionThread() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTerminated = true;
    }
    FWake.notify_all();
    FThread.join();
    std::lock_guard<std::mutex> server(FServer.Lock);
    FServer.Disconnect();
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
    } while (AwaitWork());
}

// Sleeps until there is something to do (a request, new settings, a lost
// connection) or the thread is to end; false then. The retries after a
// failure wait in Pause instead.
bool TKDBConnectionThread::AwaitWork() {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait(lock, [this] {
        return FTerminated || FSettingsChanged || FConnectRequested || FDisconnectRequested || FConnectionLost;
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
