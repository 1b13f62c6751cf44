// S and R nodes: a sender publishes its input under a channel name, a
// receiver picks a channel by name and outputs what the sender receives, with
// no drawn link. One pair of classes per kind of data (value, string, colour,
// node reference); the channel names of a kind are global, listed in one
// enumeration whose entries' objects are the senders' hidden router outputs.
//
// A receiver links its hidden router input to the sender's router output at
// run time (never in the patch document); the jumpers of both nodes then let
// the receiver's consumers read the sender's source directly, in the same frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// The channels of one kind: names to senders' router pins. Entries without a
// sender are purged at every update, a name taken gets "#2", "#3" ..., an
// invalid index names no channel, and an unknown name is added (a receiver
// may name a channel before its sender exists).
class TKChannelInfo : public TKEnumSubType {
public:
    explicit TKChannelInfo(const std::string& AName);
};

// Pin joins the channels under Name, which comes back unique.
void AddChannelPin(TKChannelInfo* Channels, std::string& Name, TKPin* Pin);
// The pins of every entry named exactly Name (case-sensitive).
std::vector<TKPin*> FindChannelPins(TKChannelInfo* Channels, const std::string& Name);
// The entry whose pin is Pin goes.
void RemoveChannelPin(TKChannelInfo* Channels, TKPin* Pin);

class TKSendNode : public TKNode {
public:
    TKSendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The kind's channels; null once the unit finalized.
    virtual TKChannelInfo* GetChannelInfo() const = 0;

    // Per frame: the kind's channels update (their OnUpdate fires once a frame).
    void Frame(void* Sender, const TKVariant& Value);
    // OnUpdate of the channels: a changed "SendString" moves this sender to
    // that name (made unique), which is written back into the pin.
    void ChannelCheck(void* Sender, const TKVariant& Value);
    // The router output copies the input (a sender whose input is unlinked).
    void EvaluateRouter(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKPin* InputPin = nullptr;
    TKPin* RouterPin = nullptr;
    TKStringPin* SendStringPin = nullptr;

protected:
    // After the subclass made "Input Value" and the router output.
    void FinishCreate();
};

class TKReceiveNode : public TKNode {
public:
    TKReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual TKChannelInfo* GetChannelInfo() const = 0;

    // Switches the router input to the senders of the chosen channel, then
    // counts as any node does (the router input follows its sender).
    std::int32_t CalcSliceCount() override;
    // The sender's node.
    TKNode* GetImplicitSource() override;
    // The channel "ReceiveString" slice 0 names.
    std::string ChannelName();
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // OnUnlink of the router input: a sender that went is forgotten.
    void RouterUnlinked(void* Sender, const TKVariant& Value);

    TKPin* RouterPin = nullptr;
    TKPin* OutputPin = nullptr;
    TKEnumPin* ReceiveStringPin = nullptr;
    std::vector<TKPin*> SenderPins;
    // A sender's link broke from outside since the last count.
    bool SenderLost = false;

protected:
    // After the subclass made the router input and "Input Value".
    void FinishCreate();

private:
    void UnlinkAll();
};

// The concrete pairs. Each send class holds its kind's channels; the receive
// class of the kind shares them.
#define ZK_SEND_RECEIVE_PAIR(Kind, Category, SendHelp, ReceiveHelp)                                      \
    class TK##Kind##SendNode : public TKSendNode {                                                     \
    public:                                                                                            \
        static std::string GetNodeName(const TKNodeClass&) { return "S"; }                             \
        static std::string GetCategory(const TKNodeClass&) { return Category; }                        \
        static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {                           \
            TKNode::GetNodeInfo(Self, Info);                                                           \
            Info.Help = SendHelp;                                                                      \
        }                                                                                              \
        TK##Kind##SendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);        \
        TKChannelInfo* GetChannelInfo() const override { return Channels; }                           \
        static TKChannelInfo* Channels;                                                                \
    };                                                                                                 \
    class TK##Kind##ReceiveNode : public TKReceiveNode {                                               \
    public:                                                                                            \
        static std::string GetNodeName(const TKNodeClass&) { return "R"; }                             \
        static std::string GetCategory(const TKNodeClass&) { return Category; }                        \
        static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {                           \
            TKNode::GetNodeInfo(Self, Info);                                                           \
            Info.Help = ReceiveHelp;                                                                   \
        }                                                                                              \
        TK##Kind##ReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);     \
        TKChannelInfo* GetChannelInfo() const override { return TK##Kind##SendNode::Channels; }       \
    };

ZK_SEND_RECEIVE_PAIR(Value, "Value", "send numeric values to a R node in the patch",
                     "Receive numeric values from a S node in the patch")
ZK_SEND_RECEIVE_PAIR(String, "String", "send string values to a R node in the patch",
                     "Receive string values from a S node in the patch")
ZK_SEND_RECEIVE_PAIR(Color, "Color", "send colors to a R node in the patch",
                     "Receive colors from a S node in the patch")
ZK_SEND_RECEIVE_PAIR(Node, "Node", "send a transformation or a texture (..) to a R node in the patch",
                     "Receive a transformation or a texture (..) from a S node in the patch")

#undef ZK_SEND_RECEIVE_PAIR

}  // namespace zarn
