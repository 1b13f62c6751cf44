#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../LogCapture.h"
#include "../PatchFixture.h"
#include "core/node/Globals.h"
#include "core/patch/PatchCommands.h"
#include "core/startup/CommandLine.h"
#include "core/startup/FileAssociation.h"
#include "core/startup/HandOver.h"
#include "core/startup/Startup.h"
#include "core/startup/StartupLog.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The system as the start-up checks see it, scripted and recorded.
struct TKFakeStartupPlatform : IKStartupPlatform {
    bool Claimed = true;
    TKHandOverResult Answer = TKHandOverResult::horAcknowledged;
    bool OpenGL = true;
    std::vector<TKHandOver> HandOvers;
    std::vector<std::string> Boxes;  // "error: ...", "warning: ...", "information: ..."
    int Splashes = 0;
    std::vector<std::string> Notified;

    bool ClaimInstance() override { return Claimed; }
    TKHandOverResult HandOver(const TKHandOver& H) override {
        HandOvers.push_back(H);
        return HandOverFits(H) ? Answer : TKHandOverResult::horTooLarge;
    }
    bool HasOpenGL33() override { return OpenGL; }
    void ShowError(const std::string& Text) override { Boxes.push_back("error: " + Text); }
    void ShowWarning(const std::string& Text) override { Boxes.push_back("warning: " + Text); }
    void ShowInformation(const std::string& Text) override { Boxes.push_back("information: " + Text); }
    void CreateSplash() override { ++Splashes; }
    void NotifyFileAssociationsChanged(const std::string& Folder) override { Notified.push_back(Folder); }
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = fs::path(::testing::TempDir()) /
                 ("zarn-startup-checks-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        const char* old = std::getenv("XDG_DATA_HOME");
        OldDataHome = old ? std::optional<std::string>(old) : std::nullopt;
        DataHome = (Folder / "data").string() + "/";
        ::setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
        EnsureCommandLine()->Parse("zarn /o a.znp", false);
        CreateStartupLog(false);
    }
    void TearDown() override {
        DestroyCommandLine();
        DestroyStartupLog();
        if (OldDataHome) {
            ::setenv("XDG_DATA_HOME", OldDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        GRunApplication = true;
        GStartupExitCode = 0;
        fs::remove_all(Folder);
    }

    // The start-up log's lines without their time prefix.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : GStartupLog->GetLines()) lines.push_back(line.substr(15));
        return lines;
    }
    bool Logged(const std::string& Text) const {
        const auto lines = LogLines();
        return std::find(lines.begin(), lines.end(), Text) != lines.end();
    }

    fs::path Folder;
    std::string DataHome;
    std::optional<std::string> OldDataHome;
    TKFakeStartupPlatform Platform;
    const std::vector<std::string> Argv{"/opt/zarn/zarn", "/o", "x.znp"};
};

TEST_F(StartupTest, TheOnlyInstanceRunsEveryCheckInOrder) {
    RunStartup(Platform, Argv);
    EXPECT_TRUE(GRunApplication);
    EXPECT_TRUE(Platform.HandOvers.empty());
    EXPECT_EQ(Platform.Splashes, 1);
    EXPECT_TRUE(Platform.Boxes.empty());
    const std::string executable = ExecutablePath();
    EXPECT_THAT(LogLines(),
                ElementsAre("everything you know is wrong", "flow-chart control: built in, nothing to check",
                            "flow-chart control: built in, nothing to register",
                            "media filters: GStreamer plug-ins, nothing to register",
                            "registering .znp as filetype associated with " + executable,
                            "setting environment variable for opencv .dlls to " +
                                ExtractFilePath(executable) + "bin"));
    EXPECT_THAT(Platform.Notified, ElementsAre(DataHome));
}

TEST_F(StartupTest, ASecondStartHandsItsArgumentsOverAndEnds) {
    Platform.Claimed = false;
    RunStartup(Platform, Argv);
    EXPECT_FALSE(GRunApplication);
    EXPECT_EQ(GStartupExitCode, 0);
    ASSERT_EQ(Platform.HandOvers.size(), 1u);
    EXPECT_EQ(Platform.HandOvers[0].Arguments, Argv);
    EXPECT_EQ(Platform.HandOvers[0].WorkingDirectory, fs::current_path().string());
    // No window of its own, no further checks.
    EXPECT_EQ(Platform.Splashes, 0);
    EXPECT_TRUE(Platform.Boxes.empty());
    EXPECT_THAT(LogLines(), ElementsAre("everything you know is wrong",
                                        "Quitting due to other instance of zarn already running. Start with "
                                        "commandline parameter /allowmultiple to allow multiple instances of "
                                        "zarn to run simultaneously"));
}

// A running instance that does not take the files used to lose them without
// a word; now the user is told, and the process ends with status 1.
TEST_F(StartupTest, AHandOverNobodyTakesIsReported) {
    Platform.Claimed = false;
    Platform.Answer = TKHandOverResult::horNotReached;
    RunStartup(Platform, Argv);
    EXPECT_FALSE(GRunApplication);
    EXPECT_EQ(GStartupExitCode, 1);
    const std::string text =
        "zarn is already running, but it did not answer.\r\nThese arguments were not handed over: /o x.znp";
    EXPECT_THAT(Platform.Boxes, ElementsAre("error: " + text));
    EXPECT_TRUE(Logged(text));
}

// A busy instance that takes the files later is not reported as one that
// never will; and 17,000 files made a 1.2 MB message. What the user reads
// says what became of the files, in a bounded text.
TEST_F(StartupTest, WhatBecameOfAHandOverIsToldInAFewLines) {
    Platform.Claimed = false;
    Platform.Answer = TKHandOverResult::horUnconfirmed;
    RunStartup(Platform, Argv);
    EXPECT_EQ(GStartupExitCode, 1);
    EXPECT_THAT(
        Platform.Boxes,
        ElementsAre("error: zarn is already running, but it did not confirm that it took the arguments.\r\n"
                    "It may still open them, so check before starting again: /o x.znp"));

    std::vector<std::string> many{"/opt/zarn/zarn"};
    for (int i = 0; i < 17000; ++i)
        many.push_back("/o" + std::string(" /home/me/patches/") + std::to_string(i) + std::string(50, 'p') +
                       ".znp");
    Platform.Boxes.clear();
    RunStartup(Platform, many);
    EXPECT_EQ(GStartupExitCode, 1);
    ASSERT_EQ(Platform.Boxes.size(), 1u);
    EXPECT_THAT(Platform.Boxes[0], HasSubstr("these arguments are too long to hand over ("));
    EXPECT_THAT(Platform.Boxes[0],
                HasSubstr("bytes in 17001 arguments; at most 1048576 bytes). Nothing was handed over."));
    EXPECT_LT(Platform.Boxes[0].size(), 300u);

    // 70,000 short names are under the byte limit: the count is what was too much.
    std::vector<std::string> countless{"/opt/zarn/zarn"};
    for (int i = 0; i < 70000; ++i) countless.push_back(std::to_string(i) + ".znp");
    Platform.Boxes.clear();
    RunStartup(Platform, countless);
    ASSERT_EQ(Platform.Boxes.size(), 1u);
    EXPECT_THAT(Platform.Boxes[0], HasSubstr("these are too many arguments to hand over (70001 arguments; at "
                                             "most 65535). Nothing was handed over."));

    Platform.Answer = TKHandOverResult::horRefused;
    many.resize(1000);
    many.push_back("line\nbreak");
    Platform.Boxes.clear();
    RunStartup(Platform, many);
    ASSERT_EQ(Platform.Boxes.size(), 1u);
    EXPECT_THAT(Platform.Boxes[0],
                HasSubstr("These arguments were not handed over: /o /home/me/patches/0pp"));
    EXPECT_THAT(Platform.Boxes[0], HasSubstr(" ... (1000 arguments in all)"));
    EXPECT_LT(Platform.Boxes[0].size(), 500u);
}

TEST_F(StartupTest, AllowMultipleRunsBesideAnotherInstance) {
    GCommandLine->Parse("zarn /allowmultiple", false);
    Platform.Claimed = false;
    RunStartup(Platform, Argv);
    EXPECT_TRUE(GRunApplication);
    EXPECT_TRUE(Platform.HandOvers.empty());
    EXPECT_EQ(Platform.Splashes, 1);
}

TEST_F(StartupTest, MissingOpenGLWarnsAndStartGoesOn) {
    Platform.OpenGL = false;
    RunStartup(Platform, Argv);
    EXPECT_TRUE(GRunApplication);
    EXPECT_TRUE(Logged("OpenGL 3.3 (or later) is not available!"));
    EXPECT_THAT(Platform.Boxes,
                ElementsAre("warning: OpenGL 3.3 (or later) is not available!\r\n"
                            "zarn will still run, but you will probably some lack video/3d features.\r\n"
                            "Install the latest graphics driver for your system."));
}

TEST_F(StartupTest, TheAssociationIsWrittenOnlyWhenMissingOrForeign) {
    RunStartup(Platform, Argv);
    const TKFileAssociation association = MakeFileAssociation(ExecutablePath(), DataHome);
    EXPECT_TRUE(FileAssociationIsCurrent(association));
    EXPECT_THAT(LoadFileToString(DataHome + "applications/zarn.desktop"),
                HasSubstr("Exec=" + DesktopExecArgument(ExecutablePath()) + " /o %F\n"));

    // Current: nothing written, nothing logged, the desktop not bothered.
    DestroyStartupLog();
    CreateStartupLog(false);
    RunStartup(Platform, Argv);
    EXPECT_FALSE(Logged("registering .znp as filetype associated with " + ExecutablePath()));
    EXPECT_EQ(Platform.Notified.size(), 1u);

    // Pointing at another program: written again.
    SaveStringToFile(MakeFileAssociation("/opt/other/zarn", DataHome).DesktopEntry,
                     DataHome + "applications/zarn.desktop");
    RunStartup(Platform, Argv);
    EXPECT_TRUE(Logged("registering .znp as filetype associated with " + ExecutablePath()));
    EXPECT_TRUE(FileAssociationIsCurrent(association));
    EXPECT_EQ(Platform.Notified.size(), 2u);
}

TEST_F(StartupTest, AnAssociationThatCannotBeWrittenIsShruggedOff) {
    // A file where the data folder's "mime" folder would go.
    fs::create_directories(DataHome);
    SaveStringToFile("", DataHome + "mime");
    RunStartup(Platform, Argv);
    EXPECT_TRUE(GRunApplication);
    const std::string text =
        "Could not register the .znp filetype. Seems you are no admin.\r\n"
        "Never mind. There are more important things in life...";
    EXPECT_THAT(Platform.Boxes, ElementsAre("information: " + text));
    EXPECT_TRUE(Logged(text));
    EXPECT_TRUE(Platform.Notified.empty());
    EXPECT_TRUE(Logged("setting environment variable for opencv .dlls to " +
                       ExtractFilePath(ExecutablePath()) + "bin"));
}

// A program path the desktop cannot read back (bytes that are not UTF-8, a
// "%") made an entry the desktop refused, while start-up reported it as
// current. Such a path is not registered, with a log line and no box.
TEST_F(StartupTest, APathNoDesktopEntryCanNameIsNotRegistered) {
    for (const char* path : {"/opt/100%/zarn", "/opt/caf\xE9/zarn", "/opt/new\nline/zarn"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(MakeFileAssociation(path, DataHome), EKError);
    }
    try {
        MakeFileAssociation("/opt/caf\xE9/zarn", DataHome);
    } catch (const EKError& e) {
        EXPECT_STREQ(e.what(),
                     "the program's path is not valid UTF-8 and cannot be named in a desktop entry: "
                     "/opt/caf\xE9/zarn");
    }
    // What is valid UTF-8 is fine, whatever the script.
    EXPECT_NO_THROW(MakeFileAssociation("/opt/Grö\xC3\x9F\xC3\xA9 \xE2\x82\xAC/zarn", DataHome));

    const char* home = std::getenv("HOME");
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "", 1);
    ::unsetenv("HOME");
    RunStartup(Platform, Argv);
    if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
    EXPECT_TRUE(Platform.Boxes.empty());
    EXPECT_TRUE(Logged("not registering .znp as filetype: no user data folder ($XDG_DATA_HOME, $HOME)"));
    EXPECT_FALSE(fs::exists(DataHome));
}

// The entry as the desktop's own checker sees it, for paths that need quoting.
TEST(FileAssociation, TheDesktopEntryPassesTheDesktopsValidator) {
    const std::string validator = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validator)) GTEST_SKIP() << "desktop-file-validate is not installed";
    const fs::path folder = fs::path(::testing::TempDir()) / ("zarn-desktop-" + std::to_string(::getpid()));
    for (const char* path :
         {"/opt/zarn/zarn", "/opt/my zarn/zarn", "/opt/a\"b/$x`y`", "/opt/back\\slash/zarn",
          "/opt/Gr\xC3\xB6\xC3\x9F"
          "e/zarn"}) {
        SCOPED_TRACE(path);
        const TKFileAssociation association = MakeFileAssociation(path, folder.string() + "/");
        WriteFileAssociation(association);
        const std::string out = (folder / "validator.txt").string();
        const int status =
            std::system((validator + " '" + association.DesktopEntryPath + "' > '" + out + "' 2>&1").c_str());
        const std::string output = LoadFileToString(out);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "");
    }
    fs::remove_all(folder);
}

