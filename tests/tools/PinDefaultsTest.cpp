// What a new node's pins hold before anything sets them, against a table kept
// as data (tests/data/pins/defaults.tsv): the tests elsewhere set every pin
// they read, so a wrong default (a breakpoint pin on "Range" that held the
// one slice 0 where its default is the two slices 0 and 1) went unseen.
//
// Each line of the table is one pin as "node-probe --pins" prints it, after
// the node's full name: NODE<tab>DIRECTION<tab>KIND<tab>PIN<tab>DEFAULT.
// Lines starting with "#" and empty lines are comments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/NodeProbe.h"
#include "utils/AnsiText.h"
#include "utils/CommaText.h"

namespace zarn {
namespace {

struct TKPinLine {
    std::string Direction, Kind, Name, Default;
};

std::vector<std::string> SplitTabs(const std::string& Line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(Line);
    while (std::getline(in, cell, '\t')) cells.push_back(cell);
    if (!Line.empty() && Line.back() == '\t') cells.emplace_back();
    return cells;
}

std::string Join(const TKPinLine& Pin) {
    return Pin.Direction + "\t" + Pin.Kind + "\t" + Pin.Name + "\t" + Pin.Default;
}

// The table: pins by node, in file order.
std::map<std::string, std::vector<TKPinLine>> ReadTable() {
    std::map<std::string, std::vector<TKPinLine>> table;
    std::ifstream file(std::string(ZARN_TEST_DATA) + "/pins/defaults.tsv", std::ios::binary);
    EXPECT_TRUE(file.good()) << "no table of pin defaults";
    std::string line;
    for (int n = 1; std::getline(file, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cells = SplitTabs(line);
        if (cells.size() != 5) {
            ADD_FAILURE() << "defaults.tsv line " << n << ": " << cells.size() << " cells: " << line;
            continue;
        }
        table[cells[0]].push_back({cells[1], cells[2], cells[3], cells[4]});
    }
    return table;
}

// Every pin of the node as made, by name (first of a name).
std::map<std::string, TKPinLine> PinsOf(TKNodeProbeSession& Session, const std::string& Node) {
    std::map<std::string, TKPinLine> pins;
    std::ostringstream out, err;
    EXPECT_EQ(Session.Run({"--pins", Node}, out, err), 0) << Node << ": " << err.str();
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> cells = SplitTabs(line);
        if (cells.size() != 4) continue;
        pins.emplace(cells[2], TKPinLine{cells[0], cells[1], cells[2], cells[3]});
    }
    return pins;
}

std::vector<std::string> AllNodes(TKNodeProbeSession& Session) {
    std::ostringstream out, err;
    EXPECT_EQ(Session.Run({"--list"}, out, err), 0) << err.str();
    std::vector<std::string> names;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// Sub-types whose slice is several values.
bool OfSeveralValues(const TKPinLine& Pin) {
    for (const char* kind : {"(Range)", "(Vector)", "(Plane)", "(Matrix)"})
        if (Pin.Kind.find(kind) != std::string::npos) return true;
    return SplitCommaText(Pin.Default).size() > 1;
}

class PinDefaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Session = new TKNodeProbeSession();
        Table = new std::map<std::string, std::vector<TKPinLine>>(ReadTable());
    }
    static void TearDownTestSuite() {
        delete Table;
        delete Session;
        Table = nullptr;
        Session = nullptr;
    }
    static TKNodeProbeSession* Session;
    static std::map<std::string, std::vector<TKPinLine>>* Table;
};

TKNodeProbeSession* PinDefaultsTest::Session = nullptr;
std::map<std::string, std::vector<TKPinLine>>* PinDefaultsTest::Table = nullptr;

TEST_F(PinDefaultsTest, NewNodesHoldTheDefaultsOfTheTable) {
    ASSERT_FALSE(Table->empty());
    for (const auto& [node, expected] : *Table) {
        const std::map<std::string, TKPinLine> pins = PinsOf(*Session, node);
        EXPECT_FALSE(pins.empty()) << "no pins for " << node;
        for (const TKPinLine& want : expected) {
            const auto found = pins.find(want.Name);
            if (found == pins.end()) {
                ADD_FAILURE() << node << " has no pin \"" << want.Name << "\"";
                continue;
            }
            EXPECT_EQ(Join(found->second), Join(want)) << node;
        }
    }
}

// A pin whose slice holds several values, or that starts with several slices,
// is where a default goes wrong unseen: every one of every node is in the
// table, so that a new node's are checked as they come.
TEST_F(PinDefaultsTest, EveryPinOfSeveralDefaultValuesIsInTheTable) {
    std::vector<std::string> missing;
    for (const std::string& node : AllNodes(*Session)) {
        const auto listed = Table->find(Utf8ToAnsi(node));  // the table holds Windows-1252
        std::set<std::string> names;
        if (listed != Table->end())
            for (const TKPinLine& pin : listed->second) names.insert(pin.Name);
        for (const auto& [name, pin] : PinsOf(*Session, node))
            if (OfSeveralValues(pin) && !names.count(name)) missing.push_back(node + "\t" + Join(pin));
    }
    std::string text;
    for (const std::string& line : missing) text += line + "\n";
    EXPECT_TRUE(missing.empty()) << missing.size() << " pins not in the table:\n" << text;
}

// Nodes that keep state between frames start as documented: each runs a few
// frames with its pins at their defaults and nothing linked, against the
// outputs of tests/data/pins/first-frames.tsv (NODE<tab>FRAMES<tab>the output
// lines to compare, each "Pin Name: comma text" as node-probe prints them).
TEST_F(PinDefaultsTest, StatefulNodesStartAsDocumented) {
    std::ifstream file(std::string(ZARN_TEST_DATA) + "/pins/first-frames.tsv", std::ios::binary);
    ASSERT_TRUE(file.good()) << "no table of first frames";
    std::string line;
    std::int32_t rows = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cells = SplitTabs(line);
        ASSERT_GE(cells.size(), 3u) << line;
        ++rows;
        std::ostringstream out, err;
        ASSERT_EQ(Session->Run({cells[0], "--frames", cells[1]}, out, err), 0)
            << cells[0] << ": " << err.str();
        std::set<std::string> printed;
        std::istringstream lines(out.str());
        for (std::string l; std::getline(lines, l);) printed.insert(l);
        for (std::size_t k = 2; k < cells.size(); ++k)
            EXPECT_TRUE(printed.count(cells[k]))
                << cells[0] << " after " << cells[1] << " frames: expected \"" << cells[k] << "\", printed:\n"
                << out.str();
    }
    EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace zarn
