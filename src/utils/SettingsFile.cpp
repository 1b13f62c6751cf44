#include "utils/SettingsFile.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {
// The most of a settings file that is read: a few lines of settings.
constexpr std::uint64_t KMaxSettingsFileBytes = std::uint64_t(1) << 20;
}  // namespace

std::string UserSettingsFilePath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/zarn/zarn.conf";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/zarn/zarn.conf";
    return {};
}

std::vector<std::pair<std::string, std::string>> ReadSettingsGroup(const std::string& Path,
                                                                   std::string_view Group) {
    std::vector<std::pair<std::string, std::string>> result;
    // Read the one way: opened once without waiting (a FIFO under the name
    // is no settings file), never a mixture of two saves.
    std::string content, why;
    if (ReadWholeFile(FileSystemName(std::filesystem::path(Path)), content, why, KMaxSettingsFileBytes) !=
        TKFileReadOutcome::froRead)
        return result;
    std::istringstream file(content);
    std::string line;
    bool inGroup = false;
    while (std::getline(file, line)) {
        const std::string text = TrimBlanks(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        if (text.front() == '[') {
            inGroup = text.size() == Group.size() + 2 && text.back() == ']' &&
                      std::string_view(text).substr(1, Group.size()) == Group;
            continue;
        }
        const auto equals = text.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        result.emplace_back(TrimBlanks(text.substr(0, equals)), TrimBlanks(text.substr(equals + 1)));
    }
    return result;
}

bool SettingIsOn(std::string_view Value) {
    const std::string v = AnsiLowerCase(std::string(Value));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

}  // namespace zarn
