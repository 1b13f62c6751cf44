#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/SoundLightUSBDMXNode.h"
#include "nodes/devices/USBDMX.h"
#include "nodes/devices/VendorLibrary.h"

namespace zarn::test {
namespace {

// The library's side: every command with its channels; results scripted
// per operation.
class TKFakeDasHard : public IKDasHard {
public:
    std::int32_t DasHardCommand(std::int32_t Command, std::int32_t Param, std::uint8_t* Data) override {
        Commands.push_back(Command);
        switch (Command % 100) {
            case KDasHardOpen: return OpenResult;
            case KDasHardClose: return CloseResult;
            case KDasHardSend:
                EXPECT_EQ(Param, KDmxChannelCount);
                Sent.assign(Data, Data + KDmxChannelCount);
                return SendResult;
            default: return -1;
        }
    }
    std::int32_t OpenResult = 3;
    std::int32_t CloseResult = 1;
    std::int32_t SendResult = 1;
    std::vector<std::int32_t> Commands;
    std::vector<std::uint8_t> Sent;
};

class USBDMXNodeTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        SetDasHard(&Lib);
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        SetDasHard(nullptr);
    }
    static std::string Status(TKSoundLightUSBDMXDeviceNode* Node) {
        Node->StatusPin->Update(true);
        return Node->StatusPin->GetString(0);
    }
    static bool Connected(TKSoundLightUSBDMXDeviceNode* Node) {
        Node->ConnectedPin->Update(true);
        return Node->ConnectedPin->GetBoolean(0);
    }
    TKFakeDasHard Lib;
};

TEST_F(USBDMXNodeTest, ChannelsAreRoundedClampedAndRepeated) {
    auto* node = Add<TKSoundLightUSBDMXDeviceNode>();
    EXPECT_EQ(Lib.Commands, (std::vector<std::int32_t>{1}));
    node->InputPin->SetValuesText("0.5,1.2,-0.1,NAN,0.001,0.998");
    Set(node->DoSendPin, 1);
    Frame();
    ASSERT_EQ(Lib.Sent.size(), 512u);
    // 127.5 rounds up; beyond the range clamps; NaN is 0; 0.255 and 254.49 round down.
    const std::vector<std::uint8_t> first{128, 255, 0, 0, 0, 254};
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(Lib.Sent[i], first[i % first.size()]) << "channel " << i;
    EXPECT_EQ(Status(node), "SoundLight USBDMX1: ready");
    EXPECT_TRUE(Connected(node));

    // "Do Send" 0: nothing goes out and the status stays.
    Lib.Sent.clear();
    Set(node->DoSendPin, 0);
    Frame();
    EXPECT_TRUE(Lib.Sent.empty());
    EXPECT_EQ(Status(node), "SoundLight USBDMX1: ready");
}

TEST_F(USBDMXNodeTest, InterfaceIdSelectsModuloTenAndReopens) {
    auto* node = Add<TKSoundLightUSBDMXDeviceNode>();
    Set(node->InterfaceIdPin, 12);
    Set(node->DoSendPin, 1);
    Frame();
    // Closed on 0, opened on 2, sent on 2.
    EXPECT_EQ(Lib.Commands, (std::vector<std::int32_t>{1, 2, 201, 204}));
    EXPECT_EQ(node->Interface->InterfaceIndex, 2);
}

TEST_F(USBDMXNodeTest, AFailedSendClosesAndTheNextOneReopens) {
    auto* node = Add<TKSoundLightUSBDMXDeviceNode>();
    Set(node->DoSendPin, 1);
    Lib.SendResult = -1023;
    Frame();
    EXPECT_EQ(Lib.Commands, (std::vector<std::int32_t>{1, 4, 2}));
    EXPECT_FALSE(Connected(node));
    // The close succeeded, and its result is what is left to show.
    EXPECT_EQ(Status(node), "no interface detected: ready");

    Lib.SendResult = 1;
    Lib.OpenResult = 11;
    Frame();
    EXPECT_EQ(Lib.Commands, (std::vector<std::int32_t>{1, 4, 2, 1, 4}));
    EXPECT_EQ(Status(node), "SoundLight USBDMX2: ready");
    EXPECT_TRUE(Connected(node));

    // A failed close leaves the interface counted as open.
    Lib.SendResult = -1;
    Lib.CloseResult = -2;
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(Status(node), "no interface detected: port not open");
}

