#include "nodes/devices/GameDeviceUtils.h"

#include "core/input/DeviceListener.h"
#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/startup/StartupLog.h"
#include "nodes/values/UnitEnums.h"
#include "utils/CommaText.h"

namespace zarn {

TKEnumSubType* GEnumGameDevices = nullptr;

namespace {

// The joystick subsystem the unit holds for the list (none when it failed).
bool GUnitStarted = false;

// The receiver of the frame pump and the device listener's USB events.
struct TKGameDeviceWatch {
    void Frame(void*, const TKVariant&) {
        if (PumpJoystickDeviceEvents()) UpdateGameDeviceEnum();
    }
    void UsbChange(void*, const TKVariant&) { UpdateGameDeviceEnum(); }
};
TKGameDeviceWatch GGameDeviceWatch;

KMethod FrameMethod() { return KMethod::Of<&TKGameDeviceWatch::Frame>(&GGameDeviceWatch, "game device events"); }
KMethod UsbMethod() { return KMethod::Of<&TKGameDeviceWatch::UsbChange>(&GGameDeviceWatch, "game device list"); }

void SubscribeUsb(bool Subscribe) {
    TKDeviceListener* l = GGlobals ? GGlobals->DeviceListener : nullptr;
    if (!l) return;
    for (TKEvent* e : {&l->OnUsbArrival, &l->OnUsbRemoval}) {
        if (Subscribe)
            e->Subscribe(UsbMethod());
        else
            e->Unsubscribe(UsbMethod());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TKGameDevice

TKGameDevice::~TKGameDevice() {
    Device.reset();
    if (FStarted) StopJoysticks();
}

bool TKGameDevice::GetDirectInput() {
    if (Failed) return false;
    if (FStarted) return true;
    std::string error;
    FStarted = StartJoysticks(error);
    if (!FStarted) {
        EnsureLog();
        GLog->Warning("Error Initializing DirectInput");
        Failed = true;
    }
    return FStarted;
}

void TKGameDevice::Open(const std::string& Name) {
    Device.reset();
    if (Name.empty()) return;
    ProductName = Name;
    if (GetDirectInput()) {
        const std::vector<std::string> names = JoystickProductNames();
        // The last controller of that name wins.
        for (std::size_t i = names.size(); i-- > 0;) {
            if (names[i] != Name) continue;
            auto joystick = std::make_unique<TKJoystick>(static_cast<std::int32_t>(i));
            if (joystick->IsOpen()) Device = std::move(joystick);
            break;
        }
    }
    if (!Device) {
        EnsureLog();
        GLog->Warning("Joystick not found");
        ProductName.clear();
    }
}

bool TKGameDevice::Poll() {
    if (!IsReady()) return false;
    std::string error;
    if (Device->Poll(State, error)) return true;
    EnsureLog();
    GLog->Warning(error);
    Failed = true;
    return false;
}

// ---------------------------------------------------------------------------
// The list

void EnumerateGameDevices(std::vector<std::string>& List) {
    StartupLogAdd("enumeratig Game Devices...");
    List.clear();
    std::string error;
    if (!StartJoysticks(error)) {
        EnsureLog();
        GLog->Warning("Error Initializing DirectInput");
        return;
    }
    EnsureLog();
    GLog->Message("enumerating game devices");
    List = JoystickProductNames();
    StopJoysticks();
    StartupLogAdd("found Game Devices: " + JoinCommaText(List));
}

void UpdateGameDeviceEnum() {
    if (!GEnumGameDevices) return;
    std::vector<std::string> list;
    EnumerateGameDevices(list);
    GEnumGameDevices->SetLocked(false);
    GEnumGameDevices->SetStrings(list);
    GEnumGameDevices->SetLocked(true);
}

void InitGameDevices() {
    if (GEnumGameDevices) return;
    std::string error;
    GUnitStarted = StartJoysticks(error);
    if (!GUnitStarted) {
        EnsureLog();
        GLog->Error("fatal error - directx 8.1 is not installed");
    }
    std::vector<std::string> list;
    EnumerateGameDevices(list);
    GEnumGameDevices = PublishNamedEnum("GameDevices", list, 0);
    SubscribeUsb(true);
    if (GMainloop) GMainloop->OnTick.Subscribe(FrameMethod());
}

void FinalizeGameDevices() {
    if (!GEnumGameDevices) return;
    if (GMainloop) GMainloop->OnTick.Unsubscribe(FrameMethod());
    SubscribeUsb(false);
    FreeUnitEnum(GEnumGameDevices);
    if (GUnitStarted) StopJoysticks();
    GUnitStarted = false;
}

}  // namespace zarn
