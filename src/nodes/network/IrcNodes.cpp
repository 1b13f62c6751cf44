#include "nodes/network/IrcNodes.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// The identity's letters come from a generator of their own, seeded from the
// system once: drawn from the process-wide generator they repeated in the
// same order in every run (it starts from seed 0), and every connect moved
// the sequences that patches seed and draw for themselves.
std::string IrcRandomLetters(int Count) {
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 25);
    std::string text;
    for (int i = 0; i < Count; ++i) text += static_cast<char>('a' + letter(generator));
    return text;
}

bool IrcChanged(const TKStringPin* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); }
bool IrcChanged(const TKDiffValuePin* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); }

void IrcDebug(const std::string& Text) {
    if (GLog) GLog->Debug(Text);
}

}  // namespace

// ---------------------------------------------------------------------------
// The buddy list

bool TKIrcBuddyList::Add(std::string_view Nick) {
    if (Full()) return false;
    const auto [it, added] = FIndex.try_emplace(IrcCaseFold(Nick, FMapping), FNames.size());
    if (added) FNames.emplace_back(Nick);
    return added;
}

bool TKIrcBuddyList::Remove(std::string_view Nick) {
    const auto it = FIndex.find(IrcCaseFold(Nick, FMapping));
    if (it == FIndex.end()) return false;
    FNames[it->second].clear();
    FIndex.erase(it);
    return true;
}

bool TKIrcBuddyList::Contains(std::string_view Nick) const {
    return FIndex.find(IrcCaseFold(Nick, FMapping)) != FIndex.end();
}

void TKIrcBuddyList::Clear() {
    FNames.clear();
    FIndex.clear();
}

void TKIrcBuddyList::SetCaseMapping(TKIrcCaseMapping Mapping) {
    if (Mapping == FMapping) return;
    FMapping = Mapping;
    std::vector<std::string> names = std::move(Names());
    Clear();
    for (const std::string& name : names) Add(name);
}

const std::vector<std::string>& TKIrcBuddyList::Names() {
    if (FNames.size() == FIndex.size()) return FNames;
    // Close the gaps the removed names left, keeping the order.
    std::size_t kept = 0;
    for (std::string& name : FNames) {
        if (name.empty()) continue;
        FIndex[IrcCaseFold(name, FMapping)] = kept;
        if (&FNames[kept] != &name) FNames[kept] = std::move(name);
        ++kept;
    }
    FNames.resize(kept);
    return FNames;
}

// ---------------------------------------------------------------------------
// IRC (Network Open)

void TKircNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "have a chat in an irc channel", "Open");
    Info.Warnings = "open a network connection";
}

