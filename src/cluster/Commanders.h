// The two concrete commanders. The client builds the server's graph inside
// its own patch "////CLIENT" and asks for the whole graph whenever it
// connects; the server answers such a request with a dump of the announced
// graph and only logs every other command a client sends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cluster/Commander.h"
#include "cluster/SideWorker.h"

namespace zarn {

class TKEnumPin;
class TKPatchClass;
struct TKBuiltSlices;

class TKClientCommander : public TKNetworkCommander {
public:
    // Asks for the server's graph on every OnConnected of the network.
    explicit TKClientCommander(TKNetwork* ANetwork);
    ~TKClientCommander() override;

    // "requesting scene graph for machine %d" (whatever the log level), then
    // a request dump to the server. Until the graph's clear graph comes,
    // every packet is dropped unread while the client holds a graph from
    // before (DropsPacket): a server frame that came
    // before it changes only what changed on the server since its last frame,
    // and set on the graph the client held when its connection was lost (the
    // frames in between never came) it showed a pulse beside the large
    // values of the frames before the drop, a state the server never held;
    // the graph brings every value.
    void RequestSceneGraph();
    bool DropsPacket(std::int32_t Command) override;
    // Releases every node built for the server and empties the register.
    void ClearGraph();

    void ReceiveRequestDump(std::int32_t Machine) override;
    void ReceiveClearGraph(std::int32_t Machine) override;
    // Builds Name in the client patch. A file name ("*.fx", "*.dll" or any
    // absolute path) is built only when it lies inside the program's effects,
    // freeframe or modules folder or the client folder: the server names
    // registered files by macro or bare name, and nothing else is a file a
    // peer may make this machine load.
    void CreateReceivedNode(const std::string& Name, TKNode*& Node) override;
    void DestroyReceivedNode(TKNode* Node) override;
    void DisconnectReceivedPins(TKPin* Output, TKPin* Input) override;
    void SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) override;
    void SubscribeReceivedPin(TKPin* Pin) override;
    void UnsubscribeReceivedPin(TKPin* Pin) override;
    void ConnectReceivedPins(TKPin* Output, TKPin* Input) override;
    // A SetValue packet of KBuiltValueBytes or more is built beside the
    // frame (PreparePacket), for a pin of any kind (configuration pins
    // included): the side worker checks its text, holds its slices against
    // the storage rule (refused by name before anything is built, the room
    // taken from the program's memory account when they fit, and held until
    // the value is set: that one check decides) and reads its items into
    // storage of the pin's kind; applying it then puts that storage in place
    // of the pin's in one step (TKPin::AdoptSlices), all in one frame. A
    // packet for a node or pin the client does not know is only checked,
    // and refused as ReceiveSetPinValue refuses it without a copy of its text.
    std::shared_ptr<TKNetwork::TKPrepared> PreparePacket(const std::uint8_t* Packet, std::int32_t Size,
                                                         std::shared_ptr<const void> Holder) override;
    bool ApplyPreparedSetValue(const std::uint8_t* Packet, std::int32_t Size) override;
    // A SetValue packet for an input or output pin of a node it built is a
    // value of that pin, a timestamp one of the clock; configuration pins may
    // change their node's pins: a value of one is a change of the graph.
    // From KBuiltValueBytes on each is built beside the frame.
    TKNetwork::TKPayloadTarget PayloadTarget(const std::uint8_t* Packet, std::int32_t Size) override;
    static constexpr std::int32_t KBuiltValueBytes = 64 * 1024;

    // Where the received nodes go: the client patch and its class (whose file
    // name's folder is the client folder). Set by the network system.
    TKNode* ClientPatch = nullptr;
    TKPatchClass* ClientPatchClass = nullptr;
    std::int32_t NextNodeID = 0;

private:
    struct TKBuildJob;
    // An enumeration's built slices made entries of its enumeration as it is
    // now; false when it changed since the build began.
    static bool ResolveOrdinals(TKEnumPin* Pin, TKBuiltSlices& Built);
    // Puts Built in place of Pin's slices in one step (TKPin::AdoptSlices);
    // Built then holds what the pin held.
    static void AdoptBuilt(TKPin* Pin, TKBuiltSlices& Built);
    // A value for a pin that holds KBuiltValueBytes or more (in its slices,
    // or in the texts of a string pin's few slices: 32 pins of one text of
    // 16 MiB each set to a short text held the frame for 0.79 s): read
    // into storage of the pin's kind in the frame (it is small: a large one
    // was built beside it), put in place of the pin's, and what the pin held
    // goes with the side worker. Setting it from the text freed the old
    // slices in the frame: 32 pins of 16 MiB set to one slice each in one
    // server frame held the frame for a second. False when the pin holds
    // less, or the value is one to set from the text.
    bool SetInPlaceOfLarge(TKPin* Pin, const std::string& Text);
    // How a refusal names Pin of Node (the server's Handle): the node's full
    // name, and its id when another node bears that name too.
    std::string RefusedPinName(std::int32_t Handle, const TKNode* Node, const TKPin* Pin) const;
    // The builds posted (until they go).
    std::vector<std::weak_ptr<TKBuildJob>> FJobs;
    // Storage of values' slices kept for the next builds (theirs too).
    struct TKSpareValues;
    std::shared_ptr<TKSpareValues> FSpareValues;
    void HandleRequest(void* Sender, const TKVariant& Value);
    // The folder relative file names resolve against.
    std::string ClientFolder() const;
    // Name as the factory creates it, "" when it may not be built here.
    std::string ResolveReceivedName(const std::string& Name) const;
    // A graph was asked for and its clear graph has not come yet.
    bool FAwaitingGraph = false;
    // Last: it goes first, waiting for a job that still reads.
    TKSideWorker FWorker{"zarn-build"};
};

class TKServerCommander : public TKNetworkCommander {
public:
    using TKNetworkCommander::TKNetworkCommander;

    // Notes that Machine wants the graph: however often a client asks in a
    // frame, it gets one dump, sent at the end of the frame's network phase
    // (SendWantedDumps); a client that asks while its last dump is still on
    // its way gets one more after it.
    void ReceiveRequestDump(std::int32_t Machine) override;
    // The dump: a clear graph, every announced node, their configuration
    // values, then each input's link (when made in a patch between announced
    // nodes) or its values; all addressed to Machine only.
    void SendDump(std::int32_t Machine);
    // Starts the dumps asked for. On the cluster's transport the frame takes
    // one snapshot of the dump's packets for all of them and the transport's
    // side worker frames and sends it; other networks get the dump at once.
    void SendWantedDumps();
    std::vector<std::int32_t> DumpsWanted;
    void ReceiveClearGraph(std::int32_t Machine) override;
    // A client never removes what the server announced: only logged.
    void ReceiveDestroyNode(std::int32_t Handle) override;
    void CreateReceivedNode(const std::string& Name, TKNode*& Node) override;
    void DestroyReceivedNode(TKNode* Node) override;
    void DisconnectReceivedPins(TKPin* Output, TKPin* Input) override;
    void SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) override;
    void SubscribeReceivedPin(TKPin* Pin) override;
    void UnsubscribeReceivedPin(TKPin* Pin) override;
    void ConnectReceivedPins(TKPin* Output, TKPin* Input) override;

protected:
    void BeforeFlush() override { SendWantedDumps(); }
};

}  // namespace zarn
