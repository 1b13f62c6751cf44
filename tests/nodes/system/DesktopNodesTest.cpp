#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemNodeFixture.h"
#include "nodes/system/DesktopNodes.h"
#include "nodes/system/SystemServices.h"

namespace zarn::test {
namespace {

struct TKDesktopFakeGamma : IKDisplayGamma {
    bool HasRamp = true;
    TKGammaRamp Current;
    std::vector<TKGammaRamp> Set;
    TKDesktopFakeGamma() {
        for (std::size_t i = 0; i < 256; ++i) {
            Current.Red[i] = static_cast<std::uint16_t>(i * 200);
            Current.Green[i] = static_cast<std::uint16_t>(i * 100 + 7);
            Current.Blue[i] = static_cast<std::uint16_t>(65535 - i * 3);
        }
    }
    bool GetRamp(TKGammaRamp& Ramp) override {
        if (HasRamp) Ramp = Current;
        return HasRamp;
    }
    bool SetRamp(const TKGammaRamp& Ramp) override {
        Set.push_back(Ramp);
        return HasRamp;
    }
};

struct TKDesktopFakeMonitor : IKMonitorPower {
    std::vector<bool> Calls;
    void SetMonitorOn(bool On) override { Calls.push_back(On); }
};

struct TKDesktopFakePower : IKSystemPower {
    std::vector<TKPowerAction> Calls;
    int FailNext = 0;
    bool Perform(TKPowerAction Action, std::string& Error) override {
        Calls.push_back(Action);
        if (FailNext == 0) return true;
        --FailNext;
        Error = "Interactive authentication required.";
        return false;
    }
};

class DesktopNodesTest : public SystemNodeTest {
protected:
    void SetUp() override {
        SystemNodeTest::SetUp();
        SetDisplayGamma(&Gamma);
        SetMonitorPower(&Monitor);
        SetSystemPower(&Power);
        Start();
    }
    void TearDown() override {
        SystemNodeTest::TearDown();
        SetDisplayGamma(nullptr);
        SetMonitorPower(nullptr);
        SetSystemPower(nullptr);
    }
    bool LoggedPart(TKLogSeverity Severity, const std::string& Part) const {
        for (const auto& e : FLog->Entries)
            if (e.first == Severity && e.second.find(Part) != std::string::npos) return true;
        return false;
    }
    static std::vector<double> Values(TKBasicValuePin* Pin) {
        Pin->Update(true);
        std::vector<double> values;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }

