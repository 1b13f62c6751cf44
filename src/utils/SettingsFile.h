// The user's settings file, ~/.config/zarn/zarn.conf: groups in brackets
// ("[Network]") holding "Key = Value" lines; lines starting with "#" or ";"
// are comments. Only machine-specific settings live there (addresses,
// device files); everything else comes from patches and the command line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

// $XDG_CONFIG_HOME/zarn/zarn.conf, else $HOME/.config/zarn/zarn.conf; empty
// when neither variable is set.
std::string UserSettingsFilePath();

// The "Key = Value" lines of [Group] in the file at Path, in file order, key
// and value trimmed of blanks (a group that appears twice gives both parts).
// Nothing for a missing file or group.
std::vector<std::pair<std::string, std::string>> ReadSettingsGroup(const std::string& Path,
                                                                   std::string_view Group);

// A switch value: "1", "true", "yes" or "on" in any case.
bool SettingIsOn(std::string_view Value);

}  // namespace zarn
