#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/GiSHR200RFIDNode.h"
#include "nodes/devices/RfidReaderLib.h"
#include "../../support/Patience.h"

namespace zarn::test {
namespace {

// One read cycle as the tag answers it: each block's four bytes, or nothing
// (the read fails).
using RfidFakeBlock = std::optional<std::string>;
using RfidFakeCycle = std::array<RfidFakeBlock, 3>;

// A reader library that records the calls and answers block reads from a
// script of cycles (the last one repeats). Like a real library it writes the
// whole size it is given, so a short destination shows under the sanitizers.
class RfidFakeLib : public TKRfidReaderLib {
public:
    std::int32_t Open(std::int32_t Port, std::int32_t BaudRate, std::int32_t TimeOut) override {
        Record("Open " + std::to_string(Port) + " " + std::to_string(BaudRate) + " " + std::to_string(TimeOut));
        // A new reader starts with a fresh cycle.
        std::lock_guard<std::mutex> lock(FLock);
        Reads = (Reads + 2) / 3 * 3;
        return OpenResult;
    }
    void RfOn() override { Record("RfOn"); }
    void SetProtokollTyp(std::int32_t Type) override { Record("SetProtokollTyp " + std::to_string(Type)); }
    void DefineType(std::int32_t Type) override { Record("DefineType " + std::to_string(Type)); }
    std::int32_t ISOReadSingleBlock(std::int32_t Block, std::uint8_t* Dest, std::int32_t Size, std::int32_t Flags,
                                    std::int32_t Option, std::int32_t Count) override {
        std::unique_lock<std::mutex> lock(FLock);
        if (Calls.size() < 40)
            Calls.push_back("Read " + std::to_string(Block) + " " + std::to_string(Size) + " " +
                            std::to_string(Flags) + " " + std::to_string(Option) + " " + std::to_string(Count));
        const std::size_t cycle = std::min<std::size_t>(Reads / 3, Script.size() - 1);
        const RfidFakeBlock& answer = Script[cycle][static_cast<std::size_t>(Block)];
        ++Reads;
        FChanged.notify_all();
        std::memset(Dest, 0xEE, static_cast<std::size_t>(Size));
        if (!answer) return -1;
        std::memcpy(Dest, answer->data(), 4);
        return 0;
    }
    void RfOff() override { Record("RfOff"); }
    void Close() override { Record("Close"); }

    // Replaces the script; its first cycle starts with the next cycle the
    // worker begins.
    void Play(std::vector<RfidFakeCycle> Cycles) {
        std::lock_guard<std::mutex> lock(FLock);
        // A cycle under way ends as it began.
        const std::size_t next = (Reads + 2) / 3;
        Script.resize(std::max(next, std::size_t{1}), Script.back());
        Script.resize(next);
        Script.insert(Script.end(), Cycles.begin(), Cycles.end());
        FEnd = Script.size();
    }
    // Waits until every cycle of the script was read and its result taken
    // over (the worker began the cycle after it); false after 20 s.
    bool WaitScriptDone() {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, test::KTestPatience, [this] { return Reads >= FEnd * 3 + 1; });
    }
    std::vector<std::string> TakeCalls() {
        std::lock_guard<std::mutex> lock(FLock);
        return std::exchange(Calls, {});
    }

