// Story: the MySQL query nodes ran their statements on the frame thread. A
// server that completed the handshake, sent the column header and two rows
// and then went silent held one frame for the 30 s read time-out, and one
// that sent a byte every 10 s held it for as long as it liked (the time-out
// holds for each read). Statements now run on the connection thread with an
// overall deadline: the frames go on, the node says the query is running,
// and the statement fails with the deadline named; the connection is made
// again and a server that answers is served.
//
// The server is a scripted peer on loopback inside the binary's namespace
// that speaks just enough of the protocol: a handshake, an OK for the login,
// and for each query what the script of its connection says.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "../../support/ThreadAllocations.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/MySqlNodes.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

constexpr std::uint16_t KFakePort = 33390;
constexpr std::size_t KLargeValue = 100000000;

std::string LengthCoded(const std::string& Text) { return std::string(1, static_cast<char>(Text.size())) + Text; }

// One protocol packet: three length bytes, the sequence number, the payload.
std::string Packet(std::uint8_t Sequence, const std::string& Payload) {
    const std::size_t n = Payload.size();
    std::string packet{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(Sequence)};
    return packet + Payload;
}

std::string Handshake() {
    std::string p;
    p += '\x0a';
    p += std::string("5.7.99-fake") + '\0';
    p += std::string("\x01\x00\x00\x00", 4);        // connection id
    p += std::string("abcdefgh", 8) + '\0';          // first 8 bytes of the scramble
    const std::uint32_t caps = 0x00000001 | 0x00000002 | 0x00000004 | 0x00000008 | 0x00000200 | 0x00000400 |
                               0x00002000 | 0x00008000 | 0x00010000 | 0x00020000 | 0x00080000;
    p += static_cast<char>(caps & 0xFF);
    p += static_cast<char>((caps >> 8) & 0xFF);
    p += '\x08';                                      // latin1
    p += std::string("\x02\x00", 2);                  // status: autocommit
    p += static_cast<char>((caps >> 16) & 0xFF);
    p += static_cast<char>((caps >> 24) & 0xFF);
    p += '\x15';                                      // scramble length 21
    p += std::string(10, '\0');
    p += std::string("ijklmnopqrst", 12) + '\0';     // the rest of the scramble
    p += std::string("mysql_native_password") + '\0';
    return Packet(0, p);
}

std::string Ok(std::uint8_t Sequence) { return Packet(Sequence, std::string("\x00\x00\x00\x02\x00\x00\x00", 7)); }
std::string Eof(std::uint8_t Sequence) { return Packet(Sequence, std::string("\xfe\x00\x00\x02\x00", 5)); }

// The answer to a query up to its rows: one column "id", then the rows 1 and 2.
std::string HeaderAndTwoRows() {
    std::string column = LengthCoded("def") + LengthCoded("") + LengthCoded("") + LengthCoded("") +
                         LengthCoded("id") + LengthCoded("") + '\x0c' + std::string("\x08\x00", 2) +
                         std::string("\x0b\x00\x00\x00", 4) + '\xfd' + std::string("\x00\x00", 2) + '\x00' +
                         std::string("\x00\x00", 2);
    return Packet(1, "\x01") + Packet(2, column) + Eof(3) + Packet(4, LengthCoded("1")) + Packet(5, LengthCoded("2"));
}

