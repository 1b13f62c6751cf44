// DVDPlayer: an industrial CD/DVD player on a serial line, driven by its
// two-letter commands: tray, play and pause, seeking by time, and a time
// request about every second whose answer is the current play time. It finds
// out by itself whether a DVD or a CD is loaded.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/SerialDeviceNode.h"

namespace zarn {

// The seek command for T seconds: "BK" mmssff "SE\r" on a CD (75 frames a
// second), "FR" and seven digits of the frame (25 a second, at least 1) and
// "SE\r" on a DVD.
std::string PioneerSeekCommand(bool IsDVD, double Seconds);

class TKPioneerDVDNode : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PioneerDVD"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPioneerDVDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateDevicePins() override;

    // 9600 baud, 8N1, no handshaking.
    void ConfigurePort() override;
    // Starts the media check.
    void AfterOpen() override;
    // Pauses and forgets the media.
    void BeforeClose() override;
    void ReceiveByte(std::uint8_t B) override;
    void ProcessFrame() override;

    enum : std::int32_t { mtUnknown = 0, mtDVD = 1, mtCD = 2 };

    TKDiffValuePin* TrayPin;
    TKDiffValuePin* PlayPin;
    TKDiffValuePin* SeekTimePin;
    TKDiffValuePin* DoSeekPin;
    TKDiffValuePin* DebugPin;
    TKValuePin* TimePin;
    TKStringPin* MediaTypePin;

    bool Ready = false;
    std::int32_t MediaType = mtUnknown;
    bool TrayOut = false;
    bool Playing = false;
    bool SeekSent = false;
    bool DebugOn = false;
    // The reply coming in: at most KMaxReplyBytes, the longest any reply of
    // the player is and then some. A longer run of digits is no reply: it is
    // taken as an error reply when it ends, and its bytes are not kept.
    static constexpr std::size_t KMaxReplyBytes = 32;
    std::string ReplyBuffer;
    bool ReplyTooLong = false;
    // The reply awaited: 0 none, 1 CD check, 2 time, 3 DVD check, 4 seek
    // (paused), 5 play, 6 seek (playing), 7 pause.
    std::int32_t State = 0;
    double LastTimeRequest = 0;
    double LastCommand = 0;
    double LastByte = 0;

private:
    void Send(const std::string& Command);
    void Debug(const std::string& Text);
    void SetMedia(std::int32_t Type);
    void HandleReply(const std::string& Reply);
    void RequestTime();
    void Seek(double Seconds);
};

}  // namespace zarn
