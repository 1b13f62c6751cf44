// The system services the shell, sound and drive nodes reach, each behind a
// seam: the program registers the system's implementations at start-up; tools
// and tests run with the silent ones (nothing rings, no tray moves), or
// register fakes that record the calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zarn {

// The system sounds a patch may ask for.
enum TKSystemSound : int {
    ssStandardBeep = 0,
    ssAsterisk = 1,
    ssExclamation = 2,
    ssHand = 3,
    ssQuestion = 4,
    ssOK = 5,
};

// Rings the desktop's bell for a system sound.
class IKBell {
public:
    virtual ~IKBell() = default;
    virtual void Ring(TKSystemSound Sound) = 0;
};

// Opens or closes the tray of a CD/DVD drive named by its drive letter (an
// empty letter is the default drive). False with the system's text in Error
// when the drive cannot be opened (CannotOpen true) or the tray not moved.
class IKDriveTray {
public:
    virtual ~IKDriveTray() = default;
    virtual bool SetDoor(const std::string& Letter, bool Open, bool& CannotOpen, std::string& Error) = 0;
};

// A display gamma ramp: 256 16-bit entries per colour, as a display takes it.
struct TKGammaRamp {
    std::array<std::uint16_t, 256> Red{}, Green{}, Blue{};
    bool operator==(const TKGammaRamp&) const = default;
};
// The ramp that changes nothing: entry i is i * 257.
TKGammaRamp IdentityGammaRamp();

// Reads and sets the gamma ramp of every display. False when the display has
// no ramp or refused it.
class IKDisplayGamma {
public:
    virtual ~IKDisplayGamma() = default;
    virtual bool GetRamp(TKGammaRamp& Ramp) = 0;
    virtual bool SetRamp(const TKGammaRamp& Ramp) = 0;
};

// Switches the monitors to low power and back on.
class IKMonitorPower {
public:
    virtual ~IKMonitorPower() = default;
    virtual void SetMonitorOn(bool On) = 0;
};

enum TKPowerAction : int { paPowerOff, paReboot, paHalt, paLogOff };
const char* PowerActionName(TKPowerAction Action);

// Powers the machine off, restarts it, halts it or ends the user's session.
// False with the system's reason in Error when the call was refused or failed.
class IKSystemPower {
public:
    virtual ~IKSystemPower() = default;
    virtual bool Perform(TKPowerAction Action, std::string& Error) = 0;
};

// The registered implementations; nullptr goes back to the silent ones. Not
// owned. The silent power service only says once in the log that it does
// nothing: the machine's power is never touched unless the program itself
// registered the system's service.
void SetBell(IKBell* Bell);
IKBell& GetBell();
void SetDriveTray(IKDriveTray* Tray);
IKDriveTray& GetDriveTray();
void SetDisplayGamma(IKDisplayGamma* Gamma);
IKDisplayGamma& GetDisplayGamma();
void SetMonitorPower(IKMonitorPower* Power);
IKMonitorPower& GetMonitorPower();
void SetSystemPower(IKSystemPower* Power);
IKSystemPower& GetSystemPower();

// The English name of the user's country, from the locale in the environment
// (LC_ALL, else LANG, as "de_DE.UTF-8"); empty when it names no country.
std::string UserCountryName();

}  // namespace zarn