// Sends the answer to a query of one column "v" with one row: a value of
// Size bytes, its row split into packets of at most 16 MB as the protocol
// does. Sent as it is made, a piece at a time: made whole first (hundreds of
// megabytes copied), the answer's first byte came later than the client's
// read time-out of 30 s on a machine other programs kept busy, and the
// statement failed for the server's slowness.
bool SendHeaderAndOneLargeRow(std::size_t Size, const std::function<bool(const std::string&)>& Send) {
    std::string column = LengthCoded("def") + LengthCoded("") + LengthCoded("") + LengthCoded("") +
                         LengthCoded("v") + LengthCoded("") + '\x0c' + std::string("\x08\x00", 2) +
                         std::string("\xff\xff\xff\xff", 4) + '\xfc' + std::string("\x00\x00", 2) + '\x00' +
                         std::string("\x00\x00", 2);
    std::string head(9, '\xfe');
    for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<char>((Size >> (8 * i)) & 0xFF);
    if (!Send(Packet(1, "\x01") + Packet(2, column) + Eof(3))) return false;
    const std::string piece(1 << 20, 'v');
    std::uint8_t sequence = 4;
    constexpr std::size_t KMostPayload = 0xFFFFFF;
    const std::size_t row = head.size() + Size;
    for (std::size_t at = 0;; at += KMostPayload) {
        const std::size_t n = std::min(KMostPayload, row - at);
        // The packet's header (as Packet makes it) and, in the first, the row's head.
        std::string start{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                          static_cast<char>((n >> 16) & 0xFF), static_cast<char>(sequence++)};
        if (at == 0) start += head;
        if (!Send(start)) return false;
        // The value's bytes of this packet.
        std::size_t left = n - (at == 0 ? head.size() : 0);
        while (left > 0) {
            const std::size_t take = std::min(left, piece.size());
            if (!Send(piece.substr(0, take))) return false;
            left -= take;
        }
        if (n < KMostPayload) break;
    }
    return Send(Eof(sequence));
}

enum class TKAnswer { taSilent, taTrickle, taWhole, taLarge };

// Accepts connections; connection n answers its queries as Scripts[n] says
// (the last script for the ones after).
class MySqlFakeServer {
public:
    explicit MySqlFakeServer(std::vector<TKAnswer> AScripts) : FScripts(std::move(AScripts)) {
        FListener = nettest::ListenOn("127.0.0.1", KFakePort, 8);
        EXPECT_TRUE(FListener.Valid());
        FAccept = std::thread([this] { AcceptLoop(); });
    }
    ~MySqlFakeServer() {
        FStop.Signal();
        FAccept.join();
        for (std::thread& thread : FThreads) thread.join();
    }
    int Connections() const { return FConnections; }
    int Queries() const { return FQueries; }

private:
    void AcceptLoop() {
        for (;;) {
            if (WaitSocket(FListener.Fd(), FStop.Fd(), -1) != TKWaitResult::wrReady) return;
            const int fd = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::size_t n = static_cast<std::size_t>(FConnections++);
            const TKAnswer answer = FScripts[std::min(n, FScripts.size() - 1)];
            FThreads.emplace_back([this, fd, answer] {
                Serve(fd, answer);
                ::close(fd);
            });
        }
    }
    // One packet's payload; false when the peer closed or the test ends.
    bool ReadPacket(int Fd, std::string& Payload) {
        std::string bytes;
        auto need = [&](std::size_t Count) {
            while (bytes.size() < Count) {
                if (WaitSocket(Fd, FStop.Fd(), -1) != TKWaitResult::wrReady) return false;
                char buffer[4096];
                const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        };
        if (!need(4)) return false;
        const std::size_t length = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8) |
                                   (static_cast<unsigned char>(bytes[2]) << 16);
        if (!need(4 + length)) return false;
        Payload = bytes.substr(4, length);
        return true;
    }
    bool Send(int Fd, const std::string& Bytes) { return SendAll(Fd, Bytes.data(), Bytes.size()); }
    void Serve(int Fd, TKAnswer Answer) {
        std::string payload;
        if (!Send(Fd, Handshake()) || !ReadPacket(Fd, payload) || !Send(Fd, Ok(2))) return;
        while (ReadPacket(Fd, payload)) {
            if (payload.empty()) return;
            if (payload[0] == '\x01') return;  // quit
            if (payload[0] != '\x03') {        // anything but a query: OK
                if (!Send(Fd, Ok(1))) return;
                continue;
            }
            ++FQueries;
            if (Answer == TKAnswer::taLarge) {
                if (!SendHeaderAndOneLargeRow(KLargeValue, [&](const std::string& Bytes) { return Send(Fd, Bytes); }))
                    return;
                continue;
            }
            if (Answer == TKAnswer::taWhole) {
                if (!Send(Fd, HeaderAndTwoRows() + Eof(6))) return;
                continue;
            }
            if (!Send(Fd, HeaderAndTwoRows())) return;
            // Silent: until the client hangs up. Trickling: the first bytes
            // of a third row, one at a time, each well within a read's
            // time-out, never the whole row.
            const std::string row = Packet(6, LengthCoded(std::string(200, '3')));
            for (std::size_t i = 0;; ++i) {
                pollfd fds[2] = {{Fd, POLLIN, 0}, {FStop.Fd(), POLLIN, 0}};
                if (::poll(fds, 2, Answer == TKAnswer::taTrickle ? 100 : -1) != 0) return;
                if (Answer == TKAnswer::taTrickle && i < row.size() && !Send(Fd, row.substr(i, 1))) return;
            }
        }
    }

