#include "nodes/cluster/ClusterDebugNodes.h"

#include <stdexcept>

#include "cluster/ClusterSystem.h"
#include "cluster/Commander.h"
#include "cluster/Network.h"
#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "platform/net/Addresses.h"
#include "utils/AnsiText.h"
#include "utils/Fonts.h"
#include "utils/Format.h"

namespace zarn {

namespace {

constexpr std::int32_t KLineHeight = 15;

// White solid brush, an 8 point monospaced font in black.
void PrepareCanvas(gdi::Canvas& Canvas) {
    Canvas.SetBrushColor(0xFFFFFF);
    Canvas.SetBrushStyle(gdi::BrushStyle::Solid);
    Canvas.SetFont(FindFontFace({"Courier New", 11, false, false}), 0x000000, false);
}

void TextOut(gdi::Canvas& Canvas, std::int32_t Y, const std::string& Text) {
    Canvas.DrawText(AnsiCodePoints(Text), gdi::Rect{0, Y, Canvas.Width(), Y + KLineHeight},
                    gdi::DT_LEFT | gdi::DT_SINGLELINE | gdi::DT_NOCLIP);
}

}  // namespace

// --- Graph (Debug) -------------------------------------------------------------------------------

void TKGraphStatsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "prints information about the remote graph to the gdi window");
}

TKGraphStatsNode::TKGraphStatsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    ShowDataPin = TKValuePin::New(this, "Show Data", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    LogDataPin = TKValuePin::New(this, "Log Data", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
}

std::vector<std::string> TKGraphStatsNode::RegisterLines() {
    TKClusterNetworkSystem* system = ClusterSystem();
    TKNetworkCommander* commander = system ? system->GetCommander() : nullptr;
    if (!commander) return {"you are not a part of a boygroup, are you?"};
    const TKObjectRegister& reg = commander->Register;
    if (reg.GetCount() == 0) return {"current object register is empty"};
    std::vector<std::string> lines{Format("current object register contains %d nodes", reg.GetCount())};
    for (std::int32_t i = 0; i < reg.GetCount(); ++i) {
        const TKNode* node = reg.NodeAt(i);
        const auto handle = static_cast<std::int64_t>(static_cast<std::uint32_t>(reg.HandleAt(i)));
        lines.push_back(node ? Format("%8.8x - %s", handle, node->GetClassFullName())
                             : Format("%8.8x - invalid node", handle));
    }
    return lines;
}

void TKGraphStatsNode::Draw(TKGDIDevice* Device) {
    if (!LayerEnabled) return;
    const bool show = ShowDataPin->SliceCount > 0 && ShowDataPin->GetBoolean(0);
    const bool log = LogDataPin->SliceCount > 0 && LogDataPin->GetBoolean(0);
    if (!show && !log) return;
    gdi::Canvas* canvas = show ? DrawCanvas(Device) : nullptr;
    if (canvas) PrepareCanvas(*canvas);
    const std::vector<std::string> lines = RegisterLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (canvas) TextOut(*canvas, static_cast<std::int32_t>(i) * KLineHeight, lines[i]);
        if (log) LogMessage(lines[i]);
    }
}

// --- NetworkStatus (Debug) -----------------------------------------------------------------------

void TKNetworkStatsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "prints information about the network usage to the gdi window or to the console");
}

TKNetworkStatsNode::TKNetworkStatsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    ShowDataPin = TKValuePin::New(this, "Show Data", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
}

void TKNetworkStatsNode::Draw(TKGDIDevice* Device) {
    if (!LayerEnabled || !(ShowDataPin->SliceCount > 0 && ShowDataPin->GetBoolean(0))) return;
    gdi::Canvas* canvas = DrawCanvas(Device);
    if (!canvas) return;
    try {
        TKClusterNetworkSystem* system = ClusterSystem();
        TKNetwork* network = system ? system->GetNetwork() : nullptr;
        if (!network) throw std::runtime_error("no cluster network");
        PrepareCanvas(*canvas);
        TextOut(*canvas, 120, Format("sent %d bytes in %d commands", network->BytesSent, network->FramesSent));
        TextOut(*canvas, 135,
                Format("received %d bytes in %d commands", network->BytesReceived, network->FramesReceived));
        if (network->IsServer) {
            std::string local;
            GetLocalAddressText(local);
            TextOut(*canvas, 150, "running as server " + local);
            if (network->GetMachineCount() == 0) TextOut(*canvas, 165, "no clients specified");
            for (std::int32_t i = 0; i < network->GetMachineCount(); ++i) {
                const TKNetworkMachine* machine = network->GetMachine(i);
                TextOut(*canvas, 165 + KLineHeight * i,
                        Format("%3d %s %s %d", i, machine->HostName,
                               std::string(machine->Connected ? "connected" : "disconnected"), machine->SpareCounter));
            }
            return;
        }
        const TKNetworkMachine* local = network->LocalMachine.get();
        const TKNetworkMachine* server = network->ServerMachine;
        if (!local || !server) throw std::runtime_error("no machine");
        TextOut(*canvas, 150, Format("running as client %s (MachineID=%d)", local->HostName, local->MachineID));
        TextOut(*canvas, 165, system->GetServerHost() + " " + (server->Connected ? "connected" : "disconnected"));
        const std::int32_t items = server->DataList ? static_cast<std::int32_t>(server->DataList->size()) : 0;
        TextOut(*canvas, 185, Format("nr flushable: %d", 0));
        TextOut(*canvas, 200, Format("flushable data len: %d", 0));
        TextOut(*canvas, 215, Format("whole data len : %d", 0));
        TextOut(*canvas, 230, Format("data list count : %d", items));
    } catch (const std::exception&) {
        LogError("error rendering netstats");
    }
}

void InitClusterDebugNodes() {
    GNodeFactory->Register<TKGraphStatsNode>();
    GNodeFactory->Register<TKNetworkStatsNode>();
}

}  // namespace zarn
