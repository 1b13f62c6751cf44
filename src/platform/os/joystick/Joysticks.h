// Game controllers for the game device nodes, on SDL2's joystick subsystem.
// Everything here runs on the GUI thread.
//
// An opened controller is read into DIJOYSTATE2, the extended joystick
// record the nodes were written against: axes scaled to 0 .. 65536, buttons
// as 0x80 when pressed, hats as point-of-view values in hundredths of a
// degree clockwise from north (0xFFFFFFFF when centred).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _SDL_Joystick;

namespace zarn {

struct DIJOYSTATE2 {
    std::int32_t lX = 0, lY = 0, lZ = 0;
    std::int32_t lRx = 0, lRy = 0, lRz = 0;
    std::int32_t rglSlider[2] = {};
    std::uint32_t rgdwPOV[4] = {};
    std::uint8_t rgbButtons[128] = {};
    std::int32_t lVX = 0, lVY = 0, lVZ = 0, lVRx = 0, lVRy = 0, lVRz = 0;
    std::int32_t rglVSlider[2] = {};
    std::int32_t lAX = 0, lAY = 0, lAZ = 0, lARx = 0, lARy = 0, lARz = 0;
    std::int32_t rglASlider[2] = {};
    std::int32_t lFX = 0, lFY = 0, lFZ = 0, lFRx = 0, lFRy = 0, lFRz = 0;
    std::int32_t rglFSlider[2] = {};
};

constexpr std::uint32_t KPovCentred = 0xFFFFFFFFu;

// A joystick axis (-32768 .. 32767) on the record's range 0 .. 65536.
std::int32_t ScaleJoystickAxis(std::int16_t Value);
// SDL's hat bits (up 1, right 2, down 4, left 8) as a point-of-view value.
std::uint32_t HatToPov(std::uint8_t Hat);

// Starts the joystick subsystem (counted: every Start needs a Stop). Events
// from controllers arrive while the program has no focus; SDL installs no
// signal handlers. False, with the reason in Error, when it cannot start.
bool StartJoysticks(std::string& Error);
void StopJoysticks();

// The product names of the attached controllers, in SDL's device order.
std::vector<std::string> JoystickProductNames();

// Takes the controller arrivals and removals SDL has noticed since the last
// call (checking for new ones first) and drops every other queued event;
// true when any came.
bool PumpJoystickDeviceEvents();

class TKJoystick {
public:
    // Opens the attached controller at DeviceIndex; IsOpen tells whether it worked.
    explicit TKJoystick(std::int32_t DeviceIndex);
    ~TKJoystick();
    TKJoystick(const TKJoystick&) = delete;
    TKJoystick& operator=(const TKJoystick&) = delete;

    bool IsOpen() const { return FJoystick != nullptr; }
    // Reads the controller's current state into State; false, with the
    // reason in Error, when it is no longer attached (State untouched).
    bool Poll(DIJOYSTATE2& State, std::string& Error);

private:
    _SDL_Joystick* FJoystick = nullptr;
};

}  // namespace zarn