    std::int32_t OpenResult = 0;
    std::vector<RfidFakeCycle> Script{{RfidFakeBlock(), RfidFakeBlock(), RfidFakeBlock()}};
    std::size_t Reads = 0;
    std::vector<std::string> Calls;

private:
    void Record(const std::string& Call) {
        std::lock_guard<std::mutex> lock(FLock);
        Calls.push_back(Call);
    }
    std::mutex FLock;
    std::condition_variable FChanged;
    std::size_t FEnd = 1;
};

const RfidFakeCycle KRfidTagA{std::string("AB\0\0", 4), std::string("\0CD\0", 4), std::string("EF\0G", 4)};
const RfidFakeCycle KRfidTagB{std::string("1234"), std::string("5678"), std::string("9abc")};
const RfidFakeCycle KRfidNoTag{RfidFakeBlock(), RfidFakeBlock(), RfidFakeBlock()};

class RfidNodeTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        SetRfidReaderLib(&FLib);
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        SetRfidReaderLib(nullptr);
    }
    // The node on COM5, switched on.
    TKGiSHR200RFIDNode* AddReader() {
        auto* node = Add<TKGiSHR200RFIDNode>();
        SetPort(node, 5);
        Set(node->EnabledPin, 1);
        Frame();
        return node;
    }
    // Plays Cycles to the open node and answers "Data" after the last one.
    std::string Read(TKGiSHR200RFIDNode* Node, std::vector<RfidFakeCycle> Cycles) {
        FLib.Play(std::move(Cycles));
        EXPECT_TRUE(FLib.WaitScriptDone());
        Frame();
        return Node->DataPin->GetString(0);
    }
    static bool ReaderConnected(TKGiSHR200RFIDNode* Node) { return Node->ConnectedPin->GetValue(0) == 1; }

    RfidFakeLib FLib;
};

TEST_F(RfidNodeTest, OpensReadsAndClosesInOrder) {
    auto* node = AddReader();
    EXPECT_TRUE(ReaderConnected(node));
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(Read(node, {KRfidTagA}), std::string("AB\0\0\0CD\0EF\0G", 12));
    Set(node->EnabledPin, 0);
    Frame();
    EXPECT_FALSE(ReaderConnected(node));
    EXPECT_FALSE(Connected(node));
    const std::vector<std::string> calls = FLib.TakeCalls();
    ASSERT_GE(calls.size(), 9u);
    const std::vector<std::string> start(calls.begin(), calls.begin() + 7);
    EXPECT_EQ(start, (std::vector<std::string>{"Open 5 38400 10000", "RfOn", "SetProtokollTyp 3", "DefineType 192",
                                               "Read 0 12 0 0 1", "Read 1 12 0 0 1", "Read 2 12 0 0 1"}));
    EXPECT_EQ(calls[calls.size() - 2], "RfOff");
    EXPECT_EQ(calls.back(), "Close");
}

TEST_F(RfidNodeTest, PartialReadsKeepTheLastTag) {
    struct Step {
        const char* What;
        std::vector<RfidFakeCycle> Cycles;
        std::string Data;
    };
    const std::string a("AB\0\0\0CD\0EF\0G", 12);
    const Step steps[] = {
        {"a tag", {KRfidTagA}, a},
        {"block 1 fails", {{KRfidTagB[0], RfidFakeBlock(), KRfidTagB[2]}}, a},
        {"blocks 0 and 2 fail", {{RfidFakeBlock(), KRfidTagB[1], RfidFakeBlock()}}, a},
        {"all three fail", {KRfidNoTag}, ""},
        {"a partial read after none", {{KRfidTagB[0], RfidFakeBlock(), RfidFakeBlock()}}, ""},
        {"another tag", {KRfidTagB}, "123456789abc"},
        {"gone, then back", {KRfidNoTag, KRfidTagA}, a},
    };
    auto* node = AddReader();
    for (const auto& s : steps) EXPECT_EQ(Read(node, s.Cycles), s.Data) << s.What;
}

TEST_F(RfidNodeTest, SwitchingOffAndOnReopens) {
    auto* node = AddReader();
    EXPECT_EQ(Read(node, {KRfidTagB}), "123456789abc");
    Set(node->EnabledPin, 0);
    Frame();
    FLib.TakeCalls();
    // The reader does not answer the second open.
    FLib.OpenResult = -1;
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_FALSE(ReaderConnected(node));
    EXPECT_FALSE(Connected(node));
    FLib.OpenResult = 0;
    Set(node->EnabledPin, 0);
    Frame();
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_TRUE(ReaderConnected(node));
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(Read(node, {KRfidTagA}), std::string("AB\0\0\0CD\0EF\0G", 12));
    // The failed reader was closed before the next open.
    const std::vector<std::string> calls = FLib.TakeCalls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"Open 5 38400 10000", "RfOff", "Close", "Open 5 38400 10000"}));
}

