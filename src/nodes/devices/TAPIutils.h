// Telephone calls through an AT-command modem on a serial port: the error
// exception and texts, the call-state texts, the list of modems and the
// wrapper that dials and hangs up.
//
// The modems are those of the group [Modems] of the user's settings file
// (~/.config/zarn/zarn.conf), one "Name = COMn" line each, in file order; the
// port numbers name device files as every serial port does (ComPortMap.h).
// A call is placed with "ATDT<number>;" (the modem returns to command mode
// once it has dialled: the phone rings, no data call follows) and dropped
// with "ATH"; the call's state follows the modem's result codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/Errors.h"

namespace zarn {

class TKComPortDriver;

class ETapiError : public EKError {
public:
    ETapiError(const std::string& Message, std::int32_t Code) : EKError(Message), ErrorCode(Code) {}
    std::int32_t ErrorCode;
};

// The result codes this layer raises (negative as 32-bit integers).
constexpr std::int32_t KTapiBadDeviceId = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t KTapiInvalAddress = static_cast<std::int32_t>(0x80000010u);
constexpr std::int32_t KTapiOperationFailed = static_cast<std::int32_t>(0x80000048u);

// Call states (one bit each).
constexpr std::uint32_t KCallStateIdle = 1;
constexpr std::uint32_t KCallStateDialing = 16;
constexpr std::uint32_t KCallStateRingback = 32;
constexpr std::uint32_t KCallStateBusy = 64;
constexpr std::uint32_t KCallStateConnected = 256;
constexpr std::uint32_t KCallStateDisconnected = 16384;

// The description of an error code; "Unknown TAPI error xxxxxxxx" for codes
// without one; the success message for codes of 0 and above.
std::string TapiErrorText(std::int32_t Code);
// Raises ETapiError("TAPI error: " + the code's text) for a negative code.
void CheckTapi(std::int32_t Code);
// "Idle" for 0 and 1, the state's name for one state bit, else
// "Unknown (<number>)".
std::string CallStateText(std::uint32_t State);
// Whether Number holds only dial characters (0-9 * # + , W P T and blanks)
// and at least one that is not a blank. Anything else could smuggle commands
// to the modem.
bool IsDialableNumber(const std::string& Number);

struct TKModem {
    std::string Name;
    std::int32_t ComPort;  // 1 .. 32
};
// The [Modems] entries of the settings file at Path whose value names a COM
// port, in file order.
std::vector<TKModem> ReadModemConfig(const std::string& Path);
// The modems of the user's settings file, with two start-up log lines.
std::vector<TKModem> EnumerateTapiDevices();

class TKTapiWrapper {
public:
    TKTapiWrapper();
    // Hangs up a placed call and closes the port (errors ignored).
    ~TKTapiWrapper();
    TKTapiWrapper(const TKTapiWrapper&) = delete;
    TKTapiWrapper& operator=(const TKTapiWrapper&) = delete;

    // Refuses a number that is not dialable (nothing is written), drops the
    // call of an earlier dial and closes its port, then opens the port of
    // modem DeviceId and dials. Raises ETapiError.
    void Dial(std::int32_t DeviceId, const std::string& Number);
    // Hangs up a placed call. Raises ETapiError when the modem cannot be told.
    void DropCall();
    // 0 without a call; otherwise the state the modem's answers so far give.
    std::uint32_t CallState();
    bool IsConnected() { return CallState() == KCallStateConnected; }

    std::vector<TKModem> Devices;
    // A call was placed and not dropped.
    bool Call = false;

private:
    static void Receive(void* Receiver, TKComPortDriver* Sender, const std::uint8_t* Buffer, std::int32_t Count);
    void ResultLine(const std::string& Line);
    void CloseLine();

    std::unique_ptr<TKComPortDriver> FLine;
    std::uint32_t FState = 0;
    std::string FPending;
};

}  // namespace zarn
