#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../LogCapture.h"
#include "core/input/GlobalInput.h"
#include "core/node/Globals.h"
#include "core/input/InputObjects.h"
#include "core/input/KeyboardUtils.h"
#include "core/input/RenderWindowInput.h"
#include "utils/StringUtils.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;

TEST(KeyNames, TheVocabulary) {
    struct Case {
        std::uint16_t Code;
        const char* Name;
    };
    const Case cases[] = {
        {18, "<ALT>"},       {164, "<LMENU>"},    {186, "<KEY186>"},  {65, "A"},        {90, "Z"},
        {48, "0"},           {57, "9"},           {16, "<SHIFT>"},    {96, "<NUMPAD0>"}, {105, "<NUMPAD9>"},
        {112, "<F1>"},       {135, "<F24>"},      {254, "<OEM_CLEAR>"}, {0, "<KEY0>"},   {97, "<NUMPAD1>"},
        {255, "<KEY255>"},   {1000, "<KEY1000>"}, {13, "<RETURN>"},   {32, "<SPACE>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VirtualKeyToName(c.Code), c.Name) << c.Code;
        EXPECT_EQ(NameToVirtualKey(c.Name), c.Code) << c.Name;
    }
    // A leading digit or capital decides alone; the rest is ignored.
    EXPECT_EQ(NameToVirtualKey("Abc"), 65);
    EXPECT_EQ(NameToVirtualKey("7x"), 55);
    // Lower case falls through the table and is no "<KEYn>" either.
    for (const char* bad : {"a", "", "<shift>", "<KEY>", "<KEYx>", "<F25>"})
        EXPECT_THROW(NameToVirtualKey(bad), EKConvertError) << bad;
}

TEST(KeyNames, PressedKeysKeepTheirOrderAndRepeatAddsNothing) {
    TKKeyboardStringSet keys;
    keys.AddKey(16);
    keys.AddKey(65);
    keys.AddKey(16);  // repeat
    EXPECT_EQ(keys.GetKeys(), "<SHIFT>A");
    keys.RemoveKey(16);
    EXPECT_EQ(keys.GetKeys(), "A");
    keys.RemoveKey(17);  // not held
    EXPECT_EQ(keys.GetKeys(), "A");
}

// ---------------------------------------------------------------------------

struct TKEventCounter {
    void Fired(void* Sender, const TKVariant&) { Senders.push_back(Sender); }
    KMethod Method() { return KMethod::Of<&TKEventCounter::Fired>(this); }
    std::vector<void*> Senders;
};

TEST(RenderWindowInput, KeysAreStoredThenAnnounced) {
    TKRenderWindowKeyBoard keyboard;
    TKEventCounter down, up;
    keyboard.OnKeyDown.Subscribe(down.Method());
    keyboard.OnKeyUp.Subscribe(up.Method());
    keyboard.KeyDown(65, ssShift | ssCtrl);
    EXPECT_EQ(keyboard.Key, 65);
    EXPECT_EQ(keyboard.Shift, ssShift | ssCtrl);
    keyboard.KeyUp(16, 0);
    EXPECT_EQ(keyboard.Key, 16);
    EXPECT_THAT(down.Senders, ElementsAre(&keyboard));
    EXPECT_THAT(up.Senders, ElementsAre(&keyboard));
}

TEST(RenderWindowInput, MousePositionsSpanMinusOneToOneWithYUp) {
    TKRenderWindowMouse mouse;
    TKEventCounter moves, downs, wheels;
    mouse.OnMouseMove.Subscribe(moves.Method());
    mouse.OnMouseDown.Subscribe(downs.Method());
    mouse.OnMouseWheel.Subscribe(wheels.Method());
    const double xs[][2] = {{0, -1}, {50, 0}, {100, 1}};
    for (const auto& x : xs) {
        mouse.MouseMove(x[0], 0, 101, 201);
        EXPECT_DOUBLE_EQ(mouse.X, x[1]) << x[0];
        EXPECT_DOUBLE_EQ(mouse.Y, 1.0);
    }
    mouse.MouseDown(2, 100, 200, 101, 201);
    EXPECT_EQ(mouse.Button, 2);
    EXPECT_DOUBLE_EQ(mouse.Y, -1.0);
    mouse.MouseWheel(120);
    mouse.MouseWheel(-360);
    EXPECT_EQ(mouse.Wheel, -240);
    EXPECT_EQ(moves.Senders.size(), 3u);
    EXPECT_EQ(downs.Senders.size(), 1u);
    EXPECT_EQ(wheels.Senders.size(), 2u);
}

// ---------------------------------------------------------------------------

// A desktop-wide input source as the objects see it: records the calls.
struct TKFakeInputSource : IKGlobalInputSource {
    bool Opens = true;
    bool FailHook = false;
    int Opened = 0;
    TKGlobalKeyboard* Keyboard = nullptr;
    TKGlobalMouse* Mouse = nullptr;
    std::vector<std::pair<int, int>> Warps;
    TKVirtualDesktop Desktop{0, 0, 1920, 1080};

    bool Open(std::string& Reason) override {
        ++Opened;
        Reason = "no X display";
        return Opens;
    }
    void HookKeyboard(TKGlobalKeyboard* K) override {
        if (FailHook) throw EKError("cannot record");
        Keyboard = K;
    }
    void UnhookKeyboard() override { Keyboard = nullptr; }
    void HookMouse(TKGlobalMouse* M) override { Mouse = M; }
    void UnhookMouse() override { Mouse = nullptr; }
    void SetCursorPos(std::int32_t X, std::int32_t Y) override { Warps.emplace_back(X, Y); }
    TKVirtualDesktop VirtualDesktop() override { return Desktop; }
};

class GlobalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetGlobalInputSource(&Source);
        GJustWarped = false;
    }
    void TearDown() override { SetGlobalInputSource(nullptr); }
    TKFakeInputSource Source;
};

