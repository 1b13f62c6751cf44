// Six-degree-of-freedom magnetic trackers on a serial port: positions in
// metres, angles in turns.
//
// "Tracker" (AscensionFlockOfBirds): one or several sensors ("birds") on one
// port streaming binary records of six 14-bit words; its filters and
// hemisphere are set from pins while it streams.
// "Tracker" (Polhemus IsoTrakII): one sensor streaming ASCII lines.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

enum TKFlockOfBirdsACFilter : std::uint8_t { cmfaOff, cmfaNarrow, cmfaWide };
enum TKFlockOfBirdsDCFilter : std::uint8_t { cmfdOff, cmfdSnappy, cmfdSmooth };

extern TKEnumSubType* GEnumFlockOfBirdsACFilter;
extern TKEnumSubType* GEnumFlockOfBirdsDCFilter;
void InitMotionTrackerEnums();
void FinalizeMotionTrackerEnums();

// The waits of the trackers' start-up (milliseconds); tests replace it.
using TKTrackerSleep = void (*)(std::int32_t Milliseconds);
void SetTrackerSleep(TKTrackerSleep Sleep);

// Metres per count of a position word.
extern const double KFlockOfBirdsScale;

class TKFlockOfBirdsNode : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FlockOfBirds"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFlockOfBirdsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void CreateDevicePins() override;
    virtual bool IsVectorVersion() { return false; }

    // The inherited open, then 115200 baud, 8N1, RTS off.
    void OpenPort(std::int32_t Port) override;
    // Resets the flock with an RTS pulse, configures the birds, starts streaming.
    void AfterOpen() override;
    // The polled bytes, then the new records to the outputs.
    void PollPort() override;
    // Sends the settings whose pins changed.
    void ProcessFrame() override;
    void ReceiveByte(std::uint8_t B) override;

    TKDiffValuePin* BirdCountPin;
    TKEnumPin* HemispherePin;
    TKDiffValuePin* LineFrequencyPin;
    TKDiffValuePin* AlphaMinPin;
    TKDiffValuePin* AlphaMaxPin;
    TKEnumPin* ACFilterPin;
    TKEnumPin* DCFilterPin;
    TKVectorXPinGroup* PositionGroup = nullptr;
    TKVectorXPinGroup* RotationGroup = nullptr;
    TKStringPin* StatusPin;

    // 0 while streaming, else the setting just sent (its answer is dropped).
    std::int32_t Pending = 0;
    std::uint8_t Record[14] = {};
    std::int32_t RecordCount = 0;
    std::int32_t Bird = 0;
    std::int32_t Birds = 1;  // birds of the last opening
    std::uint8_t FilterStatus = 4;
    std::int32_t SnappyTable[7] = {};
    std::int32_t SmoothTable[7] = {};
    bool RecordsDecoded = false;

protected:
    TKFlockOfBirdsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector);

private:
    void Send(std::initializer_list<std::uint8_t> Bytes);
    void SendAlpha(std::uint8_t Command, double Alpha);
    void SetFilterBits(std::uint8_t Value);
    void SendTable(const std::int32_t (&Table)[7]);
    void DecodeRecord();
    bool FAsVector;
};

class TKFlockOfBirdsNodeVector : public TKFlockOfBirdsNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FlockOfBirdsVector"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFlockOfBirdsNodeVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    bool IsVectorVersion() override { return true; }
};

class TKIsotrakIINode : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IsotrakII"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIsotrakIINode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;

    // The inherited open, then 57600 baud.
    void OpenPort(std::int32_t Port) override;
    // Metric units, continuous output.
    void AfterOpen() override;
    // Stops the output.
    void BeforeClose() override;
    void ReceiveByte(std::uint8_t B) override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* ZPin;
    TKValuePin* YawPin;
    TKValuePin* RollPin;
    TKValuePin* PitchPin;

    // The line coming in, at most KMaxLineBytes (a record line is 45): the
    // bytes of a longer one are not kept, and it is not parsed.
    static constexpr std::size_t KMaxLineBytes = 64;
    std::string LineBuffer;
    bool LineTooLong = false;
    // X, Y, Z in centimetres; azimuth, elevation, roll in degrees.
    float Values[6] = {};

private:
    void ParseLine();
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKFlockOfBirdsACFilter, "cmfaOff", "cmfaNarrow", "cmfaWide");
ZK_ENUM_NAMES(zarn::TKFlockOfBirdsDCFilter, "cmfdOff", "cmfdSnappy", "cmfdSmooth");
