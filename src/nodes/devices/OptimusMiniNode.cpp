#include "nodes/devices/OptimusMiniNode.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/devices/ToneOutput.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t KKeySize = 96;
constexpr std::int32_t KRowBytes = 2 * KKeySize;
constexpr std::uint8_t KBrightness = 60;
constexpr std::int32_t KWaitRounds = 100;

}  // namespace

void SealOptimusMiniPacket(TKOptimusMiniPacket& Packet) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < Packet.size(); ++i) sum += Packet[i];
    Packet.back() = static_cast<std::uint8_t>(sum & 0xFF);
}

TKOptimusMiniPacket OptimusMiniPacket(std::uint8_t Command, std::uint8_t Parameter) {
    TKOptimusMiniPacket packet{};
    packet[0] = Command;
    packet[1] = Parameter;
    SealOptimusMiniPacket(packet);
    return packet;
}

std::uint16_t OptimusMiniPixel(const TKColor& Color) {
    // NaN counts as 0.
    auto level = [](double Component, double Max) {
        const double c = Component >= 0 ? std::min(Component, 1.0) : 0.0;
        return static_cast<std::uint16_t>(std::nearbyint(c * Max));
    };
    return static_cast<std::uint16_t>(level(Color.R, 31) * 2048 + level(Color.G, 63) * 32 + level(Color.B, 31));
}

void TKOptimusMiniNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends color spreads to the Optimus Mini 3 and recieves the button events");
    Info.Bugs = "ports are not spreadable";
}

TKOptimusMiniNode::TKOptimusMiniNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId) {
    TKOptimusMiniNode::CreateDevicePins();
    FThread = std::thread([this] { RunGuarded("Optimus Mini display", [this] { Execute(); }); });
}

void TKOptimusMiniNode::CreateDevicePins() {
    const TKPinMethod none;
    SendEnablePin = TKDiffValuePin::New(this, "Send Enable", none, cmpdInput, GValueBang, cmpsmSingle);
    for (int k = 0; k < 3; ++k)
        SendImagePins[k] = TKDiffValuePin::New(this, "Send Image " + std::to_string(k + 1), none, cmpdInput,
                                               GValueBang, cmpsmSingle);
    TKColorSubType* defaults[3] = {GColorRed, GColorGreen, GColorBlue};
    for (int k = 0; k < 3; ++k)
        ColorPins[k] =
            TKColorPin::New(this, "Image " + std::to_string(k + 1) + " Colors", none, cmpdInput, defaults[k]);
    DebugSoundPin = TKDiffValuePin::New(this, "Debug Sound", none, cmpdInput, GValueBoolean, cmpsmSingle);
    for (int k = 0; k < 3; ++k)
        ButtonPins[k] = TKValuePin::New(this, "Button " + std::to_string(k + 1), none, cmpdOutput, GValueBoolean,
                                        cmpsmSingle);
    OnDataPin = TKValuePin::New(this, "On Data", none, cmpdOutput, GValueBang, cmpsmSingle);
}

void TKOptimusMiniNode::Destroy() {
    if (IsPortOpen()) SetEnabled(false);
    FTerminated = true;
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    TKSerialDeviceNode::Destroy();
}

void TKOptimusMiniNode::ConfigurePort() {
    Driver->SetBaudRate(br1000000);
    Driver->SetDataBits(db8Bits);
    Driver->SetStopBits(sb1Bits);
    Driver->SetParity(ptNone);
    Driver->SetHwHandshaking(hhNone);
    Driver->SetSwHandshaking(shNone);
}

void TKOptimusMiniNode::OpenPort(std::int32_t Port) {
    std::lock_guard lock(FPortLock);
    TKSerialDeviceNode::OpenPort(Port);
}

void TKOptimusMiniNode::ClosePort() {
    std::lock_guard lock(FPortLock);
    TKSerialDeviceNode::ClosePort();
}

void TKOptimusMiniNode::PollPort() {
    bool data;
    {
        std::lock_guard lock(FLock);
        data = FOnData;
        FOnData = false;
    }
    OnDataPin->SetValue(0, data ? 1 : 0);
    OnDataPin->SetEvaluated(true);
}

void TKOptimusMiniNode::PrepareGraph(void* Sender, const TKVariant& Value) {
    TKSerialDeviceNode::PrepareGraph(Sender, Value);
    SendEnablePin->Update(true);
    for (TKDiffValuePin* pin : SendImagePins) pin->Update(true);
    DebugSoundPin->Update(true);
    auto on = [](TKDiffValuePin* Pin) { return Pin->SliceCount > 0 && Pin->GetValue(0) >= 0.5; };
    {
        std::lock_guard lock(FLock);
        for (int k = 0; k < 3; ++k)
            if (on(SendImagePins[k])) ColorPins[k]->Update(true);
    }
    // A pin left at 1 asks again in every frame.
    if (on(SendEnablePin)) FInitRequest = true;
    for (int k = 0; k < 3; ++k)
        if (on(SendImagePins[k])) FImageRequests[k] = true;
    if (FInitRequest || FImageRequests[0] || FImageRequests[1] || FImageRequests[2]) FWake.notify_all();
    {
        std::lock_guard lock(FLock);
        for (int k = 0; k < 3; ++k) {
            ButtonPins[k]->SetValue(0, FButtons[k] ? 1 : 0);
            FButtons[k] = false;
            ButtonPins[k]->SetEvaluated(true);
        }
    }
    FDebugSound = on(DebugSoundPin);
}

