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

#include "Processes.h"
#include "core/node/Globals.h"
#include "core/startup/StartupLog.h"
#include "platform/os/InstanceChannel.h"
#include "platform/os/SplashScreen.h"
#include "utils/Paths.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A folder of the test's own, short enough for socket paths.
class TKTestFolder {
public:
    TKTestFolder() {
        Path = "/tmp/zk-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(Path);
        fs::create_directories(Path + "run");
        fs::create_directories(Path + "work");
        ::chmod((Path + "run").c_str(), 0700);
    }
    ~TKTestFolder() { fs::remove_all(Path); }
    std::string Path;
};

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

// ---------------------------------------------------------------------------
// Two instances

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
    ASSERT_EQ(first.ReadLine(20s), "listening");

    TKChild second(ZARN_PROGRAM, {"/o", "x.znp"}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(second.Started());
    const std::optional<int> status = second.Wait(10s);
    // No bound on the time beyond the wait: a loaded machine (a CI run beside
    // other builds) takes seconds to start a sanitizer build of the program.
    ASSERT_TRUE(status.has_value()) << "the second instance did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    std::vector<std::string> lines;
    while (auto line = first.ReadLine(10s)) {
        if (*line == "end") break;
        lines.push_back(*line);
    }
    EXPECT_THAT(lines, ElementsAre("folder: " + folder.Path + "work", std::string("argument: ") + ZARN_PROGRAM,
                                   "argument: /o", "argument: x.znp"));
}

TEST(TwoInstances, TheProgramTakesAHandOverAndQuitsInOrder) {
    TKTestFolder folder;
    TKChild first(ZARN_PROGRAM, {}, InstanceEnvironment(folder), folder.Path + "work");
    ASSERT_TRUE(first.Started());
    // The first instance answers once its event loop runs.
    ::setenv("XDG_RUNTIME_DIR", (folder.Path + "run").c_str(), 1);
    TKInstanceChannel channel;
    bool answered = false;
    for (int attempt = 0; attempt < 6 && !answered; ++attempt)
        answered = channel.HandOver({folder.Path + "work", {"zarn"}}, 5000);
    ASSERT_TRUE(answered);

    TKChild second(ZARN_PROGRAM, {"/o", "x.znp"}, InstanceEnvironment(folder), folder.Path + "work");
    const std::optional<int> status = second.Wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    first.Signal(SIGTERM);
    const std::optional<int> firstStatus = first.Wait(20s);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << *firstStatus;
    // The association was written by the first, into the test's data folder.
    EXPECT_TRUE(fs::exists(folder.Path + "data/applications/zarn.desktop"));
}

#endif

}  // namespace
}  // namespace zarn::test
