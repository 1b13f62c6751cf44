// The MySQL node tests' fixture: a MariaDB server of the test's own (see
// MySqlTestServer.h), inside the test binary's network namespace (only
// loopback). Tests are skipped, with the reason, where the server programs are
// not installed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../NetworkNodeFixture.h"
#include "MySqlTestServer.h"
#include "nodes/network/MySqlNodes.h"
#include "../../../support/Patience.h"

namespace zarn::test {

// A network node test with a server running at KMySqlPort, and helpers to
// drive a Database node and the query nodes linked to it.
class MySqlServerTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        if (IsSkipped()) return;
        StartServer(FServer, KMySqlPort);
    }
    void TearDown() override {
        // The nodes first: their connection threads end before the servers go.
        NetworkNodeTest::TearDown();
        FServer.Stop();
    }
    void StartServer(TKMySqlTestServer& Server, std::uint16_t Port) {
        bool missing = false;
        const std::string why = Server.Start(Port, missing);
        if (missing) GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }

    // A Database node for the test's user at Port of localhost; Connect as given.
    TKNode* Database(bool Connect = true, std::uint16_t Port = KMySqlPort) {
        TKNode* node = Create("Database (MySQL Network)");
        SetBytes(node, "Host", {"localhost"});
        Set(node, "Port", std::to_string(Port));
        SetBytes(node, "Database", {KMySqlDatabase});
        SetBytes(node, "UserName", {KMySqlUser});
        SetBytes(node, "Password", {KMySqlPassword});
        Set(node, "Connect", Connect ? "1" : "0");
        return node;
    }
    // A query node linked to Database.
    TKNode* Query(const std::string& FullName, TKNode* Database) {
        TKNode* node = Create(FullName);
        EXPECT_TRUE(Pin(Database, "MySQLDataBase")->SetLink(Pin(node, "MySQLDataBase"), nullptr, true));
        return node;
    }
    std::string Status(TKNode* Node) { return Texts(Node, "MySQLStatus").at(0); }

    // Steps frames (pulling Node's outputs) until Done, with a generous bound
    // for a loaded machine; false when it never came.
    bool FramesUntil(TKNode* Node, const std::function<bool()>& Done) {
        const auto deadline = std::chrono::steady_clock::now() + test::KTestPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            Frame();
            PullAll(Node);
            if (Done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool UntilConnected(TKNode* Database, bool Connected = true) {
        return FramesUntil(Database, [&] { return (Value(Database, "Connected") == 1) == Connected; });
    }
    static void PullAll(TKNode* Node) {
        for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) Node->Outputs.Get(i)->Update(true);
    }

    // A Select's rows: one frame to send (its count is asked for), then
    // frames until the answer shows (the connection thread runs the query
    // meanwhile; the rows reach the pins in the frame after the one that took
    // the answer). True when it reported data.
    bool Select(TKNode* Node) {
        Set(Node, "SendQuery", "1");
        Frame();
        PullAll(Node);
        Set(Node, "SendQuery", "0");
        bool data = false;
        FramesUntil(Node, [&] {
            data = Value(Node, "OnData") == 1;
            const std::string status = Status(Node);
            return data || (status != TKDBConnectionThread::KQueryRunning && status != TKDBConnectionThread::KOK);
        });
        return data;
    }
    // A statement node's run: sent in one frame; its status once answered.
    std::string Run(TKNode* Node) {
        Set(Node, "SendQuery", "1");
        Frame();
        Set(Node, "SendQuery", "0");
        Answered(Node);
        return Status(Node);
    }
    // Frames until Node's statement has its answer.
    bool Answered(TKNode* Node) {
        return FramesUntil(Node, [&] { return Status(Node) != TKDBConnectionThread::KQueryRunning; });
    }

    TKMySqlTestServer FServer;
};

}  // namespace zarn::test
