// What the geometry, effect and texture nodes rely on from the rendering core, pinned
// down in one place: when committed settings reach the devices and what the commit
// reports, which objects a lost device takes and which it keeps, the log lines of
// loads, reloading, and an operator node passing its devices to its upstream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/DeviceResources.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/geometry/VertexBuffers.h"

namespace zarn::test {
namespace {

class TKServicesSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKServicesSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override {
        TKex9ResourceSettings::Assign(Source);
        if (const auto* s = dynamic_cast<const TKServicesSettings*>(&Source)) Size = s->Size, Pool = s->Pool;
    }
    bool Equals(const TKex9ResourceSettings& Other) const override {
        const auto* o = dynamic_cast<const TKServicesSettings*>(&Other);
        return o && TKex9ResourceSettings::Equals(Other) && Size == o->Size && Pool == o->Pool;
    }
    void GetDescription(std::string& Name, std::string& Details) const override {
        Name = "thing";
        Details = std::to_string(Size) + ", ";
    }
    int Size = 1;
    int Pool = 0;  // 0 default pool, else kept across resets
};

// Counts what it makes; a size of 0 fails.
class TKServicesDeviceResource : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    bool IsDefaultPool() override { return static_cast<TKServicesSettings&>(*ActiveSettings).Pool == 0; }
    bool CreateObject() override {
        ++Made;
        Object = static_cast<TKServicesSettings&>(*ActiveSettings).Size;
        if (Object == 0) ErrorText = "the size is 0";
        return Object != 0;
    }
    void ReleaseObject() override {
        if (Object) ++Released;
        Object = 0;
    }
    int Object = 0, Made = 0, Released = 0;
};

class TKServicesResource : public TKex9Resource {
public:
    explicit TKServicesResource(bool AutoApply) : TKex9Resource(AutoApply, &Prototype()) { SetName("thing"); }
    static const TKServicesSettings& Prototype() {
        static const TKServicesSettings settings;
        return settings;
    }
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override {
        return std::make_unique<TKServicesDeviceResource>(this, false, Priority, Device, CurrentSettings.get());
    }
    TKServicesSettings& Settings() { return static_cast<TKServicesSettings&>(*NewSettings); }
    TKServicesDeviceResource* On(TKex9Device* Device) const {
        return static_cast<TKServicesDeviceResource*>(GetDeviceResource(Device));
    }
};

class TKServicesOperatorNode : public TKex9ResourceOperatorNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ServicesOperator"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKex9ResourceOperatorNodeBase::TKex9ResourceOperatorNodeBase;
};

class RenderingServicesTest : public Ex9NodeTest {
protected:
    static void LoseAndReset(TKex9Device* Device) {
        Device->ResetPending = true;
        Device->Update();
    }
    int LoggedStartingWith(TKLogSeverity Severity, const std::string& Start) const {
        int n = 0;
        for (const auto& e : FLog->Entries)
            if (e.first == Severity && e.second.rfind(Start, 0) == 0) ++n;
        return n;
    }
};

TEST_F(RenderingServicesTest, CommittedSettingsReachEveryDeviceAndTheCommitSaysWhetherAnythingHappened) {
    TKex9Device* first = Gex9Base->AddManualDevice();
    TKex9Device* second = Gex9Base->AddManualDevice();
    // Without AutoApply a device copy waits for the first commit.
    TKServicesResource manual(false);
    manual.AddDevice(first);
    EXPECT_EQ(manual.On(first)->State, 0);
    EXPECT_TRUE(manual.CommitSettings()) << "the first commit makes the copies";
    EXPECT_TRUE(manual.On(first)->IsReady());
    EXPECT_FALSE(manual.CommitSettings()) << "nothing new";
    manual.AddDevice(second);
    EXPECT_TRUE(manual.CommitSettings()) << "a new device's copy is made";
    EXPECT_TRUE(manual.AllReady());
    manual.Settings().Size = 5;
    EXPECT_TRUE(manual.CommitSettings());
    EXPECT_EQ(manual.On(first)->Object, 5);
    EXPECT_EQ(manual.On(second)->Object, 5);
    EXPECT_EQ(manual.On(first)->Made, 2);

    // With AutoApply a copy is made as its device is added; only real changes travel.
    TKServicesResource automatic(true);
    automatic.AddDevice(first);
    EXPECT_TRUE(automatic.On(first)->IsReady());
    EXPECT_FALSE(automatic.CommitSettings());
    automatic.Settings().Size = 3;
    EXPECT_TRUE(automatic.CommitSettings());
    EXPECT_EQ(automatic.On(first)->Object, 3);
    EXPECT_EQ(automatic.On(first)->Made, 2);
}

