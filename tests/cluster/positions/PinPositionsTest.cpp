// Commander packets name pins by their position among a node's pins, so a
// server and a client of different builds agree only while every class keeps
// its pins in place: a new pin goes last. This compares the positions of
// every class the program registers headless with the committed table
// (tests/data/cluster/pin-positions.txt); ZARN_WRITE_PIN_POSITIONS=1 writes
// the table anew after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/node/NodeFactory.h"
#include "core/pins/Pin.h"
#include "tools/NodeProbe.h"

namespace zarn {
namespace {

const char* const KPinTablePath = ZARN_TEST_DATA "/cluster/pin-positions.txt";

std::string PinPositionLine(TKNode* Node) {
    std::string line;
    for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) {
        TKPin* pin = Node->Pins.Get(i);
        line += (i ? " | " : "") + std::to_string(i) + " " + (pin->IsConfig() ? "c " : pin->IsInput() ? "i " : "o ") +
                pin->GetName();
    }
    return line;
}

TEST(PinPositions, EveryClassKeepsItsPinsInPlace) {
    TKNodeProbeSession session;
    std::map<std::string, std::string> table;
    for (std::int32_t i = 0; i < GNodeFactory->Count(); ++i) {
        const TKNodeFactoryEntry* entry = GNodeFactory->GetEntry(i);
        if (!entry->FileName.empty()) continue;  // files: their pins come from the file
        const std::int32_t singleton = GNodeFactory->GetSingletonId(entry->FullName);
        TKNode* node = nullptr;
        try {
            node = GNodeFactory->CreateNode(entry->FullName, nullptr, singleton == -1 ? 1 : singleton, "");
        } catch (const std::exception& e) {
            ADD_FAILURE() << entry->FullName << ": " << e.what();
            continue;
        }
        table[entry->FullName] = PinPositionLine(node);
        GNodeFactory->ReleaseNode(node);
    }
    std::ostringstream written;
    for (const auto& [name, line] : table) written << name << ": " << line << "\n";
    if (const char* write = std::getenv("ZARN_WRITE_PIN_POSITIONS"); write && std::string(write) == "1") {
        std::ofstream(KPinTablePath, std::ios::binary) << written.str();
        GTEST_SKIP() << "wrote " << KPinTablePath;
    }
    std::ifstream in(KPinTablePath, std::ios::binary);
    ASSERT_TRUE(in) << KPinTablePath;
    std::map<std::string, std::string> committed;
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) committed[line.substr(0, colon)] = line.substr(colon + 2);
    }
    for (const auto& [name, line] : committed) {
        const auto now = table.find(name);
        if (now == table.end()) continue;  // a class this build leaves out (no display libraries)
        // Pins may be added at the end; those there keep their place.
        EXPECT_EQ(now->second.substr(0, line.size()), line) << name;
    }
    for (const auto& [name, line] : table)
        EXPECT_TRUE(committed.count(name)) << name << " is not in the table: ZARN_WRITE_PIN_POSITIONS=1 adds it";
}

}  // namespace
}  // namespace zarn
