#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
