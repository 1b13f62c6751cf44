// Device lists, device resources and their order on a device, background loading,
// cloning, and the sink node base, on the fake backend.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/DeviceResources.h"
#include "nodes/ex9/Ex9Device.h"
#include "utils/Errors.h"

namespace zarn::test {
namespace {

// What the recording resources did, in order.
std::vector<std::string>* GEvents = nullptr;

class TKRecordingDeviceResource : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    bool CreateObject() override {
        if (GEvents) GEvents->push_back("make " + Description);
        return true;
    }
    void ReleaseObject() override {
        if (GEvents) GEvents->push_back("release " + Description);
    }
};

class TKRecordingResource : public TKex9Resource {
public:
    TKRecordingResource(const std::string& AName, double APriority) : TKex9Resource(true) {
        Priority = APriority;
        SetName(AName);
    }
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override {
        return std::make_unique<TKRecordingDeviceResource>(this, false, Priority, Device, CurrentSettings.get());
    }
};

class TKNamedSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override { return std::make_unique<TKNamedSettings>(*this); }
    void GetDescription(std::string& Name, std::string& Details) const override {
        Name = "texture";
        Details = Text;
    }
    std::string Text;
};

class DeviceResourcesTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        GEvents = &Events;
    }
    void TearDown() override {
        GEvents = nullptr;
        Ex9NodeTest::TearDown();
    }
    std::vector<std::string> Events;
};

TEST_F(DeviceResourcesTest, TheDeviceListCountsReferences) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKex9DeviceList list;
    EXPECT_TRUE(list.AddDevice(device));
    EXPECT_FALSE(list.AddDevice(device));
    EXPECT_FALSE(list.AddDevice(device));
    EXPECT_EQ(list.Remove(device), -1);
    EXPECT_EQ(list.Remove(device), -1);
    EXPECT_EQ(list.Remove(device), 0);
    EXPECT_EQ(list.Count(), 0);
    try {
        list.Remove(device);
        ADD_FAILURE() << "removing an uncounted device must fail";
    } catch (const EKAssertionFailed& E) {
        EXPECT_NE(std::string(E.what()).find("TKex9DeviceList.RemoveDevice: device not found"), std::string::npos);
    }
    // A device counted twice is detached and attached again, and keeps one reference.
    list.AddDevice(device);
    list.AddDevice(device);
    std::vector<std::string> calls;
    list.RemoveDeviceRefresh(
        device, [](void* T, TKex9Device*) { static_cast<std::vector<std::string>*>(T)->push_back("added"); }, &calls,
        [](void* T, TKex9Device*, std::int32_t) { static_cast<std::vector<std::string>*>(T)->push_back("removed"); },
        &calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"removed", "added"}));
    EXPECT_EQ(list.GetRefCount(0), 1);
}

TEST_F(DeviceResourcesTest, ResourcesAreMadeByPriorityAndReleasedTheOtherWayRound) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    // Added in another order than their priorities.
    TKRecordingResource effect("effect", -5.0), buffer("buffer", 0.0), texture("texture", 1.0), mesh("mesh", -4.0);
    for (TKRecordingResource* r : {&effect, &buffer, &texture, &mesh}) r->AddDevice(device);
    for (TKRecordingResource* r : {&effect, &buffer, &texture, &mesh}) EXPECT_TRUE(r->AllReady()) << r->Name;
    Events.clear();
    device->ResetPending = true;
    device->Update();
    EXPECT_EQ(Events, (std::vector<std::string>{"release effect", "release mesh", "release buffer",
                                                "release texture", "make texture", "make buffer", "make mesh",
                                                "make effect"}));
}

TEST_F(DeviceResourcesTest, OneDeviceResourcePerDeviceUntilItsLastReferenceGoes) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKRecordingResource texture("texture", 1.0);
    texture.AddDevice(device);
    texture.AddDevice(device);
    EXPECT_EQ(texture.DeviceResources.size(), 1u);
    EXPECT_FALSE(texture.RemoveDevice(device));
    EXPECT_EQ(texture.DeviceResources.size(), 1u);
    EXPECT_TRUE(texture.RemoveDevice(device));
    EXPECT_TRUE(texture.DeviceResources.empty());
    EXPECT_EQ(Events.back(), "release texture");
}

TEST_F(DeviceResourcesTest, AnAsynchronousResourceWaitsForTheLoader) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKRecordingResource texture("texture", 1.0);
    texture.SetLoadAsync(true);
    texture.AddDevice(device);
    TKex9DeviceResource* resource = texture.GetDeviceResource(device);
    ASSERT_TRUE(resource);
    EXPECT_FALSE(texture.AllReady());
    EXPECT_EQ(resource->ErrorText, "waiting for async loader...");
    GAsyncResourceManager->ResumeThread();
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(10));
    EXPECT_FALSE(resource->IsReady());  // made at the next frame start, on this thread
    Frame();
    EXPECT_TRUE(texture.AllReady());
    EXPECT_EQ(Events, (std::vector<std::string>{"make texture"}));
    EXPECT_FALSE(resource->Busy);
}