TEST_F(GlobalInputTest, ShiftThenAThenShiftUp) {
    TKGlobalKeyboard keyboard;
    keyboard.StartHook();
    ASSERT_EQ(Source.Keyboard, &keyboard);
    std::vector<std::string> texts;
    keyboard.HandleHookMessage(16, 0x002A0001);
    texts.push_back(keyboard.GetPressedKeys());
    keyboard.HandleHookMessage(65, 0x001E0001);
    keyboard.HandleHookMessage(65, 0x401E0001);  // auto-repeat
    texts.push_back(keyboard.GetPressedKeys());
    EXPECT_EQ(keyboard.LastKey, 65);
    keyboard.HandleHookMessage(16, static_cast<std::int32_t>(0xC02A0001u));
    texts.push_back(keyboard.GetPressedKeys());
    EXPECT_THAT(texts, ElementsAre("<SHIFT>", "<SHIFT>A", "A"));
    EXPECT_EQ(keyboard.LastKey, 0);
}

TEST_F(GlobalInputTest, HooksAreCountedAndTheLastStopClearsTheKeys) {
    TKGlobalKeyboard keyboard;
    keyboard.HandleHookMessage(65, 1);  // not hooked: ignored
    EXPECT_EQ(keyboard.GetPressedKeys(), "");
    keyboard.StartHook();
    keyboard.StartHook();
    EXPECT_EQ(keyboard.HookCount, 2);
    EXPECT_EQ(Source.Opened, 1);
    keyboard.HandleHookMessage(65, 1);
    keyboard.StopHook();
    EXPECT_EQ(Source.Keyboard, &keyboard);
    EXPECT_EQ(keyboard.GetPressedKeys(), "A");
    keyboard.StopHook();
    EXPECT_EQ(Source.Keyboard, nullptr);
    EXPECT_EQ(keyboard.GetPressedKeys(), "");
    EXPECT_EQ(keyboard.LastKey, 0);
    keyboard.StopHook();  // never below 0
    EXPECT_EQ(keyboard.HookCount, 0);
}