    std::vector<TKAnswer> FScripts;
    TKSocket FListener;
    TKWakeEvent FStop;
    std::thread FAccept;
    std::vector<std::thread> FThreads;
    std::atomic<int> FConnections{0};
    std::atomic<int> FQueries{0};
};

class MySqlStallTest : public NetworkNodeTest {
protected:
    TKNode* Database() {
        TKNode* node = Create("Database (MySQL Network)");
        SetBytes(node, "Host", {"127.0.0.1"});
        Set(node, "Port", std::to_string(KFakePort));
        SetBytes(node, "UserName", {"user"});
        SetBytes(node, "Password", {"secret"});
        Set(node, "Connect", "1");
        return node;
    }
    static void PullAll(TKNode* Node) {
        for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) Node->Outputs.Get(i)->Update(true);
    }
    std::string Status(TKNode* Node) { return Texts(Node, "MySQLStatus").at(0); }
};

TEST_F(MySqlStallTest, AStalledQueryHoldsNoFrameAndEndsAtItsDeadline) {
    struct {
        const char* Name;
        TKAnswer Stall;
    } const cases[] = {
        {"silent after two rows", TKAnswer::taSilent},
        {"a byte now and then", TKAnswer::taTrickle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The first connection stalls; the one made after the deadline answers.
        MySqlFakeServer server({c.Stall, TKAnswer::taWhole});
        TKNode* database = Database();
        TKDBConnectionThread* thread = static_cast<TKMySQLDataBaseNode*>(database)->GetConnectionThread();
        thread->QueryDeadlineMs = 1500;
        ASSERT_TRUE(WaitUntil([&] { return Value(database, "Connected") == 1; }, [&] { Frame(); }))
            << Status(database);
        TKNode* select = Create("Select (MySQL)");
        ASSERT_TRUE(Pin(database, "MySQLDataBase")->SetLink(Pin(select, "MySQLDataBase"), nullptr, true));
        SetBytes(select, "Tables", {"t"});
        SetBytes(select, "SetOutputPins (FieldName0, Fieldname1)", {"id"});
        Set(select, "SendQuery", "1");
        Frame();
        PullAll(select);
        Set(select, "SendQuery", "0");
        ASSERT_TRUE(WaitUntil([&] { return server.Queries() == 1; }, [&] { Frame(); }));
        // The frames go on while the server stalls, each telling the query runs.
        int pending = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string status = Status(select);
                if (status == TKDBConnectionThread::KQueryRunning) ++pending;
                return status != TKDBConnectionThread::KQueryRunning;
            },
            [&] {
                Frame();
                PullAll(select);
            }));
        EXPECT_GE(pending, 3);
        EXPECT_EQ(Status(select), thread->DeadlineText());
        EXPECT_TRUE(std::any_of(FLog->Entries.begin(), FLog->Entries.end(), [&](const auto& Entry) {
            return Entry.first == cmlWarning && Entry.second.find(thread->DeadlineText()) != std::string::npos;
        }));
        // The two rows that came before the stall are no answer.
        Frame();
        EXPECT_EQ(Value(select, "OnData"), 0);
        EXPECT_NE(Texts(select, "id"), (std::vector<std::string>{"1", "2"}));
        // The statement after it only has to end, however busy the machine:
        // a deadline of 1.5 s is no time for the thread below the frame then.
        thread->QueryDeadlineMs = KTestPatienceMs;

        // The connection is made again, and a server that answers is served.
        // The node asks for it when evaluated, so every frame reads it, as a
        // patch does: read only once the server saw the connection, a lost
        // connection noticed after the last read was never asked for again.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const bool connected = Value(database, "Connected") == 1;
                return connected && server.Connections() == 2;
            },
            [&] { Frame(); }))
            << Status(database);
        Set(select, "SendQuery", "1");
        Frame();
        PullAll(select);
        Set(select, "SendQuery", "0");
        ASSERT_TRUE(WaitUntil([&] { return Value(select, "OnData") == 1; },
                              [&] {
                                  Frame();
                                  PullAll(select);
                              }))
            << Status(select);
        EXPECT_EQ(Status(select), "OK");
        EXPECT_EQ(Texts(select, "id"), (std::vector<std::string>{"1", "2"}));
        Remove(select);
        Remove(database);
    }
}

