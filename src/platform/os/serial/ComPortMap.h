// Which device file stands for the serial port COMn (n = 1 .. 32), so that
// patches keep naming ports as they always did. In order:
//   - the environment variable ZARN_COMn, when set and not empty;
//   - the key COMn of the group [SerialPorts] in ~/.config/zarn/zarn.conf
//     (or $XDG_CONFIG_HOME/zarn/zarn.conf), read once on first use;
//   - /dev/ttyS(n - 1).
#pragma once

#include <map>
#include <string>

namespace zarn {

// The number n of "COMn" (any case) for n in 1 .. 32, else 0.
int ComPortNumber(const std::string& Name);

// The device path of COMn; empty for n outside 1 .. 32.
std::string ComPortDevicePath(int Number);

// The COMn keys of the group [SerialPorts] of the settings file at Path, by
// port number (missing file: nothing). Values are kept as written, blanks
// around them trimmed; keys are matched without regard to case.
std::map<int, std::string> ReadComPortConfig(const std::string& Path);

}  // namespace zarn