TEST_F(RenderingServicesTest, ALostDeviceTakesDefaultPoolObjectsOnlyAndTheResetMakesThemAgain) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKServicesResource lost(true), kept(true);
    kept.Settings().Pool = 1;
    kept.CommitSettings();
    lost.AddDevice(device);
    kept.AddDevice(device);
    ASSERT_TRUE(lost.AllReady() && kept.AllReady());
    const int keptMade = kept.On(device)->Made;
    LoseAndReset(device);
    EXPECT_EQ(lost.On(device)->Released, 1);
    EXPECT_EQ(lost.On(device)->Made, 2);
    EXPECT_TRUE(lost.On(device)->IsReady());
    EXPECT_EQ(kept.On(device)->Released, 0);
    EXPECT_EQ(kept.On(device)->Made, keptMade);
    EXPECT_TRUE(kept.On(device)->IsReady());
    // ReloadAll makes everything again, whatever its pool.
    kept.ReloadAll();
    EXPECT_EQ(kept.On(device)->Made, keptMade + 1);
    EXPECT_TRUE(kept.AllReady());
    // A vertex buffer of the geometry nodes follows the same rule: a new buffer.
    ex9VertexBuffer::TKex9VertexBuffer buffer(true);
    buffer.Settings().Length = 12;
    buffer.CommitSettings();
    buffer.AddDevice(device);
    const ex9::IDirect3DVertexBuffer9* before = buffer.GetDeviceBuffer(device)->VertexBuffer.Get();
    ASSERT_TRUE(before);
    LoseAndReset(device);
    EXPECT_TRUE(buffer.GetDeviceBuffer(device)->VertexBuffer);
    EXPECT_NE(buffer.GetDeviceBuffer(device)->VertexBuffer.Get(), before);
}

TEST_F(RenderingServicesTest, LoadsAreLoggedWithTheirDescriptionAndReason) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKServicesResource resource(true);
    resource.Settings().Size = 4;
    resource.CommitSettings();
    resource.AddDevice(device);
    EXPECT_EQ(LoggedStartingWith(cmlMessage, "thing loaded in "), 1);
    resource.Settings().Size = 0;
    resource.CommitSettings();
    EXPECT_FALSE(resource.AllReady());
    EXPECT_EQ(LoggedStartingWith(cmlWarning,
                                 "thing [0] couldn't be created because of the following reasons: \r\nthe size is 0"),
              1);
}

TEST_F(RenderingServicesTest, AnOperatorNodePassesItsDevicesToItsUpstream) {
    TKex9Device* first = Gex9Base->AddManualDevice();
    TKex9Device* second = Gex9Base->AddManualDevice();
    auto* node = Add<TKServicesOperatorNode>();
    TKex9VertexBufferOutputPin* pinA = TKex9VertexBufferOutputPin::New(node, "A", TKPinMethod(), nullptr);
    node->AddDevice(first);
    node->AddDevice(first);
    node->AddDevice(second);
    node->SetUpstream(pinA);
    EXPECT_EQ(pinA->Buffer.DeviceCount(), 2);
    EXPECT_EQ(pinA->Buffer.Devices.GetRefCount(0), 1) << "once per device, whatever its count";
    node->RemoveDevice(first);
    EXPECT_EQ(pinA->Buffer.DeviceCount(), 2) << "one reference left";
    node->RemoveDevice(first);
    EXPECT_EQ(pinA->Buffer.DeviceCount(), 1);
    node->ClearUpstream();
    EXPECT_EQ(pinA->Buffer.DeviceCount(), 0);
}

}  // namespace
}  // namespace zarn::test
