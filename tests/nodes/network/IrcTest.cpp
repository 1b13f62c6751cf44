// IRC nodes against a scripted IRC server on 127.0.0.1 inside the binary's
// namespace: the test reads what the node sends and answers line by line.
// The clock is stepped, so the reconnect countdown and the registration
// time-out pass in a few frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/IrcNodes.h"
#include "utils/Random.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

// Accepts connections and collects the lines each one sends.
class IrcFakeServer {
public:
    IrcFakeServer() {
        FListener = TKSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = nettest::Address("127.0.0.1", 0);
        ::bind(FListener.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(FListener.Fd(), 8);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(FListener.Fd(), reinterpret_cast<sockaddr*>(&bound), &size);
        Port = ntohs(bound.sin_port);
        FAcceptor = std::thread([this] { Accept(); });
    }
    ~IrcFakeServer() {
        FListener.Shutdown();
        FAcceptor.join();
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (auto& connection : FConnections) connection->Socket.Shutdown();
        }
        for (auto& connection : FConnections) connection->Reader.join();
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(FLock);
        return FConnections.size();
    }
    std::vector<std::string> Lines(std::size_t Connection) {
        std::lock_guard<std::mutex> lock(FLock);
        return Connection < FConnections.size() ? FConnections[Connection]->Lines : std::vector<std::string>();
    }
    // The first line of the connection that starts with Prefix ("" when none).
    std::string Find(std::size_t Connection, const std::string& Prefix) {
        for (const std::string& line : Lines(Connection))
            if (line.rfind(Prefix, 0) == 0) return line;
        return "";
    }
    void Send(std::size_t Connection, const std::string& Line) {
        const std::string bytes = Line + "\r\n";
        std::lock_guard<std::mutex> lock(FLock);
        SendAll(FConnections[Connection]->Socket.Fd(), bytes.data(), bytes.size());
    }
    void Close(std::size_t Connection) {
        std::lock_guard<std::mutex> lock(FLock);
        FConnections[Connection]->Socket.Shutdown();
    }

    std::uint16_t Port = 0;

private:
    struct TConnection {
        TKSocket Socket;
        std::vector<std::string> Lines;  // under FLock
        std::thread Reader;
    };
    void Accept() {
        for (;;) {
            const int fd = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(FLock);
            auto connection = std::make_unique<TConnection>();
            connection->Socket = TKSocket(fd);
            TConnection* raw = connection.get();
            connection->Reader = std::thread([this, raw] { Read(raw); });
            FConnections.push_back(std::move(connection));
        }
    }
    void Read(TConnection* Connection) {
        std::string pending;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(Connection->Socket.Fd(), buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
                std::lock_guard<std::mutex> lock(FLock);
                Connection->Lines.push_back(pending.substr(0, end));
            }
        }
    }

    TKSocket FListener;
    std::thread FAcceptor;
    std::mutex FLock;
    std::vector<std::unique_ptr<TConnection>> FConnections;
};

class IrcTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        FServer = std::make_unique<IrcFakeServer>();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FServer.reset();
        NetworkNodeTest::TearDown();
    }
    // A node of Kind pointed at the fake server (never at its default one).
    TKircNode* IrcNode(const std::string& Kind, const std::string& Nick = "abc12") {
        auto* node = dynamic_cast<TKircNode*>(Create("IRC (Network " + Kind + ")"));
        Set(node, "Server", "127.0.0.1");
        Set(node, "Port", std::to_string(FServer->Port));
        Set(node, "Nickname", Nick);
        Frame();
        return node;
    }
    bool IrcAwaitLine(std::size_t Connection, const std::string& Prefix) {
        return WaitUntil([&] { return !FServer->Find(Connection, Prefix).empty(); }, [&] { Frame(); });
    }
    // Connects, registers and joins "#zarn" on connection Connection.
    void IrcJoin(TKircNode* Node, std::size_t Connection = 0) {
        if (Value(Node, "Connect") != 1) Set(Node, "Connect", "1");
        ASSERT_TRUE(IrcAwaitLine(Connection, "USER "));
        EXPECT_EQ(FServer->Find(Connection, "NICK "), "NICK " + Node->NicknamePin->GetString(0));
        FServer->Send(Connection, ":srv 001 " + Node->NicknamePin->GetString(0) + " :Welcome");
        ASSERT_TRUE(IrcAwaitLine(Connection, "JOIN ")) << IrcDump(Connection);
        EXPECT_EQ(FServer->Find(Connection, "JOIN "), "JOIN #zarn");
        FServer->Send(Connection, ":" + Node->NicknamePin->GetString(0) + "!u@h JOIN :#zarn");
        ASSERT_TRUE(WaitUntil([&] { return Value(Node, "Connected") == 1; }, [&] { Frame(); }));
    }
    std::string IrcDump(std::size_t Connection) {
        std::string text;
        for (const auto& line : FServer->Lines(Connection)) text += "> " + line + "\n";
        for (const auto& e : FLog->Entries) text += e.second + "\n";
        return text;
    }
    // Frames until Output reads Text.
    bool IrcAwaitOutput(TKircNode* Node, const std::string& Text) {
        return WaitUntil([&] { return Texts(Node, "Output") == std::vector<std::string>{Text}; }, [&] { Frame(); });
    }
    bool IrcAwaitError(TKircNode* Node, const std::string& Text) {
        return WaitUntil([&] { return Texts(Node, "Error") == std::vector<std::string>{Text}; }, [&] { Frame(); });
    }

    std::unique_ptr<IrcFakeServer> FServer;
};

TEST_F(IrcTest, NicknamesAreChecked) {
    auto* node = dynamic_cast<TKircNode*>(Create("IRC (Network Open)"));
    node->Buddies.Add("buddy1");
    struct Case {
        const char* Nick;
        const char* Error;  // "" when accepted
    };
    const Case cases[] = {
        {"abc12", ""},
        {"ABCde", ""},
        {"1abcd", "nickname has to start alphanumeric"},
        {"ab-cd", "nickname contains special chars"},
        {"abcd", "nickname is too short (has to be >= 5)"},
        {"", "nickname is empty"},
        {"buddy1", "nickname already exists"},
        {"BUDDY1", "nickname already exists"},
        {"abcd\xE9", "nickname contains special chars"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node->CheckNick(c.Nick), !*c.Error) << c.Nick;
        EXPECT_EQ(node->LastError, *c.Error ? c.Error : "none") << c.Nick;
    }
    // Through the pin: refused, shown, and the pin goes back to the client's name.
    Set(node, "Nickname", "abc12");
    Frame();
    Set(node, "Nickname", "1abcd");
    Frame();
    EXPECT_EQ(Texts(node, "Error"), std::vector<std::string>{"ERROR: nickname has to start alphanumeric"});
    EXPECT_EQ(node->NicknamePin->GetString(0), node->Client->NickName);
}

