// "IO (Devices BMC meM-PIO)": a USB card with three 8-line ports (24 lines)
// used as digital inputs and outputs in one of six layouts. The card is
// driven through its vendor's control, reached here through IKMemPioControl;
// the control is made by the registered factory. There is no driver for the
// card on this system, so the default control reports no cards installed and
// the node stays disconnected.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// What the control tells its owner.
class IKMemPioControlEvents {
public:
    virtual ~IKMemPioControlEvents() = default;
    // The card was plugged in (again).
    virtual void DeviceAttached() = 0;
    // An error of the control (MemPioErrorText).
    virtual void ControlError(std::int32_t Code) = 0;
};

// The card's control. Any member may raise EKError when the card fails.
class IKMemPioControl {
public:
    virtual ~IKMemPioControl() = default;
    virtual void SetEvents(IKMemPioControlEvents* Events) = 0;
    virtual std::int32_t InstalledCards() = 0;
    // Selects the card the other members act on (1-based).
    virtual void SetCardId(std::int32_t Id) = 0;
    // Port directions, 1 = output, 0 = input; port 3 in two halves.
    virtual void SetDirPort1(std::int32_t Direction) = 0;
    virtual void SetDirPort2(std::int32_t Direction) = 0;
    virtual void SetDirPort3L(std::int32_t Direction) = 0;
    virtual void SetDirPort3H(std::int32_t Direction) = 0;
    virtual bool Attached() = 0;
    // Writes a byte to port 1 .. 3.
    virtual void WritePort(std::int32_t Port, std::uint8_t Value) = 0;
    // Reads the inputs of the card into the control.
    virtual void RefreshInputs() = 0;
    // Above 0 when line 1 .. 8 of port 1 .. 3 is set (as of the last refresh).
    virtual std::int32_t ReadLine(std::int32_t Port, std::int32_t Line) = 0;
};

using TKMemPioControlFactory = std::unique_ptr<IKMemPioControl> (*)();
// The factory every new node uses (null: the default, a control without cards).
void SetMemPioControlFactory(TKMemPioControlFactory Factory);
std::unique_ptr<IKMemPioControl> CreateMemPioControl();

// The text of a control error code: 1 to 5 as the control defines them,
// anything else "unknown error".
std::string MemPioErrorText(std::int32_t Code);

enum TKBMCMemPioMode : std::uint8_t {
    mpmDisabled, mpm24I, mpm16I8O, mpm12I12O, mpm8I16O, mpm8I16OQuarndeloe, mpm24O,
};
// "BMC meM-PIO inteface mode", default "24O"; made and freed by the device unit.
extern TKEnumSubType* GEnumBMCMemPioMode;
void InitBMCMemPioEnums();
void FinalizeBMCMemPioEnums();

// Where one line of a mode sits: port 1 .. 3 and bit 0 .. 7 (line = bit + 1).
struct TKMemPioLine {
    std::int32_t Port;
    std::int32_t Bit;
};
// Output line I ("Input" slice I) and input line I ("Output" slice I) of Mode;
// I below the mode's count.
TKMemPioLine MemPioOutputLine(TKBMCMemPioMode Mode, std::int32_t I);
TKMemPioLine MemPioInputLine(TKBMCMemPioMode Mode, std::int32_t I);
std::int32_t MemPioOutputCount(TKBMCMemPioMode Mode);
std::int32_t MemPioInputCount(TKBMCMemPioMode Mode);

class TKBMCMemPioNode : public TKNode, private IKMemPioControlEvents {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IO"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBMCMemPioNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // The connection check: 0 when "Enabled", "Device ID" or "Mode" is
    // empty; otherwise the card selection, "Connected", the mode while
    // connected, and 1.
    std::int32_t CalcSliceCount() override;
    // The output lines from "Input" into the port images, which are written.
    void Frame(void* Sender, const TKVariant& Value);
    // "Output": the input lines, read fresh from the card.
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* EnabledPin;
    TKValuePin* DeviceIdPin;
    TKEnumPin* ModePin;
    TKValuePin* OutputPin;
    TKValuePin* ConnectedPin;

    std::unique_ptr<IKMemPioControl> Control;
    // The mode whose directions were written last; mpmDisabled: none.
    TKBMCMemPioMode CurrentMode = mpmDisabled;
    bool Valid = false;
    std::array<std::uint8_t, 3> PortImages{};
    bool Connected = false;

private:
    void ApplyMode(TKBMCMemPioMode Mode);
    void ShowConnected();
    void DeviceAttached() override;
    void ControlError(std::int32_t Code) override;
};

}  // namespace zarn