TEST(FileAssociation, DesktopCommandsQuoteThePath) {
    struct Case {
        const char* Path;
        const char* Expected;
    };
    const Case cases[] = {
        {"/opt/zarn/zarn", "\"/opt/zarn/zarn\""},
        {"/opt/my zarn/zarn", "\"/opt/my zarn/zarn\""},
        {"/opt/100%/zarn", "\"/opt/100%%/zarn\""},
        {"/opt/a\"b/$x`y`", "\"/opt/a\\\\\"b/\\\\$x\\\\`y\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopExecArgument(c.Path), c.Expected) << c.Path;
    EXPECT_THROW(MakeFileAssociation("/opt/new\nline/zarn", "/tmp/"), EKError);

    const TKFileAssociation a = MakeFileAssociation("/opt/zarn/zarn", "/home/me/.local/share/");
    EXPECT_EQ(a.MimePackagePath, "/home/me/.local/share/mime/packages/zarn.xml");
    EXPECT_EQ(a.DesktopEntryPath, "/home/me/.local/share/applications/zarn.desktop");
    EXPECT_THAT(a.MimePackage, HasSubstr("<glob pattern=\"*.znp\"/>"));
    EXPECT_THAT(a.MimePackage, HasSubstr("<comment>|||| ZARN Patch</comment>"));
    EXPECT_THAT(a.DesktopEntry, HasSubstr("MimeType=application/x-zarn-patch;\n"));
    // Only what the program reads today: no "/r" action until the main window reads it.
    EXPECT_THAT(a.DesktopEntry, HasSubstr("Actions=Open;\n"));
    EXPECT_THAT(a.DesktopEntry, ::testing::Not(HasSubstr("/r")));
}

TEST(FileAssociation, TheDataFolderFollowsXdgThenHome) {
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData ? oldData : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(UserDataFolder(), "/x/data/");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/me", 1);
    EXPECT_EQ(UserDataFolder(), "/home/me/.local/share/");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(UserDataFolder(), "");

    if (oldData) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(Startup, VersionTexts) {
    struct Case {
        TKFileVersionInfo Info;
        const char* Expected;
    };
    const Case cases[] = {
        {{3, 3, 13, 0, 2}, "33beta13"}, {{3, 3, 13, 0, 0}, "33"},
        {{3, 3, 13, 0, 3}, "33"},       {{3, 3, 13, 5, 1}, "33debug13.5"},
        {{4, 0, 1, 0, 8}, "40alpha1"},  {{3, 12, 2, 7, 32}, "312special2.7"},
        {{3, 3, 13, 0, 4}, "33"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildVersionString(c.Info), c.Expected) << c.Expected;
    // The version the program writes into patch files is this build's.
    EXPECT_EQ(BuildVersionString(ProgramFileVersion()), GVersionString);
}

// ---------------------------------------------------------------------------
// The running instance's side of a hand-over

class HandOverReceiptTest : public test::PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        GApplication->OnActivate.Subscribe(KMethod::Of<&HandOverReceiptTest::Activated>(this));
        GGlobals->OnCommandLineChanged.Subscribe(KMethod::Of<&HandOverReceiptTest::CommandLineChanged>(this));
    }
    void TearDown() override {
        GApplication->OnActivate.Unsubscribe(KMethod::Of<&HandOverReceiptTest::Activated>(this));
        GGlobals->OnCommandLineChanged.Unsubscribe(
            KMethod::Of<&HandOverReceiptTest::CommandLineChanged>(this));
        PatchTest::TearDown();
        DestroyCommandLine();
    }
    void Activated(void*, const TKVariant&) { ++Activations; }
    void CommandLineChanged(void*, const TKVariant&) { ++Changes; }

    // The file names of the root patch's nodes, in order.
    std::vector<std::string> RootNodes() const {
        std::vector<std::string> names;
        if (!GPatchFactory->RootPatch) return names;
        for (std::int32_t i = 0; i < GPatchFactory->RootPatch->ChildCount(); ++i)
            if (auto* patch = dynamic_cast<TKPatch*>(GPatchFactory->RootPatch->GetChild(i))) {
                std::string file;
                patch->GetFileName(file);
                names.push_back(ExtractFileName(file));
            }
        return names;
    }

    int Activations = 0;
    int Changes = 0;
};

TEST_F(HandOverReceiptTest, TheOpenFilesOfASecondStartBecomeNodesOfTheRootPatch) {
    WritePatch("second/x.znp", "");
    WritePatch("y.znp", "");
    WritePatch("root.znp", "");
    TKHandOver handOver;
    handOver.WorkingDirectory = PathOf("second");
    handOver.Arguments = {"/usr/bin/zarn", "/o", "x.znp", "../y.znp", "", "/r", PathOf("root.znp")};
    HandleHandedOverCommandLine(handOver);

    EXPECT_EQ(GCommandLine->Arguments.Strings(),
              (std::vector<std::string>{"/o", "x.znp", "../y.znp", "", "/r", PathOf("root.znp")}));
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Activations, 1);
    // Relative names come from the second start's folder; "/r" has no effect
    // (the root patch is still the new, empty one).
    EXPECT_THAT(RootNodes(), ElementsAre("x.znp", "y.znp"));
    EXPECT_NE(GPatchFactory->RootPatchClass->FileName, PathOf("root.znp"));
}

TEST_F(HandOverReceiptTest, BarePatchFilesAreOpenedAndArgsTxtIsNotRead) {
    WritePatch("a.znp", "");
    WritePatch("fromargs.znp", "");
    SaveStringToFile("/o,fromargs.znp", PathOf("Args.txt"));
    const fs::path old = fs::current_path();
    fs::current_path(FFolder);
    HandleHandedOverCommandLine({FFolder, {"zarn", "a.znp", "notes.txt"}});
    fs::current_path(old);
    EXPECT_EQ(GCommandLine->Arguments.Strings(), (std::vector<std::string>{"/o", "a.znp", "notes.txt"}));
    EXPECT_THAT(RootNodes(), ElementsAre("a.znp"));
    EXPECT_TRUE(Logged(cmlMessage, "command line handed over by a second start: /o,a.znp,notes.txt"));
}

// The system passes file names in UTF-8. The "/o" files of the command line
// and of a hand-over went into the command line unconverted, so a name like
// "Gr\u00FC\u00DFe.znp" was looked up as the UTF-8 bytes read as
// Windows-1252 characters ("Gr\u00C3\u00BC...") and nothing opened.
TEST_F(HandOverReceiptTest, NonAsciiFileNamesFromTheSystemAreOpened) {
    // "d\u00E9j\u00E0/Gr\u00FC\u00DFe.znp" and "d\u00E9j\u00E0/\u65E5\u672C.znp", as the system spells them.
    const std::string folder = PathOf("d\xC3\xA9j\xC3\xA0");
    const std::string german = folder +
                               "/Gr\xC3\xBC\xC3\x9F"
                               "e.znp";
    fs::create_directories(folder);
    fs::rename(WritePatch("german.znp", ""), german);
    fs::rename(WritePatch("japanese.znp", ""), folder + "/\xE6\x97\xA5\xE6\x9C\xAC.znp");

    // At start-up: the process's own arguments.
    const char* argv[] = {"zarn", "/o", german.c_str()};
    EnsureCommandLine()->Parse(TKCommandLine::MakeCommandLine(3, argv), false);
    EXPECT_EQ(GCommandLine->Arguments.Strings(), (std::vector<std::string>{"/o", FileSystemName(german)}));
    EXPECT_EQ(OpenCommandLineFiles(), 0);
    // A second start in that folder hands over a relative name.
    HandleHandedOverCommandLine({folder, {"zarn", "/o", "\xE6\x97\xA5\xE6\x9C\xAC.znp"}});
    EXPECT_THAT(RootNodes(), ElementsAre("Gr\xFC\xDF"
                                         "e.znp",
                                         "&#26085;&#26412;.znp"));
}

// A hand-over (and the command line) passed over names with | " * : < > ? and a
// backslash without a word, and a name beginning with "#" ended the list of files to
// open. Every name the file system holds opens now, "#" names too; only a
// backslash and a folder macro, which patch files read as folders, are
// refused, each with the reason.
TEST_F(HandOverReceiptTest, EveryNameIsOpenedOrRefusedWithItsReason) {
    std::vector<std::string> arguments{"zarn", "#1.znp"};
    std::vector<std::string> opened{"#1.znp"};
    for (const char c : std::string_view("|\"*:<>?")) opened.push_back(std::string("a") + c + "b.znp");
    opened.push_back("after.znp");
    for (const std::string& name : opened) WritePatch(name, "");
    arguments.insert(arguments.end(), opened.begin() + 1, opened.end() - 1);
    const struct {
        const char* Name;
        const char* Reason;
    } refused[] = {
        {"a\\b.znp",
         "a file name to open may not hold '\\' (patch files read it as a folder separator, so the name could not be "
         "kept)"},
        {"x:MODULES:y.znp", "a file name to open may not hold \":MODULES:\" (patch files read it as a folder of the "
                            "program, so the name could not be kept)"},
    };
    for (const auto& r : refused) arguments.push_back(r.Name);
    arguments.push_back("after.znp");
    HandleHandedOverCommandLine({FFolder, arguments});
    EXPECT_THAT(RootNodes(), ::testing::ElementsAreArray(opened));
    for (const auto& r : refused)
        EXPECT_TRUE(Logged(cmlError, "not opened: \"" + std::string(r.Name) + "\": " + r.Reason)) << r.Name;
    // The same at start-up, where the refused ones count as not opened.
    EnsureCommandLine()->Parse("zarn /o " + PathOf("#1.znp") + " \"" + PathOf("x:EFFECTS:y.znp") + "\" \"" +
                                   PathOf("a|b.znp") + "\"",
                               false);
    EXPECT_EQ(OpenCommandLineFiles(), 1);
}

// A name refused at start was never checked: the start opened every "/o"
// name as it was, so "c\d.znp" or a name holding ":MODULES:" was dropped
// without a word on standard error or in the start-up log, and in a name of
// 20,000 characters the backslash was read as a folder separator and the
// line said "the file does not exist". Each is now refused as given, with
// the reason a handed-over name gets, in the log and the start-up log.
TEST_F(HandOverReceiptTest, ANameRefusedAtStartSaysWhy) {
    const std::string backslash =
        "a file name to open may not hold '\\' (patch files read it as a folder separator, so the name could not "
        "be kept)";
    const std::string macro = "a file name to open may not hold \":MODULES:\" (patch files read it as a folder of "
                              "the program, so the name could not be kept)";
    fs::create_directories(PathOf("c"));
    WritePatch("c/d.znp", "");
    const struct {
        std::string Name, Reason;
    } cases[] = {
        {PathOf("c\\d.znp"), backslash},
        {PathOf("x:MODULES:y.znp"), macro},
        {PathOf(std::string(20000, 'n') + "\\e.znp"), backslash},
    };
    std::string line = "zarn /o";
    for (const auto& c : cases) line += " \"" + c.Name + "\"";
    CreateStartupLog(false);
    EnsureCommandLine()->Parse(line, false);
    TKFakeStartupPlatform platform;
    SetStartupPlatform(&platform);
    const std::int32_t failed = OpenCommandLineFilesReporting();
    SetStartupPlatform(nullptr);
    EXPECT_EQ(failed, 3);
    EXPECT_THAT(RootNodes(), ::testing::IsEmpty());
    const std::vector<std::string> startupLines = GStartupLog->GetLines();
    DestroyStartupLog();
    for (const auto& c : cases) {
        const std::string said = "not opened: \"" + LogExcerpt(c.Name, KRefusedNameExcerptBytes) + "\": " + c.Reason;
        EXPECT_TRUE(Logged(cmlError, said)) << c.Name.substr(0, 80);
        EXPECT_TRUE(std::any_of(startupLines.begin(), startupLines.end(),
                                [&](const std::string& l) { return l.ends_with(said); }))
            << c.Name.substr(0, 80);
    }
    EXPECT_FALSE(FLog->HasPrefix(cmlError, PathOf("c/d.znp")));
    EXPECT_TRUE(platform.Boxes.empty());
}

// Random bytes, a text file or an empty patch file given to the program gave
// an empty window or nothing, with no word. Each file that does not become a
// node is now named with the reason, in the log and where the user sees it.
TEST_F(HandOverReceiptTest, FilesThatDoNotOpenAreReportedWithTheirReason) {
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    } cases[] = {
        {"empty.znp", "", "the file is empty"},
        {"bytes.znp", std::string("\x89\x01\xFEqz\0\x7F<", 8), "the file is no patch file ("},
        {"other.znp", "<HTML><BODY/></HTML>", "the file holds no patch"},
        {"notes.txt", "hello", "no node is made of this kind of file"},
    };
    std::vector<std::string> arguments{"zarn", "/o"};
    for (const auto& c : cases) {
        SaveStringToFile(c.Bytes, PathOf(c.Name));
        arguments.push_back(c.Name);
    }
    TKFakeStartupPlatform platform;
    SetStartupPlatform(&platform);
    HandleHandedOverCommandLine({FFolder, arguments});
    SetStartupPlatform(nullptr);

    EXPECT_THAT(RootNodes(), ::testing::IsEmpty());
    ASSERT_EQ(platform.Boxes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string text = PathOf(cases[i].Name) + " was not opened: " + cases[i].Reason;
        EXPECT_THAT(platform.Boxes[i], ::testing::StartsWith("warning: " + text)) << cases[i].Name;
        EXPECT_TRUE(Logged(cmlError, platform.Boxes[i].substr(9))) << cases[i].Name;
    }
    // The reasons for names that are no file (the patch layer makes a new
    // patch of a missing name; the editor reports these when it cannot).
    fs::create_directory(PathOf("folder.znp"));
    ASSERT_EQ(::mkfifo(PathOf("pipe.znp").c_str(), 0600), 0);
    EXPECT_THAT(UnopenedFileText(PathOf("missing.znp")), ::testing::EndsWith(": the file does not exist."));
    EXPECT_THAT(UnopenedFileText(PathOf("folder.znp")), ::testing::EndsWith(": it is a folder."));
    EXPECT_THAT(UnopenedFileText(PathOf("pipe.znp")), ::testing::EndsWith(": it is no regular file."));
    // A link into /proc names a file that tells no size: not "empty", nor read.
    ASSERT_EQ(::symlink("/proc/self/pagemap", PathOf("kernel.znp").c_str()), 0);
    EXPECT_THAT(UnopenedFileText(PathOf("kernel.znp")),
                ::testing::EndsWith(": it is a file of the kernel's that tells no size."));
}

