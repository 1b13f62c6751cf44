// The query nodes against a real server: Select spreads a result over the
// pins named like its columns, the statement nodes change rows, statements go
// exactly as built (text that tries to chain a second statement fails as a
// whole outside ExecBatch), and ExecBatch stops at the first failure, also
// across its slices.
#include "MySqlServerFixture.h"
#include "../../../support/ThreadAllocations.h"

namespace zarn::test {
namespace {

constexpr char KMySqlOutputPins[] = "SetOutputPins (FieldName0, Fieldname1)";

class MySqlQueryTest : public MySqlServerTest {
protected:
    void SetUp() override {
        MySqlServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        FServer.Run(std::string("USE ") + KMySqlDatabase);
        FServer.Run("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(40) NULL, other VARCHAR(40))");
        FServer.Run("INSERT INTO t VALUES (1, 'a', 'x'), (2, NULL, 'y'), (3, 'c', 'z')");
        FServer.Run("CREATE TABLE u (a INT)");
        FServer.Run("CREATE TABLE s (text VARCHAR(40))");
        FDatabase = Database();
        ASSERT_TRUE(UntilConnected(FDatabase)) << Status(FDatabase);
    }
    TKNode* Node(const std::string& FullName, const std::vector<std::pair<const char*, std::string>>& Pins) {
        TKNode* node = Query(FullName, FDatabase);
        for (const auto& [pin, text] : Pins) SetBytes(node, pin, {text});
        return node;
    }
    std::vector<std::string> TableRows(const std::string& Sql) { return FServer.Column(Sql); }