TEST_F(RfidNodeTest, FailedOpenIsNotConnected) {
    FLib.OpenResult = 1;
    auto* node = AddReader();
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_FALSE(ReaderConnected(node));
        EXPECT_FALSE(Connected(node));
    }
    // The worker switched the field off, closed and ended without reading.
    Remove(node);
    EXPECT_EQ(FLib.TakeCalls(), (std::vector<std::string>{"Open 5 38400 10000", "RfOff", "Close"}));
}

TEST_F(RfidNodeTest, DeletingARunningNodeStopsTheReader) {
    auto* node = AddReader();
    EXPECT_EQ(Read(node, {KRfidTagB}), "123456789abc");
    Remove(node);
    const std::vector<std::string> calls = FLib.TakeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "RfOff");
    EXPECT_EQ(calls.back(), "Close");
}

TEST_F(RfidNodeTest, WithoutTheLibraryEveryOpenWarns) {
    SetRfidReaderLib(nullptr);
    ASSERT_EQ(RfidReaderLib(), nullptr);  // none lies beside the test program
    auto* node = AddReader();
    const std::string warning = std::string("Device Driver DLL ") + KRfidReaderLibFileName +
                                " not found in application directory";
    EXPECT_EQ(CountLogged(warning), 1);
    EXPECT_FALSE(ReaderConnected(node));
    EXPECT_FALSE(Connected(node));
    Set(node->EnabledPin, 0);
    Frame();
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_EQ(CountLogged(warning), 2);
    EXPECT_TRUE(FLib.TakeCalls().empty());
}

// A working folder holding the reader library where a relative name would
// find it; back to the old working folder and removed at the end.
class RfidPlantedLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOld = std::filesystem::current_path();
        FDir = std::filesystem::temp_directory_path() / ("zarn-rfid-lib-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDir / "lib");
        FPlanted = FDir / KRfidReaderLibFileName;
        std::filesystem::copy_file(ZARN_FAKE_RFID_SDK, FPlanted);
        std::filesystem::copy_file(ZARN_FAKE_RFID_SDK, FDir / "libTS_HR_SDK.so");
        std::filesystem::current_path(FDir);
    }
    void TearDown() override {
        std::filesystem::current_path(FOld);
        std::filesystem::remove_all(FDir);
    }
    std::filesystem::path FOld, FDir, FPlanted;
};

TEST_F(RfidPlantedLibTest, OnlyAnAbsolutePathIsLoaded) {
    EXPECT_EQ(RfidReaderLibPath("/opt/zarn/bin/"), "/opt/zarn/bin/lib/libTS_HR_SDK.so");
    EXPECT_EQ(RfidReaderLibPath("/opt/zarn/bin"), "/opt/zarn/bin/lib/libTS_HR_SDK.so");
    // Relative names would be searched for (here: found in the working folder).
    EXPECT_EQ(LoadRfidReaderLib(KRfidReaderLibFileName), nullptr);
    EXPECT_EQ(LoadRfidReaderLib("libTS_HR_SDK.so"), nullptr);
    // The node's library comes from beside the program, not from here.
    SetRfidReaderLib(nullptr);
    EXPECT_EQ(RfidReaderLib(), nullptr);
    // The same file by its absolute path drives the reader.
    std::unique_ptr<TKRfidReaderLib> lib(LoadRfidReaderLib(FPlanted.string()));
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->Open(5, 38400, 10000), 0);
    std::uint8_t block[12] = {};
    EXPECT_EQ(lib->ISOReadSingleBlock(2, block, 12, 0, 0, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 12), "CCCCCCCCCCCC");
    lib->Close();
}

TEST_F(RfidPlantedLibTest, WhatIsNoReaderLibraryIsRefused) {
    std::ofstream(FDir / "junk.so") << "not a library";
    EXPECT_EQ(LoadRfidReaderLib((FDir / "junk.so").string()), nullptr);
    EXPECT_EQ(LoadRfidReaderLib((FDir / "missing.so").string()), nullptr);
    EXPECT_EQ(LoadRfidReaderLib(FDir.string()), nullptr);
    // A library without the reader's calls.
    EXPECT_EQ(LoadRfidReaderLib("/lib/x86_64-linux-gnu/libc.so.6"), nullptr);
}

}  // namespace
}  // namespace zarn::test
