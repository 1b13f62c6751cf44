#include "nodes/devices/GemtekSerialRadioNode.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

const std::string KPowerOn("\x1D#\x01#", 4);
const std::string KPowerOff("\x1D#\x02#", 4);
const std::string KTune("\x1D#\x05#", 4);
constexpr std::int32_t KLastChannel = 640;

}  // namespace

std::optional<std::int32_t> FMRadioChannel(double Frequency) {
    // The small lift keeps a frequency that is a channel in decimal, but lies
    // just below it as a double, on that channel.
    const double channel = std::trunc((Frequency - 76) * 20 + 1e-9);
    if (!(channel >= 0 && channel <= KLastChannel)) return std::nullopt;
    return static_cast<std::int32_t>(channel);
}

void TKGemtekSerialFMRadio::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Gemtek FM Radio Reciever connected to Serial Port", "GemtekSerial");
}

TKGemtekSerialFMRadio::TKGemtekSerialFMRadio(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId) {
    TKGemtekSerialFMRadio::CreateDevicePins();
}

void TKGemtekSerialFMRadio::CreateDevicePins() {
    FrequencyPin =
        TKDiffValuePin::New(this, "Frequency", TKPinMethod(), cmpdInput, GValueRadioFrequency, cmpsmSingle);
}

void TKGemtekSerialFMRadio::ConfigurePort() {
    Driver->SetBaudRate(br9600);
    Driver->SetStopBits(sb1Bits);
    Driver->SetParity(ptNone);
    Driver->SetHwHandshaking(hhSupplyPower);
    Driver->SetSwHandshaking(shNone);
}

void TKGemtekSerialFMRadio::AfterOpen() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Driver->WriteString(KPowerOn);
    FrequencyPin->Update(true);
    if (FrequencyPin->SliceCount > 0) Tune(FrequencyPin->GetValue(0));
    JustOpened = true;
}

void TKGemtekSerialFMRadio::BeforeClose() { Driver->WriteString(KPowerOff); }

// The frame that opened the port has tuned already: its change of "Frequency"
// (a new node's first value) is not sent twice.
void TKGemtekSerialFMRadio::ProcessFrame() {
    FrequencyPin->Update(true);
    const bool tuned = JustOpened;
    JustOpened = false;
    if (!tuned && FrequencyPin->SliceCount > 0 && FrequencyPin->IsSliceChanged(0)) Tune(FrequencyPin->GetValue(0));
}

void TKGemtekSerialFMRadio::Tune(double Frequency) {
    if (const auto channel = FMRadioChannel(Frequency)) Driver->WriteString(KTune + std::to_string(*channel));
}

}  // namespace zarn
