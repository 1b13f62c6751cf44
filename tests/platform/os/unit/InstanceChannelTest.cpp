#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/os/InstanceChannel.h"
#include "utils/FileUtils.h"
#include "../../../support/Patience.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using TKClock = std::chrono::steady_clock;

std::vector<TKHandOver> GReceived;
void Receive(const TKHandOver& HandOver) { GReceived.push_back(HandOver); }

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "zarn_os_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QCoreApplication>(argc, argv);
        GReceived.clear();
        // Short: socket paths are limited to 107 bytes.
        Folder = "/tmp/zk-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(Folder);
    }
    void TearDown() override {
        fs::remove_all(Folder);
        App.reset();
    }

    // Runs the GUI thread's events until Done answers true (a hang guard only).
    template <typename F>
    void ServeUntil(F Done) {
        const auto deadline = TKClock::now() + test::KTestPatience;
        while (!Done() && TKClock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    std::unique_ptr<QCoreApplication> App;
    std::string Folder;
};

TEST_F(InstanceChannelTest, TheFirstClaimsAndASecondHandsItsArgumentsOver) {
    TKInstanceChannel first(Folder);
    ASSERT_TRUE(first.Claim());
    EXPECT_TRUE(first.IsListening());
    first.SetReceiver(&Receive);
    // Only this user may enter the folder or use the socket.
    struct stat info {};
    ASSERT_EQ(::stat(Folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first.GetSocketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);

    TKInstanceChannel second(Folder);
    EXPECT_FALSE(second.Claim());
    const TKHandOver handOver{"/home/me", {"/usr/bin/zarn", "/o", "x.znp", std::string(5000, 'y')}};
    std::atomic<int> answer{-1};
    std::thread client([&] { answer = second.HandOver(handOver) == TKHandOverResult::horAcknowledged ? 1 : 0; });
    ServeUntil([&] { return answer != -1 && !GReceived.empty(); });
    client.join();
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(GReceived.size(), 1u);
    EXPECT_EQ(GReceived[0], handOver);
}

// A second start arriving while the first was still starting (a start-up
// message box runs its own event loop) was handled at once: its files were
// dropped for want of a patch layer, and the first instance's own command
// line was replaced before it was read. Hand-overs now wait for the receiver.
TEST_F(InstanceChannelTest, HandOversBeforeThereIsAReceiverWaitForIt) {
    TKInstanceChannel first(Folder);
    ASSERT_TRUE(first.Claim());
    TKInstanceChannel second(Folder);
    for (const char* file : {"a.znp", "b.znp"}) {
        std::atomic<int> answer{-1};
        std::thread client([&] {
            answer = second.HandOver({"/w", {"zarn", "/o", file}}) == TKHandOverResult::horAcknowledged ? 1 : 0;
        });
        ServeUntil([&] { return answer != -1; });
        client.join();
        EXPECT_EQ(answer, 1) << "acknowledged at once: the instance has taken it";
    }
    ServeUntil([&] { return first.WaitingCount() == 2; });
    EXPECT_TRUE(GReceived.empty());
    first.SetReceiver(&Receive);
    EXPECT_TRUE(GReceived.empty()) << "delivered from the event loop, not from inside SetReceiver";
    ServeUntil([&] { return GReceived.size() == 2; });
    ASSERT_EQ(GReceived.size(), 2u);
    EXPECT_EQ(GReceived[0].Arguments[2], "a.znp");
    EXPECT_EQ(GReceived[1].Arguments[2], "b.znp");
    EXPECT_EQ(first.WaitingCount(), 0u);
}

// More than the instance takes is not sent at all: it used to be re-sent in
// full for as long as the time allowed.
TEST_F(InstanceChannelTest, AMessageTooLargeIsNotSent) {
    TKInstanceChannel first(Folder);
    ASSERT_TRUE(first.Claim());
    first.SetReceiver(&Receive);
    TKHandOver large{"/w", {"zarn"}};
    for (int i = 0; i < 17000; ++i) large.Arguments.push_back(std::string(60, 'f') + ".znp");
    ASSERT_FALSE(HandOverFits(large));
    TKInstanceChannel second(Folder);
    EXPECT_EQ(second.HandOver(large), TKHandOverResult::horTooLarge);
    QCoreApplication::processEvents();
    EXPECT_TRUE(GReceived.empty());
    // Nothing reached the instance's socket: no connection came to accept.
    EXPECT_EQ(first.WaitingCount(), 0u);
}

TEST_F(InstanceChannelTest, ASocketLeftByAnEndedInstanceIsTakenOver) {
    fs::create_directories(Folder);
    ::chmod(Folder.c_str(), 0700);
    SaveStringToFile("", Folder + "instance");
    TKInstanceChannel channel(Folder);
    EXPECT_TRUE(channel.Claim());
    EXPECT_TRUE(channel.IsListening());
}

// A running instance that never answers (here: the lock is held, nobody
// listens) costs a second start its bounded wait, then a clear false.
TEST_F(InstanceChannelTest, AnInstanceThatDoesNotAnswerIsGivenUp) {
    fs::create_directories(Folder);
    ::chmod(Folder.c_str(), 0700);
    const int lock = ::open((Folder + "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    TKInstanceChannel second(Folder);
    EXPECT_FALSE(second.Claim());
    // (That it returns at all is the bound: without one it waited for ever.)
    EXPECT_EQ(second.HandOver({"/", {"zarn", "/o", "x.znp"}}, 300), TKHandOverResult::horNotReached);
    ::close(lock);
    // The lock went with its holder: the next start is the running instance.
    TKInstanceChannel next(Folder);
    EXPECT_TRUE(next.Claim());
}

TEST_F(InstanceChannelTest, WhatIsNoHandOverIsDroppedAndTheChannelGoesOn) {
    TKInstanceChannel first(Folder);
    ASSERT_TRUE(first.Claim());
    first.SetReceiver(&Receive);
    std::atomic<int> closed{-1};
    std::thread garbage([&] {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(first.GetSocketPath()));
        if (!socket.waitForConnected(2000)) return;
        socket.write("GET / HTTP/1.0\r\n\r\n");
        socket.waitForBytesWritten(2000);
        // No acknowledgement: the connection is closed.
        closed = !socket.waitForReadyRead(3000) && socket.state() != QLocalSocket::ConnectedState ? 1 : 0;
    });
    ServeUntil([&] { return closed != -1; });
    garbage.join();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(GReceived.empty());

    TKInstanceChannel second(Folder);
    std::atomic<int> answer{-1};
    std::thread client([&] {
        answer = second.HandOver({"/", {"zarn", "/o", "y.znp"}}) == TKHandOverResult::horAcknowledged ? 1 : 0;
    });
    ServeUntil([&] { return answer != -1 && !GReceived.empty(); });
    client.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(GReceived.size(), 1u);
}

// Even when another user reaches the socket (the folder opened up by
// mistake), the instance takes nothing from that user.
TEST_F(InstanceChannelTest, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TKInstanceChannel first(Folder);
    ASSERT_TRUE(first.Claim());
    first.SetReceiver(&Receive);
    ::chmod(Folder.c_str(), 0755);
    ::chmod(first.GetSocketPath().c_str(), 0777);
    const std::string message = EncodeHandOver({"/", {"zarn", "/o", "evil.znp"}});
    const std::string path = first.GetSocketPath();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(4);
        if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) ::_exit(5);
        char answer = 0;
        // The connection is closed (end of stream or reset) instead of acknowledged.
        ::_exit(::read(fd, &answer, 1) <= 0 ? 0 : 1);
    }
    int status = -1;
    ServeUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(GReceived.empty());
}

TEST_F(InstanceChannelTest, TheDefaultFolderIsPrivateToTheUser) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    fs::create_directories(Folder);
    ::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
    EXPECT_EQ(TKInstanceChannel::DefaultFolder(), Folder + "zarn/");
    struct stat info {};
    ASSERT_EQ(::stat((Folder + "zarn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Opened up by someone: closed again.
    ::chmod((Folder + "zarn").c_str(), 0777);
    EXPECT_EQ(TKInstanceChannel::DefaultFolder(), Folder + "zarn/");
    ASSERT_EQ(::stat((Folder + "zarn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A link in its place is not followed.
    fs::remove_all(Folder + "zarn");
    fs::create_directory_symlink("/tmp", Folder + "zarn");
    EXPECT_EQ(TKInstanceChannel::DefaultFolder(), "");
    if (old) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace zarn
