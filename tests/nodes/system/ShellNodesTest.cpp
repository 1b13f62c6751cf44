#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "SystemNodeFixture.h"
#include "nodes/devices/ToneOutput.h"
#include "nodes/system/ShellNodes.h"
#include "nodes/system/SystemServices.h"
#include "utils/WinUtils.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

struct TKShellFakeBell : IKBell {
    std::vector<TKSystemSound> Rung;
    void Ring(TKSystemSound Sound) override { Rung.push_back(Sound); }
};

struct TKShellFakeTray : IKDriveTray {
    struct TKCall {
        std::string Letter;
        bool Open;
    };
    std::vector<TKCall> Calls;
    bool FailOpen = false;
    bool SetDoor(const std::string& Letter, bool Open, bool& CannotOpen, std::string& Error) override {
        Calls.push_back({Letter, Open});
        if (!FailOpen) return true;
        CannotOpen = true;
        Error = "No medium found";
        return false;
    }
};

// Sets an environment variable for the life of the object.
class TKShellEnvVar {
public:
    TKShellEnvVar(const char* Name, const char* Value) : FName(Name) {
        if (const char* old = std::getenv(Name)) FOld = old;
        if (Value)
            ::setenv(Name, Value, 1);
        else
            ::unsetenv(Name);
    }
    ~TKShellEnvVar() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

class ShellNodesTest : public SystemNodeTest {
protected:
    void SetUp() override {
        SystemNodeTest::SetUp();
        Start();
        SetBell(&Bell);
        SetDriveTray(&Tray);
        SetToneOutput(&Tones);
        FDir = fs::temp_directory_path() / ("zarn-shell-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override {
        SystemNodeTest::TearDown();
        SetBell(nullptr);
        SetDriveTray(nullptr);
        SetToneOutput(nullptr);
        SetShellWaitClock(nullptr);
        fs::remove_all(FDir);
    }

    // A file in the test folder; executable when Exec.
    std::string Script(const std::string& Name, const std::string& Text, bool Exec = true) {
        const fs::path path = FDir / Name;
        std::ofstream(path) << Text;
        ::chmod(path.c_str(), Exec ? 0755 : 0644);
        return path.string();
    }
    // Waits for File to hold Lines lines (for programs nobody waits for).
    std::vector<std::string> AwaitLines(const fs::path& File, std::size_t Lines) {
        std::vector<std::string> result;
        for (int i = 0; i < 3000; ++i) {
            result.clear();
            std::ifstream in(File);
            std::string line;
            while (std::getline(in, line)) result.push_back(line);
            if (result.size() >= Lines) return result;
            ::usleep(10000);
        }
        return result;
    }
    static void SetStrings(TKStringPin* Pin, const std::vector<std::string>& Texts) {
        Pin->ForceSliceCount(static_cast<std::int32_t>(Texts.size()));
        for (std::size_t i = 0; i < Texts.size(); ++i) Pin->SetStringNotify(static_cast<std::int32_t>(i), Texts[i]);
    }
    static std::vector<std::string> Strings(TKStringPin* Pin) {
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) texts.push_back(Pin->GetString(i));
        return texts;
    }
    int LogCount(const std::string& Part) const {
        int n = 0;
        for (const auto& e : FLog->Entries)
            if (e.second.find(Part) != std::string::npos) ++n;
        return n;
    }
    TKShellExecuteNode* Shell(const std::vector<std::string>& Files, const std::vector<std::string>& Args,
                              bool Block) {
        auto* node = Add<TKShellExecuteNode>();
        SetStrings(node->FilePin, Files);
        SetStrings(node->ArgumentsPin, Args);
        node->BlockPin->SetValueNotify(0, Block ? 1 : 0);
        node->ExecutePin->SetValueNotify(0, 1);
        return node;
    }