TEST_F(GlobalInputTest, ASourceThatCannotRunIsReportedOnce) {
    TKLogCapture log;
    Source.Opens = false;
    TKGlobalKeyboard keyboard;
    TKGlobalMouse mouse;
    keyboard.StartHook();
    keyboard.StartHook();
    mouse.StartHook();
    EXPECT_TRUE(keyboard.HookUnavailable);
    EXPECT_TRUE(mouse.HookUnavailable);
    EXPECT_EQ(keyboard.HookCount, 0);
    // One attempt per object, one error each; then silence.
    EXPECT_EQ(Source.Opened, 2);
    GLog->Flush();
    EXPECT_EQ(std::count(log.Entries.begin(), log.Entries.end(),
                         std::make_pair(cmlError, std::string("global keyboard and mouse hooks not available: no X display"))),
              2);
}

TEST_F(GlobalInputTest, AHookThatFailsToStartIsTriedAgain) {
    TKGlobalKeyboard keyboard;
    Source.FailHook = true;
    EXPECT_THROW(keyboard.StartHook(), EKError);
    EXPECT_EQ(keyboard.HookCount, 0);
    EXPECT_FALSE(keyboard.HookUnavailable);
    Source.FailHook = false;
    keyboard.StartHook();
    EXPECT_EQ(keyboard.HookCount, 1);
}

TEST_F(GlobalInputTest, WithoutASourceNothingStarts) {
    SetGlobalInputSource(nullptr);
    TKGlobalMouse mouse;
    mouse.StartHook();
    EXPECT_EQ(mouse.HookCount, 0);
    EXPECT_FALSE(mouse.HookUnavailable);
}

TKMouseHookMessage Mouse(std::uint32_t Message, std::uint32_t X, std::uint32_t Y) {
    return {Message, MakeMousePosition(X, Y)};
}

TEST_F(GlobalInputTest, CycleModeWrapsAtTheEdgesAndSkipsTheWarpsOwnMessage) {
    TKGlobalMouse mouse;
    mouse.StartHook();
    mouse.SetCycleMode(true);

    TKMouseHookMessage m = Mouse(WM_MOUSEMOVE, 1919, 500);
    mouse.HandleHookMessage(m);
    EXPECT_EQ(mouse.WrapCountX, 1);
    EXPECT_EQ(mouse.RawX, 1);
    EXPECT_EQ(m.LParam, MakeMousePosition(1, 500));
    EXPECT_THAT(Source.Warps, ElementsAre(std::make_pair(1, 500)));
    EXPECT_NEAR(mouse.CycleX, 2.0 * 1 / 1919 - 1 + 2, 1e-12);
    EXPECT_TRUE(GJustWarped);

    // The message the jump causes is taken as it is, even at an edge.
    m = Mouse(WM_MOUSEMOVE, 0, 500);
    mouse.HandleHookMessage(m);
    EXPECT_EQ(mouse.WrapCountX, 1);
    EXPECT_EQ(Source.Warps.size(), 1u);
    EXPECT_FALSE(GJustWarped);
    EXPECT_DOUBLE_EQ(mouse.CycleX, -1.0 + 2.0);

    // Then the left edge wraps back, the top edge counts down.
    m = Mouse(WM_MOUSEMOVE, 0, 0);
    mouse.HandleHookMessage(m);
    EXPECT_EQ(mouse.WrapCountX, 0);
    EXPECT_EQ(mouse.WrapCountY, -1);
    EXPECT_EQ(mouse.RawX, 1918);
    EXPECT_EQ(mouse.RawY, 1078);
    EXPECT_NEAR(mouse.CycleY, 1.0 - 2.0 * 1078 / 1079 + 2.0, 1e-12);

    // Leaving cycle mode forgets the wraps; edges no longer wrap.
    mouse.SetCycleMode(false);
    EXPECT_EQ(mouse.WrapCountY, 0);
    GJustWarped = false;
    m = Mouse(WM_MOUSEMOVE, 1919, 1079);
    mouse.HandleHookMessage(m);
    EXPECT_EQ(mouse.RawX, 1919);
    EXPECT_DOUBLE_EQ(mouse.X, 1.0);
    EXPECT_DOUBLE_EQ(mouse.Y, -1.0);
    EXPECT_EQ(Source.Warps.size(), 2u);

    // An editor's drag wraps without cycle mode.
    mouse.EditorDrag = 1;
    m = Mouse(WM_MOUSEMOVE, 500, 1079);
    mouse.HandleHookMessage(m);
    EXPECT_EQ(mouse.WrapCountY, 1);
    EXPECT_EQ(mouse.RawY, 1);
}