    TKNode* FDatabase = nullptr;
};

TEST_F(MySqlQueryTest, SelectFillsThePinsNamedLikeItsColumns) {
    TKNode* select = Node("Select (MySQL)",
                          {{"Tables", "t"}, {"Order By", "id"}, {KMySqlOutputPins, "id, name, missing"}});
    ASSERT_TRUE(Select(select)) << Status(select);
    EXPECT_EQ(Status(select), "OK");
    EXPECT_EQ(Texts(select, "id"), (std::vector<std::string>{"1", "2", "3"}));
    // NULL arrives as an empty text.
    EXPECT_EQ(Texts(select, "name"), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(Texts(select, "missing"), std::vector<std::string>{});
    EXPECT_EQ(Texts(select, "MySQLStatement"), std::vector<std::string>{"Select * FROM t  ORDER BY id"});
    // OnData tells the frame the rows arrived in, and no other.
    Frame();
    EXPECT_EQ(Value(select, "OnData"), 0);
    EXPECT_EQ(Texts(select, "id"), (std::vector<std::string>{"1", "2", "3"}));

    // A failed query reports the server's message and keeps the last rows.
    SetBytes(select, "Where", {"nosuchcolumn = 1"});
    EXPECT_FALSE(Select(select));
    EXPECT_NE(Status(select).find("nosuchcolumn"), std::string::npos) << Status(select);
    EXPECT_EQ(Texts(select, "id"), (std::vector<std::string>{"1", "2", "3"}));

    // Story: an answer with one column of 100 MB held frames for seconds, and
    // again for every repeated answer: its values were copied into the pins
    // in the frame. The connection thread now makes the spreads, and the
    // frame that shows an answer hands the pins the texts it made (no byte
    // is copied there). That frame still held up for a third of a second:
    // it freed the buffers of the client's result (cleared, they kept their
    // memory, and went with the job), and the next answer freed the texts
    // the pins held. Both go on the connection thread now, so the frames
    // from the query to its rows on the pins, however large they are,
    // neither allocate nor free a block of the answer's size.
    constexpr std::size_t KBytes = 4 << 20;
    TKNode* large = Node("Select (MySQL)", {{"Fields", "REPEAT('x', " + std::to_string(KBytes) + ") AS big, 7 AS n"},
                                            {"Tables", "DUAL"},
                                            {KMySqlOutputPins, "big, n"}});
    auto* node = dynamic_cast<TKMySQLSelectNode*>(large);
    auto* big = dynamic_cast<TKStringPin*>(large->GetPinByName("big"));
    ASSERT_TRUE(node && big);
    for (int answer = 0; answer < 3; ++answer) {
        SCOPED_TRACE(answer);
        {
            TKThreadAllocations frames;
            ASSERT_TRUE(Select(large)) << Status(large);
            for (int i = 0; i < 3; ++i) Frame();
            if (TKThreadAllocations::Available()) {
                EXPECT_LT(frames.Largest(), KBytes / 16);
                EXPECT_LT(frames.LargestFreed(), KBytes / 16);
            }
        }
        ASSERT_EQ(big->SliceCount, 1);
        EXPECT_EQ(big->GetString(0), std::string(KBytes, 'x'));
        EXPECT_EQ(Texts(large, "n"), std::vector<std::string>{"7"});
        ASSERT_EQ(node->GetAnswer().FieldCount(), 2);
        EXPECT_TRUE(big->GetSharedString(0).SharesBufferWith(node->GetAnswer().Columns[0][0]));
    }
}

// An answer of one 100 MB column, asked for again and again, took 550 MB at
// its peak and held frames for up to 0.8 s on a busy machine: its value was
// copied three times on its way to the pin (the client library's stored
// result, the connection's result, the pin's text), each copy a block of that
// size set aside and freed. The rows are read as they come now, and a long
// value's text is made once and taken over by the pin.
TEST_F(MySqlQueryTest, ALongValueIsCopiedOnceOnItsWayToThePin) {
    if (!TKPeakMemory::Available()) GTEST_SKIP() << "memory is counted in the sanitizer build";
    constexpr std::size_t KBytes = 12 << 20;
    TKNode* large = Node("Select (MySQL)", {{"Fields", "REPEAT('y', " + std::to_string(KBytes) + ") AS big"},
                                            {"Tables", "DUAL"},
                                            {KMySqlOutputPins, "big"}});
    auto* big = dynamic_cast<TKStringPin*>(large->GetPinByName("big"));
    ASSERT_NE(big, nullptr);
    // The first answer sets the client's own buffers up.
    ASSERT_TRUE(Select(large)) << Status(large);
    for (int answer = 0; answer < 2; ++answer) {
        SCOPED_TRACE(answer);
        TKPeakMemory peak;
        ASSERT_TRUE(Select(large)) << Status(large);
        ASSERT_EQ(big->SliceCount, 1);
        EXPECT_EQ(big->GetString(0).size(), KBytes);
        EXPECT_LT(peak.Bytes(), static_cast<std::int64_t>(KBytes + KBytes / 2))
            << "the value was copied on its way";
    }
}

// SendQuery held on sends the statement again as soon as the last one has
// its answer: the connection thread runs one statement of a node at a time.
TEST_F(MySqlQueryTest, SendQueryHeldSendsAgainOnceAnswered) {
    TKNode* select =
        Node("Select (MySQL)", {{"Fields", "COUNT(*)"}, {"Tables", "u"}, {KMySqlOutputPins, "\"COUNT(*)\""}});
    TKNode* insert = Node("Insert (MySQL)", {{"Table", "u"}, {"Values", "(7)"}});
    Set(insert, "SendQuery", "1");
    ASSERT_TRUE(FramesUntil(insert, [&] { return TableRows("SELECT COUNT(*) >= 3 FROM u") == std::vector<std::string>{"1"}; }));
    Set(insert, "SendQuery", "0");
    ASSERT_TRUE(Answered(insert));
    EXPECT_EQ(Status(insert), "OK");
    const std::vector<std::string> rows = TableRows("SELECT COUNT(*) FROM u");
    // Held, the Select reads the count again and again; the rows of each
    // answer show in the frame after.
    Set(select, "SendQuery", "1");
    int answers = 0;
    ASSERT_TRUE(FramesUntil(select, [&] {
        if (Value(select, "OnData") == 1) ++answers;
        return answers == 3;
    }));
    EXPECT_EQ(Texts(select, "COUNT(*)"), rows);
}

TEST_F(MySqlQueryTest, StatementNodesChangeRows) {
    TKNode* del = Node("Delete (MySQL)", {{"Table", "t"}});
    EXPECT_EQ(Run(del), "OK");
    EXPECT_EQ(TableRows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
    TKNode* insert =
        Node("Insert (MySQL)", {{"Table", "t"}, {"Fields", "(id, name)"}, {"Values", "(4, 'd')"}});
    EXPECT_EQ(Run(insert), "OK");
    TKNode* update = Node("Update (MySQL)", {{"Table", "t"}, {"Set", "name = 'b'"}, {"Where", "id = 2"}});
    EXPECT_EQ(Run(update), "OK");
    SetBytes(del, "Where", {"id = 1"});
    EXPECT_EQ(Run(del), "OK");
    EXPECT_EQ(TableRows("SELECT CONCAT(id, name) FROM t ORDER BY id"),
              (std::vector<std::string>{"2b", "3c", "4d"}));
    // The failure is the server's message; the row stays.
    EXPECT_NE(Run(insert).find("Duplicate entry"), std::string::npos);
}

// Texts are the program's Windows-1252 bytes; the server keeps them as the
// characters they stand for.
TEST_F(MySqlQueryTest, TextsTravelAsWindows1252) {
    TKNode* insert = Node("Insert (MySQL)", {{"Table", "t"}, {"Values", "(5, 'caf\xE9 \x80', '')"}});
    EXPECT_EQ(Run(insert), "OK");
    EXPECT_EQ(TableRows("SELECT HEX(name) FROM t WHERE id = 5"),
              std::vector<std::string>{"636166C3A920E282AC"});
    TKNode* select =
        Node("Select (MySQL)",
             {{"Fields", "name"}, {"Tables", "t"}, {"Where", "id = 5"}, {KMySqlOutputPins, "name"}});
    ASSERT_TRUE(Select(select)) << Status(select);
    EXPECT_EQ(Texts(select, "name"), std::vector<std::string>{"caf\xE9 \x80"});
}

// Statements go as built. A patch that puts outside text into a clause must
// write it as a literal itself; text that breaks out of a literal to chain a
// second statement makes the whole statement fail, since only ExecBatch may
// run several, and nothing of it runs.
TEST_F(MySqlQueryTest, TextChainingAStatementFailsAsAWhole) {
    struct Case {
        const char* Node;
        std::vector<std::pair<const char*, std::string>> Pins;
        bool Fails;
    };
    const Case cases[] = {
        // The outside text "x'; DROP TABLE t; --" as a literal: matches nothing.
        {"Select (MySQL)", {{"Tables", "t"}, {"Where", "name = 'x''; DROP TABLE t; --'"}}, false},
        // Pasted in as it is: a syntax error.
        {"Select (MySQL)", {{"Tables", "t"}, {"Where", "name = 'x'; DROP TABLE t; --'"}}, true},
        {"Select (MySQL)", {{"Tables", "t"}, {"Where", "1=1; DROP TABLE t"}}, true},
        {"Delete (MySQL)", {{"Table", "t"}, {"Where", "1=0; DROP TABLE t"}}, true},
        {"Update (MySQL)", {{"Table", "t"}, {"Set", "name = 'q'; DROP TABLE t"}}, true},
        {"Insert (MySQL)", {{"Table", "t"}, {"Values", "(9, 'n', 'o'); DROP TABLE t"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pins.back().second);
        TKNode* node = Node(c.Node, c.Pins);
        std::string status;
        if (std::string(c.Node) == "Select (MySQL)") {
            SetBytes(node, KMySqlOutputPins, {"id"});
            Select(node);
            status = Status(node);
            if (!c.Fails) {
                EXPECT_EQ(Texts(node, "id"), std::vector<std::string>{});
            }
        } else {
            status = Run(node);
        }
        EXPECT_EQ(status != "OK", c.Fails) << status;
        EXPECT_EQ(TableRows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
    }
}

TEST_F(MySqlQueryTest, ExecBatchStopsAtTheFirstFailure) {
    struct Case {
        std::vector<std::string> Slices;
        std::vector<std::string> Rows;  // of s afterwards
        const char* Failure;            // in the status; null: "OK"
    };
    const Case cases[] = {
        {{"INSERT INTO s VALUES ('a'); INSERT INTO s VALUES ('b')", "INSERT INTO s VALUES ('c')"},
         {"a", "b", "c"},
         nullptr},
        // ";" inside a literal or a comment does not end a statement.
        {{"INSERT INTO s VALUES ('a;b'); /* ; */ INSERT INTO s VALUES ('c') -- ; the end"},
         {"a;b", "c"},
         nullptr},
        {{"INSERT INTO s VALUES ('a'); INSERT INTO nosuch VALUES (1); INSERT INTO s VALUES ('b')"},
         {"a"},
         "nosuch"},
        // A failing slice stops the ones after it.
        {{"INSERT INTO nosuch VALUES (1)", "INSERT INTO s VALUES ('b')"}, {}, "nosuch"},
        {{"INSERT INTO s VALUES ('a')", "", "  ", "INSERT INTO s VALUES ('b')"}, {"a", "b"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Slices.front());
        FServer.Run("DELETE FROM s");
        TKNode* batch = Query("ExecBatch (MySQL)", FDatabase);
        SetBytes(batch, "MySQLString", c.Slices);
        const std::string status = Run(batch);
        if (c.Failure) {
            EXPECT_NE(status.find(c.Failure), std::string::npos) << status;
        } else {
            EXPECT_EQ(status, "OK");
        }
        EXPECT_EQ(TableRows("SELECT text FROM s ORDER BY text"), c.Rows);
        EXPECT_EQ(Texts(batch, "MySQLStatement"), c.Slices);
    }
    // Chained statements were allowed only for the batch.
    TKNode* del = Node("Delete (MySQL)", {{"Table", "s"}, {"Where", "1=1; DROP TABLE t"}});
    EXPECT_NE(Run(del), "OK");
    EXPECT_EQ(TableRows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace zarn::test
