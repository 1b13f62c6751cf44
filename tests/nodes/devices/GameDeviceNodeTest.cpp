// The game controller nodes on SDL's virtual joysticks: no controller and no
// /dev/input needed. Frames are stepped; SDL reads a virtual joystick's
// values when the node polls it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "core/input/DeviceListener.h"
#include "core/node/Globals.h"
#include "nodes/devices/GameDeviceNode.h"

namespace zarn::test {
namespace {

TEST(GameDeviceScalingTest, AxesHatsAndTheRecordsRanges) {
    struct AxisCase {
        std::int16_t Value;
        std::int32_t Scaled;
    };
    for (const AxisCase& c : {AxisCase{-32768, 0}, AxisCase{32767, 65536}, AxisCase{0, 32768}, AxisCase{-1, 32767}})
        EXPECT_EQ(ScaleJoystickAxis(c.Value), c.Scaled) << c.Value;
    struct HatCase {
        std::uint8_t Hat;
        std::uint32_t Pov;
    };
    for (const HatCase& c : {HatCase{SDL_HAT_CENTERED, KPovCentred}, HatCase{SDL_HAT_UP, 0}, HatCase{SDL_HAT_RIGHT, 9000},
                             HatCase{SDL_HAT_RIGHTDOWN, 13500}, HatCase{SDL_HAT_DOWN, 18000},
                             HatCase{SDL_HAT_LEFT, 27000}, HatCase{SDL_HAT_LEFTUP, 31500},
                             // Up and down at once is no direction.
                             HatCase{SDL_HAT_UP | SDL_HAT_DOWN, KPovCentred}})
        EXPECT_EQ(HatToPov(c.Hat), c.Pov) << int(c.Hat);
}

class GameDeviceNodeTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        // Only the virtual joysticks the tests attach: no HID scanning.
        ::setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        DeviceNodeTest::SetUp();
        ASSERT_NE(GEnumGameDevices, nullptr);
        // The unit again, now with a device listener to hear USB changes from.
        FinalizeGameDevices();
        Listener = std::make_unique<TKDeviceListener>();
        GGlobals->DeviceListener = Listener.get();
        InitGameDevices();
        std::string error;
        ASSERT_TRUE(StartJoysticks(error)) << error;
        // Controllers of the machine itself come first in the list.
        Baseline = Entries();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        for (auto it = Attached.rbegin(); it != Attached.rend(); ++it) Detach(*it);
        FinalizeGameDevices();
        GGlobals->DeviceListener = nullptr;
        StopJoysticks();
        DeviceNodeTest::TearDown();
    }
    // A virtual controller; answers its instance id.
    SDL_JoystickID Attach(const char* Name, int Axes, int Buttons, int Hats) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = static_cast<Uint16>(Axes);
        desc.nbuttons = static_cast<Uint16>(Buttons);
        desc.nhats = static_cast<Uint16>(Hats);
        desc.name = Name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        // Values are set through an opened handle; the test keeps one per device.
        Handles.push_back(SDL_JoystickOpen(index));
        Attached.push_back(id);
        return id;
    }
    SDL_Joystick* Handle(SDL_JoystickID Id) {
        for (std::size_t i = 0; i < Attached.size(); ++i)
            if (Attached[i] == Id) return Handles[i];
        return nullptr;
    }
    void Detach(SDL_JoystickID Id) {
        for (std::size_t i = 0; i < Attached.size(); ++i) {
            if (Attached[i] != Id) continue;
            SDL_JoystickClose(Handles[i]);
            for (int d = 0; d < SDL_NumJoysticks(); ++d)
                if (SDL_JoystickGetDeviceInstanceID(d) == Id) SDL_JoystickDetachVirtual(d);
            Attached.erase(Attached.begin() + static_cast<std::ptrdiff_t>(i));
            Handles.erase(Handles.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    void Axis(SDL_JoystickID Id, int Axis, Sint16 Value) { SDL_JoystickSetVirtualAxis(Handle(Id), Axis, Value); }
    void Button(SDL_JoystickID Id, int Button, bool Down) {
        SDL_JoystickSetVirtualButton(Handle(Id), Button, Down ? SDL_PRESSED : SDL_RELEASED);
    }
    void Hat(SDL_JoystickID Id, int Hat, Uint8 Value) { SDL_JoystickSetVirtualHat(Handle(Id), Hat, Value); }

    template <typename T>
    T* AddController(const std::string& Device) {
        T* node = Add<T>();
        node->GameDevicePin->SetSliceFromText(0, Device);
        node->EnabledPin->SetValueNotify(0, 1);
        return node;
    }
    static std::vector<std::string> Entries() {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < GEnumGameDevices->Count(); ++i) names.push_back(GEnumGameDevices->GetEntryName(i));
        return names;
    }
    static double Out(TKValuePin* Pin, std::int32_t Slice = 0) { return Pin->GetValue(Slice); }

    // The machine's controllers, then Names.
    std::vector<std::string> WithBaseline(std::vector<std::string> Names) const {
        Names.insert(Names.begin(), Baseline.begin(), Baseline.end());
        return Names;
    }

    std::unique_ptr<TKDeviceListener> Listener;
    std::vector<std::string> Baseline;
    std::vector<SDL_JoystickID> Attached;
    std::vector<SDL_Joystick*> Handles;
};

TEST_F(GameDeviceNodeTest, JoyWarriorAxesAndButtonsReachTheirSlices) {
    const SDL_JoystickID stick = Attach("JoyWarrior Test", 3, 8, 0);
    Frame();  // the device event refreshes the list
    ASSERT_EQ(Entries(), WithBaseline({"JoyWarrior Test"}));
    Axis(stick, 0, 32767);
    Axis(stick, 1, -32768);
    Button(stick, 3, true);
    auto* node = AddController<TKJoyWarriorGamePortNode>("JoyWarrior Test");
    ASSERT_EQ(node->PotentiometersPin->SliceCount, 3);
    ASSERT_EQ(node->ButtonsPin->SliceCount, 8);
    Frame();
    EXPECT_TRUE(node->Active);
    EXPECT_EQ(Out(node->PotentiometersPin, 0), 1);
    EXPECT_EQ(Out(node->PotentiometersPin, 1), 0);
    EXPECT_EQ(Out(node->PotentiometersPin, 2), 0.5);  // resting at the centre
    for (std::int32_t b = 0; b < 8; ++b) EXPECT_EQ(Out(node->ButtonsPin, b), b == 3 ? 1 : 0) << b;

    Axis(stick, 0, -32768);
    Button(stick, 3, false);
    Frame();
    EXPECT_EQ(Out(node->PotentiometersPin, 0), 0);
    EXPECT_EQ(Out(node->ButtonsPin, 3), 0);

    // Disabled: the device is let go and the outputs keep their values.
    node->EnabledPin->SetValueNotify(0, 0);
    Axis(stick, 0, 32767);
    Frame();
    EXPECT_FALSE(node->Active);
    EXPECT_EQ(node->Device, nullptr);
    EXPECT_EQ(Out(node->PotentiometersPin, 0), 0);
}

TEST_F(GameDeviceNodeTest, FreeStyleProHatAndButtonsAnalogPortAxes) {
    const SDL_JoystickID pad = Attach("FreeStylePro Test", 8, 10, 1);
    Frame();
    auto* pro = AddController<TKFreeStyleProNode>("FreeStylePro Test");
    auto* analog = AddController<TKAnalogGamePortNode>("FreeStylePro Test");
    Hat(pad, 0, SDL_HAT_RIGHT);
    Button(pad, 8, true);  // "Start Button"
    Button(pad, 0, true);  // "A Button", also the analog port's first button
    Axis(pad, 5, 32767);   // Rz: the analog port's "BX"
    Axis(pad, 6, -32768);  // slider 0: "Wheel" and "BY"
    Frame();
    EXPECT_EQ(Out(pro->HatPin), 0.25);
    EXPECT_EQ(Out(pro->ButtonPins[0]), 1);
    EXPECT_EQ(Out(pro->ButtonPins[1]), 0);
    EXPECT_EQ(Out(pro->ButtonPins[2]), 1);
    EXPECT_EQ(Out(pro->WheelPin), 0);
    EXPECT_EQ(Out(analog->BXPin), 1);
    EXPECT_EQ(Out(analog->BYPin), 0);
    EXPECT_EQ(Out(analog->ButtonsPin, 0), 1);

    // Centred: the hat keeps its last direction.
    Hat(pad, 0, SDL_HAT_CENTERED);
    Frame();
    EXPECT_EQ(Out(pro->HatPin), 0.25);
    Hat(pad, 0, SDL_HAT_DOWN);
    Frame();
    EXPECT_EQ(Out(pro->HatPin), 0.5);
}

TEST_F(GameDeviceNodeTest, TheListFollowsPluggingAndTheChoiceKeepsItsName) {
    const SDL_JoystickID first = Attach("Pad One", 2, 2, 0);
    const SDL_JoystickID second = Attach("Pad Two", 2, 2, 0);
    Frame();
    ASSERT_EQ(Entries(), WithBaseline({"Pad One", "Pad Two"}));
    Axis(second, 0, 32767);
    auto* node = AddController<TKJoyWarriorGamePortNode>("Pad Two");
    Frame();
    EXPECT_EQ(Out(node->PotentiometersPin), 1);

    // A third one plugged in, the first pulled: the list follows through the
    // frame's device events, and the node still names (and reads) "Pad Two".
    Attach("Pad Three", 2, 2, 0);
    Detach(first);
    Frame();
    EXPECT_EQ(Entries(), WithBaseline({"Pad Two", "Pad Three"}));
    EXPECT_EQ(node->GameDevicePin->GetSliceAsText(0), "Pad Two");
    Axis(second, 0, -32768);
    Frame();
    EXPECT_EQ(Out(node->PotentiometersPin), 0);
    EXPECT_TRUE(node->Active);

    // The device listener's USB events refresh the list as well.
    Attach("Pad Four", 2, 2, 0);
    Listener->HandleDeviceChange({daArrival, dcUsbDevice, "/sys/devices/usb-test"});
    EXPECT_EQ(Entries(), WithBaseline({"Pad Two", "Pad Three", "Pad Four"}));
}

TEST_F(GameDeviceNodeTest, OfTwoControllersWithOneNameTheLastOpens) {
    const SDL_JoystickID a = Attach("Twin Pad", 1, 1, 0);
    const SDL_JoystickID b = Attach("Twin Pad", 1, 1, 0);
    Axis(a, 0, 32767);
    Axis(b, 0, -32768);
    Frame();
    auto* node = AddController<TKJoyWarriorGamePortNode>("Twin Pad");
    Frame();
    ASSERT_TRUE(node->Active);
    EXPECT_EQ(Out(node->PotentiometersPin), 0);
}

TEST_F(GameDeviceNodeTest, UnpluggingTheActiveControllerLogsOnceAndStops) {
    const SDL_JoystickID stick = Attach("Short Lived", 3, 8, 0);
    Frame();
    auto* node = AddController<TKJoyWarriorGamePortNode>("Short Lived");
    Axis(stick, 0, 32767);
    Frame();
    ASSERT_EQ(Out(node->PotentiometersPin), 1);

    // The frame's device events take the entry away before the node polls:
    // the loss is still reported, once, and the outputs keep their values.
    Detach(stick);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_FALSE(node->Active);
    EXPECT_EQ(Out(node->PotentiometersPin), 1);
    EXPECT_EQ(CountLogged("no longer attached"), 1);
}

TEST_F(GameDeviceNodeTest, ADeviceGoneWhilePolledFailsOnceAndStaysFailed) {
    const SDL_JoystickID stick = Attach("Pulled Pad", 2, 2, 0);
    TKGameDevice device;
    device.Open("Pulled Pad");
    ASSERT_TRUE(device.IsReady());
    Axis(stick, 1, 32767);
    ASSERT_TRUE(device.Poll());
    EXPECT_EQ(device.State.lY, 65536);
    EXPECT_EQ(device.State.rgdwPOV[0], KPovCentred);  // no hat at all

    Detach(stick);
    EXPECT_FALSE(device.Poll());
    EXPECT_FALSE(device.Poll());
    EXPECT_TRUE(device.Failed);
    EXPECT_EQ(CountLogged("no longer attached"), 1);
    EXPECT_EQ(device.State.lY, 65536);

    // A name no controller has: "Joystick not found", nothing opened.
    TKGameDevice other;
    other.Open("Pulled Pad");
    EXPECT_FALSE(other.IsReady());
    EXPECT_EQ(other.ProductName, "");
    EXPECT_TRUE(Logged(cmlWarning, "Joystick not found"));
}

}  // namespace
}  // namespace zarn::test
