// Device (EX9 Manual), Device (EX9 Auto) and Memory (Debug) on the fake backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/DeviceNodes.h"
#include "nodes/ex9/MemoryNode.h"

namespace zarn::test {
namespace {

using namespace ex9;

class DeviceNodesTest : public Ex9NodeTest {
protected:
    static std::vector<std::string> Texts(TKStringPin* Pin) {
        Pin->Update(false);
        return Pin->GetStringArray();
    }
    static std::vector<double> Values(TKValuePin* Pin) {
        Pin->Update(false);
        std::vector<double> values;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }
    // The behaviour flags of every CreateDevice call since the log was cleared.
    std::vector<std::string> Creations() { return et::GetCallLog(Root()).Calls("CreateDevice"); }
};

TEST_F(DeviceNodesTest, TheNodesAreRegisteredUnderTheirNames) {
    EXPECT_TRUE(GNodeFactory->CanCreate("Device (EX9 Manual)"));
    EXPECT_TRUE(GNodeFactory->CanCreate("Device (EX9 Auto)"));
    EXPECT_TRUE(GNodeFactory->CanCreate("Memory (Debug ex9)"));
    EXPECT_TRUE(NodeClassOf<TKex9ManualDeviceNode>().IsSingleton());
    EXPECT_FALSE(NodeClassOf<TKex9AutoDeviceNode>().IsSingleton());
    EXPECT_EQ(NodeClassOf<TKex9ManualDeviceNode>().GetNodeInfo().Help,
              "Allows you to create additional Direct3D Devices manually");
    EXPECT_EQ(GEnumDeviceTypes->GetEntryName(2), "D3DDEVTYPE_SW");
    EXPECT_EQ(GEnumVertexProcessingModes->GetEntryName(0), "Pure Device");
}

TEST_F(DeviceNodesTest, TheManualNodeMakesOneDevicePerSlice) {
    auto* node = Add<TKex9ManualDeviceNode>();
    EXPECT_EQ(node->ConfigPins.Get(0), node->AdapterPin);  // listed first
    ASSERT_EQ(Gex9Base->ManualDeviceCount(), 1);
    // Multithreaded is on by default: the first device is recreated at once with it.
    EXPECT_EQ(Gex9Base->ManualDevices[0]->BehaviorFlags, 0x56u);

    node->AdapterPin->SetValuesText("0,1");
    ASSERT_EQ(Gex9Base->ManualDeviceCount(), 2);
    EXPECT_EQ(Gex9Base->ManualDevices[1]->Adapter, 1u);
    const auto status = Texts(node->StatusPin);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1].rfind("ReferenceCount 0\n\rParasiteCount 0\n\rAdapter 1\n\r", 0), 0u);
    const auto caps = Texts(node->CapsPin);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0], Gex9Base->ManualDevices[0]->CapsText);

    node->AdapterPin->SetValuesText("1");
    EXPECT_EQ(Gex9Base->ManualDeviceCount(), 1);
    EXPECT_EQ(Gex9Base->ManualDevices[0]->Adapter, 1u);
    Remove(node);
    EXPECT_EQ(Gex9Base->ManualDeviceCount(), 0);
}

TEST_F(DeviceNodesTest, SwitchingToSoftwareRecreatesOnlyThatDevice) {
    auto* node = Add<TKex9ManualDeviceNode>();
    node->AdapterPin->SetValuesText("0,0");
    et::GetCallLog(Root()).Clear();
    node->VertexProcessingPin->SetValuesText("Software,|Pure Device|");
    // Slice 0: software, multithreaded, FPU preserve; slice 1 keeps its flags.
    EXPECT_EQ(Creations(), (std::vector<std::string>{"CreateDevice(0, 1, null, 38)"}));
    EXPECT_EQ(Gex9Base->ManualDevices[0]->BehaviorFlags, 0x26u);
    EXPECT_EQ(Gex9Base->ManualDevices[1]->BehaviorFlags, 0x56u);

    et::GetCallLog(Root()).Clear();
    node->MultithreadedPin->SetValuesText("0");
    EXPECT_EQ(Creations(),
              (std::vector<std::string>{"CreateDevice(0, 1, null, 34)", "CreateDevice(0, 1, null, 82)"}));
}

TEST_F(DeviceNodesTest, AFailedDeviceShowsWhyInStatus) {
    auto* node = Add<TKex9ManualDeviceNode>();
    node->DeviceTypePin->SetValuesText("D3DDEVTYPE_SW");  // refused by the layer
    EXPECT_EQ(Texts(node->StatusPin),
              (std::vector<std::string>{"Unable to create Device. Try different parameters."}));
    EXPECT_TRUE(Logged(cmlWarning, "Cannot create device. Try different parameters!"));
    node->DeviceTypePin->SetValuesText("D3DDEVTYPE_REF");
    EXPECT_TRUE(Gex9Base->ManualDevices[0]->Ready);
    EXPECT_EQ(Gex9Base->ManualDevices[0]->DeviceType, D3DDEVTYPE_REF);
}

TEST_F(DeviceNodesTest, TheAutoNodeShowsAndConfiguresTheAutomaticDevices) {
    auto* node = Add<TKex9AutoDeviceNode>();
    EXPECT_TRUE(Texts(node->StatusPin).empty());
    TKex9Device* first = Gex9Base->GetDeviceForMonitor(0);
    TKex9Device* second = Gex9Base->GetDeviceForMonitor(1);
    first->AddReference();
    second->AddReference();
    Frame();
    EXPECT_EQ(Texts(node->StatusPin).size(), 2u);
    et::GetCallLog(Root()).Clear();
    node->VertexProcessingPin->SetValuesText("Hardware");
    EXPECT_EQ(first->BehaviorFlags, 0x46u);
    EXPECT_EQ(second->BehaviorFlags, 0x46u);
    EXPECT_EQ(second->Adapter, 1u);  // each keeps its adapter
    EXPECT_EQ(Creations().size(), 2u);
}

TEST_F(DeviceNodesTest, MemoryHasASlicePerAutomaticAndPerManualDevice) {
    auto* memory = Add<TKex9DebugNode>();
    Gex9Base->GetDeviceForMonitor(0)->AddReference();
    Gex9Base->GetDeviceForMonitor(1)->AddReference();
    Frame();
    const auto automatic = Values(memory->AutoMemoryPin);
    ASSERT_EQ(automatic.size(), 2u);
    EXPECT_EQ(automatic[0], double(Gex9Base->AutoDevices[0]->Device->GetAvailableTextureMem()));
    EXPECT_GT(automatic[0], 0.0);
    EXPECT_TRUE(Values(memory->ManualMemoryPin).empty());

    Gex9Base->AddManualDevice();
    Frame();
    EXPECT_EQ(Values(memory->ManualMemoryPin).size(), 1u);
    EXPECT_EQ(memory->SliceCount, 1);
}

}  // namespace
}  // namespace zarn::test
