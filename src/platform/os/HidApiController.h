// The program's HID controller (core/HidDeviceController.h) on hidapi over
// hidraw: devices are listed by hid_enumerate, their report lengths read from
// the report descriptor the kernel publishes in sysfs, and a device is opened
// when it is first used. A device with a handler reads on a thread of its
// own and hands each report to the GUI thread.
#pragma once

#include <memory>

#include "core/input/HidDeviceController.h"

namespace zarn {

// For SetHidControllerFactory.
std::unique_ptr<TKHidController> CreateHidApiController();

// The report lengths of a hidraw node ("/dev/hidraw3") from
// /sys/class/hidraw/hidraw3/device/report_descriptor below SysRoot ("" for
// the real one); all 0 when it cannot be read.
TKHidReportLengths ReadHidrawReportLengths(const std::string& DevicePath, const std::string& SysRoot = "");

}  // namespace zarn
