// Child processes for the tests: started with an argument vector, an
// environment of this process's with changes, a working folder and their
// standard output on a pipe, each in a process group that dies with the test
// (support/TestChildren.h); and an X server of a test's own (Xvfb on a free
// display, 1920 x 1080).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#include "../../../support/TestChildren.h"
#include "../../../support/Patience.h"

namespace zarn::test {

using TKTestClock = std::chrono::steady_clock;

class TKChild {
public:
    // Program is looked up in PATH when it holds no "/". Env: variables to set
    // (an empty value removes the variable).
    // With Errors, its standard error goes to the same pipe as its output.
    TKChild(const std::string& Program, const std::vector<std::string>& Args,
            const std::map<std::string, std::string>& Env = {}, const std::string& Folder = "",
            bool Errors = false, const std::vector<int>& KeepFds = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{Program};
        argv.insert(argv.end(), Args.begin(), Args.end());
        // Its own process group, killed with the test; standard error goes to
        // /dev/null unless asked for, never to the test's own output.
        FPid = StartTestChild(argv, TKChildOutput{out[1], Errors ? out[1] : -1}, Env, Folder, KeepFds);
        ::close(out[1]);
        FOut = out[0];
    }
    ~TKChild() {
        if (FPid > 0 && !FStatus) EndTestChild(FPid);
        else if (FPid > 0) ::kill(-FPid, SIGKILL);  // what its group left behind
        if (FOut >= 0) ::close(FOut);
    }
    TKChild(const TKChild&) = delete;
    TKChild& operator=(const TKChild&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }

    // The processor time its main thread (the one that runs a program's
    // windows and frames) has taken so far, user and system; zero once it
    // ended. A busy machine stretches the wall clock, not this.
    std::chrono::milliseconds MainThreadTime() const {
        std::ifstream file("/proc/" + std::to_string(FPid) + "/task/" + std::to_string(FPid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t name = text.rfind(')');  // the name may hold spaces and brackets
        if (name == std::string::npos) return std::chrono::milliseconds(0);
        std::istringstream fields(text.substr(name + 1));
        std::string skipped;
        for (int field = 3; field < 14 && fields >> skipped; ++field) {
        }
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        return std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
    }

    // The next line of its standard output (without the line break); nothing
    // when it ended or Timeout passed first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds Timeout) {
        const auto deadline = TKTestClock::now() + Timeout;
        while (true) {
            const std::size_t end = FBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = FBuffer.substr(0, end);
                FBuffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TKTestClock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{FOut, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(FOut, chunk, sizeof(chunk));
            if (n <= 0) return std::nullopt;
            FBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Everything it writes until it closes its output or Timeout passes.
    std::string ReadAll(std::chrono::milliseconds Timeout) {
        std::string all;
        while (auto line = ReadLine(Timeout)) all += *line + "\n";
        return all + std::exchange(FBuffer, std::string());
    }

    // Its wait status once it ended within Timeout.
    std::optional<int> Wait(std::chrono::milliseconds Timeout) {
        if (FStatus) return FStatus;
        const auto deadline = TKTestClock::now() + Timeout;
        do {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FStatus = status;
                return FStatus;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (TKTestClock::now() < deadline);
        return std::nullopt;
    }

    void Signal(int Number) { ::kill(FPid, Number); }

private:
    pid_t FPid = -1;
    int FOut = -1;
    std::string FBuffer;
    std::optional<int> FStatus;
};

// An X server of the test's own, on the first free display; Display is
// empty when it could not be started.
class TKXvfb {
public:
    TKXvfb() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        // The write end goes to the server alone, which writes its display
        // number there. No key repeats ("-r"): a test's key is a press and a
        // release sent by xdotool, and on a loaded machine the two were once
        // 0.7 s apart, which made one Ctrl+Z two undos.
        FServer.emplace("Xvfb",
                        std::vector<std::string>{"-displayfd", std::to_string(ready[1]), "-r", "-screen", "0",
                                                 "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                        std::map<std::string, std::string>{}, "", false, std::vector<int>{ready[1]});
        ::close(ready[1]);
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, test::KTestPatienceMs) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (!number.empty()) Display = ":" + number;
    }
    ~TKXvfb() {
        if (FServer && FServer->Started()) {
            FServer->Signal(SIGTERM);
            FServer->Wait(std::chrono::seconds(5));
        }
    }
    std::string Display;
    pid_t Pid() const { return FServer ? FServer->Pid() : -1; }

private:
    std::optional<TKChild> FServer;
};

// A folder of the test's own, short enough for socket paths.
class TKTestFolder {
public:
    TKTestFolder() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '-';  // a case of a table
        Path = "/tmp/zk-" + std::to_string(::getpid()) + "-" + name + "/";
        std::filesystem::remove_all(Path);
        std::filesystem::create_directories(Path + "run");
        std::filesystem::create_directories(Path + "work");
        ::chmod((Path + "run").c_str(), 0700);
    }
    ~TKTestFolder() { std::filesystem::remove_all(Path); }
    std::string Path;
};

}  // namespace zarn::test
