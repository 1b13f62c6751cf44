#include "nodes/devices/MotionTrackerNodes.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "core/runtime/Log.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

TKEnumSubType* GEnumFlockOfBirdsACFilter = nullptr;
TKEnumSubType* GEnumFlockOfBirdsDCFilter = nullptr;

void InitMotionTrackerEnums() {
    if (GEnumFlockOfBirdsACFilter) return;
    GEnumFlockOfBirdsACFilter =
        TKEnumSubType::CreateFromTypeInfo<TKFlockOfBirdsACFilter>("Flock of Birds AC Filter", cmfaWide);
    GEnumFlockOfBirdsDCFilter =
        TKEnumSubType::CreateFromTypeInfo<TKFlockOfBirdsDCFilter>("Flock of Birds DC Filter", cmfdSmooth);
}

void FinalizeMotionTrackerEnums() {
    FreeRegisteredEnum(GEnumFlockOfBirdsDCFilter);
    FreeRegisteredEnum(GEnumFlockOfBirdsACFilter);
}

namespace {

void TrackerRealSleep(std::int32_t Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TKTrackerSleep GTrackerSleep = TrackerRealSleep;

void TrackerSleep(std::int32_t Milliseconds) { GTrackerSleep(Milliseconds); }

void TrackerDebug(const std::string& Text) {
    if (GLog) GLog->Debug(Text);
}

// The flock's commands.
constexpr std::uint8_t KChangeValue = 0x50;  // "P"
constexpr std::uint8_t KPositionAngles = 0x59;  // "Y"
constexpr std::uint8_t KTrackerStream = 0x40;  // "@"
constexpr std::uint8_t KFilterOnOff = 0x04;
constexpr std::uint8_t KAlphaMin = 0x05;
constexpr std::uint8_t KFilterTable = 0x0C;
constexpr std::uint8_t KAlphaMax = 0x0D;
constexpr std::uint8_t KLineFrequency = 0x14;
constexpr std::uint8_t KHemisphere = 0x16;
constexpr std::uint8_t KGroupMode = 0x23;
constexpr std::uint8_t KFlockSize = 0x32;

}  // namespace

void SetTrackerSleep(TKTrackerSleep Sleep) { GTrackerSleep = Sleep ? Sleep : TrackerRealSleep; }

// 36 inches over the full count range, converted with 2.55 cm per inch:
// installed set-ups are calibrated against this factor.
const double KFlockOfBirdsScale = (36.0 / 32767.0) * (2.55 / 100.0);

// ---------------------------------------------------------------------------
// Flock of Birds

namespace {

void DescribeFlockOfBirds(const TKNodeClass& Self, TKNodeInfo& Info, const char* Version) {
    DescribeNodeClass(Self, Info, "FlockOfBirds 6DOF Tracker connected to Serial Port", Version);
    Info.Name = "Tracker";
    Info.Bugs = "positions are scaled with 2.55 cm per inch (0.4 % too large); set-ups are calibrated to it";
}

}  // namespace

void TKFlockOfBirdsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeFlockOfBirds(Self, Info, "AscensionFlockOfBirds");
}

void TKFlockOfBirdsNodeVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeFlockOfBirds(Self, Info, "AscensionFlockOfBirds Vector");
}

TKFlockOfBirdsNode::TKFlockOfBirdsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFlockOfBirdsNode(Class, ParentPatch, NodeId, false) {}

TKFlockOfBirdsNode::TKFlockOfBirdsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                       bool AsVector)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId), FAsVector(AsVector) {
    TKFlockOfBirdsNode::CreateDevicePins();
}

