// A Select node reading 10,000 rows of 3 columns into its output pins (the
// query in one frame's count, the rows written in the next frame), next to a
// plain libmariadb loop (mysql_real_query, mysql_store_result, every value
// copied into a string) reading the same rows; the target is within 1.5x of
// the plain loop. Both run against a MariaDB server the benchmark starts on
// 127.0.0.1; without the server programs both are skipped with a message.
#include <benchmark/benchmark.h>
#include <mysql.h>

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

}  // namespace
