#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/FifoSwap.h"
#include "utils/SettingsFile.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFileTest, ReadsTheLinesOfOneGroup) {
    char name[] = "/tmp/zarn-settings-XXXXXX";
    const fs::path folder = ::mkdtemp(name);
    const fs::path file = folder / "zarn.conf";
    std::ofstream(file) << "Top=outside any group\n"
                           "[Network]\n"
                           "  BindAddress = 127.0.0.1  \n"
                           "# BindAddress=commented\n"
                           "; also a comment\n"
                           "\n"
                           "no equals sign\n"
                           "Empty=\n"
                           "[Network2]\nBindAddress=other group\n"
                           "[network]\nBindAddress=case matters\n"
                           "[Network]\nClusterPort=4444\n";
    using TKLines = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ReadSettingsGroup(file.string(), "Network"),
              (TKLines{{"BindAddress", "127.0.0.1"}, {"Empty", ""}, {"ClusterPort", "4444"}}));
    EXPECT_TRUE(ReadSettingsGroup(file.string(), "Missing").empty());
    EXPECT_TRUE(ReadSettingsGroup((folder / "missing.conf").string(), "Network").empty());
    fs::remove_all(folder);
}

// The settings were read through a stream that opened the name and waited
// there for a writer when it was a FIFO. Read the one way, a FIFO under the
// name is no settings file: never waited for, never read.
TEST(SettingsFileTest, AFifoUnderTheNameIsNeitherWaitedForNorRead) {
    char name[] = "/tmp/zarn-settings-XXXXXX";
    const fs::path folder = ::mkdtemp(name);
    const fs::path file = folder / "zarn.conf";
    std::ofstream(file) << "[Network]\nBindAddress=127.0.0.1\n";
    int read = 0;
    std::vector<std::string> wrong;
    {
        test::TKFifoSwap swap(file.string(), (folder / "spare.conf").string(), "[Network]\nBindAddress=bait\n");
        ASSERT_TRUE(swap.Made());
        for (int i = 0; i < 2000; ++i) {
            const auto lines = ReadSettingsGroup(file.string(), "Network");
            if (lines.empty()) continue;  // a FIFO at the open, or changed (a rename changes the change time)
            ++read;
            if (lines.size() != 1 || lines[0].second != "127.0.0.1") wrong.push_back(lines[0].second);
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << read << " reads gave what the FIFO gave";
    EXPECT_EQ(ReadSettingsGroup(file.string(), "Network").size(), 1u);
    fs::remove_all(folder);
}

TEST(SettingsFileTest, UserFileFollowsXdgConfigHomeThenHome) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string oldXdg = xdg ? xdg : "";
    const std::string oldHome = home ? home : "";
    ::setenv("XDG_CONFIG_HOME", "/x", 1);
    ::setenv("HOME", "/h", 1);
    EXPECT_EQ(UserSettingsFilePath(), "/x/zarn/zarn.conf");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(UserSettingsFilePath(), "/h/.config/zarn/zarn.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(UserSettingsFilePath(), "");
    if (xdg) ::setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    if (home) ::setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
}  // namespace zarn
