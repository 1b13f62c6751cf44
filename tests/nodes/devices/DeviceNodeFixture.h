// The device node tests: a fresh core with the device nodes registered, and
// pseudo-terminal devices mapped to COM ports for the test's life.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "../../platform/os/serial/ScriptedSerialDevice.h"
#include "core/types/StringSubType.h"
#include "nodes/devices/Register.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn::test {

class DeviceNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitSystemEnums();
        InitDeviceNodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        DestroyNodeFactory();
        FinalizeDeviceNodes();
        FMappings.clear();
        FDevices.clear();
        NodeTest::TearDown();
    }
    // A new device on COM(Number).
    TKScriptedSerialDevice& Device(int Number) {
        FDevices.push_back(std::make_unique<TKScriptedSerialDevice>());
        Map(Number, FDevices.back()->SlavePath());
        return *FDevices.back();
    }
    void Map(int Number, const std::string& Path) {
        FMappings.push_back(std::make_unique<TKComPortMapping>(Number, Path));
    }
    static void Set(TKBasicValuePin* Pin, double Value) { Pin->SetValueNotify(0, Value); }
    static void SetPort(TKSerialPortNode* Node, int Number) { Node->ComPortPin->SetOrdNotify(0, Number - 1); }
    // Log entries whose text holds Text.
    std::int32_t CountLogged(const std::string& Text) const {
        std::int32_t count = 0;
        for (const auto& e : FLog->Entries)
            if (e.second.find(Text) != std::string::npos) ++count;
        return count;
    }
    static bool Connected(TKSerialPortNode* Node) { return Node->IsConnectedPin->GetValue(0) == 1; }

    std::vector<std::unique_ptr<TKScriptedSerialDevice>> FDevices;
    std::vector<std::unique_ptr<TKComPortMapping>> FMappings;
};

}  // namespace zarn::test