void TKOptimusMiniNode::ReceiveByte(std::uint8_t B) {
    FReceived.push_back(static_cast<char>(B));
    std::lock_guard lock(FLock);
    FOnData = true;
    // Each pair is looked at once.
    for (; FScanned + 2 <= FReceived.size(); FScanned += 2) {
        const auto first = static_cast<std::uint8_t>(FReceived[FScanned]);
        const auto key = static_cast<std::uint8_t>(FReceived[FScanned + 1]);
        if (first == 1 && key >= 1 && key <= 3) FButtons[key - 1] = true;
    }
}

void TKOptimusMiniNode::BuildImage(std::int32_t Key) {
    std::lock_guard lock(FLock);
    TKColorPin* pin = ColorPins[Key - 1];
    for (std::int32_t r = 0; r < KKeySize; ++r) {
        TKOptimusMiniPacket& packet = ImagePackets[r];
        packet.fill(0);
        packet[0] = omImageData;
        packet[1] = static_cast<std::uint8_t>(Key);
        const std::int32_t offset = r * KRowBytes;
        packet[2] = static_cast<std::uint8_t>(offset >> 8);
        packet[3] = static_cast<std::uint8_t>(offset & 0xFF);
        for (std::int32_t c = 0; c < KKeySize; ++c) {
            const std::uint16_t pixel =
                pin->SliceCount > 0 ? OptimusMiniPixel(pin->GetColor(r * KKeySize + c)) : std::uint16_t{0};
            packet[4 + 2 * c] = static_cast<std::uint8_t>(pixel >> 8);
            packet[5 + 2 * c] = static_cast<std::uint8_t>(pixel & 0xFF);
        }
        SealOptimusMiniPacket(packet);
    }
}

void TKOptimusMiniNode::SendPacket(const TKOptimusMiniPacket& Packet) {
    std::lock_guard lock(FPortLock);
    Driver->WriteBuffer(Packet.data(), static_cast<std::int32_t>(Packet.size()));
}

void TKOptimusMiniNode::PollOnce() {
    std::lock_guard lock(FPortLock);
    Driver->Poll();
}

bool TKOptimusMiniNode::NothingReceived() { return FReceived.empty(); }

void TKOptimusMiniNode::ClearReceived() {
    FReceived.clear();
    FScanned = 0;
}

void TKOptimusMiniNode::WaitForKeypad() {
    static const TKOptimusMiniPacket poll = OptimusMiniPacket(omPoll, 0);
    for (int i = 0; i < KWaitRounds && NothingReceived() && !Terminated(); ++i) {
        SendPacket(poll);
        std::this_thread::sleep_for(2ms);
        PollOnce();
    }
    ClearReceived();
}

void TKOptimusMiniNode::WaitForAnswer() {
    std::this_thread::sleep_for(1ms);
    PollOnce();
    for (int i = 0; i < KWaitRounds && NothingReceived() && !Terminated(); ++i) {
        std::this_thread::sleep_for(1ms);
        PollOnce();
    }
    ClearReceived();
}

void TKOptimusMiniNode::Execute() {
    // A request is taken down as it is read, in one step: one the frame gives
    // while the keypad is served (new colours for a key being sent) stays up
    // for the next round instead of going down with the one served.
    bool init = false;
    bool images[3] = {};
    auto takeRequests = [&] {
        init = FInitRequest.exchange(false);
        for (int k = 0; k < 3; ++k) images[k] = FImageRequests[k].exchange(false);
    };
    while (!Terminated()) {
        takeRequests();
        if (!init && !images[0] && !images[1] && !images[2]) {
            std::unique_lock wake(FWakeLock);
            FWake.wait_for(wake, 10ms);
            if (Terminated()) return;
            takeRequests();
        }
        if (init) {
            WaitForKeypad();
            SendPacket(OptimusMiniPacket(omInitialise, 0));
            WaitForAnswer();
            SendPacket(OptimusMiniPacket(omBrightness, KBrightness));
            WaitForAnswer();
        }
        for (int k = 0; k < 3; ++k) {
            if (!images[k]) continue;
            BuildImage(k + 1);
            for (const TKOptimusMiniPacket& packet : ImagePackets) {
                if (Terminated()) return;
                SendPacket(packet);
                WaitForAnswer();
            }
        }
        for (int k = 0; k < 3; ++k) {
            if (!images[k]) continue;
            SendPacket(OptimusMiniPacket(omShowImage, static_cast<std::uint8_t>(k + 1)));
            WaitForAnswer();
        }
        WaitForKeypad();
        if (FDebugSound) ToneOutput().Tone(200, 1);
    }
}

}  // namespace zarn
