// HID devices for device nodes (HID boards such as the IO-Warrior): the
// controller lists the devices present, lets a node check one out by a match
// callback and check it in again, reads each checked-out device's reports on
// a thread of its own and hands them, read errors and unplugging to the
// node's handler on the GUI thread. TKHidDeviceController, held by GGlobals,
// owns the controller and fires OnDeviceChange when HID devices come or go.
//
// The controller's backend (hidapi on hidraw in the program, a fake in tests)
// is chosen by a factory the program registers; without one the controller
// has no devices.
//
// Reports follow one convention everywhere: byte 0 is the report id, 0 for
// devices that do not number their reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/input/DeviceListener.h"
#include "core/runtime/Events.h"

namespace zarn {

struct TKHidDeviceInfo {
    std::string Path;  // the system's name of the device node
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t ReleaseNumber = 0;
    std::string SerialNumber;
    std::string Manufacturer;
    std::string Product;
    std::uint16_t UsagePage = 0;
    std::uint16_t Usage = 0;
    std::int32_t InterfaceNumber = -1;
    // Report lengths in bytes including the report-id byte; 0 when the
    // device has no report of that kind (or its descriptor could not be read).
    std::uint16_t InputReportLength = 0;
    std::uint16_t OutputReportLength = 0;
    std::uint16_t FeatureReportLength = 0;
    // The device numbers its reports (its descriptor declares report ids).
    bool NumberedReports = false;
};

// Report lengths of a HID report descriptor: for each kind, the longest
// report in bytes plus one for the report id; 0 for a kind without reports.
struct TKHidReportLengths {
    std::uint16_t Input = 0;
    std::uint16_t Output = 0;
    std::uint16_t Feature = 0;
    bool NumberedReports = false;
};
TKHidReportLengths MeasureHidReports(const std::uint8_t* Descriptor, std::size_t Length);

class TKHidDevice;

// What a node installs on a checked-out device; every call on the GUI thread.
class IKHidDeviceHandler {
public:
    virtual ~IKHidDeviceHandler() = default;
    // One input report (byte 0 the report id).
    virtual void HidData(TKHidDevice& Device, const std::uint8_t* Data, std::int32_t Length) = 0;
    // Reading failed; reading stops until the handler is installed again.
    virtual void HidReadError(TKHidDevice& Device, std::int32_t Code) = 0;
    // The device was unplugged.
    virtual void HidUnplug(TKHidDevice& Device) = 0;
};

class TKHidDevice {
public:
    explicit TKHidDevice(TKHidDeviceInfo AInfo) : FInfo(std::move(AInfo)) {}
    virtual ~TKHidDevice() = default;
    TKHidDevice(const TKHidDevice&) = delete;
    TKHidDevice& operator=(const TKHidDevice&) = delete;

    const TKHidDeviceInfo& GetInfo() const { return FInfo; }
    bool IsPluggedIn() const { return FPluggedIn; }
    bool IsCheckedOut() const { return FCheckedOut; }

    // Writes one output report; the bytes written, -1 on failure.
    virtual std::int32_t WriteReport(const std::uint8_t* Data, std::int32_t Length) = 0;
    // Reads one input report, waiting at most TimeoutMs (0: only what is
    // there); the bytes read, 0 when none came, -1 on failure. While a
    // handler is installed its reading thread takes the reports instead.
    virtual std::int32_t ReadReport(std::uint8_t* Buffer, std::int32_t Length, std::int32_t TimeoutMs) = 0;
    // Drops the reports waiting to be read.
    virtual void FlushQueues() {}

    // Installs the handlers (null removes them): reports, read errors and
    // unplugging reach the handler from now on.
    void SetHandler(IKHidDeviceHandler* Handler);
    IKHidDeviceHandler* GetHandler() const { return FHandler; }

protected:
    // The backend starts or stops reading for the handler.
    virtual void HandlerChanged() {}
    // Backends call these on the GUI thread.
    void DeliverData(const std::uint8_t* Data, std::int32_t Length);
    void DeliverReadError(std::int32_t Code);

private:
    friend class TKHidController;
    TKHidDeviceInfo FInfo;
    IKHidDeviceHandler* FHandler = nullptr;
    bool FPluggedIn = true;
    bool FCheckedOut = false;
};

class TKHidController {
public:
    TKHidController() = default;
    virtual ~TKHidController();
    TKHidController(const TKHidController&) = delete;
    TKHidController& operator=(const TKHidController&) = delete;

    // The devices known, in enumeration order (plugged in, or unplugged but
    // still checked out).
    std::int32_t Count() const { return static_cast<std::int32_t>(FDevices.size()); }
    TKHidDevice* Get(std::int32_t Index) const { return FDevices[Index].get(); }

    using TKHidMatch = bool (*)(void* Data, TKHidDevice& Device);
    // The first device that is plugged in, not checked out and accepted by
    // Match, now checked out; null when none.
    TKHidDevice* CheckOutByCallback(TKHidMatch Match, void* Data);
    // Returns a checked-out device: handler removed, queues flushed; an
    // unplugged one is freed. Null: nothing.
    void CheckIn(TKHidDevice* Device);

    // Reads the devices present again: new ones are added; ones gone are
    // marked unplugged, their handler told, and dropped unless checked out.
    void Refresh();

protected:
    virtual std::vector<TKHidDeviceInfo> Enumerate() = 0;
    virtual std::unique_ptr<TKHidDevice> CreateDevice(const TKHidDeviceInfo& Info) = 0;

private:
    std::vector<std::unique_ptr<TKHidDevice>> FDevices;
};

// Creates the program's HID controller; registered by the program.
using TKHidControllerFactory = std::unique_ptr<TKHidController> (*)();
void SetHidControllerFactory(TKHidControllerFactory Factory);

class TKHidDeviceController : public IKDeviceChangeReceiver {
public:
    // Creates the controller (through the registered factory; else one
    // without devices), lists the devices, and registers for HID changes with
    // the device event source when one is registered.
    TKHidDeviceController();
    // Unregisters, frees the controller, then the event.
    ~TKHidDeviceController() override;
    TKHidDeviceController(const TKHidDeviceController&) = delete;
    TKHidDeviceController& operator=(const TKHidDeviceController&) = delete;

    // The controller re-reads its devices; logs "Hid (Human Interface
    // Devices) DeviceController - OnDeviceChange" and fires OnDeviceChange
    // (sender: the controller, a TKHidController*; empty value).
    void DeviceChange();
    // HID arrivals and removals run DeviceChange.
    void HandleDeviceChange(const TKDeviceChange& Change) override;

    std::unique_ptr<TKHidController> Controller;
    TKEvent OnDeviceChange;

private:
    IKDeviceEventSource* FSource = nullptr;
    TKDeviceRegistration FRegistration = 0;
};

}  // namespace zarn
