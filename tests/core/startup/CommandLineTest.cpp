#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/startup/CommandLine.h"
#include "utils/AnsiText.h"
#include "core/startup/StartupLog.h"
#include "utils/FileUtils.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Args(const TKCommandLine& CommandLine) { return CommandLine.Arguments.Strings(); }

std::vector<std::string> Collect(const TKCommandLine& CommandLine, std::string_view Name,
                                 bool* Found = nullptr) {
    TKStringList list;
    const bool found = CommandLine.HasSwitch(Name, &list);
    if (Found) *Found = found;
    return list.Strings();
}

TEST(CommandLine, SwitchesAreSlashAndLetters) {
    for (const char* yes : {"/o", "/O", "/logstartup", "/allowmultiple"})
        EXPECT_TRUE(IsSwitchArgument(yes)) << yes;
    for (const char* no : {"", "/", "o", "/home/x.znp", "/x.znp", "/o1", "#/o", "//o"})
        EXPECT_FALSE(IsSwitchArgument(no)) << no;
}

TEST(CommandLine, PatchFilesGetAnOpenSwitchWhenNoSwitchIsGiven) {
    struct Case {
        const char* Line;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"/usr/bin/zarn a.znp notes.txt", {"/o", "a.znp", "notes.txt"}},
        {"/usr/bin/zarn /home/me/a.ZNP b.xml", {"/o", "/home/me/a.ZNP", "/o", "b.xml"}},
        // A name that cannot be opened gets its switch too, so it is reported.
        {"/usr/bin/zarn \"my patch.znp\",x?.znp #1.znp", {"/o", "my patch.znp", "/o", "x?.znp", "/o", "#1.znp"}},
        // A switch anywhere leaves the arguments as they are.
        {"/usr/bin/zarn /r a.znp b.znp", {"/r", "a.znp", "b.znp"}},
        {"/usr/bin/zarn a.znp /debug", {"a.znp", "/debug"}},
        {"/usr/bin/zarn", {}},
        {"", {}},
        // Standard comma text: commas and blanks separate, quotes group, "" is one quote.
        {"zarn \"say \"\"hi\"\"\" a,b  c", {"say \"hi\"", "a", "b", "c"}},
    };
    for (const Case& c : cases) {
        TKCommandLine commandLine;
        commandLine.Parse(c.Line, false);
        EXPECT_EQ(Args(commandLine), c.Expected) << c.Line;
    }
}

TEST(CommandLine, MakeCommandLineRoundTrips) {
    const std::vector<std::string> argv = {"/opt/zarn dir/zarn", "/o", "a, b.znp", "say \"hi\"", "",
                                           "tab\there",          ""};
    TKCommandLine commandLine;
    commandLine.Parse(TKCommandLine::MakeCommandLine(argv), false);
    EXPECT_EQ(Args(commandLine), std::vector<std::string>(argv.begin() + 1, argv.end()));

    const char* raw[] = {"zarn", "/logstartup"};
    commandLine.Parse(TKCommandLine::MakeCommandLine(2, raw), false);
    EXPECT_EQ(Args(commandLine), std::vector<std::string>{"/logstartup"});
}

TEST(CommandLine, HasSwitchCollectsEveryRun) {
    TKCommandLine commandLine;
    commandLine.Parse("zarn /o A.znp B.znp /r C.znp /o D.znp", false);
    bool found = false;
    EXPECT_EQ(Collect(commandLine, "/o", &found), (std::vector<std::string>{"A.znp", "B.znp", "D.znp"}));
    EXPECT_TRUE(found);
    EXPECT_EQ(Collect(commandLine, "/r"), std::vector<std::string>{"C.znp"});
    EXPECT_TRUE(commandLine.HasSwitch("/o"));
    // Case-sensitive.
    EXPECT_FALSE(commandLine.HasSwitch("/O"));
    EXPECT_TRUE(Collect(commandLine, "/O", &found).empty());
    EXPECT_FALSE(found);
    EXPECT_FALSE(commandLine.HasSwitch("/debug"));

    // A commented-out switch ends a run; absolute file names and other names
    // beginning with "#" do not; empty arguments are skipped.
    commandLine.Parse("zarn /o /p/A.znp \"\" B.znp #1.znp #/r C.znp /client 127.0.0.1 /srv/patches", false);
    EXPECT_EQ(Collect(commandLine, "/o"), (std::vector<std::string>{"/p/A.znp", "B.znp", "#1.znp"}));
    EXPECT_EQ(Collect(commandLine, "/client"), (std::vector<std::string>{"127.0.0.1", "/srv/patches"}));
    // A switch at the end collects nothing and is still found.
    commandLine.Parse("zarn /o", false);
    EXPECT_TRUE(Collect(commandLine, "/o", &found).empty());
    EXPECT_TRUE(found);
}

