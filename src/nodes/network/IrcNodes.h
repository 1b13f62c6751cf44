// IRC (Network Open) and IRC (Network Private): a patch takes part in IRC
// chat. The channel node joins one channel, shows what is said there and
// says what arrives on "Input"; the private node exchanges private messages
// with "Receiver". Both keep the connection alive (40 seconds after a loss,
// with a new random identity), check nicknames, keep the list of the other
// users in the channel and strip IRC colour and control codes from what
// arrives. The client's events run on the GUI thread, in the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/network/IrcClient.h"

namespace zarn {

// The other users in the channel, in the order they came, each name once
// under the server's case mapping. Adding, finding and removing a name cost
// the same however long the list is (a names reply of 100,000 users is read
// in one pass); the list holds at most KCapacity names.
class TKIrcBuddyList {
public:
    static constexpr std::size_t KCapacity = 100000;

    // False when the name is there already (in any case) or the list is full.
    bool Add(std::string_view Nick);
    bool Remove(std::string_view Nick);
    bool Contains(std::string_view Nick) const;
    void Clear();
    std::size_t Size() const { return FIndex.size(); }
    bool Full() const { return Size() >= KCapacity; }
    // Folds the names anew when the server's case mapping differs; names
    // that now fold alike keep the first.
    void SetCaseMapping(TKIrcCaseMapping Mapping);
    // The names in order.
    const std::vector<std::string>& Names();

private:
    TKIrcCaseMapping FMapping = TKIrcCaseMapping::cmRfc1459;
    // Removed names leave an empty place until Names closes the gaps.
    std::vector<std::string> FNames;
    std::unordered_map<std::string, std::size_t> FIndex;  // folded name: its place
    std::string FKey;
};

class TKircNode : public TKNode, public IKIrcEvents {
public:
    static constexpr double KReconnectCountdown = 40;

    static std::string GetNodeName(const TKNodeClass&) { return "IRC"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKircNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void PrepareGraph(void* Sender, const TKVariant& Value);

    // Removes colour codes: character 3, "<" or ">" directly followed by one
    // or two digits, a comma and one or two digits, or by one or two digits.
    std::string StripColorCodes(const std::string& Text);
    // Removes the characters 2, 15, 31 and 127.
    static std::string StripControlCodes(const std::string& Text);
    bool CheckNick(const std::string& Nick);

    TKStringPin* InputPin;
    TKStringPin* NicknamePin;
    TKDiffValuePin* ConnectPin;
    TKStringPin* ServerPin;
    TKDiffValuePin* PortPin;
    TKStringPin* ChannelPin;
    TKDiffValuePin* ShowCodesPin;
    TKStringPin* SpeakerPin;
    TKStringPin* OutputPin;
    TKStringPin* BuddylistPin;
    TKValuePin* ConnectedPin;
    TKStringPin* ErrorPin;

    std::unique_ptr<TKIrcClient> Client;
    std::string LastError = "none";
    TKIrcBuddyList Buddies;
    bool ServerConnected = false;
    bool InChannel = false;
    bool Connecting = false;
    bool CountdownRunning = false;
    std::string ChannelName;
    double CountdownStart = 0;

protected:
    virtual void SendText(const std::string& Text);
    void ShowMessage(const std::string& Speaker, const std::string& Text);

    // IKIrcEvents
    void IrcConnected() override;
    void IrcDisconnected() override;
    void IrcError(std::int32_t Kind) override;
    void IrcPing() override;
    void IrcJoined(const std::string& Channel, const std::string& Nick) override;
    void IrcParted(const std::string& Channel, const std::string& Nick) override;
    void IrcQuitted(const std::string& Nick, const std::string& Reason) override;
    void IrcNickChanged(const std::string& Raw, const std::string& NewNick, const std::string& OldNick) override;
    void IrcNames(const std::string& Names) override;
    void IrcTopic(const std::string& Topic) override;
    void IrcNumeric(std::int32_t Number, const std::string& Text) override;
    void IrcRaw(const std::string& Line) override;
    void IrcChannelMessage(const std::string& Channel, const std::string& Nick, const std::string& Text) override;
    void IrcPrivateMessage(const std::string& Nick, const std::string& Text) override;

private:
    // The server welcomed us or pinged: we are connected, and join the channel if not in it.
    void ServerAnswered(const char* What);
    void ToggleConnection();
    void Connect();
    void Disconnect();
    void SetInChannel(bool Value);
    void JoinOrLeft(const std::string& Channel, const std::string& Nick, bool Joined);
    void AddBuddy(const std::string& Nick);
    void RemoveBuddy(const std::string& Nick);
    // Marks the list for writing out; PrepareGraph writes it once a frame.
    void OutputBuddyList();
    void WriteBuddyList();
    bool SameNick(const std::string& A, const std::string& B) const;
    bool FBuddiesChanged = false;
    bool FBuddyCapWarned = false;  // until the list has room again
    void ShowError();
    std::string Nickname() const;
};

class TKprivateIrcNode : public TKircNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKprivateIrcNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* ReceiverPin;

protected:
    void SendText(const std::string& Text) override;
    void IrcChannelMessage(const std::string&, const std::string&, const std::string&) override {}
    void IrcPrivateMessage(const std::string& Nick, const std::string& Text) override;
};

}  // namespace zarn
