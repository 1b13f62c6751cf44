// Gex9Base on the fake backend: automatic devices per monitor, the drop rule with
// parasites, primary-device events, manual devices and the start-up order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "core/startup/StartupLog.h"
#include "nodes/ex9/Ex9Base.h"

namespace zarn::test {
namespace {

using namespace ex9;

// Follows the primary device as resource sink nodes do.
struct TKPrimaryListener {
    std::vector<TKex9Device*> Primaries;
    void Changed(void* Sender, const TKVariant&) { Primaries.push_back(static_cast<TKex9Device*>(Sender)); }
};

class Ex9BaseTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Gex9Base->OnPrimaryDeviceChanged.Subscribe(KMethod::Of<&TKPrimaryListener::Changed>(&Primary));
    }
    TKPrimaryListener Primary;
};

TEST_F(Ex9BaseTest, TwoRenderersOnTwoMonitorsGetTwoDevicesAndClosingTheFirstMovesThePrimary) {
    TKex9Device* first = Gex9Base->GetDeviceForMonitor(0);
    TKex9Device* second = Gex9Base->GetDeviceForMonitor(1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Adapter, 0u);
    EXPECT_EQ(second->Adapter, 1u);
    EXPECT_EQ(Gex9Base->GetDeviceForMonitor(1), second);
    first->AddReference();
    second->AddReference();
    Frame();
    EXPECT_EQ(Gex9Base->AutoDeviceCount(), 2);

    first->RemoveReference();
    Frame();
    ASSERT_EQ(Gex9Base->AutoDeviceCount(), 1);
    EXPECT_EQ(Gex9Base->AutoDevices[0].get(), second);
    EXPECT_EQ(Primary.Primaries, (std::vector<TKex9Device*>{second}));
    // A monitor no adapter drives gets no device.
    EXPECT_EQ(Gex9Base->GetDeviceForMonitor(7), nullptr);
    EXPECT_EQ(Gex9Base->FindAdapterForMonitor(7), -1);
}

TEST_F(Ex9BaseTest, AParasiteKeepsTheLastDeviceAliveUntilItGoes) {
    TKex9Device* device = Gex9Base->GetDeviceForMonitor(0);
    device->AddReference();  // a renderer
    Frame();
    device->AddParasite();      // a texture sink reading from it
    device->RemoveReference();  // the renderer closes
    Frame();
    Frame();
    ASSERT_EQ(Gex9Base->AutoDeviceCount(), 1);
    EXPECT_TRUE(device->Ready);
    device->RemoveParasite();
    std::vector<TKex9Device*> destroyed;
    struct Listener {
        std::vector<TKex9Device*>* Out;
        void Destroyed(void* Sender, const TKVariant&) { Out->push_back(static_cast<TKex9Device*>(Sender)); }
    } listener{&destroyed};
    Gex9Base->OnDeviceDestroyed.Subscribe(KMethod::Of<&Listener::Destroyed>(&listener));
    Frame();
    EXPECT_EQ(Gex9Base->AutoDeviceCount(), 0);
    EXPECT_EQ(destroyed, (std::vector<TKex9Device*>{device}));
    Gex9Base->OnDeviceDestroyed.Unsubscribe(KMethod::Of<&Listener::Destroyed>(&listener));
}

TEST_F(Ex9BaseTest, DroppingADeviceWithParasitesSendsItsFollowersToTheNewPrimary) {
    TKex9Device* first = Gex9Base->GetDeviceForMonitor(0);
    TKex9Device* second = Gex9Base->GetDeviceForMonitor(1);
    second->AddReference();
    first->AddParasite();
    Frame();
    ASSERT_EQ(Gex9Base->AutoDeviceCount(), 1);
    EXPECT_EQ(Primary.Primaries, (std::vector<TKex9Device*>{nullptr, second}));
}

TEST_F(Ex9BaseTest, AskingForAnyAutomaticDeviceWhenNoneExistsCreatesOneOnAdapterZero) {
    TKex9Device* device = Gex9Base->GetAutoDevice(5);
    ASSERT_TRUE(device);
    EXPECT_EQ(Gex9Base->AutoDeviceCount(), 1);
    EXPECT_EQ(device->Adapter, 0u);
    EXPECT_EQ(device->BehaviorFlags, 0x56u);  // hardware transform and lighting, shaders 3.0
    EXPECT_THROW(Gex9Base->GetAutoDevice(5), EKListError);
    EXPECT_EQ(Gex9Base->GetAutoDevice(0), device);
    EXPECT_EQ(Gex9Base->CreateAutoDevice(-1), nullptr);
}

TEST_F(Ex9BaseTest, LaterAutomaticDevicesCopyTheFirstDevicesFlagsEvenOnAnotherAdapter) {
    TKex9Device* first = Gex9Base->CreateAutoDevice(0);
    first->SetCreationParameters(0, D3DDEVTYPE_HAL, 0x26);
    first->RecreateIfNeeded();
    TKex9Device* second = Gex9Base->CreateAutoDevice(1);
    EXPECT_EQ(second->BehaviorFlags, 0x26u);
    EXPECT_EQ(second->Adapter, 1u);
    EXPECT_TRUE(second->Ready);
}

