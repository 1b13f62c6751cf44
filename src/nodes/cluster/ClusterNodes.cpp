#include "nodes/cluster/ClusterNodes.h"

#include "cluster/ClusterSystem.h"
#include "cluster/Network.h"
#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumBoygroupLogLevel = nullptr;
TKEnumSubType* GEnumBoygroupBroadcastMode = nullptr;
TKEnumSubType* GEnumGraphRequestMode = nullptr;

namespace {

TKEnumSubType* MakeClusterEnum(const std::string& Name, const std::vector<std::string>& Entries) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(0);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

void FreeClusterEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

TKNetwork* ClusterNetwork() {
    TKClusterNetworkSystem* system = ClusterSystem();
    return system ? system->GetNetwork() : nullptr;
}

// Slice 0 of an enumeration pin as an entry index, 0 without slices.
std::int32_t FirstOrd(const TKEnumPin* Pin) {
    const std::int32_t ord = Pin->SliceCount > 0 ? Pin->GetValidOrd(0) : 0;
    return ord < 0 ? 0 : ord;
}

}  // namespace

// --- Boygroup (ZARN Server) -------------------------------------------------------------------

void TKBoygroupServerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "defines the render server in a multi-machine setup");
}

TKBoygroupServerNode::TKBoygroupServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    ClientsPin = TKStringPin::New(this, "Clients", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    LogLevelPin =
        TKEnumPin::New(this, "Log to TTY", TKPinMethod(), cmpdInput, GEnumBoygroupLogLevel, cmpsmSingle);
    BroadcastModePin =
        TKEnumPin::New(this, "Broadcast Mode", TKPinMethod(), cmpdInput, GEnumBoygroupBroadcastMode, cmpsmSingle);
    ConnectedPin = TKValuePin::New(this, "Connected", ZK_PIN_METHOD(this, TKBoygroupServerNode, EvaluateConnected),
                                   cmpdOutput, GValueBoolean, cmpsmManual);
    SetPrepareGraphHandler(ZK_METHOD(this, TKBoygroupServerNode, Frame));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKBoygroupServerNode::Frame(void*, const TKVariant&) {
    if (!GNetworkSystem || !GNetworkSystem->IsServer()) return;
    LogLevelPin->Update(true);
    GNetworkSystem->LogLevel = static_cast<TKNetworkLogLevel>(FirstOrd(LogLevelPin));
    BroadcastModePin->Update(true);
    if (BroadcastModePin->Changed)
        GNetworkSystem->BroadcastMode = static_cast<TKNetworkBroadcastMode>(FirstOrd(BroadcastModePin));
    ClientsPin->Update(true);
    TKNetwork* network = ClusterNetwork();
    if (ClientsPin->Changed && network) {
        std::vector<std::string> clients;
        for (std::int32_t i = 0; i < ClientsPin->SliceCount; ++i) clients.push_back(TrimBlanks(ClientsPin->GetString(i)));
        network->SetMachineList(&clients);
    }
    ConnectedPin->SetManualSliceCount(network ? network->GetMachineCount() : 0);
}

void TKBoygroupServerNode::EvaluateConnected(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    TKNetwork* network = GNetworkSystem && GNetworkSystem->IsServer() ? ClusterNetwork() : nullptr;
    for (std::int32_t i = From; i <= To; ++i) {
        const TKNetworkMachine* machine = network ? network->GetMachine(i) : nullptr;
        ConnectedPin->SetValue(i, machine && machine->Connected ? 1 : 0);
    }
    OutputsRangeUpdated(From, To);
}

// --- Boygroup (ZARN Client) -------------------------------------------------------------------

void TKBoygroupIDNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "information for the render client in a multi-machine setup");
}

TKBoygroupIDNode::TKBoygroupIDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    ServerIDPin = TKValuePin::New(this, "ServerID", TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle);
    LogLevelPin =
        TKEnumPin::New(this, "Log to TTY", TKPinMethod(), cmpdInput, GEnumBoygroupLogLevel, cmpsmSingle);
    GraphRequestPin =
        TKEnumPin::New(this, "Graph Request", TKPinMethod(), cmpdInput, GEnumGraphRequestMode, cmpsmSingle);
    ClientIDPin = TKValuePin::New(this, "ClientID", TKPinMethod(), cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKBoygroupIDNode, Frame));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKBoygroupIDNode::Frame(void*, const TKVariant&) {
    ServerIDPin->Update(true);
    LogLevelPin->Update(true);
    GraphRequestPin->Update(true);
    TKNetwork* network = ClusterNetwork();
    const bool client = GNetworkSystem && GNetworkSystem->IsClient();
    if (client) {
        if (LogLevelPin->Changed) GNetworkSystem->LogLevel = static_cast<TKNetworkLogLevel>(FirstOrd(LogLevelPin));
        if (GraphRequestPin->Changed)
            GNetworkSystem->GraphRequestMode = static_cast<TKGraphRequestMode>(FirstOrd(GraphRequestPin));
    }
    const double id = client && network && network->LocalMachine ? network->LocalMachine->MachineID - 1
                                                                  : (ServerIDPin->SliceCount > 0 ? ServerIDPin->GetValue(0) : 0);
    ClientIDPin->SetValue(0, id);
    ClientIDPin->MarkAllSlicesChanged();
}

void InitBoygroupNodes() {
    if (!GEnumBoygroupLogLevel) {
        GEnumBoygroupLogLevel = MakeClusterEnum("BoygroupNetworkLogLevel", {"None", "Connection", "Graph", "Full"});
        GEnumBoygroupBroadcastMode = MakeClusterEnum("BoygroupNetworkMode", {"UDP", "TCP", "Quiet"});
        GEnumGraphRequestMode = MakeClusterEnum("GraphRequestMode", {"OnEveryConnect", "OnFirstConnectOnly"});
    }
    GNodeFactory->Register<TKBoygroupServerNode>();
    GNodeFactory->Register<TKBoygroupIDNode>();
}

void FinalizeBoygroupNodes() {
    FreeClusterEnum(GEnumGraphRequestMode);
    FreeClusterEnum(GEnumBoygroupBroadcastMode);
    FreeClusterEnum(GEnumBoygroupLogLevel);
}

}  // namespace zarn
