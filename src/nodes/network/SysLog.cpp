#include "nodes/network/SysLog.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/types/EnumSubType.h"
#include "nodes/values/UnitEnums.h"
#include "utils/Format.h"
#include "utils/SettingsFile.h"

namespace zarn {

TKEnumSubType* GEnumSysLogSeverity = nullptr;

namespace {

// Whether this unit made "Log Severity" (and so frees it).
bool GSysLogOwnsSeverity = false;

constexpr std::size_t KSysLogMaxSize = 1024;  // RFC 3164, 4.1
constexpr std::int32_t KFacilityUser = 1;

// The host name without its domain, as RFC 3164 wants it.
std::string SysLogHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    std::string host(name);
    if (const std::size_t dot = host.find('.'); dot != std::string::npos && dot > 0) host.resize(dot);
    return host;
}

}  // namespace

void InitSysLogTypes() {
    if (GEnumSysLogSeverity) return;
    GEnumSysLogSeverity = AllEnums()->FindEnum("Log Severity");
    GSysLogOwnsSeverity = !GEnumSysLogSeverity;
    if (GSysLogOwnsSeverity)
        GEnumSysLogSeverity = PublishNamedEnum("Log Severity", {"None", "Debug", "Message", "Warning", "Error"}, cmlMessage);
}

void FreeSysLogTypes() {
    if (GSysLogOwnsSeverity) FreeUnitEnum(GEnumSysLogSeverity);
    GEnumSysLogSeverity = nullptr;
    GSysLogOwnsSeverity = false;
}

void ReadSysLogConfig(const std::string& Path, TKSysLogConfig& Config) {
    for (const auto& [key, value] : ReadSettingsGroup(Path, "SysLog")) {
        if (key == "Host" && !value.empty()) Config.Host = value;
        if (key == "Port") {
            const long port = std::strtol(value.c_str(), nullptr, 10);
            if (port >= 1 && port <= 65535) Config.Port = static_cast<std::uint16_t>(port);
        }
        if (key == "Broadcast") Config.Broadcast = value == "1" || value == "true" || value == "yes";
    }
}

TKSysLogConfig& SysLogConfig() {
    static TKSysLogConfig config;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (const std::string path = UserSettingsFilePath(); !path.empty()) ReadSysLogConfig(path, config);
    });
    return config;
}

std::int32_t SysLogSeverity(TKLogSeverity Severity) {
    switch (Severity) {
        case cmlDebug: return 7;
        case cmlMessage: return 5;
        case cmlWarning: return 4;
        case cmlError: return 1;
        default: return 0;
    }
}

std::string FormatSysLogMessage(std::int32_t Severity, std::time_t Time, const std::string& Host,
                                const std::string& Text) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    ::localtime_r(&Time, &local);
    // The day of the month is padded with a blank, not a zero.
    std::string message = Format("<%d>%s %2d %.2d:%.2d:%.2d %s zarn: ", KFacilityUser * 8 + Severity,
                                 months[std::clamp(local.tm_mon, 0, 11)], local.tm_mday, local.tm_hour,
                                 local.tm_min, local.tm_sec, Host) +
                          Text;
    if (message.size() > KSysLogMaxSize) message.resize(KSysLogMaxSize);
    return message;
}

// ---------------------------------------------------------------------------
// TKUDPSysLogSink

TKUDPSysLogSink::TKUDPSysLogSink(TKLogQueue* Queue)
    : TKLogSink(Queue), FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), FHostName(SysLogHostName()) {
    FThreshold = cmlMessage;
    const TKSysLogConfig& config = SysLogConfig();
    FPort = config.Port;
    FDestination.Start(config.Host);
    // Without it the kernel refuses broadcast destinations.
    if (FSocket.Valid() && config.Broadcast) {
        const int one = 1;
        ::setsockopt(FSocket.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
}

void TKUDPSysLogSink::SendMessage(const std::string& Message) {
    const sockaddr_in target = MakeSocketAddress(FDestination.Address(), FPort);
    // A lost datagram is not reported: the report would be logged and sent again.
    ::sendto(FSocket.Fd(), Message.data(), Message.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
             sizeof target);
}

void TKUDPSysLogSink::Write(const TKLogEntry& Entry) {
    if (!FSocket.Valid() || Entry.Severity == cmlNone || Entry.Severity < FThreshold) return;
    const TKHostLookup::TKState state = FDestination.State();
    if (state == TKHostLookup::TKState::lsFailed) return;
    std::string message = FormatSysLogMessage(SysLogSeverity(Entry.Severity), std::time(nullptr), FHostName,
                                              Entry.Text);
    if (state == TKHostLookup::TKState::lsResolved) {
        SendWaiting();
        SendMessage(message);
        return;
    }
    std::lock_guard<std::mutex> lock(FLock);
    if (FWaiting.size() >= KWaitingLimit) FWaiting.pop_front();
    FWaiting.push_back(std::move(message));
}

void TKUDPSysLogSink::SendWaiting() {
    const TKHostLookup::TKState state = FDestination.State();
    if (state == TKHostLookup::TKState::lsPending) return;
    std::deque<std::string> waiting;
    {
        std::lock_guard<std::mutex> lock(FLock);
        waiting.swap(FWaiting);
    }
    if (state != TKHostLookup::TKState::lsResolved) return;
    for (const std::string& message : waiting) SendMessage(message);
}

// ---------------------------------------------------------------------------
// SysLog (ZARN)

void TKSysLogNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "broadcasts the system log in RFC3164 BSD Syslog Protocol format");
    Info.Warnings = "sends the log to the syslog destination of this machine's settings";
}

TKSysLogNode::TKSysLogNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnsureLog();
    Sink = std::make_unique<TKUDPSysLogSink>(GLog);
    ThresholdPin = TKEnumPin::New(this, "Threshold", TKPinMethod(), cmpdInput, GEnumSysLogSeverity, cmpsmSingle);
    // A patch file sets the pin before the first frame, when the log delivers
    // what start-up queued: the threshold holds from then on.
    ThresholdPin->OnValuesSet.Subscribe(ZK_METHOD(this, TKSysLogNode, ThresholdSet));
    SetPrepareGraphHandler(ZK_METHOD(this, TKSysLogNode, Frame));
}

void TKSysLogNode::Destroy() {
    ThresholdPin->OnValuesSet.Unsubscribe(ZK_METHOD(this, TKSysLogNode, ThresholdSet));
    Sink.reset();
    TKNode::Destroy();
}

// The pin's slice 0, compared every time rather than taken when flagged
// changed: a change flag read in the wrong frame left the sink at the
// first threshold it was given.
void TKSysLogNode::ApplyThreshold() {
    if (!Sink || ThresholdPin->SliceCount == 0) return;
    const auto wanted = static_cast<TKLogSeverity>(std::clamp(ThresholdPin->GetOrd(0), 0, 4));
    if (Sink->GetThreshold() != wanted) Sink->SetThreshold(wanted);
}

void TKSysLogNode::ThresholdSet(void*, const TKVariant&) { ApplyThreshold(); }

void TKSysLogNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    ApplyThreshold();
    if (Sink) Sink->SendWaiting();
}

}  // namespace zarn
