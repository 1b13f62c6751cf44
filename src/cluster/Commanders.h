// The two concrete commanders. The client builds the server's graph inside
// its own patch "////CLIENT" and asks for the whole graph whenever it
// connects; the server answers such a request with a dump of the announced
// graph and only logs every other command a client sends.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/Commander.h"
#include "cluster/SideWorker.h"
#include "utils/CommaText.h"

namespace zarn {

class TKPatchClass;

class TKClientCommander : public TKNetworkCommander {
public:
    // Asks for the server's graph on every OnConnected of the network.
    explicit TKClientCommander(TKNetwork* ANetwork);
    ~TKClientCommander() override;

    // "requesting scene graph for machine %d" (whatever the log level), then
    // a request dump to the server.
    void RequestSceneGraph();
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
    // On a network that continues payloads (the cluster's transport), a SetValue packet of KStagedValueBytes
    // or more is taken over: its text is checked and its items counted by the side worker, then the pin gets
    // its slice count and, frame by frame within the network's budget, its slices, as SetValuesText would set
    // them. The packets after it wait until it is done.
    bool TakeOverSetValue(const std::uint8_t* Packet, std::int32_t Size) override;
    bool ContinueReceived(std::size_t& Work, std::size_t Budget) override;
    // A SetValue packet for an input or output pin of a node it built is a
    // value of that pin (taken over at KStagedValueBytes and above), a
    // timestamp one of the clock; configuration pins may change their node's
    // pins, so nothing passes a value of one.
    TKNetwork::TKPayloadTarget PayloadTarget(const std::uint8_t* Packet, std::int32_t Size) override;
    TKNetwork::TKPayloadTarget ContinuedTarget() override;
    static constexpr std::int32_t KStagedValueBytes = 64 * 1024;
    // The work one slice counts beside its text, in the bytes of ordinary
    // payloads the same time applies (ClusterApplyBench, each frame of a
    // value next to a frame of small values). A string pin's slice that
    // holds its text already or takes the buffer of the slice before counts
    // KStagedSliceWork: a frame of one-character slices costs about two
    // thirds of a frame of small values, and a 64 MiB value takes 265
    // frames. One that takes a text of its own (an allocation, fresh memory)
    // counts KStagedNewTextWork more: a frame of distinct short texts costs
    // four fifths of one of small values. A value pin's slice counts
    // KStagedValueSliceWork: a frame of "1,1,1,..." costs about nine tenths
    // of one of small values (a 64 MiB value takes about 330 frames). A slice
    // of any other pin, set from a text of its own, counts
    // KStagedTextSliceWork, what a value pin's did before its numbers were
    // read without the library's full reader.
    static constexpr std::size_t KStagedSliceWork = 32;
    static constexpr std::size_t KStagedNewTextWork = 180;
    static constexpr std::size_t KStagedValueSliceWork = 40;
    static constexpr std::size_t KStagedTextSliceWork = 48;
    // An enumeration's slice whose name is not the one of the slice before
    // counts KStagedLookupWork more (the name's lookup); one of the same name
    // takes the same entry without it.
    static constexpr std::size_t KStagedLookupWork = 64;
    // Whether a packet taken over is not done yet.
    bool Staging() const { return FStaged != nullptr; }

    // Where the received nodes go: the client patch and its class (whose file
    // name's folder is the client folder). Set by the network system.
    TKNode* ClientPatch = nullptr;
    TKPatchClass* ClientPatchClass = nullptr;
    std::int32_t NextNodeID = 0;

private:
    struct TKStagedValues {
        std::int32_t Node = 0;
        std::int32_t Pin = 0;
        // The packet from its text on, the text alone once read: in the
        // network's store while Owner holds it, else in Copy.
        std::string_view Text;
        std::shared_ptr<const void> Owner;
        std::string Copy;
        // Set by the worker, read after Ready.
        bool Consistent = false;
        std::size_t Count = 0;
        std::atomic<bool> Ready{false};
        // The frame's side.
        bool Started = false;
        TKPin* Target = nullptr;
        std::optional<TKCommaTextReader> Reader;
        std::size_t Next = 0;
        std::size_t Frames = 0;  // the frames it took (the first may only make room)
        // The slices set so far and the work they counted.
        std::size_t Set = 0;
        std::size_t SetWork = 0;
        // The slices whose storage was faulted in ahead of the frame.
        std::size_t Prefaulted = 0;
        // The pin's count at the end; grown towards it frame by frame, ahead
        // of the slices set, when the pin could make room for it.
        std::int32_t Final = 0;
        bool Growing = false;
        // A quoted item read out of the text; the item as a text of its own.
        std::string Item;
        std::string Slice;
    };
    // Checks and starts the packet taken over; false when it ends there.
    bool StartStaged(TKStagedValues& Job);
    // Has the side worker fault in the storage of Slices slices of Pin from
    // slice From on (within the room it made for the value), ahead of the
    // frames that grow into it: for string and value pins.
    void PrefaultStaged(TKStagedValues& Job, TKPin& Pin, std::size_t From, std::size_t Slices);
    // Ends the packet taken over; its text goes with the side worker, not
    // with the frame. Returns false (nothing continues).
    bool DropStaged();
    std::shared_ptr<TKStagedValues> FStaged;
    void HandleRequest(void* Sender, const TKVariant& Value);
    // The folder relative file names resolve against.
    std::string ClientFolder() const;
    // Name as the factory creates it, "" when it may not be built here.
    std::string ResolveReceivedName(const std::string& Name) const;
    // Last: it goes first, waiting for a job that still reads.
    TKSideWorker FWorker;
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
