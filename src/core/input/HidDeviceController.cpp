#include "core/input/HidDeviceController.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/runtime/Log.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Report descriptor

TKHidReportLengths MeasureHidReports(const std::uint8_t* Descriptor, std::size_t Length) {
    struct TKGlobals {
        std::uint32_t ReportSize = 0;
        std::uint32_t ReportCount = 0;
        std::uint32_t ReportId = 0;
    };
    TKGlobals globals;
    std::vector<TKGlobals> stack;
    // Bits per (kind, report id); kind 0 input, 1 output, 2 feature.
    std::map<std::pair<int, std::uint32_t>, std::uint64_t> bits;
    TKHidReportLengths result;

    std::size_t pos = 0;
    while (pos < Length) {
        const std::uint8_t prefix = Descriptor[pos];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (pos + 1 >= Length) break;
            pos += 3 + Descriptor[pos + 1];
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (pos + 1 + size > Length) break;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(Descriptor[pos + 1 + i]) << (8 * i);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 1) {  // global
            switch (tag) {
                case 7: globals.ReportSize = value; break;
                case 8:
                    globals.ReportId = value;
                    result.NumberedReports = true;
                    break;
                case 9: globals.ReportCount = value; break;
                case 10: stack.push_back(globals); break;
                case 11:
                    if (!stack.empty()) {
                        globals = stack.back();
                        stack.pop_back();
                    }
                    break;
                default: break;
            }
        } else if (type == 0) {  // main
            const int kind = tag == 8 ? 0 : tag == 9 ? 1 : tag == 11 ? 2 : -1;
            if (kind >= 0)
                bits[{kind, globals.ReportId}] +=
                    static_cast<std::uint64_t>(globals.ReportSize) * globals.ReportCount;
        }
        pos += 1 + size;
    }

    std::uint16_t* lengths[3] = {&result.Input, &result.Output, &result.Feature};
    for (const auto& [key, count] : bits) {
        const std::uint64_t bytes = std::min<std::uint64_t>((count + 7) / 8 + 1, 0xFFFF);
        std::uint16_t& length = *lengths[key.first];
        length = std::max(length, static_cast<std::uint16_t>(bytes));
    }
    return result;
}

// ---------------------------------------------------------------------------
// TKHidDevice

void TKHidDevice::SetHandler(IKHidDeviceHandler* Handler) {
    if (Handler == FHandler) return;
    FHandler = Handler;
    HandlerChanged();
}

void TKHidDevice::DeliverData(const std::uint8_t* Data, std::int32_t Length) {
    if (FHandler) FHandler->HidData(*this, Data, Length);
}

void TKHidDevice::DeliverReadError(std::int32_t Code) {
    if (FHandler) FHandler->HidReadError(*this, Code);
}

// ---------------------------------------------------------------------------
// TKHidController

TKHidController::~TKHidController() {
    // Backends stop their reading threads in their devices' destructors.
    FDevices.clear();
}

TKHidDevice* TKHidController::CheckOutByCallback(TKHidMatch Match, void* Data) {
    for (const auto& device : FDevices) {
        if (!device->FPluggedIn || device->FCheckedOut) continue;
        if (Match && !Match(Data, *device)) continue;
        device->FCheckedOut = true;
        return device.get();
    }
    return nullptr;
}

void TKHidController::CheckIn(TKHidDevice* Device) {
    if (!Device) return;
    Device->SetHandler(nullptr);
    Device->FlushQueues();
    Device->FCheckedOut = false;
    if (!Device->FPluggedIn)
        FDevices.erase(std::remove_if(FDevices.begin(), FDevices.end(),
                                      [Device](const auto& d) { return d.get() == Device; }),
                       FDevices.end());
}

void TKHidController::Refresh() {
    const std::vector<TKHidDeviceInfo> present = Enumerate();
    auto isPresent = [&present](const std::string& Path) {
        return std::any_of(present.begin(), present.end(), [&Path](const auto& i) { return i.Path == Path; });
    };

    // Devices gone: told first, dropped when nobody holds them.
    std::vector<TKHidDevice*> unplugged;
    for (const auto& device : FDevices) {
        if (device->FPluggedIn && !isPresent(device->FInfo.Path)) {
            device->FPluggedIn = false;
            unplugged.push_back(device.get());
        }
    }
    for (TKHidDevice* device : unplugged) {
        IKHidDeviceHandler* handler = device->FHandler;
        device->SetHandler(nullptr);
        if (handler) handler->HidUnplug(*device);
    }
    FDevices.erase(std::remove_if(FDevices.begin(), FDevices.end(),
                                  [](const auto& d) { return !d->FPluggedIn && !d->FCheckedOut; }),
                   FDevices.end());

    for (const TKHidDeviceInfo& info : present) {
        const bool known = std::any_of(FDevices.begin(), FDevices.end(), [&info](const auto& d) {
            return d->FPluggedIn && d->FInfo.Path == info.Path;
        });
        if (known) continue;
        if (std::unique_ptr<TKHidDevice> device = CreateDevice(info)) FDevices.push_back(std::move(device));
    }
}

// ---------------------------------------------------------------------------
// TKHidDeviceController

namespace {

class TKNoHidController final : public TKHidController {
protected:
    std::vector<TKHidDeviceInfo> Enumerate() override { return {}; }
    std::unique_ptr<TKHidDevice> CreateDevice(const TKHidDeviceInfo&) override { return nullptr; }
};

TKHidControllerFactory GHidControllerFactory = nullptr;

}  // namespace

void SetHidControllerFactory(TKHidControllerFactory Factory) { GHidControllerFactory = Factory; }

TKHidDeviceController::TKHidDeviceController() {
    if (GHidControllerFactory) Controller = GHidControllerFactory();
    if (!Controller) Controller = std::make_unique<TKNoHidController>();
    Controller->Refresh();
    FSource = GetDeviceEventSource();
    if (FSource) FRegistration = FSource->Register(dcHid, this);
}

TKHidDeviceController::~TKHidDeviceController() {
    if (FSource && FRegistration) FSource->Unregister(FRegistration);
    Controller.reset();
}

void TKHidDeviceController::DeviceChange() {
    Controller->Refresh();
    EnsureLog();
    GLog->Message("Hid (Human Interface Devices) DeviceController - OnDeviceChange");
    OnDeviceChange.Call(Controller.get());
}

void TKHidDeviceController::HandleDeviceChange(const TKDeviceChange& Change) {
    if (Change.Class == dcHid && Change.Action != daOther) DeviceChange();
}

}  // namespace zarn