TEST_F(GlobalInputTest, ButtonsFollowTheirMessages) {
    TKGlobalMouse mouse;
    struct Step {
        std::uint32_t Message;
        int Left, Right, Middle;
    };
    const Step steps[] = {
        {WM_RBUTTONDOWN, 0, 1, 0},   {WM_MBUTTONDBLCLK, 0, 1, 2}, {WM_LBUTTONDOWN, 1, 1, 2},
        {WM_MOUSEMOVE, 1, 1, 2},     {WM_LBUTTONDBLCLK, 2, 1, 2}, {WM_MOUSEWHEEL, 2, 1, 2},
        {WM_LBUTTONUP, 0, 1, 2},     {WM_RBUTTONDBLCLK, 0, 2, 2}, {WM_MBUTTONUP, 0, 2, 0},
        {WM_RBUTTONUP, 0, 0, 0},     {WM_MBUTTONDOWN, 0, 0, 1},
    };
    for (const Step& s : steps) {
        TKMouseHookMessage m = Mouse(s.Message, 960, 540);
        mouse.HandleHookMessage(m);
        EXPECT_EQ(mouse.LeftButton, s.Left) << s.Message;
        EXPECT_EQ(mouse.RightButton, s.Right) << s.Message;
        EXPECT_EQ(mouse.MiddleButton, s.Middle) << s.Message;
    }
}

TEST_F(GlobalInputTest, PositionsLeftOfThePrimaryMonitorAreNegative) {
    // A second monitor left of the primary one: the desktop starts at -1280.
    Source.Desktop = {-1280, 0, 3200, 1080};
    TKGlobalMouse mouse;
    TKMouseHookMessage m = Mouse(WM_MOUSEMOVE, static_cast<std::uint32_t>(-1280), 0);
    mouse.HandleHookMessage(m);
    EXPECT_DOUBLE_EQ(mouse.X, -1.0);
    EXPECT_DOUBLE_EQ(mouse.Y, 1.0);
    m = Mouse(WM_MOUSEMOVE, 1919, 1079);
    mouse.HandleHookMessage(m);
    EXPECT_DOUBLE_EQ(mouse.X, 1.0);
    EXPECT_DOUBLE_EQ(mouse.Y, -1.0);
}

TEST(InputObjects, TheGlobalsHoldOneOfEach) {
    InitInputObjects();
    ASSERT_NE(GGlobals, nullptr);
    EXPECT_NE(GGlobals->RenderWindowKeyboard, nullptr);
    EXPECT_NE(GGlobals->RenderWindowMouse, nullptr);
    EXPECT_NE(GGlobals->GlobalKeyboard, nullptr);
    EXPECT_NE(GGlobals->GlobalMouse, nullptr);
    EXPECT_NE(GGlobals->DeviceListener, nullptr);
    EXPECT_NE(GGlobals->HidDeviceController, nullptr);
    TKGlobalMouse* mouse = GGlobals->GlobalMouse;
    InitInputObjects();  // held objects stay
    EXPECT_EQ(GGlobals->GlobalMouse, mouse);
    FinalizeInputObjects();
    EXPECT_EQ(GGlobals->GlobalMouse, nullptr);
    EXPECT_EQ(GGlobals->HidDeviceController, nullptr);
    DestroyGlobals();
}

}  // namespace
}  // namespace zarn