TEST(CommandLine, OnChangeFiresAfterEveryParse) {
    struct TKWatcher {
        void Handle(void* Sender, const TKVariant&) {
            ++Calls;
            Seen = static_cast<TKCommandLine*>(Sender)->Arguments.Count();
        }
        int Calls = 0;
        int Seen = -1;
    } watcher;
    TKCommandLine commandLine;
    commandLine.OnChange = KMethod::Of<&TKWatcher::Handle>(&watcher);
    commandLine.Parse("zarn /o a.znp", false);
    EXPECT_EQ(watcher.Calls, 1);
    EXPECT_EQ(watcher.Seen, 2);
    commandLine.Parse("zarn", false);
    EXPECT_EQ(watcher.Calls, 2);
    EXPECT_EQ(watcher.Seen, 0);
}

// Runs each test in a fresh working folder (Args.txt is read from there).
class ArgsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOld = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "zarn-args-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
        fs::current_path(FFolder);
    }
    void TearDown() override {
        fs::current_path(FOld);
        fs::remove_all(FFolder);
        DestroyStartupLog();
        DestroyCommandLine();
    }
    fs::path FOld, FFolder;
};

TEST_F(ArgsFileTest, LinesAddSwitchesAndEachIsLogged) {
    SaveStringToFile("/allowmultiple\r\n/server, \"/o\"\n", "Args.txt");
    TKCommandLine commandLine;
    commandLine.Parse("zarn a.znp", true);
    EXPECT_EQ(Args(commandLine),
              (std::vector<std::string>{"/o", "a.znp", "/allowmultiple", "/server", "/o"}));
    EXPECT_TRUE(commandLine.HasSwitch("/allowmultiple"));
    EXPECT_EQ(Collect(commandLine, "/o"), std::vector<std::string>{"a.znp"});
    // The start-up log does not exist yet: the lines wait, then go to it.
    EXPECT_EQ(commandLine.PendingStartupMessages(),
              (std::vector<std::string>{"argument from Args.txt: /allowmultiple",
                                        "argument from Args.txt: /server", "argument from Args.txt: /o"}));
    CreateStartupLog(false);
    commandLine.FlushStartupMessages();
    EXPECT_TRUE(commandLine.PendingStartupMessages().empty());
    const std::vector<std::string>& lines = GStartupLog->GetLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].ends_with("] argument from Args.txt: /allowmultiple")) << lines[1];
    // Once the log exists, lines go there at once.
    commandLine.Parse("zarn", true);
    EXPECT_EQ(GStartupLog->GetLines().size(), 7u);
    // Without the file flag the file is not read.
    commandLine.Parse("zarn", false);
    EXPECT_TRUE(Args(commandLine).empty());
}

TEST_F(ArgsFileTest, MissingOrEmptyFileLeavesOneEmptyArgument) {
    TKCommandLine commandLine;
    commandLine.Parse("zarn /o a.znp", true);
    EXPECT_EQ(Args(commandLine), (std::vector<std::string>{"/o", "a.znp", ""}));
    // The empty argument is no file to open.
    EXPECT_EQ(Collect(commandLine, "/o"), std::vector<std::string>{"a.znp"});
    SaveStringToFile("", "Args.txt");
    commandLine.Parse("zarn /o a.znp", true);
    EXPECT_EQ(Args(commandLine), (std::vector<std::string>{"/o", "a.znp", ""}));
    EXPECT_TRUE(commandLine.PendingStartupMessages().empty());
}

TEST_F(ArgsFileTest, UnreadableFileIsReportedForTheStartupLog) {
    fs::create_directory("Args.txt");
    TKCommandLine commandLine;
    EXPECT_EQ(commandLine.LoadArgsFile("Args.txt"), "");
    ASSERT_EQ(commandLine.PendingStartupMessages().size(), 1u);
    EXPECT_EQ(commandLine.PendingStartupMessages()[0],
              "couldn't load \"Args.txt\" which should hold the startup paramteres: it is not a regular file, "
              "ignored");
    EXPECT_EQ(commandLine.LoadArgsFile("missing.txt"), "");
    EXPECT_EQ(commandLine.PendingStartupMessages().size(), 1u);
}