TEST(HandOverReceipt, WithoutAPatchLayerTheFilesAreLogged) {
    TKLogCapture log;
    HandleHandedOverCommandLine({"/w", {"zarn", "/o", "x.znp"}});
    EXPECT_TRUE(log.Has(cmlWarning, "no patch layer to open /w/x.znp"));
    DestroyCommandLine();
}

// ---------------------------------------------------------------------------
// The hand-over message

TEST(HandOverMessage, RoundTripsAnyArguments) {
    const TKHandOver original{
        "/home/me/my folder",
        {"/usr/bin/zarn", "/o", std::string("a\0b,\"c\".znp", 11), "", std::string(300, 'x')}};
    const std::string wire = EncodeHandOver(original);
    TKHandOver decoded;
    std::size_t consumed = 0;
    ASSERT_EQ(DecodeHandOver(wire + "tail", decoded, consumed), TKHandOverDecode::hdComplete);
    EXPECT_EQ(decoded, original);
    EXPECT_EQ(consumed, wire.size());

    // Every proper prefix waits for more.
    for (std::size_t n = 0; n < wire.size(); ++n)
        ASSERT_EQ(DecodeHandOver(wire.substr(0, n), decoded, consumed), TKHandOverDecode::hdIncomplete) << n;
}

TEST(HandOverMessage, RefusesWhatIsNoHandOver) {
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    const std::string cases[] = {
        "GET / HTTP/1.0\r\n",                      // another protocol
        "X",                                       // wrong from the first byte
        "ZKH1" + u32(0),                           // no working folder
        "ZKH1" + u32(70000),                       // too many texts
        "ZKH1" + u32(1) + u32(KHandOverMaxBytes),  // a text beyond the bound
        "ZKH1" + u32(2) + u32(1) + "/" + u32(0xFFFFFFFF),
    };
    for (const std::string& c : cases) {
        TKHandOver decoded;
        std::size_t consumed = 0;
        EXPECT_EQ(DecodeHandOver(c, decoded, consumed), TKHandOverDecode::hdInvalid) << c;
    }
}

}  // namespace
}  // namespace zarn
