// The device node tests: a fresh core with the device nodes registered, and
// pseudo-terminal devices mapped to COM ports for the test's life.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "../../platform/os/serial/ScriptedSerialDevice.h"
#include "core/types/StringSubType.h"
#include "nodes/devices/Register.h"
#include "nodes/devices/SerialDeviceNode.h"
#include "../../support/Patience.h"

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
    // Everything Node sent until now (a marker it writes last shows that
    // nothing is still under way); forgotten afterwards. The marker is long
    // enough that no command's bytes contain it (a single "#" is 0x23, which
    // binary protocols send as an ordinary byte).
    static std::string SentSoFar(TKScriptedSerialDevice& Device, TKSerialDeviceNode* Node) {
        static const std::string marker = "<sent-so-far marker>";
        Node->Driver->WriteString(marker);
        Device.Expect(marker);
        EXPECT_TRUE(Device.WaitScriptDone());
        std::string sent = Device.Received();
        Device.ClearReceived();
        if (sent.size() >= marker.size() && sent.ends_with(marker)) sent.resize(sent.size() - marker.size());
        return sent;
    }
    // Bytes handed to the node as if it had received them.
    static void Feed(TKSerialDeviceNode* Node, const std::string& Bytes) {
        for (char c : Bytes) Node->ReceiveByte(static_cast<std::uint8_t>(c));
    }
    // Frames until Done holds (for devices served by threads); false only when it hangs.
    bool FramesUntil(const std::function<bool()>& Done) {
        const auto end = std::chrono::steady_clock::now() + test::KTestPatience;
        while (!Done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::vector<std::unique_ptr<TKScriptedSerialDevice>> FDevices;
    std::vector<std::unique_ptr<TKComPortMapping>> FMappings;
};

}  // namespace zarn::test