TEST_F(USBDMXNodeTest, TextsOfResultsAndInterfaces) {
    const std::pair<std::int32_t, const char*> results[] = {
        {1, "ready"}, {2, "ready (nothing to do)"}, {-9999, "file dashard.dll not found"},
        {-1100, "packet read error"}, {-1023, "transmission error"}, {-1005, "access denied"},
        {-1000, "packet write error"}, {-2, "port not open"}, {-1, "driver error"}, {0, "unknown error"},
        {7, "unknown error"},
    };
    for (const auto& [code, text] : results) EXPECT_EQ(DasHardResultText(code), text) << code;
    const std::pair<std::int32_t, const char*> types[] = {
        {-1, "no interface detected"}, {3, "SoundLight USBDMX1"}, {11, "SoundLight USBDMX2"},
        {5, "unknown interface (type 5)"},
    };
    for (const auto& [type, text] : types) EXPECT_EQ(DasHardInterfaceText(type), text) << type;
}

// Without the vendor library every call gives -9999; a library of that name
// in the working directory, or named relatively, is never loaded.
class USBDMXLibraryTest : public USBDMXNodeTest {
protected:
    void SetUp() override {
        USBDMXNodeTest::SetUp();
        SetDasHard(nullptr);
        char dir[] = "/tmp/zarn-dashard-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        FDir = dir;
        std::filesystem::create_directories(FDir / "lib");
        std::filesystem::copy_file(ZARN_FAKE_DASHARD, FDir / "libdashard.so");
        std::filesystem::copy_file(ZARN_FAKE_DASHARD, FDir / "lib" / "libdashard.so");
        FOldDir = std::filesystem::current_path();
        std::filesystem::current_path(FDir);
    }
    void TearDown() override {
        std::filesystem::current_path(FOldDir);
        std::filesystem::remove_all(FDir);
        USBDMXNodeTest::TearDown();
    }
    std::filesystem::path FDir;
    std::filesystem::path FOldDir;
};

TEST_F(USBDMXLibraryTest, LoadsOnlyByAbsolutePathBesideTheProgram) {
    // The test binary has no lib/libdashard.so beside it.
    EXPECT_EQ(DasHard(), nullptr);
    auto* node = Add<TKSoundLightUSBDMXDeviceNode>();
    Set(node->DoSendPin, 1);
    Frame();
    EXPECT_EQ(Status(node), "no interface detected: file dashard.dll not found");
    EXPECT_FALSE(Connected(node));

    for (const char* relative : {"libdashard.so", "lib/libdashard.so", "./lib/libdashard.so"})
        EXPECT_EQ(LoadDasHard(relative), nullptr) << relative;
    EXPECT_EQ(LoadDasHard(VendorLibraryPath("/nonexistent", KDasHardLibFileName)), nullptr);

    // Beside an executable in FDir: loaded and called.
    const std::string path = VendorLibraryPath(FDir.string(), KDasHardLibFileName);
    EXPECT_EQ(path, (FDir / "lib" / "libdashard.so").string());
    IKDasHard* lib = LoadDasHard(path);
    ASSERT_NE(lib, nullptr);
    SetDasHard(lib);
    {
        TKUSBDMXInterface usb;
        EXPECT_EQ(usb.InterfaceText(), "SoundLight USBDMX2");
        usb.Channels[5] = 77;
        usb.SendChannels();
        EXPECT_EQ(usb.StatusText(), "ready");
        void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(loaded, nullptr);
        auto* channel = reinterpret_cast<int (*)(int)>(::dlsym(loaded, "FakeDasHardChannel"));
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel(5), 77);
        ::dlclose(loaded);
    }
    SetDasHard(nullptr);
    delete lib;
}

}  // namespace
}  // namespace zarn::test
