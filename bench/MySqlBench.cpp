// A Select node reading 10,000 rows of 3 columns into its output pins (the
// query in one frame's count, the rows written in the next frame), next to a
// plain libmariadb loop (mysql_real_query, mysql_store_result, every value
// copied into a string) reading the same rows; the target is within 1.5x of
// the plain loop. Both run against a MariaDB server the benchmark starts on
// 127.0.0.1; without the server programs both are skipped with a message.
//
// BM_SelectFramesBesideLargeColumn: the frames of a Select while its answer
// arrives and is taken in, against a scripted server (no MariaDB needed) that
// answers one row with one column of 16 or 100 MB in 16 MB packets, or three
// short rows (0, the baseline). Run it on one core (taskset -c 0) for a
// machine whose cores the server shares. Each iteration is one query to its
// answer; "longest_ms" is the longest frame of all.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/nodes/network/db/MySqlTestServer.h"
#include "core/node/NodeFactory.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/network/MySqlNodes.h"
#include "nodes/network/Register.h"
#include "platform/net/Socket.h"

namespace {

using namespace zarn;

constexpr int KRows = 10000;
constexpr std::uint16_t KBenchPort = 33316;
constexpr char KBenchQuery[] = "Select a, b, c FROM rows_3  ORDER BY a";

// The server with its table of rows, started once; the reason when it is not there.
struct TKMySqlBenchServer {
    test::TKMySqlTestServer Server;
    std::string Failure;
};

TKMySqlBenchServer& BenchServer() {
    static TKMySqlBenchServer bench;
    static const bool started = [] {
        bool missing = false;
        bench.Failure = bench.Server.Start(KBenchPort, missing);
        if (!bench.Failure.empty()) return false;
        bench.Server.Run(std::string("USE ") + test::KMySqlDatabase);
        bench.Server.Run("SET max_recursive_iterations = 1000000");
        bench.Server.Run("CREATE TABLE rows_3 (a INT PRIMARY KEY, b VARCHAR(40), c DOUBLE)");
        bench.Server.Run(
            "INSERT INTO rows_3 WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(KRows) + ") SELECT i, CONCAT('row number ', i), i * 0.25 FROM n");
        return true;
    }();
    (void)started;
    return bench;
}

void PullOutputs(TKNode* Node) {
    for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) Node->Outputs.Get(i)->Update(true);
}