TEST_F(Ex9BaseTest, ManualDevicesAreAddressedByIndex) {
    EXPECT_EQ(Gex9Base->GetManualDeviceWrapped(0), nullptr);
    TKex9Device* a = Gex9Base->AddManualDevice();
    TKex9Device* b = Gex9Base->AddManualDevice();
    EXPECT_EQ(a->BehaviorFlags, 0x52u);
    EXPECT_EQ(Gex9Base->GetManualDevice(1), b);
    EXPECT_THROW(Gex9Base->GetManualDevice(2), EKListError);
    EXPECT_EQ(Gex9Base->GetManualDeviceWrapped(3), b);
    EXPECT_EQ(Gex9Base->GetManualDeviceWrapped(-1), nullptr);
    Frame();
    Frame();
    EXPECT_EQ(Gex9Base->ManualDeviceCount(), 2);  // never dropped
    Gex9Base->RemoveLastManualDevice();
    EXPECT_EQ(Gex9Base->ManualDeviceCount(), 1);
    EXPECT_EQ(Gex9Base->GetManualDevice(0), a);
}

TEST_F(Ex9BaseTest, WithoutDirect3DNoDeviceCanBeHad) {
    Gex9Base->Direct3D = nullptr;
    EXPECT_EQ(Gex9Base->AddManualDevice(), nullptr);
    EXPECT_EQ(Gex9Base->GetManualDevice(0), nullptr);
    EXPECT_EQ(Gex9Base->GetAutoDevice(0), nullptr);
    EXPECT_EQ(Gex9Base->CreateAutoDevice(0), nullptr);
    EXPECT_EQ(Gex9Base->GetDeviceForMonitor(0), nullptr);
    Gex9Base->RemoveLastManualDevice();
    Frame();
}

// A node's prepare-graph work sees the devices already updated this frame.
class TKDeviceWatcher : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DeviceWatcher"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKDeviceWatcher(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        SetPrepareGraphHandler(KMethod::Of<&TKDeviceWatcher::Frame>(this));
    }
    void Frame(void*, const TKVariant&) { SawPending = Watched && Watched->ResetPending; }
    TKex9Device* Watched = nullptr;
    bool SawPending = true;
};

TEST_F(Ex9BaseTest, DevicesAreUpdatedBeforeAnyNodesFrameWork) {
    auto* watcher = Add<TKDeviceWatcher>();
    watcher->Watched = Gex9Base->AddManualDevice();
    watcher->Watched->ResetPending = true;
    Frame();
    EXPECT_FALSE(watcher->SawPending);
}

// Once the graphics stack started on first use, the start-up log said
// "Direct3D initialized." as soon as the root object existed, also on a machine
// without OpenGL 3.3 where no device could ever be made. The log now speaks
// when the first device starts the stack, and says what happened.
class Ex9BaseStartupLog {
public:
    Ex9BaseStartupLog() {
        DestroyCoreSingletons();
        CreateStartupLog(false);
        ex9::SetBackend(ex9::Backend::Fake);
        EnsureGex9Base();
    }
    ~Ex9BaseStartupLog() {
        DestroyGex9Base();
        ex9::SetBackend(ex9::Backend::Default);
        DestroyStartupLog();
        DestroyCoreSingletons();
    }
    bool Has(const std::string& Text) const {
        for (const std::string& line : GStartupLog->GetLines())
            if (line.find(Text) != std::string::npos) return true;
        return false;
    }
};

TEST(Ex9BaseStartup, CreationIsLoggedAndDirect3DReportedWhenTheFirstDeviceStartsIt) {
    Ex9BaseStartupLog log;
    ASSERT_TRUE(Gex9Base->Direct3D);
    EXPECT_TRUE(log.Has("creating Gex9Base"));
    EXPECT_FALSE(log.Has("Direct3D initialized."));
    ASSERT_NE(Gex9Base->AddManualDevice(), nullptr);
    EXPECT_TRUE(log.Has("Direct3D initialized."));
    EXPECT_FALSE(log.Has("Unable to initialize Direct3D!"));
    DestroyGex9Base();
    EXPECT_EQ(Gex9Base, nullptr);
}

TEST(Ex9BaseStartup, AStackThatCannotStartIsReportedAsSuch) {
    Ex9BaseStartupLog log;
    ASSERT_TRUE(Gex9Base->Direct3D);
    et::FailNext(Gex9Base->Direct3D.Get(), "Start", D3DERR_NOTAVAILABLE);
    Gex9Base->GetAutoDevice(0);
    Gex9Base->AddManualDevice();
    EXPECT_TRUE(log.Has("Unable to initialize Direct3D!"));
    EXPECT_FALSE(log.Has("Direct3D initialized."));
}

}  // namespace
}  // namespace zarn::test
