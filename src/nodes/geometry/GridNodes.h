// Grids over the unit square -0.5..0.5 (category "2d"): GridSplit gives the
// centre and size of a cell, AspectRatioGridSplit the same for cells of a
// fixed aspect ratio fitted into the square, GridPick the cell under a point.
// Cells are numbered row by row from the top left.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

struct TKGridCell {
    double X, Y, Width, Height;
};
TKGridCell GridSplit(std::int32_t Index, std::int32_t Rows, std::int32_t Columns);
TKGridCell AspectRatioGridSplit(std::int32_t Index, std::int32_t Rows, std::int32_t Columns,
                                std::int32_t AspectWidth, std::int32_t AspectHeight);
// -1 outside the rectangle Width x Height around the origin.
std::int64_t GridPick(double X, double Y, std::int32_t Rows, std::int32_t Columns, double Width,
                      double Height);

class TKGridSplitBase : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    TKGridSplitBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual TKGridCell Cell(std::int32_t Slice) = 0;
    TKValuePin *IndexPin, *RowsPin, *ColumnsPin;
    TKValuePin *XPin = nullptr, *YPin = nullptr, *WidthPin = nullptr, *HeightPin = nullptr;

protected:
    void CreateOutputs();
};

class TKGridSplitNode : public TKGridSplitBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GridSplit"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGridSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    TKGridCell Cell(std::int32_t Slice) override;
};

class TKAspectRatioGridSplitNode : public TKGridSplitBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AspectRatioGridSplit"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAspectRatioGridSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    TKGridCell Cell(std::int32_t Slice) override;
    TKValuePin *AspectWidthPin, *AspectHeightPin;
};

class TKGridPickNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GridPick"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGridPickNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *XPin, *YPin, *RowsPin, *ColumnsPin, *WidthPin, *HeightPin, *IndexPin;
};

}  // namespace zarn
