// Nodes whose output slices something outside the patch counts (connections,
// datagrams): with an empty spread on a data input (its own Output fed back
// through a frame delay, the usual way to answer) their outputs still follow
// what came from outside. Each case empties one data input at a time, lets a
// peer on loopback (inside the binary's namespace) talk to the node and
// steps a frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/SocketNodes.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

struct TKOutsideCase {
    const char* Node;
    std::vector<const char*> DataInputs;
    // Talks to the node listening on Port; answers when the node's side has
    // taken what was sent. Keeps what must stay open in Held.
    std::function<bool(TKNode*, std::uint16_t, std::vector<TKSocket>& Held)> Provoke;
    // The outputs and their slices after the frame.
    std::vector<std::pair<const char*, std::vector<std::string>>> Expected;
};

const std::vector<TKOutsideCase>& OutsideCases() {
    static const std::vector<TKOutsideCase> cases = {
        {"TCP (Network Server)",
         {"Input", "Do Send"},
         [](TKNode* Node, std::uint16_t Port, std::vector<TKSocket>& Held) {
             auto* server = dynamic_cast<TKTCPServerNode*>(Node);
             Held.push_back(nettest::ConnectFrom("127.0.0.1", "127.0.0.1", Port));
             if (!Held.back().Valid() || !SendAll(Held.back().Fd(), "hi", 2)) return false;
             return WaitUntil([&] {
                 const auto connection = server->Server->GetConnection(0);
                 return connection && connection->Queue.GetCount() == 1;
             });
         },
         {{"Output", {"hi"}}, {"Remote Host", {"127.0.0.1"}}}},
        {"UDP (Network Server)",
         {"Delimiter", "Queue Mode"},
         [](TKNode* Node, std::uint16_t Port, std::vector<TKSocket>&) {
             auto* server = dynamic_cast<TKUDPServerNode*>(Node);
             TKSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
             const sockaddr_in target = nettest::Address("127.0.0.1", Port);
             if (::sendto(socket.Fd(), "hi", 2, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 2)
                 return false;
             return WaitUntil([&] { return server->Server && server->Server->Queue.GetCount() == 1; });
         },
         {{"Output", {"hi"}}, {"Queue Count", {"1"}}}},
    };
    return cases;
}

class OutsideCountsTest : public NetworkNodeTest {};

TEST_F(OutsideCountsTest, AnEmptyDataInputHidesNothingThatCameFromOutside) {
    std::uint16_t port = 4600;
    for (const TKOutsideCase& entry : OutsideCases()) {
        for (const char* empty : entry.DataInputs) {
            SCOPED_TRACE(std::string(entry.Node) + " with an empty \"" + empty + "\"");
            TKNode* node = Create(entry.Node);
            ASSERT_NE(node, nullptr);
            Set(node, "Local Port", std::to_string(++port));
            Pin(node, empty)->ForceSliceCount(0);
            Frame();
            std::vector<TKSocket> held;
            ASSERT_TRUE(entry.Provoke(node, port, held));
            Frame();
            for (const auto& [output, slices] : entry.Expected) EXPECT_EQ(Texts(node, output), slices) << output;
            Remove(node);
        }
    }
}

}  // namespace
}  // namespace zarn::test
