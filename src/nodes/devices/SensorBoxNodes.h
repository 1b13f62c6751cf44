// Nodes of a serial sensor box that answers short ASCII commands with lines
// of text: an incremental dial counter ("J" lines), eight analog inputs ("V"
// lines) and twelve digital inputs ("KD" lines). Each node owns a driver
// whose thread polls the box every few milliseconds, independent of the frame
// rate, and parses the replies into a state record; the node copies a
// snapshot of the record to its pins once per frame.
//
// One driver serves three boxes that differ only in what they poll, in the
// polarity of their inputs and in the display lamp of the stereo panel:
//   "Zazodiv" (the control panel of a stereo installation),
//   "Dial" (an increment dial with a push contact),
//   "IO" (the twelve digital inputs of the sensor box).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/pins/ValuePin.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

// What a box variant polls and how it reads its inputs.
struct TKSensorBoxVariant {
    bool PollCounter;    // "J3R\r"
    bool PollAnalog;     // "VBR\r"
    bool PollDigital;    // "KDR\r"
    bool ZeroIsActive;   // a digital "0" is an active input, analog values count down from 1
    bool HasDisplay;     // the panel's display lamp, switched by "K0P" / "K0L"
};

extern const TKSensorBoxVariant KZazodivBox;
extern const TKSensorBoxVariant KDialBox;
extern const TKSensorBoxVariant KCinetixBox;

struct TKSensorBoxState {
    double Analog[8] = {};
    std::int32_t Turns = 0;
    std::int32_t Counter = 0;
    bool Digital[12] = {};
};

// The dial position Turns * 65536 + Counter, wrapping as 32-bit integers do.
std::int32_t SensorBoxDialPosition(const TKSensorBoxState& State);

class TKSensorBoxDriver {
public:
    // COM3, 115200 baud, 8N1, no handshaking. The port stays closed until
    // the node opens it; the thread starts at once and idles while closed.
    explicit TKSensorBoxDriver(const TKSensorBoxVariant& Variant);
    // Stops, wakes and joins the thread, then closes the port.
    ~TKSensorBoxDriver();
    TKSensorBoxDriver(const TKSensorBoxDriver&) = delete;
    TKSensorBoxDriver& operator=(const TKSensorBoxDriver&) = delete;

    // An open port is closed and the new one opened.
    void SetPortNumber(std::int32_t Port);
    void SetActive(bool Value);
    bool IsActive();
    TKSensorBoxState GetState();
    // The poll command of one cycle.
    std::string PollCommand() const;
    // One received character: line assembly and parsing.
    void ReceiveChar(char C);
    // The display lamp the thread shows next (the panel only).
    std::atomic<bool> DisplayOn{false};
    // Runs on the worker at the start of each write phase, with the port in
    // the worker's use and no lock held (tests hold the worker there).
    std::function<void()> OnWritePhase;

private:
    void Execute();
    void PollOnce();
    void ParseLine(const std::string& Line);
    // The worker takes the port for one write or poll (false when it is
    // closed) and gives it back; the write and the poll run without the lock.
    bool BeginPortUse();
    void EndPortUse();
    // The GUI thread's side: the lock, once the worker gave the port back.
    std::unique_lock<std::mutex> LockIdlePort();

    const TKSensorBoxVariant FVariant;
    TKComPortDriver FPort;
    // Guards FPort's opening, closing and re-targeting (GUI thread) and
    // FBusy. A write to a box that stops reading blocks up to a second: the
    // frame, which asks whether the port is open every frame, never waits
    // for it (FOpen); only opening, closing and re-targeting wait for the
    // worker's phase to end (FIdle).
    std::mutex FPortLock;
    bool FBusy = false;  // under FPortLock: the worker writes or polls
    std::condition_variable FIdle;
    std::atomic<bool> FOpen{false};
    // Guards FState.
    std::mutex FStateLock;
    TKSensorBoxState FState;
    std::string FLineBuffer;  // worker only
    bool FDisplaySent = false;  // worker only
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FTerminated = false;  // under FWakeLock
    std::thread FThread;
};

// The node side shared by the three boxes.
class TKSensorBoxNode : public TKSerialPortNode {
public:
    TKSensorBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                    const TKSensorBoxVariant& Variant);
    void Destroy() override;

    void OpenPort(std::int32_t Port) override;
    void ClosePort() override;
    bool IsPortOpen() override;
    // Copies a snapshot of the state record to the pins.
    void PollPort() override;
    virtual void ShowState(const TKSensorBoxState& State) = 0;

    TKSensorBoxDriver* Driver;
};

class TKZazodivInterfaceNode : public TKSensorBoxNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Zazodiv"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKZazodivInterfaceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;
    void ShowState(const TKSensorBoxState& State) override;
    // "Anzeige" to the display lamp.
    void ProcessFrame() override;

    TKDiffValuePin* DisplayPin;
    TKValuePin* PowerPin;
    TKValuePin* VolumePin;
    TKValuePin* BalancePin;
    TKValuePin* BassPin;
    TKValuePin* TreblePin;
    TKValuePin* SelectionPin;
    TKValuePin* DialPin;
    TKValuePin* BackPin;
    TKValuePin* ChoicePin;
    TKValuePin* ShufflePin;
};

class TKIAA03InterfaceNode : public TKSensorBoxNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Dial"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIAA03InterfaceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;
    void ShowState(const TKSensorBoxState& State) override;

    TKValuePin* IncrementPin;
    TKValuePin* ContactPin;
};

class TKCinetixInterfaceNode : public TKSensorBoxNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IO"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCinetixInterfaceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;
    void ShowState(const TKSensorBoxState& State) override;

    TKValuePin* OutputPin;
};

}  // namespace zarn
