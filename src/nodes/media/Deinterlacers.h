// DScaler and Deinterlace (LeadTools): a deinterlacing filter between a video
// source and what shows it. DScaler is driven through its mode, field order
// and plug-in entries; the LeadTools node only opens its filter's property
// page. The LeadTools class is registered only with "/deinterlace" on the
// command line.
//
// No library is ever loaded from a pin: "DSCaler Plugin Filename" is handed
// to the filter, which keeps it and loads nothing; the node says so once.
#pragma once

#include <memory>
#include <string>

#include "nodes/media/DirectShowNodes.h"

namespace zarn {

class TKDiffValuePin;
class TKEnumPin;
class TKPPageThread;

// The shared skeleton: "Video Input", the node's pins, "Video Output".
class TKDeinterlaceNodeBase : public TKDirectShowDownstreamNode9 {
public:
    TKDeinterlaceNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void UpdatePins() override;
    void Rebuild() override;
    void RemoveFromGraph() override;

    TKDirectShowNodePin* Output = nullptr;

protected:
    // Creates the filter of Clsid (failure logged as an error) and the output
    // pin; called by the subclasses after their own pins.
    void CreateFilterAndOutput(const GUID& Clsid);
};

class TKDScalerNode9 : public TKDeinterlaceNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DScaler"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDScalerNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Evaluate() override;

    TKValuePin* OddFieldFirstPin;
    TKEnumPin* ModePin;
    TKStringPin* PluginFilePin;

private:
    bool FPluginNoted = false;
};

class TKLeadToolsDeinterlaceNode : public TKDeinterlaceNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Deinterlace"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLeadToolsDeinterlaceNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;
    void Evaluate() override;

    TKDiffValuePin* PropertyPagePin;
    std::unique_ptr<TKPPageThread> PageThread;
};

}  // namespace zarn
