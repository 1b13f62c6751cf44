#include "nodes/devices/PioneerDVDNode.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

double DVDNow() { return GClock ? GClock->Time : 0; }

bool IsHexDigit(std::uint8_t B) {
    return (B >= '0' && B <= '9') || (B >= 'A' && B <= 'F') || (B >= 'a' && B <= 'f');
}

// The decimal number of Text, none when Text is empty or holds anything else.
std::optional<std::int64_t> DVDDecimal(const std::string& Text) {
    if (Text.empty() || Text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The play time of a time reply: h mm ss on a CD, mmm ss on a DVD.
std::optional<double> DVDReplyTime(const std::string& Reply, bool IsDVD) {
    if (Reply.size() < 5) return std::nullopt;
    const auto a = DVDDecimal(Reply.substr(0, IsDVD ? 3 : 1));
    const auto b = DVDDecimal(Reply.substr(IsDVD ? 3 : 1, 2));
    if (!a || !b) return std::nullopt;
    if (IsDVD) return *a * 60.0 + *b;
    const auto s = DVDDecimal(Reply.substr(3, 2));
    if (!s) return std::nullopt;
    return *a * 3600.0 + *b * 60.0 + *s;
}

}  // namespace

std::string PioneerSeekCommand(bool IsDVD, double Seconds) {
    if (!std::isfinite(Seconds) || Seconds < 0) Seconds = 0;
    Seconds = std::min(Seconds, 3.0e6);
    const auto whole = static_cast<std::int64_t>(std::floor(Seconds));
    const auto hundredths = static_cast<std::int64_t>(std::floor((Seconds - whole) * 100));
    char text[80];
    if (IsDVD) {
        const std::int64_t frame = std::max<std::int64_t>(1, whole * 25 + hundredths * 25 / 100);
        std::snprintf(text, sizeof text, "FR%.7lldSE\r", static_cast<long long>(frame));
    } else {
        std::snprintf(text, sizeof text, "BK%.2lld%.2lld%.2lldSE\r", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60), static_cast<long long>(hundredths * 75 / 100));
    }
    return text;
}

void TKPioneerDVDNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "controls Pioneer V7400 industrial CD/DVD player", "Pioneer");
    Info.Name = "DVDPlayer";
    Info.Bugs = "not spreadable";
}

TKPioneerDVDNode::TKPioneerDVDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId) {
    TKPioneerDVDNode::CreateDevicePins();
}

void TKPioneerDVDNode::CreateDevicePins() {
    const TKPinMethod none;
    TrayPin = TKDiffValuePin::New(this, "Tray (0=in 1=out)", none, cmpdInput, GValueBoolean, cmpsmSingle);
    PlayPin = TKDiffValuePin::New(this, "Play (0=pause, 1=play)", none, cmpdInput, GValueBoolean, cmpsmSingle);
    SeekTimePin = TKDiffValuePin::New(this, "seek Time (seconds)", none, cmpdInput, GValueTime, cmpsmSingle);
    DoSeekPin = TKDiffValuePin::New(this, "do Seek", none, cmpdInput, GValueBang, cmpsmSingle);
    DebugPin = TKDiffValuePin::New(this, "Debug", none, cmpdInput, GValueBoolean, cmpsmSingle);
    TimePin = TKValuePin::New(this, "actual Time (seconds)", none, cmpdOutput, GValueTime, cmpsmSingle);
    MediaTypePin =
        TKStringPin::New(this, "media type", none, cmpdOutput, StringTypeLib()->Multiline, cmpsmSingle);
}

void TKPioneerDVDNode::ConfigurePort() {
    Driver->SetBaudRate(br9600);
    Driver->SetDataBits(db8Bits);
    Driver->SetHwHandshaking(hhNone);
    Driver->SetStopBits(sb1Bits);
    Driver->SetParity(ptNone);
}

void TKPioneerDVDNode::Send(const std::string& Command) { Driver->WriteString(Command); }

void TKPioneerDVDNode::Debug(const std::string& Text) {
    if (DebugOn && GLog) GLog->Message(Text);
}

void TKPioneerDVDNode::SetMedia(std::int32_t Type) {
    MediaType = Type;
    MediaTypePin->SetString(0, Type == mtDVD ? "DVD" : Type == mtCD ? "CD" : "Unknown");
    MediaTypePin->SetEvaluated(true);
}

void TKPioneerDVDNode::AfterOpen() {
    LastTimeRequest = LastCommand = DVDNow();
    ReplyBuffer.clear();
    ReplyTooLong = false;
    State = 3;
    Send("?Y\r");
}

void TKPioneerDVDNode::BeforeClose() {
    State = 7;
    Send("PA\r");
    Ready = false;
    SetMedia(mtUnknown);
}

