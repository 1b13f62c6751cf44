// Line segments from a spread of 2d points (category "2d"): Connect joins the
// points in order into closed polygons, ConnectAll joins every pair,
// ConvexHull gives the edges of the convex hull, Salesman a short closed tour
// found by bounded brute force. Segment i runs from (X1 Out, Y1 Out)[i] to
// (X2 Out, Y2 Out)[i].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// The arrangements of K distinct values from 1..N in lexicographic order.
class TKComboSet {
public:
    // K := Count - 1, N := Range - 1; positions 0..K-1 hold 1..K, the trailing entry 0.
    void Init(std::int32_t Count, std::int32_t Range, std::uint8_t Mode);
    // The next arrangement; false, all positions 0, when there is none.
    bool Next();
    std::int32_t Get(std::int32_t Position) const { return Positions[static_cast<std::size_t>(Position)]; }
    std::int32_t K = 0, N = 0;
    std::uint8_t Mode = 1;
    std::int64_t Calls = 0;
    std::vector<std::int32_t> Positions;  // K positions and the trailing entry
};

// Points, segment outputs and one evaluate routine shared by the four nodes.
class TKLineNodeBase : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    TKLineNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Fills segments From..To (after the inputs are pulled).
    virtual void Segments(std::int32_t From, std::int32_t To) = 0;
    TKValuePin *XInPin, *YInPin;
    TKValuePin *X1Pin = nullptr, *Y1Pin = nullptr, *X2Pin = nullptr, *Y2Pin = nullptr;

protected:
    void CreateOutputs();
    // Segment S from point A to point B (indices wrap).
    void Segment(std::int32_t S, std::int32_t A, std::int32_t B);
};

class TKConnectNode : public TKLineNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Connect"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKConnectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Segments(std::int32_t From, std::int32_t To) override;
    TKValuePin* BinSizePin;
};

class TKConnectAllNode : public TKLineNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ConnectAll"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKConnectAllNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // n (n - 1) / 2 in 64 bits, clamped with a warning.
    std::int32_t CalcSliceCount() override;
    void Segments(std::int32_t From, std::int32_t To) override;
    std::int32_t PointCount = 0;
};

class TKHullNode : public TKLineNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ConvexHull"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHullNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Builds the hull: the count is its number of vertices.
    std::int32_t CalcSliceCount() override;
    void Segments(std::int32_t From, std::int32_t To) override;
    std::vector<std::int32_t> Hull;
    std::int32_t PointCount = 0;
};

// The hull vertices of the points, clockwise (Y up) from the topmost point.
std::vector<std::int32_t> ConvexHull(const std::vector<double>& X, const std::vector<double>& Y);

class TKTravellingSalesmanNode : public TKLineNodeBase {
public:
    static constexpr std::int32_t MaxSearchedPoints = 20;
    static std::string GetNodeName(const TKNodeClass&) { return "Salesman"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTravellingSalesmanNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Segments(std::int32_t From, std::int32_t To) override;
    // What one point of one tour tried counts for against the storage limit:
    // the search's work is held to the rule that bounds its memory.
    static constexpr std::size_t KTourPointBytes = 8;
    // The search over at most Iterations tours (no more than there are, and
    // their points within the storage limit); fills Tour.
    void Solve(std::int32_t Iterations);
    TKValuePin* IterationsPin;
    TKComboSet Combos;
    std::vector<std::int32_t> Tour;
    std::vector<double> Distances;
    double BestLength = 3e300;

private:
    // The tour points last refused, logged once until they change.
    std::int64_t FRefusedPoints = 0;
};

}  // namespace zarn
