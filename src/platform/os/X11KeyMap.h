// X11 key symbols as the virtual-key codes the key-name vocabulary numbers
// (core/KeyboardUtils.h): letters and digits by their capital character,
// Shift, Control and Alt without side, the keypad, function and OEM keys as a
// US keyboard reports them.
#pragma once

#include <cstdint>

namespace zarn {

// The virtual-key code of a key symbol; 0 when it has none.
std::uint16_t KeySymToVirtualKey(unsigned long KeySym);

}  // namespace zarn
