// Counting and selecting slices: the Count nodes (one per pin kind) report an
// input's slice count and highest index; Select (Value, String, Color) repeats
// or drops input slices by a per-slice count and tells where each output slice
// came from; CountIndices counts how often each index occurs in a spread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// "Count" and "High" of any input pin: one slice each, whatever the input holds.
class TKSpreadCountNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Count"; }
    TKSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override { return 1; }
    void EvaluateCounts(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKPin* InputPin = nullptr;
    TKValuePin* CountPin = nullptr;
    TKValuePin* HighPin = nullptr;

protected:
    // The outputs, created after the subclass's "Input".
    void CreateOutputs();
};

class TKValueSpreadCountNode : public TKSpreadCountNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKValueSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKStringSpreadCountNode : public TKSpreadCountNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKNodeSpreadCountNode : public TKSpreadCountNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Node"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNodeSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKColorSpreadCountNode : public TKSpreadCountNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKEnumSpreadCountNode : public TKSpreadCountNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Enumerations"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKEnumSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

// Select: input slice j occurs "Select"[j] times (rounded half up, at least 0)
// in "Output"; "Former Slice" holds each output slice's input index. Both
// inputs wrap to the longer of their counts; either empty gives no slices.
// The total is kept within the 32-bit range (a warning says it was cut).
class TKSelectNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Select"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSelectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Output slices 0 .. Count - 1 from the input slices SourceIndices names.
    virtual void CopySelected(std::int32_t Count) = 0;

    TKValuePin* SelectPin = nullptr;
    TKValuePin* FormerSlicePin = nullptr;
    std::vector<std::int32_t> SourceIndices;

protected:
    // "Select" and "Former Slice", created after the subclass's data pins.
    void CreateSelectPins();
    void WriteFormerSlices(std::int32_t Count);
    virtual std::int32_t InputCount() = 0;
};

class TKSelectValueNode : public TKSelectNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    TKSelectValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CopySelected(std::int32_t Count) override;
    TKValuePin* InputPin;
    TKValuePin* OutputPin;

protected:
    std::int32_t InputCount() override { return InputPin->ReadCount(); }
};

class TKSelectStringNode : public TKSelectNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    TKSelectStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CopySelected(std::int32_t Count) override;
    TKStringPin* InputPin;
    TKStringPin* OutputPin;

protected:
    std::int32_t InputCount() override { return InputPin->SliceCount; }
};

class TKSelectColorNode : public TKSelectNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    TKSelectColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CopySelected(std::int32_t Count) override;
    TKColorPin* InputPin;
    TKColorPin* OutputPin;

protected:
    std::int32_t InputCount() override { return InputPin->SliceCount; }
};

// CountIndices: "Index Hit Count"[i] is how often i occurs in "Indices"
// (rounded, negatives as 0) for i below "Spread Count"; larger indices are ignored.
class TKCountIndicesNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CountIndices"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCountIndicesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* IndicesPin;
    TKValuePin* SpreadCountPin;
    TKValuePin* HitCountPin;
};

}  // namespace zarn