void TKPioneerDVDNode::ReceiveByte(std::uint8_t B) {
    LastByte = DVDNow();
    if (IsHexDigit(B)) {
        if (ReplyBuffer.size() < KMaxReplyBytes)
            ReplyBuffer.push_back(static_cast<char>(B));
        else
            ReplyTooLong = true;
        return;
    }
    // The buffer is taken before the reply is handled, so that whatever the
    // reply holds, the next one starts empty.
    std::string reply;
    reply.swap(ReplyBuffer);
    if (std::exchange(ReplyTooLong, false)) {
        Debug(Format("reply longer than %d digits: taken as an error", static_cast<std::int64_t>(KMaxReplyBytes)));
        reply = "E";
    }
    HandleReply(reply);
}

void TKPioneerDVDNode::HandleReply(const std::string& Reply) {
    bool error = !Reply.empty() && Reply[0] == 'E';
    switch (State) {
        case 1:
            Debug("check if cd " + LogExcerpt(Reply));
            if (!error) {
                Debug("set cd");
                SetMedia(mtCD);
                Ready = true;
                Send("PA\r");
            } else {
                Debug("set unknown");
                SetMedia(mtUnknown);
            }
            State = 0;
            return;
        case 2: {
            std::optional<double> time;
            if (!error && MediaType != mtUnknown && Reply != "0") {
                time = DVDReplyTime(Reply, MediaType == mtDVD);
                // A reply that is no time counts as an error reply.
                if (!time) error = true;
            }
            if (!error && MediaType != mtUnknown) {
                Debug("media type known, set time");
                if (time) {
                    TimePin->SetValue(0, *time);
                    TimePin->SetEvaluated(true);
                }
                State = 0;
                return;
            }
            TimePin->SetValue(0, 0);
            TimePin->SetEvaluated(true);
            SetMedia(mtUnknown);
            LastCommand = DVDNow();
            State = 3;
            Send("?Y\r");
            return;
        }
        case 3:
            Debug("check if dvd " + LogExcerpt(Reply));
            // A check reply that is not a number counts as an error reply;
            // one without digits at all (a bare "R") as success.
            if (!error && !Reply.empty() && !DVDDecimal(Reply)) error = true;
            if (!error) {
                Debug("set dvd");
                SetMedia(mtDVD);
                Ready = true;
                Send("ST\r");
                State = 0;
            } else {
                State = 1;
                Send("?K\r");
            }
            return;
        case 4:
            Debug("seeked and now pause " + LogExcerpt(Reply));
            State = 7;
            Send(MediaType == mtDVD ? "ST\r" : "PA\r");
            return;
        case 5:
            Debug("play ready " + LogExcerpt(Reply));
            State = 0;
            Playing = true;
            return;
        case 6:
            Debug("seeked and now play " + LogExcerpt(Reply));
            State = 5;
            Send("PL\r");
            return;
        case 7:
            Debug("pause ready " + LogExcerpt(Reply));
            State = 0;
            Playing = false;
            return;
        default:
            return;
    }
}

void TKPioneerDVDNode::RequestTime() {
    const double now = DVDNow();
    if (!(LastTimeRequest + 1 < now && LastCommand + 4 < now)) return;
    Debug("send time request");
    LastTimeRequest = now;
    State = 2;
    Send("?T\r");
}

void TKPioneerDVDNode::Seek(double Seconds) {
    LastCommand = DVDNow();
    State = Playing ? 6 : 4;
    const std::string command = PioneerSeekCommand(MediaType == mtDVD, Seconds);
    Send(command);
    Debug("sending " + command.substr(0, command.size() - 1));
    SeekSent = true;
}

void TKPioneerDVDNode::ProcessFrame() {
    for (TKDiffValuePin* pin : {TrayPin, PlayPin, SeekTimePin, DoSeekPin, DebugPin}) pin->Update(true);
    auto value = [](TKDiffValuePin* Pin) { return Pin->SliceCount > 0 ? Pin->GetValue(0) : 0.0; };
    DebugOn = value(DebugPin) >= 0.5;
    const double now = DVDNow();
    if (Ready && State == 0) {
        const bool trayOut = value(TrayPin) >= 0.5;
        if (!trayOut && TrayOut) {
            TrayOut = false;
            Debug("moving tray in");
            Send("CO\r");
        } else if (trayOut && !TrayOut) {
            TrayOut = true;
            Debug("moving tray out");
            Send("OP\r");
        }
        if (MediaType != mtUnknown) {
            const bool play = value(PlayPin) >= 0.5;
            if (!play && Playing) {
                LastCommand = now;
                Debug("send pause");
                State = 7;
                Send(MediaType == mtCD ? "PA\r" : "ST\r");
            } else if (play && !Playing) {
                LastCommand = now;
                Debug("send play");
                State = 5;
                Send("PL\r");
            }
        }
        const bool doSeek = value(DoSeekPin) >= 0.5;
        if (!doSeek && !SeekSent)
            Seek(value(SeekTimePin));
        else if (doSeek)
            SeekSent = false;
        RequestTime();
    }
    if (LastByte + 10 < now) {
        SetMedia(mtUnknown);
        RequestTime();
    }
}

}  // namespace zarn