// Story: one row with a 100 MB column (in 16 MB packets) held frames for
// 0.85-1.66 s against 0.02-0.08 s for three short rows, on a machine whose
// cores the server shared. The connection thread read, copied and converted
// the answer as the frame's equal; it runs below the frame now, and the
// frames that wait for the answer and take it in allocate nothing of its size.
// The statement's deadline is no part of this: on a machine whose cores other
// programs kept busy, the thread below the frame read the column for longer
// than the default minute, and the statement failed with its deadline. It
// has the test's patience here.
TEST_F(MySqlStallTest, AHundredMegabyteColumnIsReadAndConvertedBelowTheFrame) {
    MySqlFakeServer server({TKAnswer::taLarge});
    const int idleBefore = nettest::IdleThreadCount();
    TKNode* database = Database();
    static_cast<TKMySQLDataBaseNode*>(database)->GetConnectionThread()->QueryDeadlineMs = KTestPatienceMs;
    ASSERT_TRUE(WaitUntil([&] { return Value(database, "Connected") == 1; }, [&] { Frame(); }))
        << Status(database);
    EXPECT_GT(nettest::IdleThreadCount(), idleBefore) << "the connection thread runs as the frame's equal";
    TKNode* select = Create("Select (MySQL)");
    ASSERT_TRUE(Pin(database, "MySQLDataBase")->SetLink(Pin(select, "MySQLDataBase"), nullptr, true));
    SetBytes(select, "Tables", {"t"});
    SetBytes(select, "SetOutputPins (FieldName0, Fieldname1)", {"v"});
    Set(select, "SendQuery", "1");
    Frame();
    PullAll(select);
    Set(select, "SendQuery", "0");
    std::uint64_t largest = 0;
    ASSERT_TRUE(WaitUntil([&] { return Value(select, "OnData") == 1; },
                          [&] {
                              TKThreadAllocations frame;
                              Frame();
                              PullAll(select);
                              largest = std::max(largest, frame.Largest());
                          }))
        << Status(select);
    auto* column = dynamic_cast<TKStringPin*>(Pin(select, "v"));
    ASSERT_EQ(column->SliceCount, 1);
    EXPECT_EQ(column->GetString(0).size(), KLargeValue);
    EXPECT_EQ(column->GetString(0).find_first_not_of('v'), std::string::npos);
    if (TKThreadAllocations::Available()) EXPECT_LT(largest, 64u << 10);
    Remove(select);
    Remove(database);
}

// Deleting the Database node while its statement stalls ends the statement
// at once: the frame that deletes it never waits for the deadline.
TEST_F(MySqlStallTest, DeletingTheDatabaseNodeCutsAStalledQueryOff) {
    MySqlFakeServer server({TKAnswer::taSilent});
    TKNode* database = Database();
    ASSERT_TRUE(WaitUntil([&] { return Value(database, "Connected") == 1; }, [&] { Frame(); })) << Status(database);
    TKNode* insert = Create("Insert (MySQL)");
    ASSERT_TRUE(Pin(database, "MySQLDataBase")->SetLink(Pin(insert, "MySQLDataBase"), nullptr, true));
    SetBytes(insert, "Table", {"t"});
    SetBytes(insert, "Values", {"(1)"});
    Set(insert, "SendQuery", "1");
    Frame();
    Set(insert, "SendQuery", "0");
    ASSERT_TRUE(WaitUntil([&] { return server.Queries() == 1; }, [&] { Frame(); }));
    Frame();
    EXPECT_EQ(Status(insert), TKDBConnectionThread::KQueryRunning);
    // The default deadline is a minute: a delete that waited for it would
    // outlast the test's patience.
    Remove(database);
    Frame();
    EXPECT_EQ(Status(insert), TKDBConnectionThread::KQueryRunning);
}

}  // namespace
}  // namespace zarn::test
