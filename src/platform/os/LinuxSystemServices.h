// The system's side of the shell, sound, display, power and mixer services
// the system nodes use: the X bell, CD/DVD trays through the kernel's CD-ROM
// calls, the display's gamma ramp through XRandR and its power through DPMS,
// the machine's power through logind on the system bus, the first sound
// card's simple mixer and sine tones through ALSA. Only the program registers
// these (TKLinuxSystemServices): tools and tests keep the silent services, so
// nothing they run can power off the machine, ring or move a tray.
#pragma once

#include <memory>

namespace zarn {

class TKLinuxSystemServices {
public:
    // Registers every service; the mixer is opened here (its lists are read
    // when the system nodes start).
    TKLinuxSystemServices();
    // Unregisters them again.
    ~TKLinuxSystemServices();
    TKLinuxSystemServices(const TKLinuxSystemServices&) = delete;
    TKLinuxSystemServices& operator=(const TKLinuxSystemServices&) = delete;

    struct TKImpl;

private:
    std::unique_ptr<TKImpl> FImpl;
};

// The sound library reports its failures (no sound card, a device that
// cannot be opened) on the error stream, a raw line for each attempt. From
// this call on they go to the program log instead, the first one only, as a
// warning: a machine without sound stays without it. The services install
// it; Off gives the library its own reporting back.
void RouteSoundLibraryErrorsToLog(bool On = true);

}  // namespace zarn
