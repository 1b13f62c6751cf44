#include "platform/os/serial/ComPortMap.h"

#include <cstdlib>
#include <mutex>

#include "utils/SettingsFile.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

constexpr int KLastComPort = 32;

}  // namespace

int ComPortNumber(const std::string& Key) {
    if (Key.size() < 4 || Key.size() > 5 || !AnsiSameText(std::string_view(Key).substr(0, 3), "COM")) return 0;
    int number = 0;
    for (std::size_t i = 3; i < Key.size(); ++i) {
        if (Key[i] < '0' || Key[i] > '9') return 0;
        number = number * 10 + (Key[i] - '0');
    }
    return Key[3] != '0' && number >= 1 && number <= KLastComPort ? number : 0;
}

namespace {

const std::map<int, std::string>& UserComPortConfig() {
    static std::map<int, std::string> config;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (const std::string path = UserSettingsFilePath(); !path.empty()) config = ReadComPortConfig(path);
    });
    return config;
}

}  // namespace

std::map<int, std::string> ReadComPortConfig(const std::string& Path) {
    std::map<int, std::string> result;
    for (const auto& [key, value] : ReadSettingsGroup(Path, "SerialPorts"))
        if (const int number = ComPortNumber(key); number > 0 && !value.empty()) result[number] = value;
    return result;
}

std::string ComPortDevicePath(int Number) {
    if (Number < 1 || Number > KLastComPort) return {};
    const std::string name = "ZARN_COM" + std::to_string(Number);
    if (const char* value = std::getenv(name.c_str()); value && *value) return value;
    const auto& config = UserComPortConfig();
    if (const auto it = config.find(Number); it != config.end()) return it->second;
    return "/dev/ttyS" + std::to_string(Number - 1);
}

}  // namespace zarn
