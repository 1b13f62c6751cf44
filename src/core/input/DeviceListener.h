// Device arrival and removal as events: device nodes (game controllers, video
// inputs, HID boards) notice hardware plugged in or pulled while a patch runs.
//
// Changes come from an IKDeviceEventSource that the program registers (on
// Linux a udev monitor on the GUI thread's event loop; tests use a fake).
// Each registration names one device class, as each notification used to
// name one device interface class.
#pragma once

#include <cstdint>
#include <string>

#include "core/runtime/Events.h"

namespace zarn {

enum TKDeviceClass : std::uint8_t {
    dcUsbDevice,  // a USB device (not its interfaces)
    dcCapture,    // a video capture device
    dcHid,        // a HID device node
};

enum TKDeviceAction : std::uint8_t {
    daArrival,  // the device is there
    daRemoval,  // the device is gone
    daOther,    // anything else (changed, bound, about to go): ignored
};

struct TKDeviceChange {
    TKDeviceAction Action = daOther;
    TKDeviceClass Class = dcUsbDevice;
    // The system's name of the device (its sysfs path); for messages only.
    std::string Path;
};

// What a device event source delivers to, on the GUI thread.
class IKDeviceChangeReceiver {
public:
    virtual ~IKDeviceChangeReceiver() = default;
    virtual void HandleDeviceChange(const TKDeviceChange& Change) = 0;
};

using TKDeviceRegistration = std::uint32_t;  // 0: not registered

class IKDeviceEventSource {
public:
    virtual ~IKDeviceEventSource() = default;
    // Changes of devices of Class go to Receiver from now on; 0 when the
    // source cannot deliver them.
    virtual TKDeviceRegistration Register(TKDeviceClass Class, IKDeviceChangeReceiver* Receiver) = 0;
    virtual void Unregister(TKDeviceRegistration Registration) = 0;
};

// The registered source (not owned), or null.
IKDeviceEventSource* GetDeviceEventSource();
void SetDeviceEventSource(IKDeviceEventSource* Source);

// Udev's words for a change, as a TKDeviceChange: action "add" is an
// arrival, "remove" a removal, anything else neither; subsystem "usb" with
// device type "usb_device" is a USB device, "video4linux" a capture device
// unless its capabilities (Capabilities: udev's ":capture:..." list, empty
// when unknown) say it cannot capture, "hidraw" a HID device. False for any
// other device.
bool TranslateDeviceChange(const std::string& Action, const std::string& Subsystem, const std::string& DevType,
                           const std::string& Capabilities, TKDeviceChange& Change);

class TKDeviceListener : public IKDeviceChangeReceiver {
public:
    TKDeviceListener() = default;
    // Unregisters what StartListening registered (USB, then capture).
    ~TKDeviceListener() override;
    TKDeviceListener(const TKDeviceListener&) = delete;
    TKDeviceListener& operator=(const TKDeviceListener&) = delete;

    // Called once the main window exists: registers with the source for USB
    // devices, then for capture devices. Nothing without a source; a second
    // call registers nothing more.
    void StartListening();
    // Arrivals and removals fire the pair of the change's class (sender:
    // this listener, empty value); other changes and classes are ignored.
    void HandleDeviceChange(const TKDeviceChange& Change) override;

    TKEvent OnUsbArrival;
    TKEvent OnUsbRemoval;
    TKEvent OnCaptureArrival;
    TKEvent OnCaptureRemoval;
    TKDeviceRegistration UsbRegistration = 0;
    TKDeviceRegistration CaptureRegistration = 0;

private:
    IKDeviceEventSource* FSource = nullptr;
};

}  // namespace zarn
