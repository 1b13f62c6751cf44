// A connection's send queue against a peer that reads slowly or not at all,
// on a clock the test moves: messages go whole or not at all, and a peer is
// dropped only once it has taken nothing for the owner's stall time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../../core/LogCapture.h"
#include "platform/net/Socket.h"
#include "utils/MemoryAccount.h"

namespace zarn {
namespace {

using TKSendResult = TKSendQueue::TKSendResult;

constexpr std::size_t KMessage = 64 * 1024;
constexpr std::size_t KLimit = 256 * 1024;

// Message N: its number, then its own filler byte, KMessage bytes in all.
std::string Message(int N) {
    std::string text = std::to_string(N) + ":";
    text.resize(KMessage, static_cast<char>('a' + N % 26));
    return text;
}

class SendQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FPair), 0);
        const int small = 16 * 1024;
        ::setsockopt(FPair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(FPair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        FQueue.SetLimit(KLimit);
        FQueue.SetClock([this] { return FNow; });
    }
    void TearDown() override {
        FQueue.Clear();
        ::close(FPair[0]);
        ::close(FPair[1]);
    }
    // Sends numbered messages until the queue refuses one: the refused one's
    // number.
    int SendUntilRefused() {
        for (;; ++FNext) {
            const std::string text = Message(FNext);
            const TKSendResult result = FQueue.Send(FPair[0], text.data(), text.size());
            EXPECT_NE(result, TKSendResult::srFailed);
            if (result == TKSendResult::srOverflow) return FNext;
            EXPECT_LT(FNext, 1000) << "the queue never refused";
            if (FNext >= 1000) return FNext;
        }
    }
    // Reads what the peer's socket holds now, as the loop flushes.
    void PeerTakes(std::size_t Most) {
        char buffer[4096];
        std::size_t taken = 0;
        while (taken < Most) {
            const ssize_t got = ::recv(FPair[1], buffer, std::min(sizeof buffer, Most - taken), MSG_DONTWAIT);
            if (got <= 0) break;
            FReceived.append(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
        }
        ASSERT_TRUE(FQueue.Flush(FPair[0]));
    }
    bool Dropped(const TKSendOverflow& Policy, std::size_t Size) {
        TKSendOverflow overflow = Policy;
        return MeetSendOverflow(overflow, FQueue, Size, "TCP server: peer", "disconnected");
    }
    bool Warned(const std::string& Prefix) const { return FLog.HasPrefix(cmlWarning, Prefix); }

    int FPair[2] = {-1, -1};
    TKSendQueue FQueue;
    std::int64_t FNow = 1000;
    int FNext = 0;
    std::string FReceived;
    TKLogCapture FLog;
};

TEST_F(SendQueueTest, APeerThatTakesNothingIsDroppedOnlyAfterTheStallTime) {
    const TKSendOverflow patient{false, 10000, false};
    SendUntilRefused();
    // Bytes began to wait at 1000 and the peer took none since.
    FNow = 1000 + 9999;
    EXPECT_FALSE(Dropped(patient, KMessage));
    EXPECT_TRUE(Warned("TCP server: peer does not keep up: a message of 65536 bytes is not sent"));
    EXPECT_FALSE(Warned("TCP server: peer does not read"));
    FNow = 1000 + 10000;
    EXPECT_TRUE(Dropped(patient, KMessage));
    EXPECT_TRUE(Warned("TCP server: peer does not read what is sent to it: nothing was acknowledged for 10000 "
                       "ms, disconnected with "));
    // A peer dropped on its first refusal hears why: the message's size
    // against the bound.
    EXPECT_TRUE(Dropped(TKSendOverflow{true, 10000, false}, KMessage));
    ASSERT_TRUE(Warned("TCP server: peer does not read what is sent to it, disconnected with "));
    EXPECT_NE(FLog.Entries.back().second.find("a message of 65536 bytes would pass the bound of 262144"),
              std::string::npos)
        << FLog.Entries.back().second;
}

TEST_F(SendQueueTest, APeerThatKeepsTakingATrickleStaysAndEveryMessageArrivesWhole) {
    const TKSendOverflow patient{false, 10000, false};
    std::vector<int> refused;
    // Long after bytes first waited, the peer still takes a little now and
    // then: never dropped; each refused message is left out whole.
    for (int round = 0; round < 6; ++round) {
        refused.push_back(SendUntilRefused());
        ++FNext;
        EXPECT_FALSE(Dropped(patient, KMessage)) << "round " << round;
        FNow += 9000;
        const std::size_t before = FQueue.PendingBytes();
        PeerTakes(16 * 1024);
        ASSERT_LT(FQueue.PendingBytes(), before) << "the peer took nothing in round " << round;
        EXPECT_FALSE(Dropped(patient, KMessage)) << "round " << round;
    }
    EXPECT_FALSE(Warned("TCP server: peer does not read"));
    // The peer reads the rest: what arrives is whole messages, in order, the
    // refused ones missing.
    while (FQueue.Pending()) PeerTakes(1 << 20);
    PeerTakes(1 << 20);
    std::string expected;
    for (int n = 0; n < FNext; ++n)
        if (std::find(refused.begin(), refused.end(), n) == refused.end()) expected += Message(n);
    ASSERT_EQ(FReceived.size(), expected.size());
    EXPECT_TRUE(FReceived == expected) << "the stream holds a cut or reordered message";
}

// What waits for a peer is held in the program's memory account as what the
// receive queues hold is: taken before a byte is written, given back as the
// socket takes it or the queue is cleared. A message the account has no room
// for is refused whole, said once for the burst and counted; a message later
// goes as before.
TEST_F(SendQueueTest, WhatWaitsIsHeldInTheMemoryAccountAndAMessageWithoutRoomIsRefusedWhole) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t before = account.Held();
    struct TKRestore {
        ~TKRestore() { TKMemoryAccount::Program().SetBudget(0); }
    } restore;
    account.SetBudget(before + 4 * KLimit);
    SendUntilRefused();
    EXPECT_EQ(account.Held(), before + FQueue.PendingBytes());
    PeerTakes(16 * 1024);
    EXPECT_EQ(account.Held(), before + FQueue.PendingBytes());

    // The peer reads everything: the account is back where it was, and the
    // stream holds whole messages only.
    while (FQueue.Pending()) PeerTakes(1 << 20);
    PeerTakes(1 << 20);
    EXPECT_EQ(account.Held(), before);
    std::string expected;
    for (int n = 0; n < FNext; ++n) expected += Message(n);
    EXPECT_TRUE(FReceived == expected);

    // Past the account's room (with nothing waiting, the queue's own bound
    // takes any size): nothing of it is written or kept.
    const std::string large(8 * KLimit, 'L');
    TKSendOverflow overflow;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(FQueue.Send(FPair[0], large.data(), large.size()), TKSendResult::srNoRoom);
        MeetSendNoRoom(overflow, large.size(), "TCP (Network Client) to 127.0.0.1:5000");
    }
    EXPECT_EQ(FQueue.PendingBytes(), 0u);
    EXPECT_EQ(account.Held(), before);
    PeerTakes(1 << 20);
    EXPECT_TRUE(FReceived == expected) << "a refused message was written";
    EXPECT_EQ(overflow.Refused, 3);
    EXPECT_EQ(std::count_if(FLog.Entries.begin(), FLog.Entries.end(),
                            [](const auto& Entry) {
                                return Entry.second.starts_with(
                                    "TCP (Network Client) to 127.0.0.1:5000: a message of 2097152 bytes is not "
                                    "sent: the program's memory account has no room for it");
                            }),
              1);
    // A message went: the next refusal is a new burst, said again.
    SendWent(overflow);
    MeetSendNoRoom(overflow, large.size(), "TCP (Network Client) to 127.0.0.1:5000");
    EXPECT_EQ(overflow.Refused, 4);
    SendUntilRefused();
    FQueue.Clear();
    EXPECT_EQ(account.Held(), before);
}

}  // namespace
}  // namespace zarn
