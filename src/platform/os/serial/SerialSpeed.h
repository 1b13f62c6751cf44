// Line rates beyond the B constants of termios, through termios2 (a separate
// unit: the kernel's termios2 header and <termios.h> do not mix).
#pragma once

#include <cstdint>

namespace zarn::serial_detail {

// Sets input and output rate of the terminal Handle to Rate (BOTHER); false
// when the terminal refused it.
bool SetCustomSpeed(int Handle, std::uint32_t Rate);
// The output rate termios2 reads back; 0 when it cannot be read.
std::uint32_t GetOutputSpeed(int Handle);

}  // namespace zarn::serial_detail
