#include "cluster/Commanders.h"

#include "cluster/Network.h"
#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchClass.h"
#include "core/pins/Pin.h"
#include "core/runtime/Log.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WritePath.h"

namespace zarn {

namespace {

void ClusterLine(TKNetworkLogLevel Level, TKLogSeverity Severity, const std::string& Text) {
    if (!ClusterLogs(Level)) return;
    EnsureLog();
    GLog->Add(Text, Severity);
}

std::string PinOf(const TKPin* Pin) {
    const TKBasicNode* node = Pin->GetOwner();
    return (node ? node->GetNodeInfo().Name : std::string()) + "." + Pin->GetName();
}

}  // namespace

// --- TKClientCommander --------------------------------------------------------------------------

TKClientCommander::TKClientCommander(TKNetwork* ANetwork) : TKNetworkCommander(ANetwork) {
    if (Network) Network->OnConnected.Subscribe(KMethod::Of<&TKClientCommander::HandleRequest>(this));
}

TKClientCommander::~TKClientCommander() {
    if (Network) Network->OnConnected.Unsubscribe(KMethod::Of<&TKClientCommander::HandleRequest>(this));
}

void TKClientCommander::HandleRequest(void*, const TKVariant&) { RequestSceneGraph(); }

void TKClientCommander::RequestSceneGraph() {
    const std::int32_t id = Network && Network->LocalMachine ? Network->LocalMachine->MachineID : 0;
    EnsureLog();
    GLog->MessageFmt("requesting scene graph for machine %d", id);
    SendRequestDump(id);
}

void TKClientCommander::ClearGraph() {
    if (ClusterLogs(cmnllGraph)) {
        EnsureLog();
        GLog->MessageFmt("clearing graph with %d nodes", Register.GetCount());
    }
    // The register is emptied first: a node asked while it goes is no longer
    // the server's.
    std::vector<TKNode*> nodes;
    for (std::int32_t i = 0; i < Register.GetCount(); ++i)
        if (TKNode* node = Register.NodeAt(i)) nodes.push_back(node);
    Register.Clear();
    for (TKNode* node : nodes)
        if (GNodeFactory) GNodeFactory->ReleaseNode(node);
    ClusterLine(cmnllGraph, cmlMessage, "graph cleared");
}

void TKClientCommander::ReceiveRequestDump(std::int32_t) {
    ProgramLog().Warning("received erroneous request dump");
}

void TKClientCommander::ReceiveClearGraph(std::int32_t) { ClearGraph(); }

std::string TKClientCommander::ClientFolder() const {
    return ClientPatchClass ? ExtractFilePath(ClientPatchClass->FileName) : std::string();
}

std::string TKClientCommander::ResolveReceivedName(const std::string& Name) const {
    const bool fileNode = Name.find(".fx") != std::string::npos || Name.find(".dll") != std::string::npos;
    std::string name = Name;
    if (fileNode) {
        TKNodeFactory::ExpandFileNodeMacros(name);
        if (name == ToNativePath(Name) && !IsAbsolutePath(name)) name = ResolveRelativePath(ClientFolder(), Name);
    }
    if (!fileNode && !IsAbsolutePath(name)) return name;
    // A file: only from the program's own folders or the client folder.
    const std::string file = name.substr(0, name.find('|'));
    const std::string program = AddTrailingBackslash(ExtractFilePath(ExecutablePath()));
    for (const std::string& folder : {program + "effects", program + "freeframe", program + "modules"})
        if (IsPathInsideFolder(file, folder)) return name;
    if (const std::string client = ClientFolder(); !client.empty() && IsPathInsideFolder(file, client))
        return name;
    return {};
}

void TKClientCommander::CreateReceivedNode(const std::string& Name, TKNode*& Node) {
    Node = nullptr;
    const std::string name = ResolveReceivedName(Name);
    if (ClusterLogs(cmnllGraph))
        ClusterLine(cmnllGraph, cmlDebug, "received create node " + LogExcerpt(name.empty() ? Name : name));
    EnsureLog();
    if (name.empty() || !GNodeFactory || !GNodeFactory->CanCreate(name))
        return GLog->ErrorFmt("unknown node %s", LogExcerpt(name.empty() ? Name : name));
    // Whatever the server names, a node that acts on this machine beyond the
    // patch is built only when this machine's own settings allow its group.
    if (const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(name)) {
        const std::string refusal = ClusterClientRefusal(nodeClass->GetNodeInfo().Access);
        if (!refusal.empty()) return GLog->WarningFmt("refused to create node %s: %s", name, refusal);
    }
    std::int32_t id = GNodeFactory->GetSingletonId(name);
    if (id == -1) id = NextNodeID++;
    Node = GNodeFactory->CreateNode(name, ClientPatch, id, "");
    if (!Node) GLog->ErrorFmt("node %s is not of type TKNode - parent not assigned !", name);
}

void TKClientCommander::DestroyReceivedNode(TKNode* Node) {
    ClusterLine(cmnllGraph, cmlDebug, "received destroy node " + Node->GetClassFullName());
    if (GNodeFactory) GNodeFactory->ReleaseNode(Node);
}

void TKClientCommander::ConnectReceivedPins(TKPin* Output, TKPin* Input) {
    if (ClusterLogs(cmnllGraph))
        ClusterLine(cmnllGraph, cmlDebug,
                    "received connect " + Output->GetDescription() + " -> " + Input->GetDescription());
    Output->SetLink(Input, ClientPatchClass, true);
}

void TKClientCommander::DisconnectReceivedPins(TKPin* Output, TKPin* Input) {
    ClusterLine(cmnllGraph, cmlDebug, "received disconnect " + Output->GetDescription() + " - " + Input->GetDescription());
    Output->Unlink(Input);
}

void TKClientCommander::SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) {
    if (ClusterLogs(cmnllFull))
        ClusterLine(cmnllFull, cmlDebug,
                    "received set pin value " + Node->GetNodeInfo().Name + "." + Pin->GetName() + " = " +
                        LogExcerpt(LoggedValues(Pin, Text)));
    Pin->SetValuesText(Text);
}

