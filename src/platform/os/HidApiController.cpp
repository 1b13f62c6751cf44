#include "platform/os/HidApiController.h"

#include <hidapi/hidapi.h>

#include <QObject>
#include <QString>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/Log.h"
#include "platform/net/ThreadQueue.h"
#include "utils/Paths.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {

std::string FromWide(const wchar_t* Text) { return Text ? QString::fromWCharArray(Text).toStdString() : std::string(); }

class TKHidApiDevice final : public TKHidDevice {
public:
    using TKHidDevice::TKHidDevice;
    ~TKHidApiDevice() override {
        *FAlive = false;
        StopReading();
        if (FHandle) hid_close(FHandle);
    }

    std::int32_t WriteReport(const std::uint8_t* Data, std::int32_t Length) override {
        if (!OpenHandle() || Length <= 0) return -1;
        return hid_write(FHandle, Data, static_cast<std::size_t>(Length));
    }

    std::int32_t ReadReport(std::uint8_t* Buffer, std::int32_t Length, std::int32_t TimeoutMs) override {
        if (!OpenHandle()) return -1;
        return ReadOne(Buffer, Length, TimeoutMs);
    }

    void FlushQueues() override {
        // While the reading thread runs, it owns the reports.
        if (!FHandle || FReader.joinable()) return;
        std::uint8_t scratch[1024];
        while (hid_read_timeout(FHandle, scratch, sizeof(scratch), 0) > 0) {
        }
    }

protected:
    void HandlerChanged() override {
        if (!GetHandler()) {
            StopReading();
            return;
        }
        if (FReader.joinable()) return;
        if (!OpenHandle()) {
            DeliverReadError(-1);
            return;
        }
        FStop = false;
        FReader = std::thread([this] {
            // A reader that fails on the way (no memory for a report) ends as a read error.
            RunGuarded("HID reader", [this] { ReadLoop(); }, [this](const char*) {
                QMetaObject::invokeMethod(&FContext, [this] { DeliverReadError(-1); }, Qt::QueuedConnection);
            });
        });
    }

private:
    bool OpenHandle() {
        if (!FHandle) FHandle = hid_open_path(GetInfo().Path.c_str());
        return FHandle != nullptr;
    }

    // Byte 0 is the report id; hidapi leaves it out for unnumbered reports.
    std::int32_t ReadOne(std::uint8_t* Buffer, std::int32_t Length, std::int32_t TimeoutMs) {
        if (Length <= 0) return 0;
        if (GetInfo().NumberedReports)
            return hid_read_timeout(FHandle, Buffer, static_cast<std::size_t>(Length), TimeoutMs);
        Buffer[0] = 0;
        const int read = hid_read_timeout(FHandle, Buffer + 1, static_cast<std::size_t>(Length - 1), TimeoutMs);
        return read > 0 ? read + 1 : read;
    }

    void ReadLoop() {
        std::vector<std::uint8_t> buffer(4096);
        while (!FStop) {
            const std::int32_t read = ReadOne(buffer.data(), static_cast<std::int32_t>(buffer.size()), 100);
            if (read > 0) {
                void* block = AllocQueueBlock(static_cast<std::size_t>(read));
                std::copy(buffer.begin(), buffer.begin() + read, static_cast<std::uint8_t*>(block));
                if (FReports.Push(block, read) != 0) FreeQueueBlock(block);
                PostDelivery();
            } else if (read < 0) {
                QMetaObject::invokeMethod(&FContext, [this] { DeliverReadError(-1); }, Qt::QueuedConnection);
                return;
            }
        }
    }

    // One delivery waits on Qt's queue at a time, however fast the device
    // reports: each report used to post a call of its own, without bound
    // while the GUI thread was busy.
    void PostDelivery() {
        if (FDeliveryPosted.exchange(true)) return;
        QMetaObject::invokeMethod(&FContext, [this] { Deliver(); }, Qt::QueuedConnection);
    }

    // GUI thread: the reports queued when it begins (at most the drain
    // budget), in order. A handler may delete the device on the way.
    void Deliver() {
        FDeliveryPosted = false;
        const std::shared_ptr<bool> alive = FAlive;
        DrainQueue(FReports, KDrainBudget, [&](const void* Block, std::int32_t Length, std::uint64_t) {
            DeliverData(static_cast<const std::uint8_t*>(Block), Length);
            return *alive;
        });
        if (!*alive) return;
        const TKDropBurst::TKChange change = FDrops.Update(FReports);
        if (change != TKDropBurst::TKChange::dcNone)
            ProgramLog().Warning("HID device " + GetInfo().Path + ": " +
                                 DropBurstText(change, FDrops, FReports, "reports"));
        if (FReports.GetCount() > 0) PostDelivery();
    }

    void StopReading() {
        FStop = true;
        if (FReader.joinable()) FReader.join();
    }

    hid_device* FHandle = nullptr;
    // Reports on their way from the reading thread to the GUI thread.
    TKThreadQueue FReports{1024, 1 << 20};
    std::atomic<bool> FDeliveryPosted{false};
    TKDropBurst FDrops;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    QObject FContext;  // queued calls land on the GUI thread through it
    std::thread FReader;
    std::atomic<bool> FStop{false};
};

class TKHidApiController final : public TKHidController {
public:
    ~TKHidApiController() override = default;

protected:
    std::vector<TKHidDeviceInfo> Enumerate() override {
        std::vector<TKHidDeviceInfo> devices;
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            TKHidDeviceInfo info;
            info.Path = d->path ? d->path : "";
            info.VendorID = d->vendor_id;
            info.ProductID = d->product_id;
            info.ReleaseNumber = d->release_number;
            info.SerialNumber = FromWide(d->serial_number);
            info.Manufacturer = FromWide(d->manufacturer_string);
            info.Product = FromWide(d->product_string);
            info.UsagePage = d->usage_page;
            info.Usage = d->usage;
            info.InterfaceNumber = d->interface_number;
            const TKHidReportLengths lengths = ReadHidrawReportLengths(info.Path);
            info.InputReportLength = lengths.Input;
            info.OutputReportLength = lengths.Output;
            info.FeatureReportLength = lengths.Feature;
            info.NumberedReports = lengths.NumberedReports;
            devices.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return devices;
    }

    std::unique_ptr<TKHidDevice> CreateDevice(const TKHidDeviceInfo& Info) override {
        return std::make_unique<TKHidApiDevice>(Info);
    }
};

}  // namespace

TKHidReportLengths ReadHidrawReportLengths(const std::string& DevicePath, const std::string& SysRoot) {
    const std::string name = ExtractFileName(DevicePath);
    if (name.rfind("hidraw", 0) != 0) return {};
    std::ifstream file(SysRoot + "/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);
    if (!file) return {};
    const std::vector<std::uint8_t> descriptor((std::istreambuf_iterator<char>(file)),
                                               std::istreambuf_iterator<char>());
    return MeasureHidReports(descriptor.data(), descriptor.size());
}

std::unique_ptr<TKHidController> CreateHidApiController() {
    static std::once_flag initialized;
    std::call_once(initialized, [] { hid_init(); });
    return std::make_unique<TKHidApiController>();
}

}  // namespace zarn
