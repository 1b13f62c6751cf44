// SysLog (ZARN): while the node exists, every entry of the program log at or
// above its threshold goes out as one BSD syslog datagram (RFC 3164,
// "<PRI>Mmm dd hh:mm:ss host zarn: text", facility user-level). The
// destination is a setting of this machine, not of the patch: group [SysLog]
// of zarn.conf, keys Host and Port, 127.0.0.1:514 (the local syslog daemon)
// unless set. A broadcast address is only sent to when Broadcast = 1 is set
// there too. Secret values reach the log as "***" already.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/runtime/Log.h"
#include "platform/net/HostLookup.h"
#include "platform/net/Socket.h"

namespace zarn {

class TKEnumSubType;
// "Log Severity", shared with the log node's unit when that made it first.
extern TKEnumSubType* GEnumSysLogSeverity;
void InitSysLogTypes();
void FreeSysLogTypes();

struct TKSysLogConfig {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 514;
    bool Broadcast = false;
};
// Read from the settings file on first use; tests change it in place.
TKSysLogConfig& SysLogConfig();
void ReadSysLogConfig(const std::string& Path, TKSysLogConfig& Config);

// The syslog severity of a log severity: debug 7, message 5 (notice),
// warning 4, error 1 (alert), anything else 0.
std::int32_t SysLogSeverity(TKLogSeverity Severity);
// One RFC 3164 message of facility 1 at local time Time, at most 1024 bytes.
std::string FormatSysLogMessage(std::int32_t Severity, std::time_t Time, const std::string& Host,
                                const std::string& Text);

class TKUDPSysLogSink : public TKLogSink {
public:
    // The most entries kept while the destination's name is looked up.
    static constexpr std::size_t KWaitingLimit = 100;

    // Subscribes to Queue; sends to the configured destination. A host name
    // is looked up without waiting: entries until it is found wait (at most
    // KWaitingLimit, the oldest dropped) and go out once it is, and are
    // dropped when it is not.
    explicit TKUDPSysLogSink(TKLogQueue* Queue);
    void Write(const TKLogEntry& Entry) override;
    // Sends the entries that waited for the lookup once it has answered
    // (the node asks every frame).
    void SendWaiting();

private:
    void SendMessage(const std::string& Message);

    TKSocket FSocket;
    TKHostLookup FDestination;
    std::uint16_t FPort = 0;
    std::mutex FLock;  // FWaiting
    std::deque<std::string> FWaiting;
    std::string FHostName;
};

class TKSysLogNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SysLog"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSysLogNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void ThresholdSet(void* Sender, const TKVariant& Value);
    void ApplyThreshold();

    TKEnumPin* ThresholdPin;
    std::unique_ptr<TKUDPSysLogSink> Sink;
};

}  // namespace zarn
