// The IO-Warrior 40 node on a fake HID controller: boards are plugged and
// pulled by changing what the controller enumerates, and their reports are
// handed over as the reading thread would hand them on the GUI thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "core/node/Globals.h"
#include "nodes/devices/IOWarrior40Node.h"

namespace zarn::test {
namespace {

struct IOWarrior40FakeDevice : TKHidDevice {
    using TKHidDevice::TKHidDevice;
    std::vector<std::vector<std::uint8_t>> Written;
    std::int32_t WriteResult = -2;  // -2: the whole report
    std::int32_t WriteReport(const std::uint8_t* Data, std::int32_t Length) override {
        Written.emplace_back(Data, Data + Length);
        return WriteResult == -2 ? Length : WriteResult;
    }
    std::int32_t ReadReport(std::uint8_t*, std::int32_t, std::int32_t) override { return 0; }
    void Arrive(std::vector<std::uint8_t> Report) { DeliverData(Report.data(), static_cast<std::int32_t>(Report.size())); }
    void ReadFails(std::int32_t Code) { DeliverReadError(Code); }
};

struct IOWarrior40FakeController : TKHidController {
    std::vector<TKHidDeviceInfo> Present;
    std::vector<TKHidDeviceInfo> Enumerate() override { return Present; }
    std::unique_ptr<TKHidDevice> CreateDevice(const TKHidDeviceInfo& Info) override {
        return std::make_unique<IOWarrior40FakeDevice>(Info);
    }
};

std::unique_ptr<TKHidController> IOWarrior40MakeController() { return std::make_unique<IOWarrior40FakeController>(); }

TKHidDeviceInfo IOWarrior40Board(const std::string& Path, const std::string& Serial, std::uint16_t ReportLength = 5,
                                 std::uint16_t Product = 0x1500) {
    TKHidDeviceInfo info;
    info.Path = Path;
    info.VendorID = 0x07C0;
    info.ProductID = Product;
    info.SerialNumber = Serial;
    info.InputReportLength = ReportLength;
    return info;
}

class IOWarrior40NodeTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        SetHidControllerFactory(&IOWarrior40MakeController);
        Hid = std::make_unique<TKHidDeviceController>();
        GGlobals->HidDeviceController = Hid.get();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        GGlobals->HidDeviceController = nullptr;
        Hid.reset();
        SetHidControllerFactory(nullptr);
        DeviceNodeTest::TearDown();
    }
    IOWarrior40FakeController& Controller() { return *static_cast<IOWarrior40FakeController*>(Hid->Controller.get()); }
    // The boards present from now on, announced as a device change.
    void Plug(std::vector<TKHidDeviceInfo> Boards) {
        Controller().Present = std::move(Boards);
        Hid->DeviceChange();
    }
    static IOWarrior40FakeDevice* Held(TKIOWarrior40Node* Node) {
        return static_cast<IOWarrior40FakeDevice*>(Node->HidDevice);
    }
    static void SetLines(TKIOWarrior40Node* Node, const std::vector<std::int32_t>& High) {
        Node->InPin->ForceSliceCount(32);
        for (std::int32_t i = 0; i < 32; ++i) Node->InPin->SetValueNotify(i, 0);
        for (std::int32_t i : High) Node->InPin->SetValueNotify(i, 1);
    }
    static double Connected(TKIOWarrior40Node* Node) { return Node->ConnectedPin->GetValue(0); }

    std::unique_ptr<TKHidDeviceController> Hid;
};

