// Device arrivals and removals from udev, for TKDeviceListener and
// TKHidDeviceController (core/DeviceListener.h): a udev monitor for USB
// devices, video4linux and hidraw nodes, read on the GUI thread's event loop
// whenever its socket has data.
#pragma once

#include <map>
#include <memory>

#include "core/input/DeviceListener.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace zarn {

class TKUdevDeviceSource final : public IKDeviceEventSource {
public:
    TKUdevDeviceSource();
    ~TKUdevDeviceSource() override;
    TKUdevDeviceSource(const TKUdevDeviceSource&) = delete;
    TKUdevDeviceSource& operator=(const TKUdevDeviceSource&) = delete;

    // The monitor starts with the first registration; 0 when udev cannot be
    // reached (no udev in a container, no netlink socket).
    TKDeviceRegistration Register(TKDeviceClass Class, IKDeviceChangeReceiver* Receiver) override;
    void Unregister(TKDeviceRegistration Registration) override;

private:
    bool Start();
    void Receive();

    struct TKEntry {
        TKDeviceClass Class;
        IKDeviceChangeReceiver* Receiver;
    };
    std::map<TKDeviceRegistration, TKEntry> FEntries;
    TKDeviceRegistration FNext = 1;
    udev* FUdev = nullptr;
    udev_monitor* FMonitor = nullptr;
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FWarned = false;
};

}  // namespace zarn
