#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/startup/StartupLog.h"

namespace zarn {
namespace {

using ::testing::MatchesRegex;

const char* const KTimePrefix = "\\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9][0-9][0-9]\\] ";

class StartupLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = std::filesystem::path(::testing::TempDir()) /
                 ("zarn-startup-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    std::filesystem::path Folder;
};

TEST_F(StartupLogTest, EnabledLogRewritesItsDatedFileAfterEveryLine) {
    TKStartupLog log(true, Folder.string());
    const std::string name = std::filesystem::path(log.GetFileName()).filename().string();
    EXPECT_THAT(
        name,
        MatchesRegex("20[0-9][0-9]\\.[01][0-9]\\.[0-3][0-9]-[0-2][0-9]\\.[0-5][0-9]\\.[0-6][0-9]\\.log"));
    EXPECT_EQ(std::filesystem::path(log.GetFileName()).parent_path(), Folder);

    log.Add("creating GClock");
    std::ifstream file(log.GetFileName(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_THAT(text.str(), MatchesRegex(std::string(KTimePrefix) + "everything you know is wrong\r\n" +
                                         KTimePrefix + "creating GClock\r\n"));
}

TEST_F(StartupLogTest, DisabledLogKeepsItsLinesInMemoryOnly) {
    TKStartupLog log(false, Folder.string());
    log.Add("creating GLog");
    ASSERT_EQ(log.GetLines().size(), 2u);
    EXPECT_THAT(log.GetLines()[1], MatchesRegex(std::string(KTimePrefix) + "creating GLog"));
    EXPECT_TRUE(std::filesystem::is_empty(Folder));

    // Without a start-up log, lines are dropped quietly.
    ASSERT_EQ(GStartupLog, nullptr);
    StartupLogAdd("creating GClock");
}

TEST_F(StartupLogTest, TheProgramsLogSitsBesideTheExecutable) {
    CreateStartupLog(false);
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::filesystem::path(GStartupLog->GetFileName()).parent_path(),
              std::filesystem::path(exe).parent_path());
    DestroyStartupLog();
    EXPECT_EQ(GStartupLog, nullptr);
}

}  // namespace
}  // namespace zarn