TEST_F(IrcTest, CodesAreStrippedUnlessShown) {
    auto* node = dynamic_cast<TKircNode*>(Create("IRC (Network Open)"));
    struct Case {
        std::string In, Out;
    };
    const Case cases[] = {
        {"\x03" "4,12colored", "colored"},
        {"\x03" "4red", "red"},
        {"\x03" "plain", "plain"},
        {"a < b", "a < b"},
        {"a > b", "a > b"},
        {"x < y at 10,20", "x < y at 10,20"},  // a number further on is no code
        {"<4,12>tag", ">tag"},
        {"b\x02old\x0F u\x1Fnder\x7F", "bold under"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKircNode::StripControlCodes(node->StripColorCodes(c.In)), c.Out) << c.In;
}

TEST_F(IrcTest, AChannelSessionFromJoinToPart) {
    TKircNode* node = IrcNode("Open");
    IrcJoin(node);
    EXPECT_TRUE(FServer->Find(0, "USER ").find(" :") != std::string::npos);

    FServer->Send(0, ":srv 353 abc12 = #zarn :@op1 friend2 abc12");
    ASSERT_TRUE(WaitUntil([&] { return Texts(node, "Buddylist").size() == 2; }, [&] { Frame(); }));
    EXPECT_EQ(Texts(node, "Buddylist"), (std::vector<std::string>{"op1", "friend2"}));
    FServer->Send(0, ":newbie!u@h JOIN :#zarn");
    ASSERT_TRUE(WaitUntil([&] { return Texts(node, "Buddylist").size() == 3; }, [&] { Frame(); }));

    FServer->Send(0, ":friend2!u@h PRIVMSG #zarn :\x03" "4,12colored");
    ASSERT_TRUE(IrcAwaitOutput(node, "colored"));
    EXPECT_EQ(Texts(node, "Speaker"), std::vector<std::string>{"friend2"});
    Set(node, "Show Codes", "1");
    FServer->Send(0, ":friend2!u@h PRIVMSG #zarn :\x03" "4,12again");
    ASSERT_TRUE(IrcAwaitOutput(node, "\x03" "4,12again"));
    Set(node, "Show Codes", "0");
    FServer->Send(0, ":friend2!u@h PRIVMSG #zarn :a < b");
    ASSERT_TRUE(IrcAwaitOutput(node, "a < b"));

    FServer->Send(0, "PING :srv");
    ASSERT_TRUE(IrcAwaitLine(0, "PONG "));
    EXPECT_EQ(FServer->Find(0, "PONG "), "PONG :srv");

    // What the patch says goes to the channel, one message per line, and is echoed.
    SetBytes(node, "Input", {"hi there\r\nQUIT :bye"});
    ASSERT_TRUE(IrcAwaitLine(0, "PRIVMSG #zarn :QUIT"));
    EXPECT_EQ(FServer->Find(0, "PRIVMSG #zarn :hi"), "PRIVMSG #zarn :hi there");
    EXPECT_EQ(FServer->Find(0, "QUIT"), "");
    EXPECT_EQ(Texts(node, "Speaker"), std::vector<std::string>{"abc12"});

    FServer->Send(0, ":srv 432 abc12 bad :Erroneous Nickname");
    ASSERT_TRUE(IrcAwaitError(node, "server Error: bad Erroneous Nickname"));
    FServer->Send(0, ":srv 372 abc12 :motd line");
    ASSERT_TRUE(IrcAwaitError(node, "none"));
    FServer->Send(0, "ERROR :Closing Link");
    ASSERT_TRUE(IrcAwaitError(node, "server Error: ERROR :Closing Link"));

    FServer->Send(0, ":abc12!u@h PART #zarn");
    ASSERT_TRUE(WaitUntil([&] { return Value(node, "Connected") == 0; }, [&] { Frame(); }));
    EXPECT_TRUE(Texts(node, "Buddylist").empty());

    // Switching "Connect" off says goodbye.
    Set(node, "Connect", "0");
    ASSERT_TRUE(IrcAwaitLine(0, "QUIT"));
    EXPECT_EQ(FServer->Find(0, "QUIT"), "QUIT :zarn");
}

// Story: the buddy list kept "+carol" after carol parted (only "@" was
// stripped from a names reply), kept "Bob" after "bob" parted (names were
// compared with case), and a names reply of 100,000 users held a frame for
// 20 s (each name searched the whole list). Names are keyed by the server's
// case mapping, every mode prefix goes, and the list keeps the order they came.
TEST_F(IrcTest, TheBuddyListFollowsPrefixedNamesAndNamesInAnyCase) {
    TKircNode* node = IrcNode("Open");
    IrcJoin(node);
    const auto buddies = [&](const std::vector<std::string>& Expected) {
        return WaitUntil([&] { return Texts(node, "Buddylist") == Expected; }, [&] { Frame(); });
    };
    FServer->Send(0, ":srv 353 abc12 = #zarn :ABC12 +carol @dave @+erin ~&frank %gina Bob [x]y");
    ASSERT_TRUE(buddies({"carol", "dave", "erin", "frank", "gina", "Bob", "[x]y"})) << IrcDump(0);
    struct {
        const char* Line;
        std::vector<std::string> Buddies;
    } const steps[] = {
        {":carol!u@h PART #zarn", {"dave", "erin", "frank", "gina", "Bob", "[x]y"}},
        {":DAVE!u@h PART #zarn", {"erin", "frank", "gina", "Bob", "[x]y"}},
        {":bob!u@h QUIT :gone", {"erin", "frank", "gina", "[x]y"}},
        // rfc1459: {} and [] are the same letters in another case.
        {":{X}Y!u@h NICK :Zed", {"erin", "frank", "gina", "Zed"}},
        {":op!u@h KICK #zarn ERIN :out", {"frank", "gina", "Zed"}},
        {":Frank!u@h JOIN :#zarn", {"frank", "gina", "Zed"}},
        {":ivan!u@h JOIN :#zarn", {"frank", "gina", "Zed", "ivan"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Line);
        FServer->Send(0, step.Line);
        ASSERT_TRUE(buddies(step.Buddies)) << IrcDump(0);
    }
    // A server that says it folds ASCII only: [ and { differ.
    FServer->Send(0, ":srv 005 abc12 CASEMAPPING=ascii :are supported by this server");
    FServer->Send(0, ":a[b!u@h JOIN :#zarn");
    FServer->Send(0, ":A{B!u@h JOIN :#zarn");
    ASSERT_TRUE(buddies({"frank", "gina", "Zed", "ivan", "a[b", "A{B"})) << IrcDump(0);
    // Being kicked ourselves leaves the channel.
    FServer->Send(0, ":op!u@h KICK #zarn ABC12 :bye");
    ASSERT_TRUE(WaitUntil([&] { return Value(node, "Connected") == 0; }, [&] { Frame(); }));
    EXPECT_TRUE(Texts(node, "Buddylist").empty());
}

// A names burst of more users than the list holds: read in a few frames (the
// frames are counted, not timed), the list stops at its cap with one warning,
// and the users after the cap are not listed.
TEST_F(IrcTest, ANamesBurstIsReadInFewFramesUpToTheCap) {
    TKircNode* node = IrcNode("Open");
    IrcJoin(node);
    constexpr std::size_t KUsers = TKIrcBuddyList::KCapacity + 500;
    std::string burst;
    std::string line;
    for (std::size_t i = 0; i < KUsers; ++i) {
        line += (line.empty() ? "" : " ") + std::string(i % 3 == 0 ? "@" : "") + "user" + std::to_string(i);
        if (line.size() > 400 || i + 1 == KUsers) {
            burst += ":srv 353 abc12 = #zarn :" + line + "\r\n";
            line.clear();
        }
    }
    burst += ":srv 366 abc12 #zarn :End of /NAMES list.";
    FServer->Send(0, burst);
    ASSERT_TRUE(WaitUntil([&] { return Texts(node, "Buddylist").size() == TKIrcBuddyList::KCapacity; },
                          [&] { Frame(); }));
    const std::vector<std::string> names = Texts(node, "Buddylist");
    ASSERT_EQ(names.size(), TKIrcBuddyList::KCapacity);
    EXPECT_EQ(names.front(), "user0");
    EXPECT_EQ(names.back(), "user" + std::to_string(TKIrcBuddyList::KCapacity - 1));
    std::size_t warnings = 0;
    for (const auto& entry : FLog->Entries)
        if (entry.first == cmlWarning && entry.second.find("buddy list holds at most 100000 names") != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1u);
    // A part makes room; the next join is listed again.
    FServer->Send(0, ":user5!u@h PART #zarn\r\n:late!u@h JOIN :#zarn");
    ASSERT_TRUE(WaitUntil([&] { return Texts(node, "Buddylist").back() == "late"; }, [&] { Frame(); }));
    EXPECT_EQ(Texts(node, "Buddylist").size(), TKIrcBuddyList::KCapacity);
}

TEST_F(IrcTest, ALostConnectionComesBackFortySecondsLaterWithANewIdentity) {
    TKircNode* node = IrcNode("Open");
    IrcJoin(node);
    FServer->Close(0);
    ASSERT_TRUE(WaitUntil([&] { return !node->ServerConnected && node->CountdownRunning; }, [&] { Frame(); }));
    EXPECT_EQ(Value(node, "Connected"), 0);
    FCounter.Advance(39);
    Frame();
    Frame();
    EXPECT_EQ(FServer->Count(), 1u);
    FCounter.Advance(2);
    Frame();
    ASSERT_TRUE(IrcAwaitLine(1, "USER "));
    EXPECT_NE(FServer->Find(1, "USER "), FServer->Find(0, "USER "));
    IrcJoin(node, 1);
}

// The identity is the node's own chance: it once came from the process-wide
// generator, which starts from the same seed in every run (the same names in
// the same order each time) and which patches seed and draw for their own
// sequences. Two connects after the same seed now differ, and the seed a
// patch set is left as it was.
TEST_F(IrcTest, IdentitiesDoNotFollowThePatchesGenerator) {
    std::vector<std::string> users;
    for (std::size_t k = 0; k < 2; ++k) {
        TKircNode* node = IrcNode("Open", "abc1" + std::to_string(k));
        GRandom.SetSeed(7);
        Set(node, "Connect", "1");
        ASSERT_TRUE(IrcAwaitLine(k, "USER "));
        EXPECT_EQ(GRandom.GetSeed(), 7u);
        users.push_back(FServer->Find(k, "USER "));
    }
    EXPECT_NE(users[0], users[1]);
}

// A server that never welcomed left the node connecting for good: it never
// counted down to a new attempt. Now the attempt ends after 30 seconds.
TEST_F(IrcTest, ConnectsThatNeverCompleteEndInTheCountdown) {
    TKircNode* silent = IrcNode("Open");
    Set(silent, "Connect", "1");
    ASSERT_TRUE(IrcAwaitLine(0, "USER "));
    Frame();
    EXPECT_TRUE(silent->Connecting);
    FCounter.Advance(31);
    Frame();
    EXPECT_FALSE(silent->Connecting);
    Frame();
    EXPECT_TRUE(silent->CountdownRunning);
    FCounter.Advance(41);
    Frame();
    ASSERT_TRUE(IrcAwaitLine(1, "USER "));

    // Nobody listens on the port: the attempt fails at once, the same way.
    const std::uint16_t closed = FServer->Port;
    FServer.reset();
    FServer = std::make_unique<IrcFakeServer>();
    auto* refused = dynamic_cast<TKircNode*>(Create("IRC (Network Open)"));
    Set(refused, "Server", "127.0.0.1");
    Set(refused, "Port", std::to_string(closed));
    Set(refused, "Nickname", "abc34");
    Set(refused, "Connect", "1");
    ASSERT_TRUE(WaitUntil([&] { return refused->CountdownRunning; }, [&] { Frame(); }));
    EXPECT_FALSE(refused->Connecting);
    EXPECT_TRUE(LoggedPrefix(cmlDebug, "onerrorCB"));
}

TEST_F(IrcTest, ThePrivateNodeTalksToItsReceiver) {
    TKircNode* node = IrcNode("Private");
    Set(node, "Receiver", "friend2");
    IrcJoin(node);
    Set(node, "Input", "psst");
    ASSERT_TRUE(IrcAwaitLine(0, "PRIVMSG "));
    EXPECT_EQ(FServer->Find(0, "PRIVMSG "), "PRIVMSG friend2 :psst");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), std::vector<std::string>{""});  // no echo
    FServer->Send(0, ":friend2!u@h PRIVMSG #zarn :to everybody");
    FServer->Send(0, ":friend2!u@h PRIVMSG abc12 :just you");
    ASSERT_TRUE(IrcAwaitOutput(node, "just you"));
}