    TKShellFakeBell Bell;
    TKShellFakeTray Tray;
    TKRecordingToneOutput Tones;
    fs::path FDir;
};

// ---------------------------------------------------------------------------
// ShellExecute

TEST(ShellCommandLineSplit, FollowsTheWindowsRules) {
    struct Case {
        const char* Text;
        std::vector<std::string> Args;
    };
    const Case cases[] = {
        {R"(a "b c" d\"e)", {"a", "b c", "d\"e"}},
        {"  one\ttwo  ", {"one", "two"}},
        {R"(C:\dir\file.txt)", {R"(C:\dir\file.txt)"}},
        {R"("a\\" b)", {"a\\", "b"}},
        {R"(a\\\"b)", {"a\\\"b"}},
        {R"("")", {""}},
        {R"("say ""hi""")", {"say \"hi\""}},
        {R"("unterminated arg)", {"unterminated arg"}},
        {"line1\nline2", {"line1", "line2"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.Text), c.Args) << c.Text;
}

TEST_F(ShellNodesTest, BlockedRunsReportExitCodesAndStartFailuresPerSlice) {
    const std::string ok = Script("ok.sh", "#!/bin/sh\nexit 0\n");
    const std::string three = Script("three.sh", "#!/bin/sh\nexit 3\n");
    const std::string noExec = Script("plain.sh", "#!/bin/sh\nexit 0\n", false);
    const std::string noShebang = Script("garbage", "\x7f" "ELF not really\n");
    const std::string missing = (FDir / "missing").string();
    const std::string relative = fs::relative(three).string();
    auto* node = Shell({ok, three, missing, noExec, noShebang, relative}, {""}, true);
    Frame();
    EXPECT_EQ(Strings(node->ResultPin),
              (std::vector<std::string>{"OK", "Return Code 3", "The specified file was not found",
                                        "The operating system denied access to the specified file",
                                        "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)",
                                        "Return Code 3"}))
        << "relative name: " << relative;
}

TEST_F(ShellNodesTest, MissingFileFailsOnlyItsOwnSlice) {
    const fs::path log = FDir / "ran.log";
    const std::string good = Script("good.sh", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
    auto* node = Shell({good, (FDir / "nope").string(), (FDir / "nofolder" / "x").string()}, {"first"}, false);
    Frame();
    EXPECT_EQ(Strings(node->ResultPin),
              (std::vector<std::string>{"OK", "The specified file was not found", "The specified path was not found"}));
    EXPECT_EQ(AwaitLines(log, 1), std::vector<std::string>{"first"});

    // Slices that do not execute keep their result.
    node->ExecutePin->SetValueNotify(0, 0);
    Frame();
    EXPECT_EQ(node->ResultPin->GetString(1), "The specified file was not found");
}

TEST_F(ShellNodesTest, FileNameIsNeverHandedToAShell) {
    const fs::path log = FDir / "ran.log";
    const std::string odd = Script("a b;touch x", "#!/bin/sh\necho ran >> '" + log.string() + "'\n");
    auto* node = Shell({odd}, {"; touch y"}, true);
    Frame();
    EXPECT_EQ(node->ResultPin->GetString(0), "OK");
    EXPECT_EQ(AwaitLines(log, 1), std::vector<std::string>{"ran"});
    EXPECT_FALSE(fs::exists(FDir / "x"));
    EXPECT_FALSE(fs::exists(FDir / "y"));
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ShellNodesTest, OneExecuteSliceStartsEveryFile) {
    const fs::path log = FDir / "ran.log";
    std::vector<std::string> files;
    for (const char* name : {"p1", "p2", "p3"})
        files.push_back(Script(name, "#!/bin/sh\necho \"$0 $#:$1\" >> '" + log.string() + "'\n"));
    auto* node = Shell(files, {R"("x y")"}, false);
    Frame();
    EXPECT_EQ(Strings(node->ResultPin), (std::vector<std::string>{"OK", "OK", "OK"}));
    std::vector<std::string> lines = AwaitLines(log, 3);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{files[0] + " 1:x y", files[1] + " 1:x y", files[2] + " 1:x y"}));
}

// A patch opened from a file runs ShellExecute from its first frame, and
// nothing said what it started. Every start is a warning now, one per slice
// and frame, so the default log shows what a patch ran.
TEST_F(ShellNodesTest, EveryStartIsLoggedWithItsCommandLine) {
    const std::string ok = Script("ok.sh", "#!/bin/sh\nexit 0\n");
    const std::string missing = (FDir / "missing").string();
    auto* node = Shell({ok, missing}, {"a \"b c\"", ""}, true);
    Frame();
    Frame();
    node->ExecutePin->SetValueNotify(0, 0);
    Frame();
    const struct {
        std::string Line;
        int Count;
    } lines[] = {
        {"ShellExecute starts \"" + ok + "\" a \"b c\"", 2},
        {"ShellExecute starts \"" + missing + "\"", 2},
    };
    for (const auto& line : lines) {
        int count = 0;
        for (const auto& entry : FLog->Entries)
            count += entry == std::make_pair(cmlWarning, line.Line) ? 1 : 0;
        EXPECT_EQ(count, line.Count) << line.Line;
    }
}

TEST_F(ShellNodesTest, NoExecuteSlicesOrNoFilesDoNothing) {
    auto* node = Add<TKShellExecuteNode>();
    SetStrings(node->FilePin, {Script("never.sh", "#!/bin/sh\ntouch '" + (FDir / "ran").string() + "'\n")});
    node->ExecutePin->ForceSliceCount(0);
    Frame();
    EXPECT_EQ(node->ResultPin->SliceCount, 1);
    node->ExecutePin->ForceSliceCount(1);
    node->ExecutePin->SetValueNotify(0, 1);
    node->FilePin->ForceSliceCount(0);
    Frame();
    EXPECT_EQ(node->ResultPin->SliceCount, 0);
    EXPECT_FALSE(fs::exists(FDir / "ran"));
}

TEST_F(ShellNodesTest, DocumentsGoToTheFirstOpenerInPath) {
    fs::create_directories(FDir / "bin");
    const fs::path log = FDir / "opened.log";
    const std::string opener = Script("bin/xdg-open", "#!/bin/sh\necho \"$#:$1\" >> '" + log.string() + "'\n");
    const std::string doc = Script("notes.txt", "hello\n", false);
    const std::string path = (FDir / "bin").string() + ":" + std::getenv("PATH");
    TKShellEnvVar env("PATH", path.c_str());
    auto* node = Shell({doc}, {"ignored args"}, false);
    Frame();
    EXPECT_EQ(node->ResultPin->GetString(0), "OK");
    EXPECT_EQ(AwaitLines(log, 1), std::vector<std::string>{"1:" + doc});
}

TEST_F(ShellNodesTest, LongBlockedWaitWarnsOnce) {
    // The program ends only once the wait has been watched well past 5 s
    // on the test's clock (or after a minute, should nothing watch it).
    const fs::path release = FDir / "release";
    const std::string waiter =
        Script("waiter.sh", "#!/bin/sh\ni=0\nwhile [ ! -e '" + release.string() +
                                "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n");
    double now = 0;
    SetShellWaitClock([&now, &release] {
        now += 4;
        if (now >= 12) std::ofstream(release) << "go";
        return now;
    });
    auto* node = Shell({waiter}, {""}, true);
    Frame();
    EXPECT_EQ(node->ResultPin->GetString(0), "OK");
    EXPECT_GE(now, 12);
    EXPECT_EQ(LogCount("still waiting"), 1);
}

// ---------------------------------------------------------------------------
// MessageBeep, Beep

TEST_F(ShellNodesTest, MessageBeepRingsEachBangedSlice) {
    auto* node = Add<TKMessageBeepNode>();
    node->BeepPin->ForceSliceCount(2);
    node->BeepPin->SetValueNotify(0, 1);
    node->BeepPin->SetValueNotify(1, 0);
    node->SoundPin->ForceSliceCount(4);
    node->SoundPin->SetOrdNotify(0, ssHand);
    node->SoundPin->SetOrdNotify(2, ssOK);
    node->SoundPin->SetOrdNotify(3, ssQuestion);
    Frame();
    // Slices 0 and 2 bang (DoBeep wraps); 1 and 3 do not.
    EXPECT_EQ(Bell.Rung, (std::vector<TKSystemSound>{ssHand, ssOK}));
}

TEST_F(ShellNodesTest, BeepAsksForRoundedFrequencyAndMilliseconds) {
    struct Case {
        double Frequency, Duration;
        double WantFrequency;
        std::int32_t WantMs;
    };
    const Case cases[] = {
        {440, 0.25, 440, 250},
        {-5, 0.25, 0, 250},
        {440.6, 0.0025, 441, 2},  // a half millisecond goes to the even one
        {440, 0.0035, 440, 4},
    };
    for (const Case& c : cases) {
        auto* node = Add<TKBeepNode>();
        node->FrequencyPin->SetValueNotify(0, c.Frequency);
        node->DurationPin->SetValueNotify(0, c.Duration);
        node->BeepPin->SetValueNotify(0, 1);
        Frame();
        Remove(node);
    }
    const auto tones = Tones.Tones();
    ASSERT_EQ(tones.size(), std::size(cases));
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(tones[i].Frequency, cases[i].WantFrequency) << i;
        EXPECT_EQ(tones[i].Milliseconds, cases[i].WantMs) << i;
    }
}

// ---------------------------------------------------------------------------
// LocalInfo

TEST_F(ShellNodesTest, LocalInfoNamesTheCountryOfTheLocale) {
    struct Case {
        const char* LcAll;
        const char* Lang;
        const char* Country;
    };
    const Case cases[] = {
        {nullptr, "de_DE.UTF-8", "Germany"},
        {nullptr, "fr_CA.UTF-8@euro", "Canada"},
        {"pt_BR", "de_DE.UTF-8", "Brazil"},
        {nullptr, "C", ""},
        {nullptr, "en", ""},
    };
    for (const Case& c : cases) {
        TKShellEnvVar all("LC_ALL", c.LcAll);
        TKShellEnvVar lang("LANG", c.Lang);
        auto* node = Add<TKLocalInfoNode>();
        node->CountryPin->Update(true);
        EXPECT_EQ(node->CountryPin->GetString(0), c.Country) << c.Lang;
        Remove(node);
    }
}

// ---------------------------------------------------------------------------
// Eject

TEST_F(ShellNodesTest, EjectMovesTheTrayOnlyWhenTheInputChanges) {
    auto* node = Add<TKEjectCD>();
    node->LetterPin->SetStringNotify(0, "e");
    Frame();
    Tray.Calls.clear();  // whatever the first frame did with the start value
    node->EjectPin->SetValueNotify(0, 1);
    Frame();
    Frame();
    Frame();
    ASSERT_EQ(Tray.Calls.size(), 1u);
    EXPECT_EQ(Tray.Calls[0].Letter, "E");
    EXPECT_TRUE(Tray.Calls[0].Open);
    node->LetterPin->SetStringNotify(0, "");
    node->EjectPin->SetValueNotify(0, 0);
    Frame();
    ASSERT_EQ(Tray.Calls.size(), 2u);
    EXPECT_EQ(Tray.Calls[1].Letter, "") << "the default drive";
    EXPECT_FALSE(Tray.Calls[1].Open);
}

TEST_F(ShellNodesTest, DriveThatCannotBeOpenedIsLogged) {
    Tray.FailOpen = true;
    auto* node = Add<TKEjectCD>();
    Frame();
    node->EjectPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_GE(LogCount("Cannot open CDAUDIO-Device No medium found"), 1);
}

}  // namespace
}  // namespace zarn::test