TKircNode::TKircNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId), Client(std::make_unique<TKIrcClient>(this)) {
    TKStringTypeLib* types = StringTypeLib();
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, types->Greeting, cmpsmSingle);
    NicknamePin = TKStringPin::New(this, "Nickname", TKPinMethod(), cmpdInput, types->Nickname, cmpsmSingle);
    ConnectPin = TKDiffValuePin::New(this, "Connect", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    ServerPin = TKStringPin::New(this, "Server", TKPinMethod(), cmpdInput, types->ChatServer, cmpsmSingle);
    PortPin = TKDiffValuePin::New(this, "Port", TKPinMethod(), cmpdInput, GValueIPPort6667, cmpsmSingle);
    ChannelPin = TKStringPin::New(this, "Channel", TKPinMethod(), cmpdInput, types->ChatChannel, cmpsmSingle);
    ShowCodesPin = TKDiffValuePin::New(this, "Show Codes", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    SpeakerPin = TKStringPin::New(this, "Speaker", TKPinMethod(), cmpdOutput, types->SingleLine, cmpsmSingle);
    OutputPin = TKStringPin::New(this, "Output", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmSingle);
    BuddylistPin = TKStringPin::New(this, "Buddylist", TKPinMethod(), cmpdOutput, types->SingleLine, cmpsmManual);
    ConnectedPin = TKValuePin::New(this, "Connected", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
    ErrorPin = TKStringPin::New(this, "Error", TKPinMethod(), cmpdOutput, types->SingleLine, cmpsmSingle);
    BuddylistPin->SetManualSliceCount(0);
    ErrorPin->SetString(0, LastError);
    // What the server says shows whatever "Input" holds.
    KeepOutputCountsOfEmptyNode(*this);
    SetPrepareGraphHandler(ZK_METHOD(this, TKircNode, PrepareGraph));
}

void TKircNode::Destroy() {
    Client.reset();
    TKNode::Destroy();
}

std::string TKircNode::Nickname() const { return NicknamePin->SliceCount > 0 ? NicknamePin->GetString(0) : ""; }

void TKircNode::PrepareGraph(void*, const TKVariant&) {
    UpdateAllInputs();
    const double now = GClock ? GClock->GetTime() : 0;
    Client->Poll(now);
    const bool connect = ConnectPin->SliceCount > 0 && ConnectPin->GetBoolean(0);
    if (IrcChanged(ConnectPin)) {
        ToggleConnection();
    } else if ((IrcChanged(ServerPin) || IrcChanged(PortPin)) && connect) {
        Connect();
    } else {
        if (IrcChanged(ChannelPin) && ServerConnected && CheckNick(Nickname())) {
            if (InChannel) Client->Part(ChannelName);
            Client->Join(ChannelPin->GetString(0));
        }
        if (IrcChanged(NicknamePin)) {
            if (!CheckNick(Nickname())) {
                NicknamePin->SetString(0, Client->NickName);
                ErrorPin->SetString(0, "ERROR: " + LastError);
            } else if (ServerConnected) {
                Client->ChangeNick(Nickname());
                SetInChannel(true);
            } else if (connect) {
                Connect();
            }
        } else {
            if (IrcChanged(InputPin) && ServerConnected && InChannel) SendText(InputPin->GetString(0));
            if (connect && !ServerConnected && !Connecting) {
                if (!CountdownRunning) {
                    CountdownRunning = true;
                    CountdownStart = now;
                    IrcDebug("starting a reconnect countdown");
                } else if (now - CountdownStart > KReconnectCountdown) {
                    CountdownRunning = false;
                    ToggleConnection();
                }
            }
        }
    }
    WriteBuddyList();
    for (TKPin* pin : {static_cast<TKPin*>(SpeakerPin), static_cast<TKPin*>(OutputPin),
                       static_cast<TKPin*>(BuddylistPin), static_cast<TKPin*>(ConnectedPin),
                       static_cast<TKPin*>(ErrorPin)}) {
        pin->MarkAllSlicesChanged();
        pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
    }
}

void TKircNode::ToggleConnection() {
    const bool connect = ConnectPin->SliceCount > 0 && ConnectPin->GetBoolean(0);
    if (connect == ServerConnected) return;
    if (connect)
        Connect();
    else
        Disconnect();
}

void TKircNode::Connect() {
    Connecting = true;
    Client->RealName = IrcRandomLetters(6) + " " + IrcRandomLetters(8);
    Client->UserName = IrcRandomLetters(8);
    Client->EmailAddr = IrcRandomLetters(6) + "@" + IrcRandomLetters(7) + ".com";
    Client->IrcAddr = ServerPin->SliceCount > 0 ? ServerPin->GetString(0) : "";
    const double port = PortPin->SliceCount > 0 ? PortPin->GetValue(0) : 0;
    Client->IrcPort = std::isnan(port) ? 0 : static_cast<std::int32_t>(std::clamp(std::floor(port + 0.5), 0.0, 65535.0));
    const std::string nick = Nickname();
    if (CheckNick(nick)) {
        Client->NickName = nick;
        Client->AltNickName = nick;
        IrcDebug("now connecting with Realname=" + Client->RealName + ", Username=" + Client->UserName +
                 ", Email=" + Client->EmailAddr);
        Client->Connect(GClock ? GClock->GetTime() : 0);
    } else {
        ErrorPin->SetString(0, "ERROR: " + LastError);
    }
}

void TKircNode::Disconnect() {
    IrcDebug("disconnecting");
    Client->Quit();
}

bool TKircNode::CheckNick(const std::string& Nick) {
    const auto fail = [this](const char* Reason) {
        LastError = Reason;
        return false;
    };
    if (Nick.empty()) return fail("nickname is empty");
    if (Nick.size() <= 4) return fail("nickname is too short (has to be >= 5)");
    for (std::size_t i = 0; i < Nick.size(); ++i) {
        const auto c = static_cast<unsigned char>(Nick[i]);
        const bool digit = c >= '0' && c <= '9';
        if (i == 0 && digit) return fail("nickname has to start alphanumeric");
        if (!digit && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return fail("nickname contains special chars");
    }
    if (Buddies.Contains(Nick)) return fail("nickname already exists");
    LastError = "none";
    IrcDebug("checkNick Result ist: True");
    return true;
}

void TKircNode::SetInChannel(bool Value) {
    if (Value) ServerConnected = true;
    Connecting = false;
    InChannel = Value;
    if (!Value) {
        Buddies.Clear();
        FBuddyCapWarned = false;
        OutputBuddyList();
    }
    ConnectedPin->SetBoolean(0, Value);
}

void TKircNode::SendText(const std::string& Text) {
    Client->SayChannel(ChannelName, Text);
    ShowMessage(Nickname(), Text);
}

void TKircNode::ShowMessage(const std::string& Speaker, const std::string& Text) {
    SpeakerPin->SetString(0, Speaker);
    const bool codes = ShowCodesPin->SliceCount > 0 && ShowCodesPin->GetBoolean(0);
    OutputPin->SetString(0, codes ? Text : StripControlCodes(StripColorCodes(Text)));
}

// The colour character and the brackets start a code only when the digits
// follow them directly: ordinary text with a "<" and a number further on
// keeps every character. A code is one or two digits, or two such numbers
// joined by a comma; each is read where it stands, so a text full of "<" costs
// no more than its length.
std::string TKircNode::StripColorCodes(const std::string& Text) {
    const auto digits = [&](std::size_t From) {
        std::size_t n = 0;
        while (n < 2 && From + n < Text.size() && Text[From + n] >= '0' && Text[From + n] <= '9') ++n;
        return n;
    };
    std::string result;
    result.reserve(Text.size());
    std::size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c != '\x03' && c != '<' && c != '>') {
            result += c;
            ++i;
            continue;
        }
        std::size_t code = digits(i + 1);
        if (code > 0 && i + 1 + code < Text.size() && Text[i + 1 + code] == ',') {
            const std::size_t second = digits(i + 2 + code);
            if (second > 0) code += 1 + second;
        }
        if (code > 0)
            i += code + 1;
        else {
            if (c != '\x03') result += c;
            ++i;
        }
    }
    return result;
}

std::string TKircNode::StripControlCodes(const std::string& Text) {
    std::string result;
    result.reserve(Text.size());
    for (const char c : Text)
        if (c != '\x02' && c != '\x0F' && c != '\x1F' && c != '\x7F') result += c;
    return result;
}

bool TKircNode::SameNick(const std::string& A, const std::string& B) const { return Client->SameNick(A, B); }

void TKircNode::AddBuddy(const std::string& Nick) {
    Buddies.SetCaseMapping(Client->CaseMapping());
    if (Buddies.Full()) {
        if (!FBuddyCapWarned) {
            FBuddyCapWarned = true;
            const TKFormatArg args[] = {static_cast<std::int64_t>(TKIrcBuddyList::KCapacity)};
            Log("the buddy list holds at most %d names; further users in the channel are not listed", args,
                cmlWarning);
        }
        return;
    }
    IrcDebug("adding " + LogExcerpt(Nick) + " to buddylist");
    Buddies.Add(Nick);
}

void TKircNode::RemoveBuddy(const std::string& Nick) {
    Buddies.SetCaseMapping(Client->CaseMapping());
    if (!Buddies.Remove(Nick)) {
        IrcDebug("buddyname " + LogExcerpt(Nick) + " could not be removed, not on list!");
        return;
    }
    IrcDebug("removing " + LogExcerpt(Nick) + " from buddylist!");
    if (!Buddies.Full()) FBuddyCapWarned = false;
}

void TKircNode::OutputBuddyList() { FBuddiesChanged = true; }

// Once a frame, however many joins, parts and names the frame brought.
void TKircNode::WriteBuddyList() {
    if (!FBuddiesChanged) return;
    FBuddiesChanged = false;
    const std::vector<std::string>& names = Buddies.Names();
    BuddylistPin->SetManualSliceCount(static_cast<std::int32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) BuddylistPin->SetString(static_cast<std::int32_t>(i), names[i]);
    BuddylistPin->MarkAllSlicesChanged();
}

void TKircNode::ShowError() { ErrorPin->SetString(0, LastError); }

// ---------------------------------------------------------------------------
// Events

void TKircNode::ServerAnswered(const char* What) {
    IrcDebug(What);
    ServerConnected = true;
    if (!InChannel) {
        IrcDebug("we are connected, but not in the channel, join channel");
        Client->Join(ChannelPin->SliceCount > 0 ? ChannelPin->GetString(0) : "");
    }
    LastError = "none";
    ShowError();
}

void TKircNode::IrcConnected() { ServerAnswered("on connected Callback"); }

void TKircNode::IrcPing() { ServerAnswered("ping from server"); }

void TKircNode::JoinOrLeft(const std::string& Channel, const std::string& Nick, bool Joined) {
    const bool own = SameNick(Nick, Client->NickName);
    if (Joined) {
        ChannelName = Channel;
        if (own) {
            SetInChannel(true);
        } else {
            AddBuddy(Nick);
            OutputBuddyList();
        }
    } else if (own) {
        IrcDebug("no more in channel");
        SetInChannel(false);
    } else {
        RemoveBuddy(Nick);
        OutputBuddyList();
    }
    LastError = "none";
    ShowError();
}

void TKircNode::IrcJoined(const std::string& Channel, const std::string& Nick) {
    IrcDebug(LogExcerpt(Nick) + " joined " + LogExcerpt(Channel));
    JoinOrLeft(Channel, Nick, true);
}

void TKircNode::IrcParted(const std::string& Channel, const std::string& Nick) {
    IrcDebug(LogExcerpt(Nick) + " is disjoined from " + LogExcerpt(Channel));
    JoinOrLeft(Channel, Nick, false);
}

void TKircNode::IrcQuitted(const std::string& Nick, const std::string&) {
    IrcDebug(LogExcerpt(Nick) + "quitten");
    IrcParted(ChannelName, Nick);
}

// Our own new name stays off the list, which holds the others only.
void TKircNode::IrcNickChanged(const std::string& Raw, const std::string& NewNick, const std::string& OldNick) {
    IrcDebug("nickchangeCB raw data:" + LogExcerpt(Raw));
    RemoveBuddy(OldNick);
    if (!SameNick(NewNick, Client->NickName)) AddBuddy(NewNick);
    OutputBuddyList();
    LastError = "none";
    ShowError();
}

// The names reply lists us too; the list holds the others only.
void TKircNode::IrcNames(const std::string& Names) {
    std::size_t start = 0;
    while (start < Names.size()) {
        std::size_t end = Names.find(' ', start);
        if (end == std::string::npos) end = Names.size();
        std::string name = Names.substr(start, end - start);
        // Every mode prefix (several of them under multi-prefix): "@+carol" is carol.
        name.erase(0, name.find_first_not_of(Client->NamePrefixes()));
        if (!name.empty() && !SameNick(name, Client->NickName)) AddBuddy(name);
        start = end + 1;
    }
    OutputBuddyList();
    LastError = "none";
    ShowError();
}

void TKircNode::IrcTopic(const std::string& Topic) {
    IrcDebug("new topic set: " + LogExcerpt(Topic));
    LastError = "none";
    ShowError();
}

void TKircNode::IrcDisconnected() {
    IrcDebug("disconnected callback");
    SetInChannel(false);
    ServerConnected = false;
    LastError = "none";
    ShowError();
}

void TKircNode::IrcNumeric(std::int32_t Number, const std::string& Text) {
    IrcDebug("Msg From Server (" + std::to_string(Number) + "):" + LogExcerpt(Text));
    LastError = Number == 432 || Number == 451 ? "server Error: " + Text : "none";
    ShowError();
}

void TKircNode::IrcRaw(const std::string& Line) {
    IrcDebug("RawData Msg from Server" + LogExcerpt(Line));
    LastError = Line.rfind("ERROR", 0) == 0 ? "server Error: " + Line : "none";
    ShowError();
}

void TKircNode::IrcError(std::int32_t Kind) {
    static const char* const kinds[] = {"GeneralError", "SendError",        "ReceiveError",
                                        "ConnectError", " DisconnectError", "AcceptError"};
    IrcDebug("onerrorCB");
    LastError = std::string("server Error: Error Occured") + (Kind >= 0 && Kind <= 5 ? kinds[Kind] : "");
    if (Kind == 4) {
        SetInChannel(false);
        ServerConnected = false;
    }
    ShowError();
}

void TKircNode::IrcChannelMessage(const std::string&, const std::string& Nick, const std::string& Text) {
    IrcDebug("channelMSG: from " + LogExcerpt(Nick) + ": " + LogExcerpt(Text));
    ShowMessage(Nick, Text);
    LastError = "none";
    ShowError();
}

void TKircNode::IrcPrivateMessage(const std::string&, const std::string&) {}

// ---------------------------------------------------------------------------
// IRC (Network Private)

void TKprivateIrcNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKircNode>(Self, Info, "have a chat in an irc channel", "Private");
}

TKprivateIrcNode::TKprivateIrcNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKircNode(Class, ParentPatch, NodeId) {
    ReceiverPin =
        TKStringPin::New(this, "Receiver", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmSingle);
}

void TKprivateIrcNode::SendText(const std::string& Text) {
    Client->SayPrivate(ReceiverPin->SliceCount > 0 ? ReceiverPin->GetString(0) : "", Text);
}

void TKprivateIrcNode::IrcPrivateMessage(const std::string& Nick, const std::string& Text) {
    IrcDebug("privateMSG: from " + LogExcerpt(Nick) + ": " + LogExcerpt(Text));
    ShowMessage(Nick, Text);
}

}  // namespace zarn
