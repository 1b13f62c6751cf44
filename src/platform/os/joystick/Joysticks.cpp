#include "platform/os/joystick/Joysticks.h"

#include <SDL2/SDL.h>

#include <algorithm>

namespace zarn {

namespace {

std::int32_t GStarted = 0;

}  // namespace

std::int32_t ScaleJoystickAxis(std::int16_t Value) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(Value) + 32768) * 65536 / 65535);
}

std::uint32_t HatToPov(std::uint8_t Hat) {
    switch (Hat) {
        case SDL_HAT_UP: return 0;
        case SDL_HAT_RIGHTUP: return 4500;
        case SDL_HAT_RIGHT: return 9000;
        case SDL_HAT_RIGHTDOWN: return 13500;
        case SDL_HAT_DOWN: return 18000;
        case SDL_HAT_LEFTDOWN: return 22500;
        case SDL_HAT_LEFT: return 27000;
        case SDL_HAT_LEFTUP: return 31500;
        default: return KPovCentred;
    }
}

bool StartJoysticks(std::string& Error) {
    if (GStarted > 0) {
        ++GStarted;
        return true;
    }
    // The nodes read controllers whichever window has the focus, and Ctrl+C
    // stays the program's own.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        Error = SDL_GetError();
        return false;
    }
    // States are read by polling; only arrivals and removals are queued.
    for (Uint32 type : {SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP,
                        SDL_JOYBATTERYUPDATED})
        SDL_EventState(type, SDL_IGNORE);
    ++GStarted;
    return true;
}

void StopJoysticks() {
    if (GStarted == 0 || --GStarted > 0) return;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

std::vector<std::string> JoystickProductNames() {
    std::vector<std::string> names;
    if (GStarted == 0) return names;
    SDL_JoystickUpdate();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_JoystickNameForIndex(i);
        names.emplace_back(name ? name : "");
    }
    return names;
}

bool PumpJoystickDeviceEvents() {
    if (GStarted == 0) return false;
    SDL_PumpEvents();
    SDL_Event events[16];
    bool any = false;
    for (;;) {
        const int got = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED);
        if (got <= 0) break;
        any = true;
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return any;
}

TKJoystick::TKJoystick(std::int32_t DeviceIndex) {
    if (GStarted > 0) FJoystick = SDL_JoystickOpen(DeviceIndex);
}

TKJoystick::~TKJoystick() {
    if (FJoystick) SDL_JoystickClose(FJoystick);
}

bool TKJoystick::Poll(DIJOYSTATE2& State, std::string& Error) {
    SDL_JoystickUpdate();
    if (!FJoystick || !SDL_JoystickGetAttached(FJoystick)) {
        Error = "the game controller is no longer attached";
        return false;
    }
    std::int32_t* const axes[8] = {&State.lX,  &State.lY,  &State.lZ,           &State.lRx,
                                   &State.lRy, &State.lRz, &State.rglSlider[0], &State.rglSlider[1]};
    const int axisCount = std::clamp(SDL_JoystickNumAxes(FJoystick), 0, 8);
    for (int i = 0; i < 8; ++i) *axes[i] = i < axisCount ? ScaleJoystickAxis(SDL_JoystickGetAxis(FJoystick, i)) : 0;
    const int buttonCount = std::clamp(SDL_JoystickNumButtons(FJoystick), 0, 128);
    for (int i = 0; i < 128; ++i)
        State.rgbButtons[i] = i < buttonCount && SDL_JoystickGetButton(FJoystick, i) ? 0x80 : 0;
    const int hatCount = std::clamp(SDL_JoystickNumHats(FJoystick), 0, 4);
    for (int i = 0; i < 4; ++i) State.rgdwPOV[i] = i < hatCount ? HatToPov(SDL_JoystickGetHat(FJoystick, i)) : KPovCentred;
    return true;
}

}  // namespace zarn
