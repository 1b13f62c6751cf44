#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "../LogCapture.h"
#include "core/input/DeviceListener.h"
#include "core/input/HidDeviceController.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;

// A device event source as udev would be: registrations per class, changes
// delivered by the test.
struct TKFakeDeviceSource : IKDeviceEventSource {
    struct Entry {
        TKDeviceClass Class;
        IKDeviceChangeReceiver* Receiver;
    };
    std::map<TKDeviceRegistration, Entry> Entries;
    std::vector<TKDeviceRegistration> Unregistered;
    TKDeviceRegistration Next = 1;

    TKDeviceRegistration Register(TKDeviceClass Class, IKDeviceChangeReceiver* Receiver) override {
        Entries[Next] = {Class, Receiver};
        return Next++;
    }
    void Unregister(TKDeviceRegistration R) override {
        Entries.erase(R);
        Unregistered.push_back(R);
    }
    // What udev reports, through the same translation the program uses.
    void Deliver(const std::string& Action, const std::string& Subsystem, const std::string& DevType,
                 const std::string& Capabilities = "") {
        TKDeviceChange change;
        if (!TranslateDeviceChange(Action, Subsystem, DevType, Capabilities, change)) return;
        for (const auto& [id, entry] : Entries)
            if (entry.Class == change.Class) entry.Receiver->HandleDeviceChange(change);
    }
};

struct TKRecorder {
    explicit TKRecorder(std::string AName, std::vector<std::string>& ALog) : Name(std::move(AName)), Log(ALog) {}
    void Fired(void*, const TKVariant& Value) {
        EXPECT_TRUE(Value.IsEmpty());
        Log.push_back(Name);
    }
    KMethod Method() { return KMethod::Of<&TKRecorder::Fired>(this); }
    std::string Name;
    std::vector<std::string>& Log;
};

class DeviceListenerTest : public ::testing::Test {
protected:
    void SetUp() override { SetDeviceEventSource(&Source); }
    void TearDown() override { SetDeviceEventSource(nullptr); }
    TKFakeDeviceSource Source;
};

TEST_F(DeviceListenerTest, EachClassFiresItsOwnPair) {
    std::vector<std::string> fired;
    TKRecorder usbIn("usb arrival", fired), usbOut("usb removal", fired), capIn("capture arrival", fired),
        capOut("capture removal", fired);
    {
        TKDeviceListener listener;
        listener.OnUsbArrival.Subscribe(usbIn.Method());
        listener.OnUsbRemoval.Subscribe(usbOut.Method());
        listener.OnCaptureArrival.Subscribe(capIn.Method());
        listener.OnCaptureRemoval.Subscribe(capOut.Method());

        Source.Deliver("add", "usb", "usb_device");  // not listening yet
        listener.StartListening();
        listener.StartListening();  // once only
        EXPECT_EQ(Source.Entries.size(), 2u);

        // A camera: one USB device and one capture node, each its own event;
        // its metadata node, its interfaces and a hub's "change" fire nothing.
        Source.Deliver("add", "usb", "usb_device");
        Source.Deliver("add", "usb", "usb_interface");
        Source.Deliver("add", "video4linux", "", ":capture:");
        Source.Deliver("add", "video4linux", "", ":");
        Source.Deliver("change", "usb", "usb_device");
        Source.Deliver("bind", "video4linux", "", ":capture:");
        Source.Deliver("add", "block", "disk");
        Source.Deliver("add", "hidraw", "");  // not the listener's class
        Source.Deliver("remove", "video4linux", "");
        Source.Deliver("remove", "usb", "usb_device");
        EXPECT_THAT(fired, ElementsAre("usb arrival", "capture arrival", "capture removal", "usb removal"));
        EXPECT_EQ(listener.UsbRegistration, 1u);
        EXPECT_EQ(listener.CaptureRegistration, 2u);
    }
    // Destroyed: both registrations returned, USB first.
    EXPECT_THAT(Source.Unregistered, ElementsAre(1u, 2u));
}

TEST_F(DeviceListenerTest, WithoutASourceNothingIsRegistered) {
    SetDeviceEventSource(nullptr);
    TKDeviceListener listener;
    listener.StartListening();
    EXPECT_EQ(listener.UsbRegistration, 0u);
}

// ---------------------------------------------------------------------------
// HID

