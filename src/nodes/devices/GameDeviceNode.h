// GameController nodes: one attached game controller, chosen by product name
// in "Game Device" and read while "Enabled", its state mapped to output pins
// in one of three layouts (an analog game-port adapter, a game pad with a
// coolie hat, a three-axis eight-button joystick).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/GameDeviceUtils.h"

namespace zarn {

class TKGameDeviceNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    // "Enabled" and "Game Device", listed after the controller's pins.
    TKGameDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The controller's pins keep the device's counts whatever the inputs hold.
    void AfterConstruction() override;
    // Deactivates the node.
    void Destroy() override;

    virtual void CreateControllerPins() {}
    // A fresh state, once per frame while the device is ready.
    virtual void ApplyState(const DIJOYSTATE2&) {}

    // On a change of Value: true opens the controller "Game Device" names,
    // false closes it.
    void SetActive(bool Value);
    void PrepareGraph(void* Sender, const TKVariant& Value);

    TKDiffValuePin* EnabledPin = nullptr;
    TKEnumPin* GameDevicePin = nullptr;
    std::unique_ptr<TKGameDevice> Device;
    bool Active = false;

protected:
    // A real output for a controller value (order 0).
    TKValuePin* AddOutput(const char* Name, TKPinSliceMode Mode = cmpsmSingle, std::int32_t Slices = 1);
    // Slice i of Pin := whether button First + i is pressed.
    static void ShowButtons(TKValuePin* Pin, const DIJOYSTATE2& State, std::int32_t First, std::int32_t Count);
    static bool Pressed(const DIJOYSTATE2& State, std::int32_t Button) { return (State.rgbButtons[Button] & 0x80) != 0; }
};

class TKAnalogGamePortNode : public TKGameDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GameController"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAnalogGamePortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateControllerPins() override;
    void ApplyState(const DIJOYSTATE2& State) override;

    TKValuePin *AXPin = nullptr, *AYPin = nullptr, *BXPin = nullptr, *BYPin = nullptr, *ButtonsPin = nullptr;
};

class TKFreeStyleProNode : public TKGameDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GameController"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFreeStyleProNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateControllerPins() override;
    void ApplyState(const DIJOYSTATE2& State) override;

    TKValuePin *XPin = nullptr, *YPin = nullptr, *WheelPin = nullptr, *HatPin = nullptr;
    // "Start Button" .. "Right Button" and the button each shows.
    std::array<TKValuePin*, 10> ButtonPins{};
};

class TKJoyWarriorGamePortNode : public TKGameDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GameController"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKJoyWarriorGamePortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateControllerPins() override;
    void ApplyState(const DIJOYSTATE2& State) override;

    TKValuePin *PotentiometersPin = nullptr, *ButtonsPin = nullptr;
};

}  // namespace zarn
