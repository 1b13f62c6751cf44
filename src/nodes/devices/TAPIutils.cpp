#include "nodes/devices/TAPIutils.h"

#include <cstdio>

#include "core/startup/StartupLog.h"
#include "nodes/devices/ComPortUtils.h"
#include "platform/os/serial/ComPortMap.h"
#include "utils/CommaText.h"
#include "utils/SettingsFile.h"

namespace zarn {

std::string TapiErrorText(std::int32_t Code) {
    if (Code >= 0) return "The operation completed successfully.";
    switch (Code) {
        case KTapiBadDeviceId: return "No modem is configured under this number.";
        case KTapiInvalAddress:
            return "The phone number holds characters other than 0-9 * # + , W P T and blanks, or none of them.";
        case KTapiOperationFailed: return "The modem's serial port could not be opened or written.";
        default: {
            char text[40];
            std::snprintf(text, sizeof text, "Unknown TAPI error %.8x", static_cast<std::uint32_t>(Code));
            return text;
        }
    }
}

void CheckTapi(std::int32_t Code) {
    if (Code < 0) throw ETapiError("TAPI error: " + TapiErrorText(Code), Code);
}

std::string CallStateText(std::uint32_t State) {
    switch (State) {
        case 0:
        case 1: return "Idle";
        case 2: return "Offering";
        case 4: return "Accepted";
        case 8: return "Dialtone";
        case 16: return "Dialing";
        case 32: return "Ringback";
        case 64: return "Busy";
        case 128: return "SpecialInfo";
        case 256: return "Connected";
        case 512: return "Proceeding";
        case 1024: return "OnHold";
        case 2048: return "Conferenced";
        case 4096: return "OnHoldPendConf";
        case 8192: return "OnHoldPendTransfer";
        case 16384: return "Disconnected";
        case 32768: return "Unknown";
        default: return "Unknown (" + std::to_string(State) + ")";
    }
}

bool IsDialableNumber(const std::string& Number) {
    bool digits = false;
    for (const char c : Number) {
        if (c == ' ') continue;
        const bool dial = (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ',' || c == 'W' ||
                          c == 'P' || c == 'T';
        if (!dial) return false;
        digits = true;
    }
    return digits;
}

std::vector<TKModem> ReadModemConfig(const std::string& Path) {
    std::vector<TKModem> modems;
    for (const auto& [name, value] : ReadSettingsGroup(Path, "Modems"))
        if (const int port = ComPortNumber(value); port > 0 && !name.empty()) modems.push_back({name, port});
    return modems;
}

std::vector<TKModem> EnumerateTapiDevices() {
    StartupLogAdd("enumeratig TAPI Devices...");
    const std::string path = UserSettingsFilePath();
    std::vector<TKModem> modems = path.empty() ? std::vector<TKModem>() : ReadModemConfig(path);
    std::vector<std::string> names;
    for (const TKModem& m : modems) names.push_back(m.Name);
    StartupLogAdd("found TAPI devices: " + JoinCommaText(names));
    return modems;
}

// ---------------------------------------------------------------------------
// TKTapiWrapper

TKTapiWrapper::TKTapiWrapper() : Devices(EnumerateTapiDevices()), FLine(std::make_unique<TKComPortDriver>()) {
    FLine->SetOnReceive(&TKTapiWrapper::Receive, this);
    // Dialing and hanging up run on the frame thread.
    FLine->UseSendQueue("Bell");
}

TKTapiWrapper::~TKTapiWrapper() {
    if (Call) FLine->WriteString("ATH\r");
    FLine->Close();
}

void TKTapiWrapper::CloseLine() {
    FLine->Close();
    FPending.clear();
}

void TKTapiWrapper::Dial(std::int32_t DeviceId, const std::string& Number) {
    // Before anything reaches the modem: a CR or "+++" in the number would
    // make it run commands of its own.
    if (!IsDialableNumber(Number)) CheckTapi(KTapiInvalAddress);
    if (Call) FLine->WriteString("ATH\r");
    Call = false;
    FState = 0;
    CloseLine();
    if (DeviceId < 0 || DeviceId >= static_cast<std::int32_t>(Devices.size())) CheckTapi(KTapiBadDeviceId);
    FLine->Port = static_cast<TComPortNumber>(Devices[DeviceId].ComPort - 1);
    if (!FLine->Open()) CheckTapi(KTapiOperationFailed);
    if (!FLine->WriteString("ATDT" + Number + ";\r")) CheckTapi(KTapiOperationFailed);
    Call = true;
    FState = KCallStateDialing;
}

void TKTapiWrapper::DropCall() {
    if (!Call) return;
    if (!FLine->WriteString("ATH\r")) CheckTapi(KTapiOperationFailed);
    Call = false;
    FState = 0;
}

std::uint32_t TKTapiWrapper::CallState() {
    if (!Call) return 0;
    FLine->Poll();
    return FState;
}

void TKTapiWrapper::Receive(void* Receiver, TKComPortDriver*, const std::uint8_t* Buffer, std::int32_t Count) {
    auto* self = static_cast<TKTapiWrapper*>(Receiver);
    for (std::int32_t i = 0; i < Count; ++i) {
        const char c = static_cast<char>(Buffer[i]);
        if (c == '\r' || c == '\n') {
            if (!self->FPending.empty()) self->ResultLine(self->FPending);
            self->FPending.clear();
        } else if (self->FPending.size() < 256) {
            self->FPending.push_back(c);
        }
    }
}

void TKTapiWrapper::ResultLine(const std::string& Line) {
    // Other lines (the echo of the command, "RING") leave the state as it is.
    if (Line == "OK")
        FState = KCallStateRingback;
    else if (Line == "BUSY")
        FState = KCallStateBusy;
    else if (Line == "NO CARRIER" || Line == "NO DIALTONE" || Line == "NO DIAL TONE" || Line == "NO ANSWER")
        FState = KCallStateDisconnected;
    else if (Line.starts_with("CONNECT"))
        FState = KCallStateConnected;
}

}  // namespace zarn
