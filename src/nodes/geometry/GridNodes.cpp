#include "nodes/geometry/GridNodes.h"

#include <cmath>
#include <limits>

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKGridCell GridSplit(std::int32_t Index, std::int32_t Rows, std::int32_t Columns) {
    if (Index < 0) return {0, 0, 0, 0};
    const double c = Columns, r = Rows;
    const std::int32_t column = Index % Columns;
    const std::int32_t row = (Index / Columns) % Rows;
    return {MapRange(column, 1 / (2 * c) - 0.5, 0.5 - 1 / (2 * c), 0, c - 1),
            MapRange(row, 1 / (2 * r) - 0.5, 0.5 - 1 / (2 * r), r - 1, 0), 1 / c, 1 / r};
}

TKGridCell AspectRatioGridSplit(std::int32_t Index, std::int32_t Rows, std::int32_t Columns,
                                std::int32_t AspectWidth, std::int32_t AspectHeight) {
    const double c = Columns, r = Rows;
    const std::int32_t column = PositiveMod(Index, Columns);
    const std::int32_t row = PositiveMod(Index / Columns, Rows);
    double mx = c * AspectWidth / (r * AspectHeight), my = 1;
    if (mx > 1) {
        my = 1 / mx;
        mx = 1;
    }
    const double rx = (1 - mx) / 2, ry = (1 - my) / 2;
    const double tx = MapRange(column, rx, 1 - rx, 0, c - 1);
    const double ty = MapRange(row, ry, 1 - ry, 0, r - 1);
    return {MapRange(tx, 1 / (2 * c) - 0.5, 0.5 - 1 / (2 * c), 0, 1),
            MapRange(ty, 1 / (2 * r) - 0.5, 0.5 - 1 / (2 * r), 1, 0), mx / c, my / r};
}

std::int64_t GridPick(double X, double Y, std::int32_t Rows, std::int32_t Columns, double Width,
                      double Height) {
    const double hw = Width / 2, hh = Height / 2;
    if (!(std::fabs(X) <= hw) || !(std::fabs(Y) <= hh)) return -1;
    const std::int32_t column =
        ClampInt(FloorToInt(MapRange(X, -0.5, Columns - 0.5, -hw, hw) + 0.5), 0, Columns - 1);
    const std::int32_t row = ClampInt(FloorToInt(MapRange(Y, -0.5, Rows - 0.5, hh, -hh) + 0.5), 0, Rows - 1);
    return column + static_cast<std::int64_t>(Columns) * row;
}

// --- GridSplit and AspectRatioGridSplit ----------------------------------------------------

TKGridSplitBase::TKGridSplitBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    IndexPin = TKValuePin::New(this, "Index", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    RowsPin = TKValuePin::New(this, "Rows", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    ColumnsPin = TKValuePin::New(this, "Columns", TKPinMethod(), cmpdInput, GValueIntegerMin1);
}

void TKGridSplitBase::CreateOutputs() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGridSplitBase, EvaluateOutputs);
    XPin = TKValuePin::New(this, "X", evaluate, cmpdOutput, GValueReal);
    YPin = TKValuePin::New(this, "Y", evaluate, cmpdOutput, GValueReal);
    WidthPin = TKValuePin::New(this, "Width", evaluate, cmpdOutput, GValueReal);
    HeightPin = TKValuePin::New(this, "Height", evaluate, cmpdOutput, GValueReal);
}

void TKGridSplitBase::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const TKGridCell c = Cell(i);
        XPin->SetValue(i, c.X);
        YPin->SetValue(i, c.Y);
        WidthPin->SetValue(i, c.Width);
        HeightPin->SetValue(i, c.Height);
    }
    OutputsRangeUpdated(From, To);
}

void TKGridSplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Creates the coordinates of a specific sub-rectangle out of a given matrix of rectangles");
}

TKGridSplitNode::TKGridSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGridSplitBase(Class, ParentPatch, NodeId) {
    CreateOutputs();
}

TKGridCell TKGridSplitNode::Cell(std::int32_t Slice) {
    return GridSplit(FloorToInt(IndexPin->GetValue(Slice) + 0.5), RowsPin->GetIntegerMin1(Slice),
                     ColumnsPin->GetIntegerMin1(Slice));
}

void TKAspectRatioGridSplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Creates the coordinates of a specific sub-rectangle with a given aspect ratio out of a given matrix "
        "of "
        "rectangles.");
}

TKAspectRatioGridSplitNode::TKAspectRatioGridSplitNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                       std::int32_t NodeId)
    : TKGridSplitBase(Class, ParentPatch, NodeId) {
    AspectWidthPin = TKValuePin::New(this, "Aspect Width", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    AspectHeightPin = TKValuePin::New(this, "Aspect Height", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    CreateOutputs();
}

TKGridCell TKAspectRatioGridSplitNode::Cell(std::int32_t Slice) {
    return AspectRatioGridSplit(IndexPin->GetInteger(Slice), RowsPin->GetIntegerMin1(Slice),
                                ColumnsPin->GetIntegerMin1(Slice), AspectWidthPin->GetIntegerMin1(Slice),
                                AspectHeightPin->GetIntegerMin1(Slice));
}

// --- GridPick -----------------------------------------------------------------------------

void TKGridPickNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns the index of the sub-rectangle in a given matrix of rectangles");
}

TKGridPickNode::TKGridPickNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    RowsPin = TKValuePin::New(this, "Rows", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    ColumnsPin = TKValuePin::New(this, "Columns", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    HeightPin = TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueRealDef1);
    IndexPin = TKValuePin::New(this, "Index", ZK_PIN_METHOD(this, TKGridPickNode, EvaluateOutput), cmpdOutput,
                               GValueIntegerMin0);
}

void TKGridPickNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t i = From; i <= To; ++i) {
        std::int64_t index = GridPick(XPin->GetValue(i), YPin->GetValue(i), RowsPin->GetIntegerMin1(i),
                                      ColumnsPin->GetIntegerMin1(i), WidthPin->GetValue(i), HeightPin->GetValue(i));
        // Rows x Columns may pass the largest index an integer pin holds.
        if (index > largest) {
            LogWarningFmt("cell index %d exceeds the largest possible index; clamped", index);
            index = largest;
        }
        IndexPin->SetValue(i, static_cast<double>(index));
    }
    IndexPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
