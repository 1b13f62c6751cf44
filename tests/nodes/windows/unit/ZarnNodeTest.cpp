// The program's presence node against a recording presence: what each pin
// change asks of the desktop, nothing while the pins rest, and the clean-up
// when the node goes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "WindowsInputFixture.h"
#include "nodes/windows/ProgramPresence.h"
#include "nodes/windows/ZarnNode.h"

namespace zarn::test {
namespace {

struct TKRecordingPresence : IKProgramPresence {
    std::vector<std::string> Calls;
    std::string Name = "zarn - demo";

    void SetShowInTaskbar(bool Show) override { Calls.push_back(Show ? "taskbar on" : "taskbar off"); }
    void SetTrayIcon(bool Show, const std::string& Tip) override {
        Calls.push_back(Show ? "tray on " + Tip : "tray off");
    }
    void SetTitle(const std::string& Title) override {
        Name = Title;
        Calls.push_back("title " + Title);
    }
    std::string Title() override { return Name; }
    std::vector<std::string> Take() { return std::exchange(Calls, {}); }
};

using TKPresenceCalls = std::vector<std::string>;

class ZarnNodeTest : public WindowsInputTest {
protected:
    void SetUp() override {
        WindowsInputTest::SetUp();
        SetProgramPresence(&Presence);
    }
    void TearDown() override {
        WindowsInputTest::TearDown();
        SetProgramPresence(nullptr);
    }
    TKRecordingPresence Presence;
};

TEST_F(ZarnNodeTest, PinChangesReachThePresenceOnceEach) {
    auto* zarn = Add<TKZARNNode>();
    EXPECT_EQ(zarn->TitlePin->GetString(0), "zarn - demo") << "starts with the program's title";
    Frame();
    Presence.Take();  // the first frame passes on the starting values
    Frame();
    EXPECT_EQ(Presence.Take(), TKPresenceCalls{}) << "nothing changed";

    zarn->ShowInTaskbarPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_EQ(Presence.Take(), TKPresenceCalls{"taskbar off"});

    // A new title in the same frame as the tray icon: the tip already shows it.
    zarn->TitlePin->SetStringNotify(0, "Show");
    zarn->ShowInTrayPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(Presence.Take(), (TKPresenceCalls{"title Show", "tray on Show"}));
    Frame();
    EXPECT_EQ(Presence.Take(), TKPresenceCalls{});

    zarn->ShowInTrayPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_EQ(Presence.Take(), TKPresenceCalls{"tray off"});

    zarn->ShowInTrayPin->SetValueNotify(0, 1);
    Frame();
    Presence.Take();
    Remove(zarn);
    EXPECT_EQ(Presence.Take(), (TKPresenceCalls{"tray off", "taskbar on"})) << "deleted: icon gone, button back";
}

TEST(ZarnTrayTip, KeepsTheFirstSixtyFourCharactersWhole) {
    const std::string sixtyFour(64, 'a');
    struct TKTipCase {
        std::string Title, Tip;
    };
    const TKTipCase cases[] = {
        {"", ""},
        {"zarn", "zarn"},
        {sixtyFour, sixtyFour},
        {sixtyFour + "b", sixtyFour},
        // Two-byte characters count once and are never cut in half.
        {std::string(63, 'a') + "\xC3\xA9\xC3\xA9", std::string(63, 'a') + "\xC3\xA9"},
        {"\xE2\x82\xAC" + std::string(63, 'a') + "\xE2\x82\xAC", "\xE2\x82\xAC" + std::string(63, 'a')},
    };
    for (const TKTipCase& c : cases) EXPECT_EQ(TrayTipFor(c.Title), c.Tip) << c.Title;
}

}  // namespace
}  // namespace zarn::test
