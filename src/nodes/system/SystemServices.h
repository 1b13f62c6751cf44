// The system services the shell, sound and drive nodes reach, each behind a
// seam: the program registers the system's implementations at start-up; tools
// and tests run with the silent ones (nothing rings, no tray moves), or
// register fakes that record the calls.
#pragma once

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

// The registered implementations; nullptr goes back to the silent ones. Not
// owned.
void SetBell(IKBell* Bell);
IKBell& GetBell();
void SetDriveTray(IKDriveTray* Tray);
IKDriveTray& GetDriveTray();

// The English name of the user's country, from the locale in the environment
// (LC_ALL, else LANG, as "de_DE.UTF-8"); empty when it names no country.
std::string UserCountryName();

}  // namespace zarn
