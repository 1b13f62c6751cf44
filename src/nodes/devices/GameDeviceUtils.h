// Game controllers (joysticks, game pads, game-port adapters) for the game
// device nodes: TKGameDevice is one opened controller, polled once per frame
// on the GUI thread; "GameDevices" lists the product names of the attached
// controllers and is refreshed whenever one comes or goes (SDL's device
// events, pumped every frame, and the device listener's USB events).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/joystick/Joysticks.h"

namespace zarn {

class TKEnumSubType;
extern TKEnumSubType* GEnumGameDevices;

class TKGameDevice {
public:
    TKGameDevice() = default;
    ~TKGameDevice();
    TKGameDevice(const TKGameDevice&) = delete;
    TKGameDevice& operator=(const TKGameDevice&) = delete;

    // Whether the joystick subsystem could be started for this device (on
    // first need); a failure logs "Error Initializing DirectInput" and sets Failed.
    bool GetDirectInput();
    // Releases the device; with a name, opens the last attached controller of
    // that product name ("Joystick not found" when there is none).
    void Open(const std::string& Name);
    bool IsReady() const { return FStarted && Device && !Failed; }
    // Reads the state into State; a controller gone logs why once, sets
    // Failed and answers false.
    bool Poll();

    DIJOYSTATE2 State;
    std::unique_ptr<TKJoystick> Device;
    // Set by any failure; the device stays unusable until it is made anew.
    bool Failed = false;
    std::string ProductName;

private:
    bool FStarted = false;
};

// The product names of the attached controllers (start-up log lines around it).
void EnumerateGameDevices(std::vector<std::string>& List);
// "GameDevices" takes the controllers attached now (pins keep their entries by name).
void UpdateGameDeviceEnum();

// The unit: "GameDevices" made and filled, refreshed on device events.
void InitGameDevices();
void FinalizeGameDevices();

}  // namespace zarn