// The client's events, recorded.
struct IrcRecorder : IKIrcEvents {
    void IrcConnected() override {}
    void IrcDisconnected() override {}
    void IrcError(std::int32_t) override {}
    void IrcPing() override {}
    void IrcJoined(const std::string&, const std::string&) override {}
    void IrcParted(const std::string&, const std::string&) override {}
    void IrcQuitted(const std::string&, const std::string&) override {}
    void IrcNickChanged(const std::string&, const std::string&, const std::string&) override {}
    void IrcNames(const std::string&) override {}
    void IrcTopic(const std::string&) override {}
    void IrcNumeric(std::int32_t, const std::string&) override {}
    void IrcRaw(const std::string&) override {}
    void IrcChannelMessage(const std::string&, const std::string&, const std::string& Text) override {
        Messages.push_back(Text);
    }
    void IrcPrivateMessage(const std::string&, const std::string&) override {}
    std::vector<std::string> Messages;
};

// Story: a server that floods the channel as fast as the socket takes it cut
// the frame rate to a sixth: every frame handled all the lines a megabyte
// held. A frame now handles a bounded part of them and the rest waits, every
// line in order; the flood waits in the socket meanwhile. Judged by the
// lines and bytes each frame handled, with the whole flood received before
// the first frame.
TEST_F(IrcTest, AFloodIsHandledAFrameBudgetAtATime) {
    IrcRecorder events;
    TKIrcClient client(&events);
    client.IrcAddr = "127.0.0.1";
    client.IrcPort = FServer->Port;
    client.NickName = "abc12";
    client.UserName = "abcdefgh";
    client.Connect(0);
    ASSERT_TRUE(WaitUntil([&] { return !FServer->Find(0, "USER ").empty(); }, [&] { client.Poll(0); }));
    FServer->Send(0, ":srv 001 abc12 :Welcome");
    ASSERT_TRUE(WaitUntil([&] { return client.IsRegistered(); }, [&] { client.Poll(0); }));

    constexpr std::size_t KLines = 20000;
    std::string flood;
    for (std::size_t i = 0; i < KLines; ++i)
        flood += ":spam!u@h PRIVMSG #zarn :message " + std::to_string(i) + "\r\n";
    // A line of 60,000 colour brackets among them costs its length, once.
    flood += ":spam!u@h PRIVMSG #zarn :" + std::string(60000, '<');
    FServer->Send(0, flood);
    ASSERT_TRUE(WaitUntil([&] { return client.WaitingBytes() >= static_cast<std::int64_t>(flood.size()); }));

    std::size_t frames = 0, mostLines = 0, mostBytes = 0;
    const auto frame = [&] {
        const std::size_t before = events.Messages.size();
        client.Poll(0);
        ++frames;
        std::size_t bytes = 0;
        for (std::size_t i = before; i < events.Messages.size(); ++i) bytes += events.Messages[i].size();
        mostLines = std::max(mostLines, events.Messages.size() - before);
        mostBytes = std::max(mostBytes, bytes);
    };
    ASSERT_TRUE(WaitUntil([&] { return events.Messages.size() == KLines + 1; }, frame));
    EXPECT_LE(mostLines, TKIrcClient::KFrameLines);
    // A frame ends its last line, however long: the budget plus one line.
    EXPECT_LE(mostBytes, TKIrcClient::KFrameBytes + 60000);
    EXPECT_GE(frames, KLines / TKIrcClient::KFrameLines);
    for (std::size_t i = 0; i < KLines; i += 997) EXPECT_EQ(events.Messages[i], "message " + std::to_string(i));
    EXPECT_EQ(events.Messages.back().size(), 60000u);
    EXPECT_EQ(client.WaitingBytes(), 0);
}

// A long message reaches "Output" whole (its codes stripped) while the log
// quotes only the start of it.
TEST_F(IrcTest, ALongMessageIsShownWholeAndLoggedInPart) {
    TKircNode* node = IrcNode("Open");
    IrcJoin(node);
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "<12,3w\x03" "4x";
    FServer->Send(0, ":friend2!u@h PRIVMSG #zarn :" + text);
    std::string stripped;
    for (int i = 0; i < 10000; ++i) stripped += "wx";
    ASSERT_TRUE(IrcAwaitOutput(node, stripped));
    ASSERT_TRUE(LoggedPrefix(cmlDebug, "channelMSG: from friend2: <12,3w#34x"));
    for (const auto& entry : FLog->Entries) EXPECT_LE(entry.second.size(), 300u) << entry.second.substr(0, 80);
}

}  // namespace
}  // namespace zarn::test
