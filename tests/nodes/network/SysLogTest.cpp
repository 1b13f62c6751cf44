// SysLog nodes against a datagram receiver that plays the syslog daemon on
// 127.0.0.1 inside the binary's namespace. Entries that must not go out are
// followed by one that must: the receiver's first datagram tells which went.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include "../../platform/net/HeldLookup.h"
#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"
#include "nodes/network/SysLog.h"

namespace zarn::test {
namespace {

class SysLogTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        FSaved = SysLogConfig();
        GLog->Flush();  // from here on entries are delivered at once
    }
    void TearDown() override {
        SysLogConfig() = FSaved;
        NetworkNodeTest::TearDown();
    }
    // A receiver on 127.0.0.1:Port (the daemon's port needs root).
    TKSocket SysLogReceiver(std::uint16_t Port) {
        TKSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = nettest::Address("127.0.0.1", Port);
        if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return TKSocket();
        return socket;
    }
    // A receiver on a free port of 127.0.0.1, made the configured destination.
    TKSocket ConfiguredReceiver() {
        TKSocket receiver = SysLogReceiver(0);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(receiver.Fd(), reinterpret_cast<sockaddr*>(&bound), &size);
        SysLogConfig().Port = ntohs(bound.sin_port);
        return receiver;
    }
    static std::string SysLogNext(const TKSocket& Socket) {
        if (WaitSocket(Socket.Fd(), -1, 60000) != TKWaitResult::wrReady) return "(nothing)";
        char buffer[2048];
        const ssize_t n = ::recv(Socket.Fd(), buffer, sizeof buffer, 0);
        return n < 0 ? std::string("(error)") : std::string(buffer, static_cast<std::size_t>(n));
    }
    static std::string SysLogPending(const TKSocket& Socket) {
        return WaitSocket(Socket.Fd(), -1, 0) == TKWaitResult::wrReady ? SysLogNext(Socket) : "";
    }

    TKSysLogConfig FSaved;
};

TEST_F(SysLogTest, EntriesAtOrAboveTheThresholdArriveWithTheirSyslogSeverity) {
    TKSocket receiver = SysLogReceiver(514);
    if (!receiver.Valid()) GTEST_SKIP() << "port 514 needs root";
    TKNode* node = Create("SysLog (ZARN)");
    Frame();
    GLog->Debug("below the default threshold");
    GLog->Warning("disk almost full");
    const std::regex header(R"(<12>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d\d:\d\d:\d\d [^ .]+ zarn: disk almost full)");
    const std::string first = SysLogNext(receiver);
    EXPECT_TRUE(std::regex_match(first, header)) << first;

    Set(node, "Threshold", "Error");
    Frame();
    GLog->Warning("only a warning");
    GLog->Error("it broke");
    const std::string error = SysLogNext(receiver);
    EXPECT_EQ(error.substr(0, 4), "<9>D") << error;
    EXPECT_NE(error.find(" zarn: it broke"), std::string::npos) << error;

    // Each node has a sink of its own (this one at the default threshold).
    TKNode* second = Create("SysLog (ZARN)");
    Frame();
    GLog->Error("twice");
    for (int i = 0; i < 2; ++i) EXPECT_NE(SysLogNext(receiver).find("<9>"), std::string::npos);
    GLog->Message("once");
    EXPECT_NE(SysLogNext(receiver).find("<13>"), std::string::npos);
    EXPECT_EQ(SysLogPending(receiver), "");
    (void)second;
}

TEST_F(SysLogTest, TheConfiguredPortIsUsedAndRemovingTheNodeStopsSending) {
    TKSocket receiver = ConfiguredReceiver();
    TKNode* node = Create("SysLog (ZARN)");
    Frame();
    GLog->Warning("to the configured port");
    EXPECT_NE(SysLogNext(receiver).find("zarn: to the configured port"), std::string::npos);

    std::erase(FNodes, node);
    node->Free();
    GLog->Error("after the node is gone");
    TKNode* other = Create("SysLog (ZARN)");
    Frame();
    GLog->Error("from the next node");
    EXPECT_NE(SysLogNext(receiver).find("from the next node"), std::string::npos);
    (void)other;
}

// A destination given by name once held the frame that made the node for as
// long as the name server took. The frames go on while the name is looked
// up; the entries logged meanwhile wait and go out, in order, once it is
// found. With a name that cannot be found nothing is sent.
TEST_F(SysLogTest, ADestinationNameIsLookedUpWithoutHoldingTheFrames) {
    TKSocket receiver = ConfiguredReceiver();
    {
        TKHeldLookup service("127.0.0.1");
        SysLogConfig().Host = "loghost.test";
        Create("SysLog (ZARN)");
        for (int frame = 0; frame < 50; ++frame) Frame();
        GLog->Warning("while looking up 1");
        GLog->Warning("while looking up 2");
        for (int frame = 0; frame < 50; ++frame) Frame();
        ASSERT_TRUE(service.WaitAsked(1));
        EXPECT_EQ(service.Asked(), std::vector<std::string>{"loghost.test"});
        EXPECT_EQ(SysLogPending(receiver), "");
        service.Release();
        ASSERT_TRUE(nettest::WaitUntil([&] { return WaitSocket(receiver.Fd(), -1, 0) == TKWaitResult::wrReady; },
                                       [&] { Frame(); }));
        EXPECT_NE(SysLogNext(receiver).find("zarn: while looking up 1"), std::string::npos);
        EXPECT_NE(SysLogNext(receiver).find("zarn: while looking up 2"), std::string::npos);
        GLog->Warning("after");
        EXPECT_NE(SysLogNext(receiver).find("zarn: after"), std::string::npos);
    }
    // The real name service of the namespace, which knows no such name.
    SysLogConfig().Host = "no-such-host.invalid";
    TKNode* unknown = Create("SysLog (ZARN)");
    for (int frame = 0; frame < 50; ++frame) Frame();
    GLog->Warning("nowhere");
    for (int frame = 0; frame < 50; ++frame) Frame();
    // Only the first node (on 127.0.0.1) sent it.
    EXPECT_NE(SysLogNext(receiver).find("zarn: nowhere"), std::string::npos);
    EXPECT_EQ(SysLogPending(receiver), "");
    (void)unknown;
}