// Args.txt comes from whatever folder the program was started in. A FIFO
// there hung the start for good, a link to /dev/zero ate memory without
// bound, and in a shared folder another user's file added "/o" switches.
// Only a regular file of bounded size that this user could have written
// alone is read now; anything else is passed over with a log line.
TEST_F(ArgsFileTest, OnlyASmallFileOfTheUsersOwnIsRead) {
    struct Case {
        const char* Name;
        void (*Make)();
        const char* Reason;  // nullptr: read
    };
    const Case cases[] = {
        {"fifo", [] { ASSERT_EQ(::mkfifo("Args.txt", 0600), 0); }, "it is not a regular file"},
        {"device", [] { fs::create_symlink("/dev/zero", "Args.txt"); }, "it is not a regular file"},
        {"oversized",
         [] { SaveStringToFile(std::string(KArgsFileMaxBytes + 1, ' '), "Args.txt"); },
         "it is larger than 1048576 bytes"},
        {"world-writable",
         [] {
             SaveStringToFile("/o,evil.znp", "Args.txt");
             ::chmod("Args.txt", 0666);
         },
         "other users may write to it"},
        {"another user's",
         [] {
             SaveStringToFile("/o,evil.znp", "Args.txt");
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown("Args.txt", 65534, 65534), 0);
             }
         },
         "it belongs to another user"},
        {"link to the user's own file",
         [] {
             SaveStringToFile("/o,mine.znp", "real.txt");
             fs::create_symlink("real.txt", "Args.txt");
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove("Args.txt");
        fs::remove("real.txt");
        c.Make();
        if (std::string(c.Name) == "another user's" && ::geteuid() != 0) continue;  // needs root to give it away
        TKCommandLine commandLine;
        commandLine.Parse("zarn /o a.znp", true);
        if (!c.Reason) {
            EXPECT_EQ(Collect(commandLine, "/o"), (std::vector<std::string>{"a.znp", "mine.znp"}));
            continue;
        }
        EXPECT_EQ(Collect(commandLine, "/o"), std::vector<std::string>{"a.znp"});
        ASSERT_EQ(commandLine.PendingStartupMessages().size(), 1u);
        EXPECT_EQ(commandLine.PendingStartupMessages()[0],
                  "couldn't load \"" + (FFolder / "Args.txt").string() +
                      "\" which should hold the startup paramteres: " + c.Reason + ", ignored");
    }
}

// An argument holding a line break wrote a forged line into the start-up log.
TEST_F(ArgsFileTest, LineBreaksInArgumentsCannotStartALogLine) {
    SaveStringToFile("\"a\r\n[12:00:00.000] forged\"", "Args.txt");
    TKCommandLine commandLine;
    commandLine.Parse("zarn", true);
    EXPECT_EQ(commandLine.PendingStartupMessages(),
              std::vector<std::string>{"argument from Args.txt: a#13#10[12:00:00.000] forged"});
}

TEST_F(ArgsFileTest, GlobalCommandLine) {
    CreateStartupLog(false);
    TKCommandLine* commandLine = EnsureCommandLine();
    EXPECT_EQ(commandLine, GCommandLine);
    EXPECT_EQ(EnsureCommandLine(), commandLine);
    EXPECT_TRUE(GStartupLog->GetLines().back().ends_with("] creating GCommandLine"));
    DestroyCommandLine();
    EXPECT_EQ(GCommandLine, nullptr);
}

// Set as Root writes the new root first and comments the earlier "/r" out.
TEST_F(ArgsFileTest, SetAsRootPutsTheNewRootFirstAndCommentsOldRootsOut) {
    SaveStringToFile("/r old.znp,/debug", "Args.txt");
    std::string error;
    ASSERT_TRUE(SetRootInArgsFile("Args.txt", "new.znp", error)) << error;
    EXPECT_EQ(LoadFileToString("Args.txt"), "/r new.znp\n#/r old.znp,/debug");
    TKCommandLine commandLine;
    commandLine.Parse("zarn", true);
    EXPECT_EQ(Collect(commandLine, "/r"), std::vector<std::string>{"new.znp"});
    EXPECT_TRUE(commandLine.HasSwitch("/debug"));

    // Only whole "/r" arguments are switches; paths that hold "/r" stay.
    EXPECT_EQ(CommentOutRootSwitches("/root/a.znp /r \"/r\" \"x /r\",/r\n"),
              "/root/a.znp #/r #\"/r\" \"x /r\",#/r\n");
    // A missing file gives the switch alone.
    fs::remove("Args.txt");
    ASSERT_TRUE(SetRootInArgsFile("Args.txt", "b.znp", error)) << error;
    EXPECT_EQ(LoadFileToString("Args.txt"), "/r b.znp\n");
}