    TKDesktopFakeGamma Gamma;
    TKDesktopFakeMonitor Monitor;
    TKDesktopFakePower Power;
};

// ---------------------------------------------------------------------------
// Gamma

TEST_F(DesktopNodesTest, ChangingRedKeepsGreenAndBlueAtTheStartupRamp) {
    const TKGammaRamp startup = Gamma.Current;
    auto* node = Add<TKSetGammaRampNode>();
    ASSERT_EQ(node->ColorPins[0]->SliceCount, 256);
    EXPECT_DOUBLE_EQ(node->ColorPins[1]->GetValue(255), startup.Green[255] / 65535.0);
    Frame();
    EXPECT_TRUE(Gamma.Set.empty()) << "nothing changed yet";

    for (std::int32_t i = 0; i < 256; ++i) node->ColorPins[0]->SetValueNotify(i, i == 0 ? -1 : i == 1 ? 2 : 0.5);
    Frame();
    ASSERT_EQ(Gamma.Set.size(), 1u);
    const TKGammaRamp& set = Gamma.Set.back();
    EXPECT_EQ(set.Red[0], 0) << "clamped";
    EXPECT_EQ(set.Red[1], 65535) << "clamped";
    EXPECT_EQ(set.Red[2], 32768) << "half up";
    EXPECT_EQ(set.Green, startup.Green);
    EXPECT_EQ(set.Blue, startup.Blue);

    node->ResetPin->SetValueNotify(0, 1);
    Frame();
    ASSERT_EQ(Gamma.Set.size(), 2u);
    EXPECT_EQ(Gamma.Set.back(), startup);
}

TEST_F(DesktopNodesTest, StartupRampReturnsAtExit) {
    const TKGammaRamp startup = Gamma.Current;
    auto* node = Add<TKSetGammaRampNode>();
    node->ColorPins[2]->SetValueNotify(7, 0);
    Frame();
    ASSERT_EQ(Gamma.Set.size(), 1u);
    Remove(node);
    FinalizeDesktopNodeTypes();
    InitDesktopNodeTypes();
    ASSERT_EQ(Gamma.Set.size(), 2u);
    EXPECT_EQ(Gamma.Set.back(), startup);
}

TEST_F(DesktopNodesTest, DisplayWithoutRampReadsAsIdentity) {
    Gamma.HasRamp = false;
    auto* node = Add<TKGetGammaRampNode>();
    const std::vector<double> green = Values(node->ColorPins[1]);
    ASSERT_EQ(green.size(), 256u);
    for (std::size_t i = 0; i < green.size(); ++i) ASSERT_DOUBLE_EQ(green[i], i * 257 / 65535.0) << i;
    EXPECT_TRUE(Logged(cmlMessage, "Failed getting Gamma"));

    // The failure is logged when it starts, not in every frame it lasts
    // (once, a log file grew by a line every frame).
    const auto failures = [&] {
        std::size_t n = 0;
        for (const auto& e : FLog->Entries) n += e.second.find("Failed getting Gamma") != std::string::npos;
        return n;
    };
    for (int f = 0; f < 5; ++f) {
        Frame();
        (void)Values(node->ColorPins[0]);
    }
    EXPECT_EQ(failures(), 1u);

    Gamma.HasRamp = true;
    Gamma.Current.Blue[3] = 65535;
    Frame();
    EXPECT_DOUBLE_EQ(Values(node->ColorPins[2])[3], 1.0);
    Gamma.HasRamp = false;
    Frame();
    (void)Values(node->ColorPins[0]);
    EXPECT_EQ(failures(), 2u) << "a failure that starts again is logged again";
}

// ---------------------------------------------------------------------------
// Power

TEST_F(DesktopNodesTest, SystemPowerActsOnceAndStaysArmedAfterARefusal) {
    auto* node = Add<TKPowerOffNode>();
    const auto bang = [&](double V) {
        node->PowerPin->SetValueNotify(0, V);
        Frame();
    };
    Power.FailNext = 1;
    bang(1);
    ASSERT_EQ(Power.Calls.size(), 1u);
    EXPECT_TRUE(LoggedPart(cmlError, "Interactive authentication required."));
    EXPECT_TRUE(Logged(cmlWarning, "PowerOffNode is powering off the system"));
    Frame();
    EXPECT_EQ(Power.Calls.size(), 1u) << "a held bang does not retry";
    bang(0);
    bang(1);
    EXPECT_EQ(Power.Calls.size(), 2u) << "the next bang tries again";
    bang(0);
    bang(1);
    EXPECT_EQ(Power.Calls, (std::vector<TKPowerAction>{paPowerOff, paPowerOff})) << "accepted once: disarmed";
}

TEST_F(DesktopNodesTest, ShutdownRepeatsItsActionWhileDoItHolds) {
    struct Case {
        std::int32_t Action;
        TKPowerAction Want;
    };
    const Case cases[] = {{0, paLogOff}, {1, paHalt}, {2, paPowerOff}, {3, paReboot}};
    for (const Case& c : cases) {
        Power.Calls.clear();
        auto* node = Add<TKShutDownNode>();
        node->ActionPin->SetOrdNotify(0, c.Action);
        Frame();
        EXPECT_TRUE(Power.Calls.empty());
        node->DoItPin->SetValueNotify(0, 1);
        Frame();
        Frame();
        node->DoItPin->SetValueNotify(0, 0);
        Frame();
        EXPECT_EQ(Power.Calls, (std::vector<TKPowerAction>{c.Want, c.Want})) << c.Action;
        // Every action asked for is in the default log.
        EXPECT_TRUE(Logged(cmlWarning, std::string("asking the system for ") + PowerActionName(c.Want)));
        Remove(node);
    }
}

TEST_F(DesktopNodesTest, WithoutAPowerServiceNothingHappens) {
    SetSystemPower(nullptr);
    auto* power = Add<TKPowerOffNode>();
    auto* shutdown = Add<TKShutDownNode>(nullptr, 2);
    power->PowerPin->SetValueNotify(0, 1);
    shutdown->DoItPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_FALSE(power->Armed);
    EXPECT_TRUE(Power.Calls.empty());
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(DesktopNodesTest, MonitorPowerSwitchesOnlyOnChange) {
    auto* node = Add<TKMonitorPowerOffNode>();
    Frame();
    for (double v : {0.0, 1.0, 1.0}) {
        node->PowerPin->SetValueNotify(0, v);
        Frame();
    }
    EXPECT_EQ(Monitor.Calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(Logged(cmlWarning, "MonitorPowerOffNode is powering off the monitor"));
    EXPECT_TRUE(Logged(cmlWarning, "MonitorPowerOffNode is restarting the monitor"));
}

// ---------------------------------------------------------------------------
// Icon, Dudi

TEST_F(DesktopNodesTest, IconAndDudiSayTheyCannotAndChangeNothing) {
    auto* dudi = Add<TKDudiNode>();
    EXPECT_TRUE(Logged(cmlMessage, "WinLockDLL.dll could not be loaded"));
    dudi->CtrlAltDeletePin->SetValueNotify(0, 0);
    auto* icon = Add<TKDesktopIconNode>(nullptr, 2);
    icon->XPin->SetValueNotify(0, 0.5);
    Frame();
    EXPECT_EQ(Values(icon->CountPin), std::vector<double>{0});
    Values(icon->XOutPin);
    EXPECT_TRUE(Logged(cmlError, "Didn't get access to the Desktop. Hmm..."));
    EXPECT_TRUE(Gamma.Set.empty());
    EXPECT_TRUE(Monitor.Calls.empty());
    EXPECT_TRUE(Power.Calls.empty());
}

}  // namespace
}  // namespace zarn::test