// The threshold holds from the moment a patch file sets it (before the first
// frame, when the log delivers what start-up queued) and follows every later
// change. Once only its first setting took effect, and start-up messages went
// out under a threshold of Error.
TEST_F(SysLogTest, TheThresholdHoldsFromItsSettingAndFollowsEveryChange) {
    TKSocket receiver = ConfiguredReceiver();
    TKNode* node = Create("SysLog (ZARN)");
    // As a patch file sets a pin: an edit action.
    const auto load = [&](const std::string& Entry) {
        TKXmlDocument doc;
        auto* action = new TKNodeAction(&doc, node->NodeId);
        doc.AppendChild(action);
        TKPinAction* pin = action->AddPin("Threshold");
        pin->SetSliceCount(1);
        pin->AddValue(Entry);
        node->PerformAction(action);
    };
    load("Error");
    GLog->Message("start-up line");
    GLog->Error("first error");
    EXPECT_NE(SysLogNext(receiver).find("zarn: first error"), std::string::npos);

    struct Step {
        const char* Threshold;
        bool ByAction;
        const char* Below;  // logged one severity below the threshold
        TKLogSeverity BelowSeverity;
        TKLogSeverity AtSeverity;
    };
    const Step steps[] = {
        {"Warning", false, "below warning", cmlMessage, cmlWarning},
        {"Error", false, "below error", cmlWarning, cmlError},
        {"Message", true, "below message", cmlDebug, cmlMessage},
        {"Error", true, "below error again", cmlWarning, cmlError},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Threshold);
        for (int f = 0; f < 3; ++f) Frame();
        if (step.ByAction)
            load(step.Threshold);
        else
            Set(node, "Threshold", step.Threshold);
        Frame();
        Frame();
        GLog->Add(step.Below, step.BelowSeverity);
        GLog->Add(std::string("at ") + step.Threshold, step.AtSeverity);
        EXPECT_NE(SysLogNext(receiver).find(std::string("zarn: at ") + step.Threshold), std::string::npos);
    }
    EXPECT_EQ(SysLogPending(receiver), "");
}

TEST_F(SysLogTest, ABroadcastDestinationIsOnlySentToWhenBroadcastIsSet) {
    // Loopback's own broadcast address reaches a receiver on any address.
    TKSocket receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in any = nettest::Address("0.0.0.0", 0);
    ASSERT_EQ(::bind(receiver.Fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    socklen_t size = sizeof any;
    ::getsockname(receiver.Fd(), reinterpret_cast<sockaddr*>(&any), &size);
    SysLogConfig().Host = "127.255.255.255";
    SysLogConfig().Port = ntohs(any.sin_port);
    SysLogConfig().Broadcast = false;
    Create("SysLog (ZARN)");
    Frame();
    GLog->Warning("not broadcast");
    SysLogConfig().Broadcast = true;
    Create("SysLog (ZARN)");
    Frame();
    GLog->Warning("broadcast");
    EXPECT_NE(SysLogNext(receiver).find("zarn: broadcast"), std::string::npos);
    EXPECT_EQ(SysLogPending(receiver), "");
}

TEST_F(SysLogTest, TheDestinationComesFromTheSettingsFile) {
    const std::string path = ::testing::TempDir() + "/syslog-zarn.conf";
    std::ofstream(path) << "[Network]\nPort = 9\n[SysLog]\nHost = 10.1.2.3\nPort = 5514\nBroadcast = 1\n";
    TKSysLogConfig config;
    ReadSysLogConfig(path, config);
    EXPECT_EQ(config.Host, "10.1.2.3");
    EXPECT_EQ(config.Port, 5514);
    EXPECT_TRUE(config.Broadcast);
    std::ofstream(path) << "[SysLog]\nPort = 70000\n";
    TKSysLogConfig defaults;
    ReadSysLogConfig(path, defaults);
    EXPECT_EQ(defaults.Host, "127.0.0.1");
    EXPECT_EQ(defaults.Port, 514);
    EXPECT_FALSE(defaults.Broadcast);
    std::remove(path.c_str());
}

TEST_F(SysLogTest, MessagesFollowTheBsdLayout) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    struct Case {
        TKLogSeverity Severity;
        std::time_t Time;
        const char* Expected;
    };
    const Case cases[] = {
        {cmlDebug, 1796083200 + 2 * 86400 + 3661, "<15>Dec  3 01:01:01 box zarn: t"},  // 2026-12-01 is 1796083200
        {cmlMessage, 1796083200 + 12 * 86400, "<13>Dec 13 00:00:00 box zarn: t"},
        {cmlWarning, 1796083200, "<12>Dec  1 00:00:00 box zarn: t"},
        {cmlError, 1796083200, "<9>Dec  1 00:00:00 box zarn: t"},
        {cmlNone, 1796083200, "<8>Dec  1 00:00:00 box zarn: t"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSysLogMessage(SysLogSeverity(c.Severity), c.Time, "box", "t"), c.Expected);
    EXPECT_EQ(FormatSysLogMessage(5, 0, "box", std::string(5000, 'x')).size(), 1024u);
}

}  // namespace
}  // namespace zarn::test
