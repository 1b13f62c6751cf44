// Dump and Cheater: looking into a video stream and relabelling it.
//
// Dump ends a stream in a filter that keeps the newest sample as text.
// Cheater passes video through while it sets the field order, clears the time
// stamps or drops every sample; it starts with the in-place filter (raw video
// only) and takes the copying one when the in-place filter refuses the stream.
#pragma once

#include <string>

#include "nodes/media/DirectShowNodes.h"

namespace zarn {

class TKDiffValuePin;

class TKDumpSampleNode9 : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Dump"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDumpSampleNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Evaluate() override;
    void UpdatePins() override;

    TKStringPin* DumpPin;
    TKValuePin* LengthPin;
};

class TKCheater9 : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cheater"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCheater9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Evaluate() override;
    void Rebuild() override;
    void UpdatePins() override;
    void RemoveFromGraph() override;
    std::string GetFilterName() override;

    TKDiffValuePin* FirstFieldFirstPin;
    TKDiffValuePin* ClearTimeStampsPin;
    TKDiffValuePin* DropSamplePin;
    TKDirectShowNodePin* Output;
    TKValuePin* StreamTimePin;
    TKValuePin* SampleStartTimePin;
    GUID Clsid;

private:
    void CreateFilter();
    // Whether the input's filter pin is connected in the graph.
    bool InputConnected() const;
};

}  // namespace zarn
