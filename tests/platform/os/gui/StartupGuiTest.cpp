// The splash on Qt's offscreen platform, and two program instances handing
// over their files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Processes.h"
#include "core/node/Globals.h"
#include "core/startup/StartupLog.h"
#include "platform/os/InstanceChannel.h"
#include "platform/os/SplashScreen.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "../../../support/Patience.h"

// Xlib after Qt: Xlib's macros collide with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_os_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        OldFolder = fs::current_path();
        fs::current_path(Folder.Path + "work");
        CreateStartupLog(false);
    }
    void TearDown() override {
        DestroyStartupLog();
        fs::current_path(OldFolder);
        App.reset();
    }
    void Picture(const char* Name, int Width, int Height) {
        fs::create_directories("bin");
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(Name));
    }

    TKTestFolder Folder;
    fs::path OldFolder;
    std::unique_ptr<QApplication> App;
};

TEST_F(SplashTest, ThePictureSetsTheSizeAndTheTimerHidesIt) {
    Picture("bin/splash.bmp", 300, 200);
    Picture("bin/splash.jpg", 500, 500);  // the bitmap wins
    TKSplashScreen splash;
    EXPECT_TRUE(splash.ImageLoaded);
    EXPECT_EQ(splash.size(), QSize(300, 200));
    EXPECT_EQ(splash.Version->text().toStdString(), std::string("ZARN ") + GVersionString);
    EXPECT_THAT(splash.BuiltOn->text().toStdString(), StartsWith("built on  "));
    EXPECT_FALSE(splash.BuiltOn->text().contains('.'));
    EXPECT_EQ(GStartupLog->GetLines().back().substr(15), "creating SplashScreen");
    EXPECT_TRUE(splash.Timer->isActive());
    EXPECT_EQ(splash.Timer->interval(), 3000);

    splash.show();
    EXPECT_TRUE(splash.isVisible());
    splash.TimerFired();
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.Timer->isActive());
    // Once the timer is off, showing it hides it at once.
    splash.show();
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashTest, ANarrowPictureIsWidenedAndWithoutOneItStaysSquare) {
    {
        TKSplashScreen plain;
        EXPECT_FALSE(plain.ImageLoaded);
        EXPECT_EQ(plain.size(), QSize(256, 256));
    }
    Picture("bin/splash.jpg", 100, 50);
    TKSplashScreen narrow;
    EXPECT_TRUE(narrow.ImageLoaded);
    EXPECT_EQ(narrow.size(), QSize(160, 50));
    // A click on the picture hides it.
    narrow.show();
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(narrow.Image, &click);
    EXPECT_FALSE(narrow.isVisible());
}

// A FIFO at the picture's path hung the start while the instance lock was
// held, so every later start of the user waited and failed too. Pictures
// that are no regular file of the user's own are passed over with a log line.
TEST_F(SplashTest, APictureThatIsNoFileOfTheUsersIsPassedOver) {
    fs::create_directories("bin");
    ASSERT_EQ(::mkfifo("bin/splash.bmp", 0600), 0);
    {
        TKSplashScreen splash;
        EXPECT_FALSE(splash.ImageLoaded);
        EXPECT_EQ(splash.size(), QSize(256, 256));
        EXPECT_EQ(GStartupLog->GetLines().back().substr(15),
                  "splash picture " + (fs::current_path() / "bin/splash.bmp").string() +
                      " ignored: it is not a regular file");
    }
    fs::remove("bin/splash.bmp");
    Picture("bin/splash.jpg", 100, 50);
    ::chmod("bin/splash.jpg", 0666);
    TKSplashScreen shared;
    EXPECT_FALSE(shared.ImageLoaded);
    EXPECT_THAT(GStartupLog->GetLines().back(), ::testing::EndsWith(" ignored: other users may write to it"));
}

// ---------------------------------------------------------------------------
// Two instances