TKFlockOfBirdsNodeVector::TKFlockOfBirdsNodeVector(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKFlockOfBirdsNode(Class, ParentPatch, NodeId, true) {}

void TKFlockOfBirdsNode::CreateDevicePins() {
    const TKPinMethod none;
    BirdCountPin = TKDiffValuePin::New(this, "Number of Birds in Flock", none, cmpdConfiguration,
                                       GValueIntegerMin1, cmpsmSingle);
    HemispherePin = TKEnumPin::New(this, "Hemisphere", none, cmpdInput, GEnumHemisphere, cmpsmSingle);
    LineFrequencyPin =
        TKDiffValuePin::New(this, "AC Filter Line Frequency", none, cmpdInput, GValueMainsFrequency, cmpsmSingle);
    AlphaMinPin = TKDiffValuePin::New(this, "DC Filter Alpha Min", none, cmpdInput, GValueNormalized, cmpsmSingle);
    AlphaMaxPin = TKDiffValuePin::New(this, "DC Filter Alpha Max", none, cmpdInput, GValueNormalized, cmpsmSingle);
    // A minimum not below the maximum is set back below it, and the other way round.
    AlphaMinPin->WrittenByNode = AlphaMaxPin->WrittenByNode = 1;
    ACFilterPin = TKEnumPin::New(this, "AC Filter", none, cmpdInput, GEnumFlockOfBirdsACFilter, cmpsmSingle);
    DCFilterPin = TKEnumPin::New(this, "DC Filter", none, cmpdInput, GEnumFlockOfBirdsDCFilter, cmpsmSingle);
    PositionGroup = new TKVectorXPinGroup(3, this, false, FAsVector, GValueVector3Meters, "Position ", "",
                                          cmpdOutput, none, cmpsmManual, 0, false);
    RotationGroup = new TKVectorXPinGroup(3, this, false, FAsVector, GValueVector3, "Rotation ", "", cmpdOutput,
                                          none, cmpsmManual, 0, false);
    PositionGroup->SetSliceCount(1);
    RotationGroup->SetSliceCount(1);
    StatusPin = TKStringPin::New(this, "Status", none, cmpdOutput, StringTypeLib()->SingleLine, cmpsmSingle);
}

void TKFlockOfBirdsNode::Destroy() {
    TKSerialDeviceNode::Destroy();
    delete PositionGroup;
    delete RotationGroup;
    PositionGroup = RotationGroup = nullptr;
}

void TKFlockOfBirdsNode::OpenPort(std::int32_t Port) {
    TKSerialDeviceNode::OpenPort(Port);
    Driver->SetBaudRate(br115200);
    Driver->SetStopBits(sb1Bits);
    Driver->SetParity(ptNone);
    Driver->SetHwHandshaking(hhLow);
    Driver->SetSwHandshaking(shNone);
}

void TKFlockOfBirdsNode::Send(std::initializer_list<std::uint8_t> Bytes) {
    for (std::uint8_t b : Bytes) Driver->WriteByte(b);
}

void TKFlockOfBirdsNode::AfterOpen() {
    Pending = 0;
    // The reset pulse on RTS.
    Driver->SetHwHandshaking(hhHigh);
    TrackerSleep(100);
    Driver->SetHwHandshaking(hhLow);
    TrackerSleep(2000);
    BirdCountPin->Update(true);
    const double count = BirdCountPin->SliceCount > 0 ? BirdCountPin->GetValue(0) : 1;
    Birds = std::isfinite(count) && count >= 1 ? static_cast<std::int32_t>(std::min(count, 14.0)) : 1;
    if (Birds > 1) {
        TrackerSleep(600);
        Send({KChangeValue, KFlockSize, static_cast<std::uint8_t>(Birds)});
        TrackerSleep(600);
        Send({KChangeValue, KGroupMode, 0x01});
        for (std::int32_t i = 0; i < Birds; ++i) Send({static_cast<std::uint8_t>(0xF1 + i), KPositionAngles});
    } else {
        Send({KPositionAngles});
    }
    PositionGroup->SetSliceCount(Birds);
    RotationGroup->SetSliceCount(Birds);
    Send({KTrackerStream});
    RecordCount = 0;
    AlphaMaxPin->SetValue(0, 1);
    FilterStatus = 4;
    static constexpr std::int32_t KSnappy[7] = {2, 2, 2, 10, 10, 40, 200};
    static constexpr std::int32_t KSmooth[7] = {2, 4, 8, 32, 64, 256, 512};
    std::copy(std::begin(KSnappy), std::end(KSnappy), SnappyTable);
    std::copy(std::begin(KSmooth), std::end(KSmooth), SmoothTable);
    if (GLog) GLog->Message("Flock of Birds initialized");
}

void TKFlockOfBirdsNode::SendAlpha(std::uint8_t Command, double Alpha) {
    const auto w = static_cast<std::uint16_t>(std::nearbyint(std::clamp(Alpha, 0.0, 1.0) * 32768));
    const auto high = static_cast<std::uint8_t>(w >> 8);
    const auto low = static_cast<std::uint8_t>(w & 0xFF);
    TrackerDebug(std::to_string(high) + " " + std::to_string(low));
    Send({KChangeValue, Command});
    for (int i = 0; i < 7; ++i) Send({high, low});
}

void TKFlockOfBirdsNode::SetFilterBits(std::uint8_t Value) {
    if (Value <= 1)
        FilterStatus = static_cast<std::uint8_t>(Value + (FilterStatus & 6));
    else
        FilterStatus = static_cast<std::uint8_t>(Value + (FilterStatus & 1));
    Send({KChangeValue, KFilterOnOff, 0x00, FilterStatus});
}

void TKFlockOfBirdsNode::SendTable(const std::int32_t (&Table)[7]) {
    Send({KChangeValue, KFilterTable});
    for (std::int32_t v : Table) Send({static_cast<std::uint8_t>(v >> 8 & 0xFF), static_cast<std::uint8_t>(v & 0xFF)});
    SetFilterBits(0);
}

void TKFlockOfBirdsNode::ProcessFrame() {
    HemispherePin->Update(true);
    LineFrequencyPin->Update(true);
    AlphaMinPin->Update(true);
    AlphaMaxPin->Update(true);
    ACFilterPin->Update(true);
    DCFilterPin->Update(true);
    auto changed = [](auto* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); };
    if (changed(LineFrequencyPin)) {
        const std::int32_t frequency = LineFrequencyPin->GetInteger(0);
        TrackerDebug("apply new filter line frequency " + std::to_string(frequency));
        Pending = 2;
        Send({KChangeValue, KLineFrequency, static_cast<std::uint8_t>(frequency)});
    }
    const double alphaMin = AlphaMinPin->GetValue(0);
    const double alphaMax = AlphaMaxPin->GetValue(0);
    if (changed(AlphaMinPin)) {
        if (alphaMax > alphaMin) {
            TrackerDebug("apply new alpha min value");
            Pending = 3;
            SendAlpha(KAlphaMin, alphaMin);
        } else {
            AlphaMinPin->SetValue(0, alphaMax - 0.01);
        }
    }
    if (changed(AlphaMaxPin)) {
        const double currentMin = AlphaMinPin->GetValue(0);
        if (currentMin < alphaMax) {
            TrackerDebug("apply new alpha max value");
            Pending = 4;
            SendAlpha(KAlphaMax, alphaMax);
        } else {
            AlphaMaxPin->SetValue(0, currentMin + 0.01);
        }
    }
    if (changed(ACFilterPin)) {
        const std::int32_t filter = ACFilterPin->GetValidOrd(0);
        TrackerDebug("apply new ac filter value " + ACFilterPin->GetSliceAsText(0));
        Pending = 5;
        SetFilterBits(filter == cmfaWide ? 4 : filter == cmfaNarrow ? 2 : 6);
        TrackerDebug("new current filter status " + std::to_string(FilterStatus));
    }
    if (changed(DCFilterPin)) {
        const std::int32_t filter = DCFilterPin->GetValidOrd(0);
        TrackerDebug("apply new dc filter value " + DCFilterPin->GetSliceAsText(0));
        Pending = 6;
        if (filter == cmfdSnappy)
            SendTable(SnappyTable);
        else if (filter == cmfdSmooth)
            SendTable(SmoothTable);
        else
            SetFilterBits(1);
        TrackerDebug("new current filter status " + std::to_string(FilterStatus));
    }
    if (changed(HemispherePin)) {
        // Axis and sign of each hemisphere.
        static constexpr std::uint8_t KHemispheres[6][2] = {{0, 0}, {0, 1}, {12, 1}, {12, 0}, {6, 1}, {6, 0}};
        const std::int32_t h = HemispherePin->GetValidOrd(0);
        TrackerDebug("apply new hemisphere " + HemispherePin->GetSliceAsText(0));
        if (h >= 0 && h < 6) {
            Pending = 1;
            Send({KChangeValue, KHemisphere, KHemispheres[h][0], KHemispheres[h][1]});
        }
    }
}