TEST_F(IOWarrior40NodeTest, InLinesMakeTheReportAndReadReportsSetOut) {
    // Another product and the board's second interface (report length 8) are not taken.
    Plug({IOWarrior40Board("/dev/hidraw0", "OTHER", 5, 0x1501), IOWarrior40Board("/dev/hidraw1", "0000A1", 8),
          IOWarrior40Board("/dev/hidraw2", "0000A1")});
    auto* node = Add<TKIOWarrior40Node>();
    ASSERT_NE(node->HidDevice, nullptr);
    EXPECT_EQ(node->HidDevice->GetInfo().Path, "/dev/hidraw2");
    EXPECT_EQ(Connected(node), 1);
    EXPECT_EQ(node->SerialOutPin->GetString(0), "0000A1");
    EXPECT_TRUE(Logged(cmlMessage, "IOWarrior ( 0000A1 )  - assigned"));

    struct IOWarrior40ReportCase {
        std::vector<std::int32_t> Lines;
        std::vector<std::uint8_t> Report;
    };
    const IOWarrior40ReportCase cases[] = {
        {{0, 9, 31}, {0x00, 0x01, 0x02, 0x00, 0x80}},
        {{}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {{7, 8, 16, 23, 24}, {0x00, 0x80, 0x01, 0x81, 0x01}},
    };
    for (const auto& c : cases) {
        SetLines(node, c.Lines);
        Frame();
        ASSERT_FALSE(Held(node)->Written.empty());
        EXPECT_EQ(Held(node)->Written.back(), c.Report);
        EXPECT_EQ(node->BytesWrittenPin->GetValue(0), 5);
    }

    Held(node)->Arrive({0x00, 0xFF, 0x00, 0x00, 0x01});
    for (std::int32_t line = 0; line < 32; ++line)
        EXPECT_EQ(node->OutPin->GetValue(line), line < 8 || line == 24 ? 1 : 0) << line;
    EXPECT_EQ(node->BytesReadPin->GetValue(0), 5);

    // Failures are logged and leave the outputs alone.
    Held(node)->Arrive({});
    EXPECT_TRUE(Logged(cmlError, "IOWarrior ( 0000A1 )  - could not read data"));
    EXPECT_EQ(node->OutPin->GetValue(24), 1);
    Held(node)->ReadFails(5);
    EXPECT_TRUE(Logged(cmlError, "IOWarrior ( 0000A1 )  - Error occured reading Data; errorcode: 5"));
    Held(node)->WriteResult = -1;
    Frame();
    EXPECT_EQ(node->BytesWrittenPin->GetValue(0), 0);
}

TEST_F(IOWarrior40NodeTest, BoardsAreTakenInOrderOrBySerialNumber) {
    Plug({IOWarrior40Board("/dev/hidraw0", "A1"), IOWarrior40Board("/dev/hidraw1", "B2")});
    auto* first = Add<TKIOWarrior40Node>(nullptr, 1);
    auto* second = Add<TKIOWarrior40Node>(nullptr, 2);
    auto* third = Add<TKIOWarrior40Node>(nullptr, 3);
    EXPECT_EQ(first->SerialText, "A1");
    EXPECT_EQ(second->SerialText, "B2");
    EXPECT_EQ(third->HidDevice, nullptr);
    EXPECT_EQ(Connected(third), 0);
    EXPECT_TRUE(Logged(cmlError, "IOWarrior could not be assigned"));

    // A serial number takes only that board (exactly, case and all).
    first->SerialInPin->SetStringNotify(0, "b2");
    first->ReassignPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(first->HidDevice, nullptr);
    EXPECT_TRUE(Logged(cmlError, "IOWarrior with a SerialNumber( b2 )  - could not be found"));
    second->Free();
    Forget(second);
    first->SerialInPin->SetStringNotify(0, "B2");
    first->ReassignPin->SetValueNotify(0, 0);
    Frame();
    first->ReassignPin->SetValueNotify(0, 1);
    Frame();
    ASSERT_NE(first->HidDevice, nullptr);
    EXPECT_EQ(first->SerialText, "B2");
    EXPECT_EQ(first->SerialOutPin->GetString(0), "B2");
}

TEST_F(IOWarrior40NodeTest, UnpluggingLetsGoAndRepluggingReassigns) {
    Plug({IOWarrior40Board("/dev/hidraw0", "A1")});
    auto* node = Add<TKIOWarrior40Node>();
    ASSERT_NE(node->HidDevice, nullptr);

    Plug({});
    EXPECT_TRUE(Logged(cmlMessage, "IOWarrior ( A1 )  - was unplugged"));
    EXPECT_EQ(Connected(node), 0);
    EXPECT_EQ(node->HidDevice, nullptr);
    EXPECT_EQ(Hid->Controller->Count(), 0);  // given back and dropped
    Frame();                                 // nothing to write to

    Plug({IOWarrior40Board("/dev/hidraw3", "A1")});
    ASSERT_NE(node->HidDevice, nullptr);
    EXPECT_EQ(node->HidDevice->GetInfo().Path, "/dev/hidraw3");
    EXPECT_EQ(Connected(node), 1);
    SetLines(node, {1});
    Frame();
    EXPECT_EQ(Held(node)->Written.back(), (std::vector<std::uint8_t>{0, 0x02, 0, 0, 0}));

    // Freed: the board goes back to the controller, free for the next node.
    Remove(node);
    auto* next = Add<TKIOWarrior40Node>(nullptr, 2);
    EXPECT_NE(next->HidDevice, nullptr);
}

}  // namespace
}  // namespace zarn::test
