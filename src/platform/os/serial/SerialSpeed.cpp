#include "platform/os/serial/SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace zarn::serial_detail {

bool SetCustomSpeed(int Handle, std::uint32_t Rate) {
    termios2 settings{};
    if (::ioctl(Handle, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = Rate;
    settings.c_ospeed = Rate;
    return ::ioctl(Handle, TCSETS2, &settings) == 0;
}

std::uint32_t GetOutputSpeed(int Handle) {
    termios2 settings{};
    if (::ioctl(Handle, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}

}  // namespace zarn::serial_detail