// A board with 4 bytes in and 4 bytes out, no report ids (IO-Warrior 40 style).
const std::uint8_t KBoardDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor)
    0x09, 0x01,        // usage
    0xA1, 0x01,        // collection (application)
    0x15, 0x00, 0x26, 0xFF, 0x00,  // logical 0..255
    0x75, 0x08, 0x95, 0x04,        // report size 8, count 4
    0x09, 0x01, 0x81, 0x02,        // input
    0x09, 0x01, 0x91, 0x02,        // output
    0xC0,
};

TEST(HidReports, LengthsComeFromTheDescriptor) {
    const TKHidReportLengths board = MeasureHidReports(KBoardDescriptor, sizeof(KBoardDescriptor));
    EXPECT_EQ(board.Input, 5);
    EXPECT_EQ(board.Output, 5);
    EXPECT_EQ(board.Feature, 0);
    EXPECT_FALSE(board.NumberedReports);

    // Numbered reports: the longest of each kind counts; push and pop keep
    // the sizes; a long item is skipped.
    const std::uint8_t numbered[] = {
        0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,  // id 1: 2 bytes in
        0xA4,                                            // push
        0x85, 0x02, 0x75, 0x01, 0x95, 0x13, 0x81, 0x02,  // id 2: 19 bits in
        0xB4,                                            // pop: id 1, 8 x 2 again
        0xFE, 0x02, 0x10, 0xAA, 0xBB,                    // long item
        0xB1, 0x02,                                      // feature of id 1: 2 bytes
        0x75, 0x08, 0x95, 0x03,                          // 8 x 3
        0xB1, 0x02,                                      // feature of id 1: + 3 bytes
    };
    const TKHidReportLengths r = MeasureHidReports(numbered, sizeof(numbered));
    EXPECT_EQ(r.Input, 4);  // 19 bits -> 3 bytes + id
    EXPECT_EQ(r.Output, 0);
    EXPECT_EQ(r.Feature, 6);
    EXPECT_TRUE(r.NumberedReports);

    // A cut-off descriptor ends the walk without reading past it.
    const std::uint8_t cut[] = {0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x27, 0x01};
    EXPECT_EQ(MeasureHidReports(cut, sizeof(cut)).Input, 5);
    EXPECT_EQ(MeasureHidReports(nullptr, 0).Input, 0);
}

struct TKFakeHidDevice : TKHidDevice {
    using TKHidDevice::TKHidDevice;
    std::vector<std::vector<std::uint8_t>> Written;
    int Flushes = 0;
    std::int32_t WriteReport(const std::uint8_t* Data, std::int32_t Length) override {
        Written.emplace_back(Data, Data + Length);
        return Length;
    }
    std::int32_t ReadReport(std::uint8_t*, std::int32_t, std::int32_t) override { return 0; }
    void FlushQueues() override { ++Flushes; }
    // What a reading thread hands over on the GUI thread.
    void Arrive(std::vector<std::uint8_t> Report) { DeliverData(Report.data(), static_cast<std::int32_t>(Report.size())); }
};

struct TKFakeHidController : TKHidController {
    std::vector<TKHidDeviceInfo> Present;
    std::vector<TKHidDeviceInfo> Enumerate() override { return Present; }
    std::unique_ptr<TKHidDevice> CreateDevice(const TKHidDeviceInfo& Info) override {
        return std::make_unique<TKFakeHidDevice>(Info);
    }
};

TKHidDeviceInfo Board(const std::string& Path, const std::string& Serial) {
    TKHidDeviceInfo info;
    info.Path = Path;
    info.VendorID = 0x07C0;
    info.ProductID = 0x1500;
    info.SerialNumber = Serial;
    info.InputReportLength = 5;
    return info;
}

struct TKBoardNode : IKHidDeviceHandler {
    std::vector<std::string> Events;
    void HidData(TKHidDevice& D, const std::uint8_t* Data, std::int32_t Length) override {
        Events.push_back(D.GetInfo().SerialNumber + " data " + std::to_string(Length) + " " + std::to_string(Data[1]));
    }
    void HidReadError(TKHidDevice& D, std::int32_t Code) override {
        Events.push_back(D.GetInfo().SerialNumber + " error " + std::to_string(Code));
    }
    void HidUnplug(TKHidDevice& D) override { Events.push_back(D.GetInfo().SerialNumber + " unplugged"); }
};

