// Graph (Debug) and NetworkStatus (Debug): GDI layers that draw what the
// cluster layer holds, the object register and the traffic counters.
#pragma once

#include <string>
#include <vector>

#include "nodes/gdi/GDILayers.h"

namespace zarn {

class TKGraphStatsNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Graph"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGraphStatsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    // The lines the node shows: the register's count and entries.
    static std::vector<std::string> RegisterLines();

    TKValuePin* ShowDataPin;
    TKValuePin* LogDataPin;
};

class TKNetworkStatsNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "NetworkStatus"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNetworkStatsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Errors (no cluster network among them) are logged as "error rendering
    // netstats"; nothing reaches the renderer.
    void Draw(TKGDIDevice* Device) override;

    TKValuePin* ShowDataPin;
};

void InitClusterDebugNodes();

}  // namespace zarn