TEST_F(DeviceResourcesTest, AListCloneHoldsEveryDeviceOnce) {
    TKex9Device* first = Gex9Base->AddManualDevice();
    TKex9Device* second = Gex9Base->AddManualDevice();
    TKex9ResourceList list;
    list.AddDevice(first);
    list.AddDevice(second);
    const std::int32_t index = list.Add(std::make_unique<TKRecordingResource>("texture", 1.0));
    EXPECT_EQ(list.GetResource(index)->Name, "a resourcelist (0)");
    std::unique_ptr<TKex9Resource> clone = list.CloneResource(list.GetResource(index), 3);
    EXPECT_EQ(clone->DeviceCount(), 2);
    EXPECT_EQ(clone->Devices.GetRefCount(0), 1);
    EXPECT_EQ(clone->Devices.GetRefCount(1), 1);
    EXPECT_TRUE(clone->RemoveDevice(first));
    EXPECT_EQ(clone->DeviceCount(), 1);
    // A resource that holds fewer devices than the list is not read past its end.
    TKRecordingResource lonely("lonely", 0.0);
    lonely.AddDevice(first);
    std::unique_ptr<TKex9Resource> partial = list.CloneResource(&lonely, 2);
    EXPECT_EQ(partial->DeviceCount(), 2);
}

// A copy is no load: a buffer of textures copying its input every frame
// logged "  -  :  loaded in 0.000 seconds." for each copy (made as a new
// resource with an empty description). A load names what it loaded.
TEST_F(DeviceResourcesTest, ACopyLogsNoLoadAndALoadNamesWhatItLoaded) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    const auto loads = [this] {
        std::vector<std::string> found;
        for (const auto& [severity, text] : FLog->Entries)
            if (text.find(" loaded in ") != std::string::npos) found.push_back(text);
        return found;
    };
    TKex9ResourceList list;
    list.AddDevice(device);
    const std::int32_t index = list.Add(std::make_unique<TKRecordingResource>("texture", 1.0));
    const std::size_t before = loads().size();
    for (int frame = 0; frame < 5; ++frame) list.Replace(index, list.CloneResource(list.GetResource(index), 3));
    EXPECT_EQ(loads().size(), before);

    TKRecordingResource texture("texture", 1.0);
    texture.AddDevice(device);
    TKex9DeviceResource* resource = texture.GetDeviceResource(device);
    ASSERT_TRUE(resource);
    resource->Description.clear();
    resource->Reload();
    ASSERT_FALSE(loads().empty());
    EXPECT_EQ(loads().back().rfind("texture loaded in ", 0), 0u) << loads().back();
    for (const std::string& load : loads()) EXPECT_NE(load.rfind(" loaded in", 0), 0u) << "a load names nothing";
}

TEST_F(DeviceResourcesTest, DescriptionTexts) {
    TKNamedSettings settings;
    EXPECT_EQ(settings.GetDescriptionText(), "texture [ custom settings ]");
    settings.Repair = true;
    EXPECT_EQ(settings.GetDescriptionText(), "texture");
    settings.Text = "256 x 256, A8R8G8B8, ";
    EXPECT_EQ(settings.GetDescriptionText(), "texture (256 x 256, A8R8G8B8)");
    settings.Repair = false;
    EXPECT_EQ(settings.GetDescriptionText(), "texture [256 x 256, A8R8G8B8]");
}

class TKTestSink : public TKex9ResourceSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TestSink"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKTestSink(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKex9ResourceSinkNodeBase(Class, ParentPatch, NodeId) {
        SelectDevice();
    }
};

TEST_F(DeviceResourcesTest, ASinkNodeChoosesItsDevice) {
    TKex9Device* manual0 = Gex9Base->AddManualDevice();
    TKex9Device* manual1 = Gex9Base->AddManualDevice();
    auto* sink = Add<TKTestSink>();
    TKex9Device* automatic = sink->CurrentDevice;
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic, Gex9Base->GetAutoDevice(0));
    EXPECT_EQ(automatic->ParasiteCount, 1);
    sink->DevicePin->SetSliceFromText(0, "3");
    sink->UpdateDevicePin();
    EXPECT_EQ(sink->CurrentDevice, manual1);
    EXPECT_EQ(manual1->ParasiteCount, 1);
    EXPECT_EQ(automatic->ParasiteCount, 0);
    sink->DevicePin->SetSliceFromText(0, "-1");
    sink->UpdateDevicePin();
    EXPECT_EQ(sink->CurrentDevice, Gex9Base->GetAutoDevice(0));
    EXPECT_EQ(manual1->ParasiteCount, 0);
    (void)manual0;
}

}  // namespace
}  // namespace zarn::test