void TKFlockOfBirdsNode::PollPort() {
    RecordsDecoded = false;
    TKSerialDeviceNode::PollPort();
    if (RecordsDecoded) {
        PositionGroup->RangeUpdated(0, Birds - 1);
        RotationGroup->RangeUpdated(0, Birds - 1);
    }
}

void TKFlockOfBirdsNode::ReceiveByte(std::uint8_t B) {
    if (Pending != 0) {
        Pending = 0;
        return;
    }
    if (B & 0x80) {
        // A new record: the one gathered so far belongs to the current bird.
        if (RecordCount > 0) DecodeRecord();
        Bird = (Bird + 1) % std::max(1, Birds);
        RecordCount = 0;
    }
    Record[RecordCount] = B;
    if (RecordCount < 13) ++RecordCount;
}

void TKFlockOfBirdsNode::DecodeRecord() {
    std::int16_t w[6];
    for (int k = 0; k < 6; ++k)
        w[k] = static_cast<std::int16_t>(
            static_cast<std::uint16_t>((Record[2 * k + 1] & 0x7F) * 512 + (Record[2 * k] & 0x7F) * 4));
    const double s = KFlockOfBirdsScale;
    const float position[3] = {static_cast<float>(-w[1] * s), static_cast<float>(-w[2] * s),
                               static_cast<float>(-w[0] * s)};
    const float rotation[3] = {static_cast<float>(w[4] * 0.5 / 32767), static_cast<float>(w[3] * 0.5 / 32767),
                               static_cast<float>(w[5] * 0.5 / 32767)};
    if (Bird >= PositionGroup->VectorCount()) return;
    PositionGroup->SetVector3(Bird, position);
    RotationGroup->SetVector3(Bird, rotation);
    RecordsDecoded = true;
}

