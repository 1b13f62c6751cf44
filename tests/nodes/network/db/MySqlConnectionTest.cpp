// The Database node and its connection thread against real servers: it
// connects over TCP also to "localhost" (so its Port pin counts), retries a
// refused login while Connect is on, follows changed settings, disconnects and
// connects again on request and after the server dropped it, checks for a
// network only when the server is elsewhere, and never lets a frame wait for
// a connect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>

#include "MySqlServerFixture.h"

namespace zarn::test {
namespace {

class MySqlConnectionTest : public MySqlServerTest {
protected:
    // A Select of one value per row into an output pin of the same name.
    TKNode* ValueSelect(TKNode* Database, const std::string& Expression) {
        TKNode* select = Query("Select (MySQL)", Database);
        SetBytes(select, "Fields", {Expression});
        SetBytes(select, "Tables", {"DUAL"});
        SetBytes(select, "SetOutputPins (FieldName0, Fieldname1)", {"\"" + Expression + "\""});
        return select;
    }
    // The value the Select reads now; empty when it failed.
    std::string SelectedValue(TKNode* Select, const std::string& Expression) {
        if (!this->Select(Select)) return "";
        const std::vector<std::string> texts = Texts(Select, Expression);
        return texts.empty() ? "" : texts.front();
    }
    std::string ServerStatus(const std::string& Name) {
        return FServer.Value(
            "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '" + Name +
            "'");
    }
    std::string SessionsOfUser() {
        return FServer.Value(
            std::string("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '") + KMySqlUser +
            "'");
    }
};

TEST_F(MySqlConnectionTest, LocalhostConnectsOverTcpToThePortOfItsPortPin) {
    // Only loopback is up here: "localhost" needs no network.
    EXPECT_FALSE(TKDBConnectionThread::IsNetworkConnected());
    TKNode* database = Database();
    ASSERT_TRUE(UntilConnected(database)) << Status(database);
    EXPECT_EQ(Status(database), "OK");
    TKNode* select = ValueSelect(database, "@@port");
    EXPECT_EQ(SelectedValue(select, "@@port"), std::to_string(KMySqlPort));

    TKMySqlTestServer second;
    StartServer(second, KMySqlPort + 1);
    Set(database, "Port", std::to_string(KMySqlPort + 1));
    EXPECT_TRUE(FramesUntil(database, [&] {
        return SelectedValue(select, "@@port") == std::to_string(KMySqlPort + 1);
    })) << Status(database);
}

TEST_F(MySqlConnectionTest, AWrongPasswordShowsTheServersMessageAndIsRetried) {
    const int deniedBefore = std::atoi(ServerStatus("ACCESS_DENIED_ERRORS").c_str());
    TKNode* database = Database(false);
    SetBytes(database, "Password", {"not-the-password"});
    Set(database, "Connect", "1");
    ASSERT_TRUE(FramesUntil(database, [&] { return Status(database).rfind("Access denied", 0) == 0; }))
        << Status(database);
    EXPECT_EQ(Status(database).find("not-the-password"), std::string::npos);
    // Tried again and again while Connect stays on.
    EXPECT_TRUE(FramesUntil(database, [&] {
        return std::atoi(ServerStatus("ACCESS_DENIED_ERRORS").c_str()) >= deniedBefore + 3;
    }));
    EXPECT_EQ(Value(database, "Connected"), 0);
    SetBytes(database, "Password", {KMySqlPassword});
    EXPECT_TRUE(UntilConnected(database)) << Status(database);
}

TEST_F(MySqlConnectionTest, NewSettingsReconnectWithThem) {
    TKNode* database = Database();
    TKNode* select = ValueSelect(database, "CONNECTION_ID()");
    ASSERT_TRUE(UntilConnected(database)) << Status(database);
    const std::string first = SelectedValue(select, "CONNECTION_ID()");
    ASSERT_NE(first, "");
    FServer.Run(std::string("ALTER USER '") + KMySqlUser + "'@'%' IDENTIFIED BY 'changed-secret'");
    SetBytes(database, "Password", {"changed-secret"});
    // Only a new connection with the new password answers with another id.
    EXPECT_TRUE(FramesUntil(database, [&] {
        const std::string id = SelectedValue(select, "CONNECTION_ID()");
        return !id.empty() && id != first;
    })) << Status(database);
}

TEST_F(MySqlConnectionTest, ConnectOffDisconnectsAndOnConnectsAgain) {
    TKNode* database = Database();
    ASSERT_TRUE(UntilConnected(database)) << Status(database);
    EXPECT_EQ(SessionsOfUser(), "1");
    Set(database, "Connect", "0");
    ASSERT_TRUE(UntilConnected(database, false));
    // The status follows once the connection has been closed, which on a busy
    // machine can be a few frames after "Connected" fell.
    EXPECT_TRUE(FramesUntil(database, [&] { return Status(database) == "Database not connected to Server"; }))
        << Status(database);
    EXPECT_TRUE(FramesUntil(database, [&] { return SessionsOfUser() == "0"; }));
    Set(database, "Connect", "1");
    EXPECT_TRUE(UntilConnected(database)) << Status(database);
    EXPECT_EQ(SessionsOfUser(), "1");
}

TEST_F(MySqlConnectionTest, AServerElsewhereNeedsTheNetwork) {
    TKNode* database = Database(false);
    SetBytes(database, "Host", {"127.0.0.2"});
    Set(database, "Connect", "1");
    EXPECT_TRUE(FramesUntil(database, [&] { return Status(database) == "No Network Connection"; }))
        << Status(database);
    EXPECT_EQ(Value(database, "Connected"), 0);
    SetBytes(database, "Host", {"127.0.0.1"});
    EXPECT_TRUE(UntilConnected(database)) << Status(database);
}

// The query asked the thread to disconnect, but the Database node's next
// evaluation with Connect on took the request back before the thread (polling
// every 100 ms) saw it: the dead connection stayed "connected" and every
// query failed with "Server has gone away" for as long as that race went on.
TEST_F(MySqlConnectionTest, AKilledConnectionIsLostAtTheNextQueryAndMadeAgain) {
    TKNode* database = Database();
    TKNode* select = ValueSelect(database, "CONNECTION_ID()");
    ASSERT_TRUE(UntilConnected(database)) << Status(database);
    const std::string first = SelectedValue(select, "CONNECTION_ID()");
    ASSERT_NE(first, "");
    FServer.Run("KILL " + first);
    EXPECT_FALSE(this->Select(select));
    const std::string lost = Status(select);
    EXPECT_TRUE(lost.find("Lost connection") != std::string::npos ||
                lost.find("gone away") != std::string::npos || lost.find("killed") != std::string::npos)
        << lost;
    // Connect stayed on: the thread connects again.
    EXPECT_TRUE(FramesUntil(database, [&] {
        const std::string id = SelectedValue(select, "CONNECTION_ID()");
        return !id.empty() && id != first;
    })) << Status(database);
    EXPECT_EQ(Status(select), "OK");
}

TEST_F(MySqlConnectionTest, LoginAndPasswordMayComeFromTheEnvironment) {
    ::setenv("ZARN_TEST_DB_PASSWORD", KMySqlPassword, 1);
    ::unsetenv("ZARN_TEST_DB_NOBODY");
    TKNode* database = Database(false);
    SetBytes(database, "UserName", {"env:ZARN_TEST_DB_NOBODY"});
    SetBytes(database, "Password", {"env:ZARN_TEST_DB_PASSWORD"});
    Set(database, "Connect", "1");
    EXPECT_TRUE(FramesUntil(database, [&] {
        return Status(database).find("ZARN_TEST_DB_NOBODY") != std::string::npos;
    })) << Status(database);
    SetBytes(database, "UserName", {KMySqlUser});
    EXPECT_TRUE(UntilConnected(database)) << Status(database);
    ::unsetenv("ZARN_TEST_DB_PASSWORD");
}

// A statement never waits for the connection: while the connection thread
// is stuck in a connect to a peer that never answers the handshake, the
// frame goes on at once and says the database is not connected.
TEST_F(MySqlConnectionTest, AFrameNeverWaitsForAConnect) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(KMySqlPort + 2);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    TKNode* silent = Database(true, KMySqlPort + 2);
    TKNode* select = Query("Select (MySQL)", silent);
    SetBytes(select, "Tables", {"t"});
    Set(select, "SendQuery", "1");
    Frame();
    PullAll(silent);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 90000), 1);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        PullAll(select);
        Frame();
        EXPECT_EQ(Status(select), "Database not connected to Server");
    }
    // Closed, the peer ends the connect at once.
    ::close(peer);
    ::close(listener);
}

}  // namespace
}  // namespace zarn::test
