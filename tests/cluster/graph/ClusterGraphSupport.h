// Cluster graph tests without sockets: a network that records what the
// commander sends, a patch layer with the cluster unit started on it, and
// helpers that read recorded packets back.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../core/PatchFixture.h"
#include "cluster/ClusterSystem.h"
#include "cluster/Commanders.h"
#include "cluster/Network.h"
#include "cluster/NodeManagers.h"
#include "core/patch/Actions.h"

namespace zarn::test {

// Records every payload instead of sending it.
class TKRecordingNetwork : public TKNetwork {
public:
    struct TKSent {
        std::int32_t Machine;
        std::vector<std::uint8_t> Packet;
        bool Reliable;
        std::int32_t Command() const {
            std::int32_t c = 0;
            std::memcpy(&c, Packet.data(), 4);
            return c;
        }
        std::int32_t IntAt(std::size_t Offset) const {
            std::int32_t v = 0;
            std::memcpy(&v, Packet.data() + Offset, 4);
            return v;
        }
        std::string Text() const { return reinterpret_cast<const char*>(Packet.data() + 12); }
    };

    explicit TKRecordingNetwork(bool AIsServer) : TKNetwork(AIsServer, "", "") {
        LocalMachine = std::make_unique<TKNetworkMachine>();
        if (!AIsServer) ServerMachine = LocalMachine.get();
    }
    void SendTo(std::int32_t Machine, const void* Payload, std::int32_t Size) override {
        Record(Machine, Payload, Size, true);
    }
    void SendToAll(const void* Payload, std::int32_t Size, bool Reliable) override {
        Record(KAllMachines, Payload, Size, Reliable);
    }
    void Flush() override { ++Flushes; }
    // What the transport answers while it hands out a payload its commander
    // built beside the frame.
    std::shared_ptr<TKPrepared> Prepared;
    std::shared_ptr<TKPrepared> PreparedReceived() override { return Prepared; }
    // Line i becomes machine i + 1, as on the real network.
    void SetMachineList(const std::vector<std::string>* Strings) override {
        ClearMachines();
        for (std::size_t i = 0; Strings && i < Strings->size(); ++i) {
            Machines.push_back(std::make_unique<TKNetworkMachine>());
            Machines.back()->HostName = (*Strings)[i];
            Machines.back()->MachineID = static_cast<std::int32_t>(i + 1);
        }
    }

    // The commands sent so far, in order.
    std::vector<std::int32_t> Commands() const {
        std::vector<std::int32_t> commands;
        for (const auto& sent : Sent) commands.push_back(sent.Command());
        return commands;
    }
    std::vector<TKSent> Sent;
    std::int32_t Flushes = 0;

private:
    void Record(std::int32_t Machine, const void* Payload, std::int32_t Size, bool Reliable) {
        const auto* bytes = static_cast<const std::uint8_t*>(Payload);
        Sent.push_back(TKSent{Machine, std::vector<std::uint8_t>(bytes, bytes + Size), Reliable});
    }
};

class ClusterGraphTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        InitClusterUnit();
        ClusterSystem()->MakeNetwork = [this](bool Server) {
            auto network = std::make_unique<TKRecordingNetwork>(Server);
            Net = network.get();
            return network;
        };
        Root = OpenRoot("");
        ASSERT_NE(Root, nullptr);
    }
    void TearDown() override {
        FinalizeClusterUnit();
        Net = nullptr;
        PatchTest::TearDown();
    }

    // Switches the cluster mode on (4 server, 3 client).
    void StartMode(std::uint8_t Mode) { GNetworkSystem->SetMode(Mode); }
    TKNetworkCommander* Commander() const { return ClusterSystem()->GetCommander(); }

    // A node of the root patch; Managers "BoyGroup" mirrors it.
    TKNode* Add(const std::string& Name, const std::string& Managers = "") {
        TKPatchAction* action = Root->NewPatchAction();
        TKNodeAction* node = action->AddNode();
        node->SetNodeName(Name);
        if (!Managers.empty()) node->SetManagers(Managers);
        Perform(action);
        return GLastCreatedNode;
    }
    // Draws (or, with Linked false, removes) the link Src.SrcPin -> Dst.DstPin.
    void Link(TKNode* Src, TKNode* Dst, bool Linked = true, const std::string& SrcPin = "Output",
              const std::string& DstPin = "Input") {
        TKPatchAction* action = Root->NewPatchAction();
        TKLinkAction* link = action->AddLink();
        link->SetSrcNodeId(Src->NodeId);
        link->SetSrcPinName(SrcPin);
        link->SetDstNodeId(Dst->NodeId);
        link->SetDstPinName(DstPin);
        if (!Linked) link->SetDeleteMe();
        Perform(action);
    }
    // Writes one value into Node's pin as the inspector does.
    void SetPin(TKNode* Node, const std::string& Pin, const std::string& Value) {
        TKPatchAction* action = Root->NewPatchAction();
        TKPinAction* pin = action->AddNode(Node->NodeId)->AddPin(Pin);
        pin->SetSliceCount(1);
        pin->AddValue(Value);
        Perform(action);
    }
    void Delete(TKNode* Node) {
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode(Node->NodeId)->SetDeleteMe();
        Perform(action);
    }
    std::int32_t CountLogged(const std::string& Text) const {
        std::int32_t count = 0;
        for (const auto& entry : FLog->Entries) count += entry.second == Text ? 1 : 0;
        return count;
    }

    TKPatch* Root = nullptr;
    TKRecordingNetwork* Net = nullptr;
};

}  // namespace zarn::test
