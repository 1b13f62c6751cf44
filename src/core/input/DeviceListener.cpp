#include "core/input/DeviceListener.h"

namespace zarn {

namespace {
IKDeviceEventSource* GDeviceEventSource = nullptr;
}  // namespace

IKDeviceEventSource* GetDeviceEventSource() { return GDeviceEventSource; }
void SetDeviceEventSource(IKDeviceEventSource* Source) { GDeviceEventSource = Source; }

bool TranslateDeviceChange(const std::string& Action, const std::string& Subsystem, const std::string& DevType,
                           const std::string& Capabilities, TKDeviceChange& Change) {
    if (Subsystem == "usb" && DevType == "usb_device") {
        Change.Class = dcUsbDevice;
    } else if (Subsystem == "video4linux") {
        // A camera also brings metadata nodes; only its capture node counts.
        if (!Capabilities.empty() && Capabilities.find(":capture:") == std::string::npos) return false;
        Change.Class = dcCapture;
    } else if (Subsystem == "hidraw") {
        Change.Class = dcHid;
    } else {
        return false;
    }
    if (Action == "add") {
        Change.Action = daArrival;
    } else if (Action == "remove") {
        Change.Action = daRemoval;
    } else {
        Change.Action = daOther;
    }
    return true;
}

TKDeviceListener::~TKDeviceListener() {
    if (!FSource) return;
    if (UsbRegistration) FSource->Unregister(UsbRegistration);
    if (CaptureRegistration) FSource->Unregister(CaptureRegistration);
}

void TKDeviceListener::StartListening() {
    if (FSource || !GDeviceEventSource) return;
    FSource = GDeviceEventSource;
    UsbRegistration = FSource->Register(dcUsbDevice, this);
    CaptureRegistration = FSource->Register(dcCapture, this);
}

void TKDeviceListener::HandleDeviceChange(const TKDeviceChange& Change) {
    if (Change.Action == daOther) return;
    const bool arrival = Change.Action == daArrival;
    switch (Change.Class) {
        case dcUsbDevice: (arrival ? OnUsbArrival : OnUsbRemoval).Call(this); break;
        case dcCapture: (arrival ? OnCaptureArrival : OnCaptureRemoval).Call(this); break;
        default: break;
    }
}

}  // namespace zarn