void TKClientCommander::SubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("unimplemented: received subscribe pin value stream for " + Pin->GetDescription());
}

void TKClientCommander::UnsubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("unimplemented: received unsubscribe pin value stream for " + Pin->GetDescription());
}

// --- TKServerCommander --------------------------------------------------------------------------

void TKServerCommander::ReceiveRequestDump(std::int32_t Machine) {
    if (ClusterLogs(cmnllConnection)) {
        EnsureLog();
        GLog->DebugFmt("ServerCommander knows that client received request dump, sending %d nodes to machine %d",
                       Register.GetCount(), Machine);
    }
    SendClearGraph(Machine);
    for (std::int32_t i = 0; i < Register.GetCount(); ++i)
        SendCreateNodeFor(Register.NodeAt(i), Register.HandleAt(i), Machine);
    for (std::int32_t i = 0; i < Register.GetCount(); ++i) {
        TKNode* node = Register.NodeAt(i);
        if (!node) continue;
        for (std::int32_t p = 0; p < node->ConfigPins.Count(); ++p) {
            TKPin* pin = node->ConfigPins.Get(p);
            SendPinValues(pin, pin->GetValuesText(), true, Machine);
        }
    }
    for (std::int32_t i = 0; i < Register.GetCount(); ++i) {
        TKNode* node = Register.NodeAt(i);
        if (!node) continue;
        for (std::int32_t p = 0; p < node->Inputs.Count(); ++p) {
            TKPin* input = node->Inputs.Get(p);
            TKPin* source = input->GetLinkCount() > 0 ? input->GetLink(0) : nullptr;
            if (source && Register.Contains(source->GetOwner()) && input->LinkPatchClass)
                SendConnectPins(source, input, Machine);
            else
                SendPinValues(input, input->GetValuesText(), true, Machine);
        }
    }
    if (ClusterLogs(cmnllConnection)) {
        EnsureLog();
        GLog->DebugFmt("ServerCommander knows that client received request dump was done for machine %d", Machine);
    }
}

void TKServerCommander::ReceiveClearGraph(std::int32_t) {
    ProgramLog().Warning("received erroneous clear graph on the server");
}

void TKServerCommander::ReceiveDestroyNode(std::int32_t Handle) {
    if (!Register.HasHandle(Handle)) return ProgramLog().Warning("destroy node called with unknown handle");
    if (TKNode* node = Register.NodeOf(Handle)) DestroyReceivedNode(node);
}

void TKServerCommander::CreateReceivedNode(const std::string& Name, TKNode*& Node) {
    Node = nullptr;
    ProgramLog().Warning("received erroneous create node " + LogExcerpt(Name));
}

void TKServerCommander::DestroyReceivedNode(TKNode* Node) {
    ProgramLog().Warning("received erroneous destroy node " + Node->GetNodeInfo().Name);
}

void TKServerCommander::ConnectReceivedPins(TKPin* Output, TKPin* Input) {
    ProgramLog().Warning("received erroneous connect " + PinOf(Output) + " - " + PinOf(Input));
}

void TKServerCommander::DisconnectReceivedPins(TKPin* Output, TKPin* Input) {
    ProgramLog().Warning("received erroneous disconnect " + PinOf(Output) + " - " + PinOf(Input));
}

void TKServerCommander::SetReceivedPinValues(TKNode*, TKPin* Pin, const std::string& Text) {
    ProgramLog().Warning("received erroneous set pin value " + PinOf(Pin) + " = " + LogExcerpt(LoggedValues(Pin, Text)));
}

void TKServerCommander::SubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("received erroneous subscribe pin value stream for " + Pin->GetDescription());
}

void TKServerCommander::UnsubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("received erroneous unsubscribe pin value stream for " + Pin->GetDescription());
}

}  // namespace zarn