void BM_MySqlSelectNode(benchmark::State& State) {
    TKMySqlBenchServer& bench = BenchServer();
    if (!bench.Failure.empty()) {
        State.SkipWithError(("no MariaDB server: " + bench.Failure).c_str());
        return;
    }
    EnsureCoreSingletons();
    if (!GValueReal) InitValueTypes();
    InitBasicEnums();
    if (!GNodeFactory->CanCreate("Database (MySQL Network)")) InitNetworkNodes();
    TKNode* database = GNodeFactory->CreateNode("Database (MySQL Network)", nullptr, 1, "");
    TKNode* select = GNodeFactory->CreateNode("Select (MySQL)", nullptr, 2, "");
    auto set = [](TKNode* Node, const char* Pin, const std::string& Text) {
        static_cast<TKStringPin*>(Node->GetPinByName(Pin))->SetStringNotify(0, Text);
    };
    set(database, "Host", "localhost");
    database->GetPinByName("Port")->SetValuesText(std::to_string(KBenchPort));
    set(database, "Database", test::KMySqlDatabase);
    set(database, "UserName", test::KMySqlUser);
    set(database, "Password", test::KMySqlPassword);
    database->GetPinByName("Connect")->SetValuesText("1");
    database->GetPinByName("MySQLDataBase")->SetLink(select->GetPinByName("MySQLDataBase"), nullptr, true);
    set(select, "Fields", "a, b, c");
    set(select, "Tables", "rows_3");
    set(select, "Order By", "a");
    set(select, "SetOutputPins (FieldName0, Fieldname1)", "a, b, c");
    auto* connected = static_cast<TKValuePin*>(database->GetPinByName("Connected"));
    for (int tries = 0; tries < 3000; ++tries) {
        GMainloop->Tick();
        connected->Update(true);
        if (connected->GetBoolean(0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TKPin* send = select->GetPinByName("SendQuery");
    auto* onData = static_cast<TKValuePin*>(select->GetPinByName("OnData"));
    auto* c = static_cast<TKStringPin*>(select->GetPinByName("c"));
    auto* status = static_cast<TKStringPin*>(select->GetPinByName("MySQLStatus"));
    for (auto _ : State) {
        send->SetValuesText("1");
        GMainloop->Tick();
        PullOutputs(select);  // the query goes to the connection thread
        send->SetValuesText("0");
        // Frames until the answer is taken (the thread runs the query
        // meanwhile), then one to write the rows into the pins.
        for (int frames = 0; frames < 100000 && status->GetString(0) == TKDBConnectionThread::KQueryRunning;
             ++frames) {
            std::this_thread::yield();
            GMainloop->Tick();
            PullOutputs(select);
        }
        GMainloop->Tick();
        PullOutputs(select);
        if (!onData->GetBoolean(0) || c->SliceCount != KRows) State.SkipWithError("no rows arrived");
    }
    State.SetItemsProcessed(State.iterations() * KRows);
    GNodeFactory->ReleaseNode(select);
    GNodeFactory->ReleaseNode(database);
}
BENCHMARK(BM_MySqlSelectNode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MySqlStoreResultPlain(benchmark::State& State) {
    TKMySqlBenchServer& bench = BenchServer();
    if (!bench.Failure.empty()) {
        State.SkipWithError(("no MariaDB server: " + bench.Failure).c_str());
        return;
    }
    MYSQL* handle = mysql_init(nullptr);
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(handle, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "latin1");
    if (!mysql_real_connect(handle, "127.0.0.1", test::KMySqlUser, test::KMySqlPassword, test::KMySqlDatabase,
                            KBenchPort, nullptr, 0)) {
        State.SkipWithError(mysql_error(handle));
        mysql_close(handle);
        return;
    }
    std::vector<std::vector<std::string>> columns(3, std::vector<std::string>(KRows));
    const std::string query = KBenchQuery;
    for (auto _ : State) {
        if (mysql_real_query(handle, query.data(), query.size()) != 0)
            State.SkipWithError(mysql_error(handle));
        MYSQL_RES* rows = mysql_store_result(handle);
        if (!rows) break;
        std::size_t r = 0;
        while (MYSQL_ROW row = mysql_fetch_row(rows)) {
            const unsigned long* lengths = mysql_fetch_lengths(rows);
            for (std::size_t f = 0; f < 3; ++f)
                columns[f][r] = row[f] ? std::string(row[f], lengths[f]) : std::string();
            ++r;
        }
        mysql_free_result(rows);
        if (r != KRows) State.SkipWithError("short result");
        benchmark::DoNotOptimize(columns);
    }
    State.SetItemsProcessed(State.iterations() * KRows);
    mysql_close(handle);
}
BENCHMARK(BM_MySqlStoreResultPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- a scripted server -------------------------------------------------------

std::string Packet(std::uint8_t Sequence, const std::string& Payload) {
    const std::size_t n = Payload.size();
    std::string packet{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(Sequence)};
    return packet + Payload;
}

std::string LengthCoded(const std::string& Text) {
    return std::string(1, static_cast<char>(Text.size())) + Text;
}

std::string Handshake() {
    std::string p = "\x0a";
    p += std::string("5.7.99-fake") + '\0';
    p += std::string("\x01\x00\x00\x00", 4);
    p += std::string("abcdefgh", 8) + '\0';
    const std::uint32_t caps = 0x00000001 | 0x00000002 | 0x00000004 | 0x00000008 | 0x00000200 | 0x00000400 |
                               0x00002000 | 0x00008000 | 0x00010000 | 0x00020000 | 0x00080000;
    p += static_cast<char>(caps & 0xFF);
    p += static_cast<char>((caps >> 8) & 0xFF);
    p += '\x08';
    p += std::string("\x02\x00", 2);
    p += static_cast<char>((caps >> 16) & 0xFF);
    p += static_cast<char>((caps >> 24) & 0xFF);
    p += '\x15';
    p += std::string(10, '\0');
    p += std::string("ijklmnopqrst", 12) + '\0';
    p += std::string("mysql_native_password") + '\0';
    return Packet(0, p);
}

std::string Ok(std::uint8_t Sequence) {
    return Packet(Sequence, std::string("\x00\x00\x00\x02\x00\x00\x00", 7));
}
std::string Eof(std::uint8_t Sequence) { return Packet(Sequence, std::string("\xfe\x00\x00\x02\x00", 5)); }

// One column "v": one row of Size bytes in packets of at most 16 MB, or (0)
// the rows "a", "b" and "c".
std::string Answer(std::size_t Size) {
    const std::string column = LengthCoded("def") + LengthCoded("") + LengthCoded("") + LengthCoded("") +
                               LengthCoded("v") + LengthCoded("") + '\x0c' + std::string("\x08\x00", 2) +
                               std::string("\xff\xff\xff\xff", 4) + '\xfc' + std::string("\x00\x00", 2) +
                               '\x00' + std::string("\x00\x00", 2);
    std::string answer = Packet(1, "\x01") + Packet(2, column) + Eof(3);
    std::uint8_t sequence = 4;
    if (Size == 0) {
        for (const char* value : {"a", "b", "c"}) answer += Packet(sequence++, LengthCoded(value));
        return answer + Eof(sequence);
    }
    std::string row(9, '\xfe');
    for (int i = 0; i < 8; ++i) row[1 + i] = static_cast<char>((Size >> (8 * i)) & 0xFF);
    row.append(Size, 'v');
    for (std::size_t at = 0;; at += 0xFFFFFF) {
        const std::size_t n = std::min<std::size_t>(0xFFFFFF, row.size() - at);
        answer += Packet(sequence++, row.substr(at, n));
        if (n < 0xFFFFFF) break;
    }
    return answer + Eof(sequence);
}

bool ReadPacket(int Fd, std::string& Payload) {
    auto need = [&](std::string& Bytes, std::size_t Count) {
        while (Bytes.size() < Count) {
            char buffer[4096];
            const ssize_t n = ::recv(Fd, buffer, std::min(sizeof buffer, Count - Bytes.size()), 0);
            if (n <= 0) return false;
            Bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    std::string head;
    if (!need(head, 4)) return false;
    const std::size_t length = static_cast<unsigned char>(head[0]) |
                               (static_cast<unsigned char>(head[1]) << 8) |
                               (static_cast<unsigned char>(head[2]) << 16);
    Payload.clear();
    return need(Payload, length);
}

// Answers every query of every connection with Answer(Size), until it goes.
class TKScriptedMySql {
public:
    TKScriptedMySql(std::uint16_t Port, std::size_t Size) : FAnswer(Answer(Size)) {
        FListener = TKSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        ::setsockopt(FListener.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in address = MakeSocketAddress(in_addr{htonl(INADDR_LOOPBACK)}, Port);
        ::bind(FListener.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(FListener.Fd(), 4);
        FAccept = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{FListener.Fd(), POLLIN, 0}, {FStop.Fd(), POLLIN, 0}};
                if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
                const int fd = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) FServe.emplace_back([this, fd] { Serve(fd); });
            }
        });
    }
    ~TKScriptedMySql() {
        FStop.Signal();
        FAccept.join();
        for (std::thread& thread : FServe) thread.join();
    }

private:
    void Serve(int Fd) {
        TKSocket socket(Fd);
        std::string payload;
        if (!SendAll(Fd, Handshake().data(), Handshake().size()) || !ReadPacket(Fd, payload)) return;
        const std::string ok = Ok(2);
        SendAll(Fd, ok.data(), ok.size());
        while (ReadPacket(Fd, payload) && !payload.empty() && payload[0] != '\x01') {
            const std::string& reply = payload[0] == '\x03' ? FAnswer : Ok(1);
            if (!SendAll(Fd, reply.data(), reply.size())) return;
        }
    }
    std::string FAnswer;
    TKSocket FListener;
    TKWakeEvent FStop;
    std::thread FAccept;
    std::vector<std::thread> FServe;
};

void BM_SelectFramesBesideLargeColumn(benchmark::State& State) {
    constexpr std::uint16_t KScriptedPort = 33317;
    const std::size_t size = static_cast<std::size_t>(State.range(0)) * 1000000;
    TKScriptedMySql server(KScriptedPort, size);
    EnsureCoreSingletons();
    if (!GValueReal) InitValueTypes();
    InitBasicEnums();
    if (!GNodeFactory->CanCreate("Database (MySQL Network)")) InitNetworkNodes();
    TKNode* database = GNodeFactory->CreateNode("Database (MySQL Network)", nullptr, 1, "");
    TKNode* select = GNodeFactory->CreateNode("Select (MySQL)", nullptr, 2, "");
    auto set = [](TKNode* Node, const char* Pin, const std::string& Text) {
        static_cast<TKStringPin*>(Node->GetPinByName(Pin))->SetStringNotify(0, Text);
    };
    set(database, "Host", "127.0.0.1");
    database->GetPinByName("Port")->SetValuesText(std::to_string(KScriptedPort));
    set(database, "UserName", "u");
    set(database, "Password", "p");
    database->GetPinByName("Connect")->SetValuesText("1");
    database->GetPinByName("MySQLDataBase")->SetLink(select->GetPinByName("MySQLDataBase"), nullptr, true);
    set(select, "Fields", "v");
    set(select, "Tables", "t");
    set(select, "SetOutputPins (FieldName0, Fieldname1)", "v");
    auto* connected = static_cast<TKValuePin*>(database->GetPinByName("Connected"));
    for (int tries = 0; tries < 3000; ++tries) {
        GMainloop->Tick();
        connected->Update(true);
        if (connected->GetBoolean(0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TKPin* send = select->GetPinByName("SendQuery");
    auto* onData = static_cast<TKValuePin*>(select->GetPinByName("OnData"));
    auto* status = static_cast<TKStringPin*>(select->GetPinByName("MySQLStatus"));
    double longest = 0;
    auto frame = [&] {
        const auto start = std::chrono::steady_clock::now();
        GMainloop->Tick();
        PullOutputs(select);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (auto _ : State) {
        send->SetValuesText("1");
        frame();
        send->SetValuesText("0");
        // Frames at the loop's pace until the answer is on the pins.
        for (int frames = 0; frames < 600000 && !onData->GetBoolean(0); ++frames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            frame();
        }
        if (!onData->GetBoolean(0))
            State.SkipWithError(("no answer arrived: " + status->GetString(0)).c_str());
    }
    State.counters["longest_ms"] = longest;
    GNodeFactory->ReleaseNode(select);
    GNodeFactory->ReleaseNode(database);
}
BENCHMARK(BM_SelectFramesBesideLargeColumn)
    ->Arg(0)
    ->Arg(16)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