bool MatchSerial(void* Data, TKHidDevice& Device) {
    const auto* serial = static_cast<const std::string*>(Data);
    const TKHidDeviceInfo& i = Device.GetInfo();
    return i.VendorID == 0x07C0 && i.ProductID == 0x1500 && i.InputReportLength == 5 &&
           (serial->empty() || i.SerialNumber == *serial);
}

TEST(HidController, CheckOutCheckInAndUnplugging) {
    TKFakeHidController controller;
    controller.Present = {Board("/dev/hidraw0", "A1"), Board("/dev/hidraw1", "B2")};
    controller.Refresh();
    ASSERT_EQ(controller.Count(), 2);

    const std::string any, b2 = "B2", c3 = "C3";
    TKHidDevice* first = controller.CheckOutByCallback(&MatchSerial, const_cast<std::string*>(&any));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetInfo().SerialNumber, "A1");
    EXPECT_EQ(controller.CheckOutByCallback(&MatchSerial, const_cast<std::string*>(&c3)), nullptr);
    // The first board is taken: the next free match is B2.
    TKHidDevice* second = controller.CheckOutByCallback(&MatchSerial, const_cast<std::string*>(&any));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetInfo().SerialNumber, "B2");
    EXPECT_EQ(controller.CheckOutByCallback(&MatchSerial, const_cast<std::string*>(&b2)), nullptr);

    TKBoardNode node;
    first->SetHandler(&node);
    static_cast<TKFakeHidDevice*>(first)->Arrive({0, 0xFF, 0, 0, 1});

    // A1 pulled: its node hears of it, the device stays until checked in.
    controller.Present = {Board("/dev/hidraw1", "B2")};
    controller.Refresh();
    EXPECT_THAT(node.Events, ElementsAre("A1 data 5 255", "A1 unplugged"));
    EXPECT_FALSE(first->IsPluggedIn());
    EXPECT_EQ(first->GetHandler(), nullptr);
    EXPECT_EQ(controller.Count(), 2);
    controller.CheckIn(first);
    EXPECT_EQ(controller.Count(), 1);

    // Checked in: free again; plugged back in: a new device, free to take.
    controller.CheckIn(second);
    EXPECT_FALSE(second->IsCheckedOut());
    controller.Present = {Board("/dev/hidraw1", "B2"), Board("/dev/hidraw2", "A1")};
    controller.Refresh();
    EXPECT_EQ(controller.Count(), 2);
    TKHidDevice* again = controller.CheckOutByCallback(&MatchSerial, const_cast<std::string*>(&any));
    EXPECT_EQ(again, second);
    controller.CheckIn(again);
    EXPECT_EQ(static_cast<TKFakeHidDevice*>(again)->Flushes, 2);
}

std::unique_ptr<TKHidController> MakeFakeController() {
    auto controller = std::make_unique<TKFakeHidController>();
    controller->Present = {Board("/dev/hidraw0", "A1")};
    return controller;
}

TEST_F(DeviceListenerTest, HidChangesReachTheControllersEvent) {
    TKLogCapture log;
    std::vector<std::string> fired;
    TKRecorder changed("hid change", fired);
    SetHidControllerFactory(&MakeFakeController);
    {
        TKHidDeviceController hid;
        EXPECT_EQ(hid.Controller->Count(), 1);  // listed at creation
        hid.OnDeviceChange.Subscribe(changed.Method());
        ASSERT_EQ(Source.Entries.size(), 1u);
        static_cast<TKFakeHidController*>(hid.Controller.get())->Present.push_back(Board("/dev/hidraw5", "Z9"));
        Source.Deliver("add", "hidraw", "");
        Source.Deliver("change", "hidraw", "");
        Source.Deliver("add", "usb", "usb_device");
        EXPECT_THAT(fired, ElementsAre("hid change"));
        EXPECT_EQ(hid.Controller->Count(), 2);
        EXPECT_TRUE(log.Has(cmlMessage, "Hid (Human Interface Devices) DeviceController - OnDeviceChange"));
    }
    EXPECT_TRUE(Source.Entries.empty());
    SetHidControllerFactory(nullptr);

    // Without a backend the controller simply has no devices.
    TKHidDeviceController none;
    EXPECT_EQ(none.Controller->Count(), 0);
}

}  // namespace
}  // namespace zarn