// ---------------------------------------------------------------------------
// Isotrak II

void TKIsotrakIINode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Receives input from a Polhemus Isotrak II 6dof tracker connected to the serial port",
                      "Polhemus IsoTrakII");
    Info.Name = "Tracker";
}

TKIsotrakIINode::TKIsotrakIINode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId) {
    TKIsotrakIINode::CreateDevicePins();
}

void TKIsotrakIINode::CreateDevicePins() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKIsotrakIINode, Evaluate);
    XPin = TKValuePin::New(this, "X", evaluate, cmpdOutput, GValuePosition, cmpsmSingle);
    YPin = TKValuePin::New(this, "Y", evaluate, cmpdOutput, GValuePosition, cmpsmSingle);
    ZPin = TKValuePin::New(this, "Z", evaluate, cmpdOutput, GValuePosition, cmpsmSingle);
    YawPin = TKValuePin::New(this, "Yaw", evaluate, cmpdOutput, GValueReal, cmpsmSingle);
    RollPin = TKValuePin::New(this, "Roll", evaluate, cmpdOutput, GValueReal, cmpsmSingle);
    PitchPin = TKValuePin::New(this, "Pitch", evaluate, cmpdOutput, GValueReal, cmpsmSingle);
}

void TKIsotrakIINode::OpenPort(std::int32_t Port) {
    TKSerialDeviceNode::OpenPort(Port);
    Driver->SetBaudRate(br57600);
    if (IsPortOpen() && GLog) GLog->Message("IsotrackII driver initialized");
}

void TKIsotrakIINode::AfterOpen() { Driver->WriteString("uC"); }

void TKIsotrakIINode::BeforeClose() { Driver->WriteString("c"); }

void TKIsotrakIINode::ReceiveByte(std::uint8_t B) {
    switch (B) {
        case 8:
            if (!LineBuffer.empty()) LineBuffer.pop_back();
            return;
        case 10:
            return;
        case 13:
            if (!std::exchange(LineTooLong, false)) ParseLine();
            LineBuffer.clear();
            return;
        default:
            if (LineBuffer.size() < KMaxLineBytes)
                LineBuffer.push_back(static_cast<char>(B));
            else
                LineTooLong = true;
    }
}

// "0" then six fields of seven characters from the 4th on; a field that is
// no number keeps its value.
void TKIsotrakIINode::ParseLine() {
    if (LineBuffer.empty() || LineBuffer[0] != '0') return;
    for (std::size_t f = 0; f < 6; ++f) {
        const std::size_t at = 3 + 7 * f;
        if (at >= LineBuffer.size()) return;
        std::string field = LineBuffer.substr(at, 7);
        const auto first = field.find_first_not_of(' ');
        const auto last = field.find_last_not_of(' ');
        if (first == std::string::npos) continue;
        field = field.substr(first, last - first + 1);
        if (!field.empty() && field[0] == '+') field.erase(0, 1);
        float value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (error == std::errc() && end == field.data() + field.size()) Values[f] = value;
    }
}

void TKIsotrakIINode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    XPin->SetValue(0, Values[0] / 100.0);
    YPin->SetValue(0, Values[1] / 100.0);
    ZPin->SetValue(0, Values[2] / 100.0);
    YawPin->SetValue(0, Values[3] / 360.0);
    PitchPin->SetValue(0, Values[4] / 360.0);
    RollPin->SetValue(0, Values[5] / 360.0);
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