// How long a second start may take at most before a test gives up: a bound
// for a loaded 2-core machine running the sanitizer build, not a timing (the
// hand-over's speed is measured in bench/). It failed 3 of 3 times at 10 s
// under load while the second start still initialized every unit.
constexpr auto KSecondStartBound = test::KTestPatience;

#ifdef ZARN_PROGRAM

std::map<std::string, std::string> InstanceEnvironment(const TKTestFolder& Folder) {
    return {{"XDG_RUNTIME_DIR", Folder.Path + "run"},
            {"XDG_DATA_HOME", Folder.Path + "data"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

TEST(TwoInstances, TheSecondHandsItsFilesToTheFirstAndEnds) {
    TKTestFolder folder;
    TKChild first(ZARN_INSTANCE_PROBE, {}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.ReadLine(KSecondStartBound), "listening");

    TKChild second(ZARN_PROGRAM, {"/o", "x.znp"}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(second.Started());
    const std::optional<int> status = second.Wait(KSecondStartBound);
    // No bound on the time beyond the wait: a loaded machine (a CI run beside
    // other builds) takes seconds to start a sanitizer build of the program.
    ASSERT_TRUE(status.has_value()) << "the second instance did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    std::vector<std::string> lines;
    while (auto line = first.ReadLine(KSecondStartBound)) {
        if (*line == "end") break;
        lines.push_back(*line);
    }
    EXPECT_THAT(lines, ElementsAre("folder: " + folder.Path + "work", std::string("argument: ") + ZARN_PROGRAM,
                                   "argument: /o", "argument: x.znp"));
}

// Without a display: a refused hand-over is told on standard error, not in a box.
std::map<std::string, std::string> HeadlessEnvironment(const TKTestFolder& Folder) {
    std::map<std::string, std::string> env = InstanceEnvironment(Folder);
    env["QT_QPA_PLATFORM"] = "";
    return env;
}

// The running program answers (its event loop runs) within a bound that a
// loaded machine starting the sanitizer build does not reach (90 s).
bool Answered(TKInstanceChannel& Channel, const TKTestFolder& Folder) {
    for (int attempt = 0; attempt < 18; ++attempt)
        if (Channel.HandOver({Folder.Path + "work", {"zarn"}}) == TKHandOverResult::horAcknowledged) return true;
    return false;
}

// A patch file of the given nodes.
void WritePatchFile(const std::string& FileName, const std::string& Nodes) {
    std::ofstream(FileName) << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
                            << "   <PATCH>\n"
                            << Nodes << "   </PATCH>\n";
}

// A stopped instance (kill -STOP, a long frame) used to be reported as not
// answering after 5 s, and then opened the files when it went on, so a user
// who tried again got them twice. The message is sent once; its answer is
// awaited, however long the instance takes within reason.
TEST(TwoInstances, ABusyInstanceIsWaitedFor) {
    TKTestFolder folder;
    TKChild first(ZARN_INSTANCE_PROBE, {}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.ReadLine(KSecondStartBound), "listening");
    first.Signal(SIGSTOP);
    TKChild second(ZARN_PROGRAM, {"/o", "x.znp"}, HeadlessEnvironment(folder), folder.Path + "work", true);
    ASSERT_TRUE(second.Started());
    EXPECT_FALSE(second.Wait(6s).has_value()) << "the second start gave up on a busy instance";
    first.Signal(SIGCONT);
    const std::optional<int> status = second.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.ReadAll(1s);
    std::vector<std::string> lines;
    while (auto line = first.ReadLine(KSecondStartBound)) lines.push_back(*line);
    EXPECT_THAT(lines, ElementsAre("folder: " + folder.Path + "work", std::string("argument: ") + ZARN_PROGRAM,
                                   "argument: /o", "argument: x.znp", "end"));
}

// 17,000 files, more than the instance takes, were sent again and again for
// 5 s and ended in a 1.2 MB message. Now the second start refuses them, once.
TEST(TwoInstances, ArgumentsTooLongAreRefusedBeforeSending) {
    TKTestFolder folder;
    TKChild first(ZARN_INSTANCE_PROBE, {}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_EQ(first.ReadLine(KSecondStartBound), "listening");
    std::vector<std::string> files{"/o"};
    for (int i = 0; i < 17000; ++i) files.push_back(std::to_string(i) + std::string(60, 'p') + ".znp");
    TKChild second(ZARN_PROGRAM, files, HeadlessEnvironment(folder), folder.Path + "work", true);
    ASSERT_TRUE(second.Started());
    const std::optional<int> status = second.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    const std::string errors = second.ReadAll(2s);
    EXPECT_THAT(errors, ::testing::HasSubstr("these arguments are too long to hand over"));
    EXPECT_LT(errors.size(), 2000u) << errors.substr(0, 2000);
    EXPECT_EQ(first.ReadLine(500ms), std::nullopt) << "nothing reached the running instance";
}

TEST(TwoInstances, TheProgramTakesAHandOverAndQuitsInOrder) {
    TKTestFolder folder;
    TKChild first(ZARN_PROGRAM, {}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(first.Started());
    // The first instance answers once its event loop runs.
    ::setenv("XDG_RUNTIME_DIR", (folder.Path + "run").c_str(), 1);
    TKInstanceChannel channel;
    ASSERT_TRUE(Answered(channel, folder));

    TKChild second(ZARN_PROGRAM, {"/o", "x.znp"}, InstanceEnvironment(folder), folder.Path + "work");
    const std::optional<int> status = second.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    first.Signal(SIGTERM);
    const std::optional<int> firstStatus = first.Wait(KSecondStartBound);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << *firstStatus << first.ReadAll(1s);
    // The association was written by the first, into the test's data folder.
    EXPECT_TRUE(fs::exists(folder.Path + "data/applications/zarn.desktop"));
}

// The program opens its root patch and its "/o" files into the editor; a
// second start's file becomes a node of the running root patch, and the
// second start ends. Here b's log node (b runs as a node of the root "a")
// writes what happens next: the hand-over, then d's node that no class
// makes, named with d's path (d was opened in the first instance).
TEST(TwoInstances, TheRootTakesTheFilesOfBothStarts) {
    TKTestFolder folder;
    const std::string log = folder.Path + "work/log.txt";
    WritePatchFile(folder.Path + "work/a.znp", "");
    WritePatchFile(folder.Path + "work/b.znp",
                   "      <NODE id=\"0\" nodename=\"LogFile (ZARN)\">\n"
                   "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" + log + "|\"/>\n"
                   "      </NODE>\n");
    WritePatchFile(folder.Path + "work/d.znp", "      <NODE id=\"0\" nodename=\"NoSuchNode (Nowhere)\"/>\n");
    TKChild first(ZARN_PROGRAM, {"/r", "a.znp", "/o", "b.znp"}, InstanceEnvironment(folder), folder.Path + "work", true);
    ASSERT_TRUE(first.Started());
    ::setenv("XDG_RUNTIME_DIR", (folder.Path + "run").c_str(), 1);
    TKInstanceChannel channel;
    ASSERT_TRUE(Answered(channel, folder));

    TKChild second(ZARN_PROGRAM, {"/o", "d.znp"}, InstanceEnvironment(folder), folder.Path + "work", true);
    const std::optional<int> status = second.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << second.ReadAll(1s);
    const std::string added = "NoSuchNode (Nowhere) (ID: 0) in patch " + folder.Path + "work/d.znp";
    const auto deadline = TKTestClock::now() + KSecondStartBound;
    while (LoadFileToString(log).find(added) == std::string::npos && TKTestClock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    const std::string text = LoadFileToString(log);
    EXPECT_THAT(text, ::testing::HasSubstr("command line handed over by a second start"));
    EXPECT_THAT(text, ::testing::HasSubstr(added));
}

// Names with | " * : < > ? or a leading "#" were passed over without a word
// when handed over, although the file system holds them: the running
// instance opens each of them now (each patch's node that no class makes is
// logged with the patch's path, which shows it was read). A backslash, which
// patch files read as a folder separator, is refused with the reason.
TEST(TwoInstances, EveryNameTheFileSystemHoldsIsHandedOverAndOpened) {
    TKTestFolder folder;
    const std::string log = folder.Path + "work/log.txt";
    WritePatchFile(folder.Path + "work/a.znp",
                   "      <NODE id=\"0\" nodename=\"LogFile (ZARN)\">\n"
                   "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" + log + "|\"/>\n"
                   "      </NODE>\n");
    std::vector<std::string> names{"#first.znp"};
    for (const char c : std::string_view("|\"*:<>?")) names.push_back(std::string("n") + c + "m.znp");
    for (const std::string& name : names)
        WritePatchFile(folder.Path + "work/" + name, "      <NODE id=\"0\" nodename=\"NoSuchNode (Nowhere)\"/>\n");
    WritePatchFile(folder.Path + "work/n\\m.znp", "");
    TKChild first(ZARN_PROGRAM, {"/r", "a.znp"}, InstanceEnvironment(folder), folder.Path + "work", true);
    ASSERT_TRUE(first.Started());
    ::setenv("XDG_RUNTIME_DIR", (folder.Path + "run").c_str(), 1);
    TKInstanceChannel channel;
    ASSERT_TRUE(Answered(channel, folder));

    std::vector<std::string> arguments{"/o"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    arguments.push_back("n\\m.znp");
    TKChild second(ZARN_PROGRAM, arguments, InstanceEnvironment(folder), folder.Path + "work", true);
    const std::optional<int> status = second.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << second.ReadAll(1s);

    const auto added = [&](const std::string& Name) {
        return "NoSuchNode (Nowhere) (ID: 0) in patch " + folder.Path + "work/" + Name;
    };
    const std::string refused = "not opened: \"n\\m.znp\": a file name to open may not hold '\\'";
    // Generous: a loaded machine runs a sanitizer build slowly.
    const auto deadline = TKTestClock::now() + KSecondStartBound;
    while (LoadFileToString(log).find(added(names.back())) == std::string::npos && TKTestClock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    const std::string text = LoadFileToString(log);
    for (const std::string& name : names) EXPECT_THAT(text, ::testing::HasSubstr(added(name))) << name;
    EXPECT_THAT(text, ::testing::HasSubstr(refused));
}

// Ctrl+C starts the orderly quit, which waits for the Finally nodes; one
// that nothing fires kept the program running through any number of SIGINT
// and SIGTERM, so only SIGKILL ended it. Headless, where nobody can be asked
// about a modified patch, a second signal now quits at once (with windows
// every signal asks again: see the quit question tests).
TEST(ProgramSignals, ASecondSignalQuitsWhileAFinallyNodeWaits) {
    TKTestFolder folder;
    WritePatchFile(folder.Path + "work/fin.znp", "      <NODE id=\"0\" nodename=\"Finally (ZARN)\"/>\n");
    TKChild program(ZARN_PROGRAM, {"/o", "fin.znp"}, HeadlessEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(program.Started());
    ::setenv("XDG_RUNTIME_DIR", (folder.Path + "run").c_str(), 1);
    TKInstanceChannel channel;
    ASSERT_TRUE(Answered(channel, folder));

    program.Signal(SIGINT);
    EXPECT_FALSE(program.Wait(1500ms).has_value()) << "the first signal waits for the Finally node";
    program.Signal(SIGINT);
    const std::optional<int> status = program.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value()) << "a second signal did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// X11 windows of a program under test, seen from outside.
class TKWindowCloser {
public:
    // A window may go between listing and asking about it: that error is no
    // reason to end the test process (Xlib's own handler exits).
    explicit TKWindowCloser(const std::string& Name) : FDisplay(XOpenDisplay(Name.c_str())) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~TKWindowCloser() {
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    bool Opened() const { return FDisplay != nullptr; }

    // The mapped top-level windows.
    std::vector<Window> Shown() {
        std::vector<Window> shown;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(FDisplay, DefaultRootWindow(FDisplay), &root, &parent, &children, &count)) return shown;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(FDisplay, children[i], &attributes) && attributes.map_state == IsViewable)
                shown.push_back(children[i]);
        }
        if (children) XFree(children);
        return shown;
    }

    // A message box answers Return with its default button.
    void PressReturnIn(Window Target) {
        XSetInputFocus(FDisplay, Target, RevertToParent, CurrentTime);
        XSync(FDisplay, False);
        std::this_thread::sleep_for(200ms);
        const KeyCode code = XKeysymToKeycode(FDisplay, XK_Return);
        XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
        XSync(FDisplay, False);
    }

private:
    Display* FDisplay;
};

// A second start arriving while the first one showed a start-up message box
// (here: the association cannot be written) was taken at once, with no patch
// layer to open its files: they were dropped, the first instance's own
// command line was replaced so its own file never opened, the second's file
// was then looked for in the first's folder. Now the hand-over waits until
// the first instance has opened its own files.
//
// What the first instance does is seen in the log file its own patch sets
// up; the second start's patch, found only in the second's folder, quits.
TEST(TwoInstances, AHandOverDuringStartUpWaitsForTheProgramsOwnFiles) {
    TKXvfb server;
    ASSERT_FALSE(server.Display.empty()) << "Xvfb could not be started";
    TKWindowCloser windows(server.Display);
    ASSERT_TRUE(windows.Opened());
    TKTestFolder folder;
    fs::create_directories(folder.Path + "second");
    fs::create_directories(folder.Path + "data");
    SaveStringToFile("", folder.Path + "data/mime");  // the association cannot be written
    const std::string log = folder.Path + "work/log.txt";
    WritePatchFile(folder.Path + "work/own.znp",
                   "      <NODE id=\"0\" nodename=\"LogFile (ZARN)\">\n"
                   "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" + log + "|\"/>\n"
                   "      </NODE>\n");
    WritePatchFile(folder.Path + "second/handed.znp",
                   "      <NODE id=\"0\" nodename=\"DoQuit (ZARN)\">\n"
                   "         <PIN pinname=\"Quit ZARN\" slicecount=\"1\" values=\"1\"/>\n"
                   "      </NODE>\n");
    std::map<std::string, std::string> env = HeadlessEnvironment(folder);
    env["DISPLAY"] = server.Display;

    TKChild first(ZARN_PROGRAM, {"/o", "own.znp"}, env, folder.Path + "work", true);
    ASSERT_TRUE(first.Started());
    const auto deadline = TKTestClock::now() + KSecondStartBound;
    while (windows.Shown().empty() && TKTestClock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(windows.Shown().empty()) << "no start-up box";

    TKChild second(ZARN_PROGRAM, {"/o", "handed.znp"}, env, folder.Path + "second", true);
    const std::optional<int> status = second.Wait(KSecondStartBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.ReadAll(1s);

    // Every start-up box answered, the first instance opens its own patch,
    // then the handed one, which quits it.
    std::optional<int> firstStatus;
    while (!(firstStatus = first.Wait(200ms)) && TKTestClock::now() < deadline + KSecondStartBound)
        for (Window shown : windows.Shown()) windows.PressReturnIn(shown);
    ASSERT_TRUE(firstStatus.has_value()) << "the handed patch did not quit the program";
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << *firstStatus << first.ReadAll(1s);
    ASSERT_TRUE(fs::exists(log)) << "the program's own patch was not opened";
    EXPECT_THAT(LoadFileToString(log), ::testing::HasSubstr("QuitNode is quitting the program"));
}

#endif

}  // namespace
}  // namespace zarn::test