// A chosen file name must come back as that one name: blanks, commas,
// quotes or a switch inside it cannot add arguments at the next start.
TEST_F(ArgsFileTest, SetAsRootWritesAnyFileNameAsOneArgument) {
    const std::string names[] = {"/home/u/my patch.znp", "/tmp/x,/client,host.znp", "/tmp/say \"hi\".znp",
                                 "/tmp/a\tb.znp"};
    for (const std::string& name : names) {
        SaveStringToFile("/debug", "Args.txt");
        std::string error;
        ASSERT_TRUE(SetRootInArgsFile("Args.txt", name, error)) << error;
        TKCommandLine commandLine;
        commandLine.Parse("zarn", true);
        EXPECT_EQ(Collect(commandLine, "/r"), std::vector<std::string>{name}) << name;
        EXPECT_FALSE(commandLine.HasSwitch("/client")) << name;
    }
}

// A hand-edited Args.txt saved as UTF-8 (as every editor does today) named
// files that were never found: its bytes were read as Windows-1252. A file
// that is valid UTF-8 is read as UTF-8 (a byte-order mark dropped), any other
// as Windows-1252 as before; Set as Root writes UTF-8 and keeps what it read.
TEST_F(ArgsFileTest, UTF8AndWindows1252FilesNameTheSameFiles) {
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Expected;  // in memory: Windows-1252, references beyond it
    } cases[] = {
        {"utf-8", "/o caf\xC3\xA9.znp \xE6\x97\xA5.znp", "caf\xE9.znp|&#26085;.znp"},
        {"utf-8 with mark", "\xEF\xBB\xBF/o caf\xC3\xA9.znp", "caf\xE9.znp"},
        {"windows-1252", "/o caf\xE9.znp", "caf\xE9.znp"},
        {"ascii", "/o cafe.znp", "cafe.znp"},
    };
    for (const auto& c : cases) {
        SaveStringToFile(c.Bytes, "Args.txt");
        TKCommandLine commandLine;
        commandLine.Parse("zarn", true);
        std::string files;
        for (const std::string& file : Collect(commandLine, "/o")) files += (files.empty() ? "" : "|") + file;
        EXPECT_EQ(files, c.Expected) << c.Name;

        std::string error;
        ASSERT_TRUE(SetRootInArgsFile("Args.txt", "r\xE9.znp", error)) << error;
        EXPECT_TRUE(IsValidUtf8(LoadFileToString("Args.txt"))) << c.Name;
        TKCommandLine again;
        again.Parse("zarn", true);
        EXPECT_EQ(Collect(again, "/r"), std::vector<std::string>{"r\xE9.znp"}) << c.Name;
        files.clear();
        for (const std::string& file : Collect(again, "/o")) files += (files.empty() ? "" : "|") + file;
        EXPECT_EQ(files, c.Expected) << c.Name;
    }
}

// Start-up refuses an Args.txt that others can write; the rewrite must not
// produce one whatever the umask, and must leave a refused file alone.
TEST_F(ArgsFileTest, SetAsRootWritesAFileStartupReadsAndKeepsForeignOnes) {
    const mode_t old = ::umask(0);
    std::string error;
    EXPECT_TRUE(SetRootInArgsFile("Args.txt", "a.znp", error)) << error;
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat("Args.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    TKCommandLine commandLine;
    commandLine.Parse("zarn", true);
    EXPECT_EQ(Collect(commandLine, "/r"), std::vector<std::string>{"a.znp"});

    ASSERT_EQ(::chmod("Args.txt", 0666), 0);
    EXPECT_FALSE(SetRootInArgsFile("Args.txt", "b.znp", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(LoadFileToString("Args.txt"), "/r a.znp\n");
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace zarn
