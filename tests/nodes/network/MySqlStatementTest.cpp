// The MySQL nodes without a server: the statements they build from their
// clause pins, the Select node's named output pins, and what they do without
// a Database node (nothing). The statements go as built, so these texts are
// exactly what a server would receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "NetworkNodeFixture.h"
#include "core/pins/DynamicPinGroup.h"
#include "nodes/network/MySqlNodes.h"
#include "utils/ProgramModules.h"

namespace zarn::test {
namespace {

class MySqlStatementTest : public NetworkNodeTest {
protected:
    // A statement node's statement, built in its frame.
    std::vector<std::string> StatementOf(TKNode* Node) {
        Frame();
        return Texts(Node, "MySQLStatement");
    }
    // The Select node builds when its count is asked for and shows the
    // statement in the next frame.
    std::string SelectStatementOf(TKNode* Node) {
        Frame();
        Texts(Node, "MySQLStatement");
        Frame();
        return Texts(Node, "MySQLStatement").at(0);
    }
    // In the order the node shows them.
    static std::vector<std::string> FieldPinNames(TKNode* Node) {
        std::vector<TKPin*> pins;
        TKNamedDynamicPinGroup* group = static_cast<TKMySQLSelectNode*>(Node)->FieldPins;
        for (std::int32_t k = 0; k < group->GetPinCount(); ++k) pins.push_back(group->GetPin(k));
        std::stable_sort(pins.begin(), pins.end(),
                         [](TKPin* A, TKPin* B) { return A->GetEntryOrder(0) < B->GetEntryOrder(0); });
        std::vector<std::string> names;
        for (TKPin* pin : pins) names.push_back(pin->GetName());
        return names;
    }
};

TEST_F(MySqlStatementTest, SelectJoinsItsClausesAsTheyStand) {
    struct Case {
        const char *Fields, *Tables, *Join, *Where, *GroupBy, *OrderBy, *Limit, *Statement;
    };
    const Case cases[] = {
        // Two blanks before WHERE: one after the tables, one in front of the keyword.
        {"*", "t", "", "a=1", "", "", "", "Select * FROM t  WHERE a=1"},
        {"id, name", "t", "JOIN u ON u.id = t.id", "", "id", "name DESC", "10",
         "Select id, name FROM t JOIN u ON u.id = t.id  GROUP BY id ORDER BY name DESC LIMIT 10"},
        // Without fields there is no "Select " in front.
        {"", "t", "", "a=1", "", "", "", "t  WHERE a=1"},
        {"", "", "", "", "", "", "", ""},
        // Nothing is quoted or escaped: the patch writes its literals.
        {"*", "t", "", "name = 'it''s'", "", "", "", "Select * FROM t  WHERE name = 'it''s'"},
    };
    TKNode* select = Create("Select (MySQL)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        const std::pair<const char*, const char*> clauses[] = {
            {"Fields", c.Fields},    {"Tables", c.Tables},    {"Join", c.Join},  {"Where", c.Where},
            {"Group By", c.GroupBy}, {"Order By", c.OrderBy}, {"Limit", c.Limit}};
        for (const auto& [pin, text] : clauses) SetBytes(select, pin, {text});
        EXPECT_EQ(SelectStatementOf(select), c.Statement);
    }
}

TEST_F(MySqlStatementTest, StatementNodesBuildTheirStatements) {
    struct Case {
        const char* Node;
        std::vector<std::pair<const char*, const char*>> Pins;
        const char* Statement;
    };
    const Case cases[] = {
        {"Insert (MySQL)",
         {{"Table", "t"}, {"Fields", "(a,b)"}, {"Values", "(1,2)"}},
         "INSERT INTO t (a,b) VALUES (1,2)"},
        {"Insert (MySQL)",
         {{"Table", "t"}, {"Fields", ""}, {"Values", "(1,2)"}},
         "INSERT INTO t  VALUES (1,2)"},
        // The default condition deletes nothing.
        {"Delete (MySQL)", {{"Table", "t"}}, "DELETE FROM t WHERE 1=0"},
        {"Delete (MySQL)", {{"Table", "t"}, {"Where", ""}}, "DELETE FROM t"},
        {"Update (MySQL)",
         {{"Table", "t"}, {"Set", "a=1, b='x'"}, {"Where", "id=2"}},
         "UPDATE t SET a=1, b='x' WHERE id=2"},
        {"Update (MySQL)", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        TKNode* node = Create(c.Node);
        for (const auto& [pin, text] : c.Pins) SetBytes(node, pin, {text});
        EXPECT_EQ(StatementOf(node), std::vector<std::string>{c.Statement});
    }
}

TEST_F(MySqlStatementTest, ExecBatchShowsEachSliceAsItsStatement) {
    TKNode* batch = Create("ExecBatch (MySQL)");
    const std::vector<std::string> slices = {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "",
                                             "DELETE FROM t WHERE a = ';'"};
    SetBytes(batch, "MySQLString", slices);
    EXPECT_EQ(StatementOf(batch), slices);
    // Without a Database node nothing runs and nothing is reported.
    Set(batch, "SendQuery", "1");
    Frame();
    EXPECT_EQ(Texts(batch, "MySQLStatus"), std::vector<std::string>{""});
}

TEST_F(MySqlStatementTest, SelectOutputPinsFollowTheConfiguration) {
    TKNode* select = Create("Select (MySQL)");
    EXPECT_EQ(FieldPinNames(select), std::vector<std::string>{"Select (MySQL)"});
    struct Case {
        const char* Configuration;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {"id, name", {"id", "name"}},
        {"name,id", {"name", "id"}},
        {"\"first name\" ,, id", {"first name", "id"}},
        // Names the node has already (its own pins, or twice) would make
        // links and saved values ambiguous: left out.
        {"id, MySQLStatus, Fields, id, OnData", {"id"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Configuration);
        Pin(select, "SetOutputPins (FieldName0, Fieldname1)")
            ->SetValuesText(JoinCommaText(std::vector<std::string>{c.Configuration}));
        EXPECT_EQ(FieldPinNames(select), c.Names);
        for (const std::string& name : c.Names) EXPECT_EQ(Pin(select, name)->IsOutput(), true);
    }
}

TEST_F(MySqlStatementTest, TheDatabaseNodeLinksOnlyToQueryNodes) {
    TKNode* database = Create("Database (MySQL Network)");
    TKPin* out = Pin(database, "MySQLDataBase");
    for (const char* name :
         {"Select (MySQL)", "Insert (MySQL)", "Delete (MySQL)", "Update (MySQL)", "ExecBatch (MySQL)"}) {
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        ASSERT_TRUE(out->SetLink(Pin(node, "MySQLDataBase"), nullptr, true));
        EXPECT_EQ(LinkedConnectionThread(Pin(node, "MySQLDataBase")),
                  static_cast<TKMySQLDataBaseNode*>(database)->GetConnectionThread());
        ASSERT_TRUE(out->Unlink(Pin(node, "MySQLDataBase")));
        EXPECT_EQ(LinkedConnectionThread(Pin(node, "MySQLDataBase")), nullptr);
    }
    // Not connected, the Database node says so; the secrets are masked types.
    Frame();
    EXPECT_EQ(Texts(database, "MySQLStatus"), std::vector<std::string>{"Database not connected to Server"});
    EXPECT_EQ(Value(database, "Connected"), 0);
    for (const char* secret : {"UserName", "Password"})
        EXPECT_TRUE(IsSecretSubType(Pin(database, secret)->SubType));
}

// libmariadb and its TLS libraries were loaded by every run before its first
// frame; they now come with the first database connection. In a fresh process
// (the thread-safe death-test style runs this test alone in a new one) the node
// units have started without them, and a Database node told to connect to a
// port where no server listens gets the client library's refusal, not a
// missing library.
using MySqlFirstConnectionTest = NetworkNodeTest;

TEST_F(MySqlFirstConnectionTest, TheClientLibraryLoadsWithTheFirstConnection) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = SharedLibraryLoaded("libmariadb");
            TKNode* database = Create("Database (MySQL Network)");
            SetBytes(database, "Host", {"127.0.0.1"});
            Set(database, "Port", "1");
            Set(database, "Connect", "1");
            std::string status;
            const bool answered = WaitUntil(
                [&] {
                    for (std::int32_t i = 0; i < database->Outputs.Count(); ++i) database->Outputs.Get(i)->Update(true);
                    status = Texts(database, "MySQLStatus").at(0);
                    return !status.empty() && status != "OK";
                },
                [&] { Frame(); });
            const bool after = SharedLibraryLoaded("libmariadb");
            const bool refused = status.find("cannot be loaded") == std::string::npos;
            std::fprintf(stderr, "before the connection %d, refused by the server %d, after it %d (%s)\n", before,
                         answered && refused, after, status.c_str());
            ::_exit(!before && answered && refused && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before the connection 0, refused by the server 1, after it 1");
}

}  // namespace
}  // namespace zarn::test
