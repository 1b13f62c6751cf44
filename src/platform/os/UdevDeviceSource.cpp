#include "platform/os/UdevDeviceSource.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <vector>

#include "core/runtime/Log.h"

namespace zarn {

namespace {

std::string Text(const char* S) { return S ? S : ""; }

}  // namespace

TKUdevDeviceSource::TKUdevDeviceSource() = default;

TKUdevDeviceSource::~TKUdevDeviceSource() {
    FNotifier.reset();
    if (FMonitor) udev_monitor_unref(FMonitor);
    if (FUdev) udev_unref(FUdev);
}

bool TKUdevDeviceSource::Start() {
    if (FMonitor) return true;
    if (!FUdev) FUdev = udev_new();
    if (!FUdev) return false;
    udev_monitor* monitor = udev_monitor_new_from_netlink(FUdev, "udev");
    if (!monitor) return false;
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
    if (udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return false;
    }
    FMonitor = monitor;
    FNotifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [this] { Receive(); });
    return true;
}

TKDeviceRegistration TKUdevDeviceSource::Register(TKDeviceClass Class, IKDeviceChangeReceiver* Receiver) {
    if (!Start()) {
        if (!FWarned) {
            EnsureLog();
            GLog->Warning("device notifications not available: udev cannot be reached");
        }
        FWarned = true;
        return 0;
    }
    const TKDeviceRegistration registration = FNext++;
    FEntries[registration] = {Class, Receiver};
    return registration;
}

void TKUdevDeviceSource::Unregister(TKDeviceRegistration Registration) { FEntries.erase(Registration); }

void TKUdevDeviceSource::Receive() {
    while (udev_device* device = udev_monitor_receive_device(FMonitor)) {
        TKDeviceChange change;
        const bool known = TranslateDeviceChange(
            Text(udev_device_get_action(device)), Text(udev_device_get_subsystem(device)),
            Text(udev_device_get_devtype(device)),
            Text(udev_device_get_property_value(device, "ID_V4L_CAPABILITIES")), change);
        change.Path = Text(udev_device_get_syspath(device));
        udev_device_unref(device);
        if (!known) continue;
        // A receiver may unregister while it is told.
        std::vector<TKDeviceRegistration> targets;
        for (const auto& [registration, entry] : FEntries)
            if (entry.Class == change.Class) targets.push_back(registration);
        for (TKDeviceRegistration registration : targets) {
            const auto found = FEntries.find(registration);
            if (found != FEntries.end()) found->second.Receiver->HandleDeviceChange(change);
        }
    }
}

}  // namespace zarn
