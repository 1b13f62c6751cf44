#include "nodes/ex9/primitives/PrimitiveNodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/primitives/LineNode.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumTriangleColor = nullptr;

namespace {

using TKRenderStateBase = ex9AbstractRenderNodes::TKex9RenderStateNode;
constexpr double KTwoPi = 2 * std::numbers::pi;

// Slice I of a value input, or Default while it has no slices.
double ValueOr(const TKBasicValuePin* Pin, std::int32_t I, double Default) {
    return Pin->ReadCount() > 0 ? Pin->GetValue(I) : Default;
}

bool SliceChanged(const TKDiffValuePin* Pin, std::int32_t I) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(I);
}
bool SliceChanged(const TKColorPin* Pin, std::int32_t I) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(I);
}

D3DCOLOR ColorOf(const TKColorPin* Pin, std::int32_t I) {
    return Pin->SliceCount > 0 ? ColorToARGB(Pin->GetColor(I)) : 0xFFFFFFFF;
}

std::int32_t ClampCount(std::int64_t N) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(N, INT32_MAX));
}

// At least 2, rounded half up; capped far above what 16-bit indices reach, so that
// counts made of it stay in range (such a slice is refused with a warning).
std::int32_t ResolutionOf(const TKBasicValuePin* Pin) {
    return Pin->ReadCount() > 0 ? std::min(Pin->GetIntegerMin2(0), 1 << 24) : 2;
}

void SetXYZ(std::vector<float>& A, std::int32_t Vertex, double X, double Y, double Z) {
    const std::size_t k = 3 * static_cast<std::size_t>(Vertex);
    A[k] = static_cast<float>(X);
    A[k + 1] = static_cast<float>(Y);
    A[k + 2] = static_cast<float>(Z);
}

TKEnumSubType* MakeEnum(const std::string& Name, const std::vector<std::string>& Entries,
                        std::int32_t Default) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Quad

void TKex9QuadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(Self, Info, "Renders a rectangle in the dx window");
}

TKex9QuadNode::TKex9QuadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ParticleNode(Class, ParentPatch, NodeId) {
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmNode);
}

void TKex9QuadNode::SetupCounts() {
    VerticesPerSlice = 4;
    PrimitivesPerSlice = 2;
}

void TKex9QuadNode::WriteSlicePositions(std::int32_t) {
    SetXYZ(Positions, 0, -0.5, -0.5, 0);
    SetXYZ(Positions, 1, -0.5, 0.5, 0);
    SetXYZ(Positions, 2, 0.5, -0.5, 0);
    SetXYZ(Positions, 3, 0.5, 0.5, 0);
}

void TKex9QuadNode::WriteSliceColors(std::int32_t Slice) {
    std::fill(Colors.begin(), Colors.end(), ColorOf(ColorPin, Slice));
}

void TKex9QuadNode::WriteSliceTexCoords(std::int32_t Slice) {
    if (MappingOf(Slice) == tcmOnShape_UV)
        TexCoords = Positions;
    else
        TKex9ParticleNode::WriteSliceTexCoords(Slice);
}

// ---------------------------------------------------------------------------
// Pillow

namespace {

// 4c + r: column c, row r.
const std::uint16_t KPillowRound[54] = {0, 4,  1,  1,  4, 5, 1, 5,  2,  2,  5,  6,  2,  6,  7,  7,  3,  2,
                                        4, 8,  5,  5,  8, 9, 5, 9,  6,  6,  9,  10, 6,  10, 11, 11, 7,  6,
                                        8, 12, 13, 13, 9, 8, 9, 13, 10, 10, 13, 14, 10, 14, 11, 11, 14, 15};
const std::uint16_t KPillowSquare[54] = {0, 4,  5, 5, 1,  0,  1, 5,  2,  2,  5,  6,  2,  6,  3,  3,  6,  7,
                                         4, 8,  5, 5, 8,  9,  5, 9,  6,  6,  9,  10, 6,  10, 11, 11, 7,  6,
                                         8, 12, 9, 9, 12, 13, 9, 13, 10, 10, 13, 14, 10, 14, 15, 15, 11, 10};

}  // namespace

void TKex9PillowNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(Self, Info, "Renders a rectangle with soft edges in the dx window");
}

TKex9PillowNode::TKex9PillowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ParticleNode(Class, ParentPatch, NodeId) {
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmNode);
    FadeColorPin =
        TKColorPin::New(this, "Fade Color", TKPinMethod(), cmpdInput, GColorTransparentWhite, cmpsmNode);
    FadeAmountPin =
        TKDiffValuePin::New(this, "Fade Amount", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmNode);
    RoundEdgesPin =
        TKDiffValuePin::New(this, "Round Edges", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
}

void TKex9PillowNode::SetupCounts() {
    VerticesPerSlice = 16;
    PrimitivesPerSlice = 18;
}

void TKex9PillowNode::WriteSlicePositions(std::int32_t Slice) {
    const double h = ValueOr(FadeAmountPin, Slice, 0.5) / 2;
    const double xs[4] = {0.5, h, -h, -0.5};
    const double ys[4] = {-0.5, -h, h, 0.5};
    for (std::int32_t c = 0; c < 4; ++c)
        for (std::int32_t r = 0; r < 4; ++r) SetXYZ(Positions, 4 * c + r, xs[c], ys[r], 0);
}

void TKex9PillowNode::WriteSliceColors(std::int32_t Slice) {
    const D3DCOLOR inner = ColorOf(ColorPin, Slice);
    std::fill(Colors.begin(), Colors.end(), ColorOf(FadeColorPin, Slice));
    for (std::size_t v : {5u, 6u, 9u, 10u}) Colors[v] = inner;
}

void TKex9PillowNode::WriteSliceTexCoords(std::int32_t Slice) {
    if (MappingOf(Slice) == tcmOnShape_UV)
        TexCoords = Positions;
    else
        TKex9ParticleNode::WriteSliceTexCoords(Slice);
}

bool TKex9PillowNode::ColorsChanged(std::int32_t Slice) {
    return SliceChanged(ColorPin, Slice) || SliceChanged(FadeColorPin, Slice);
}

bool TKex9PillowNode::TexCoordsChanged(std::int32_t Slice) {
    if (MappingOf(Slice) != tcmOnShape_UV) return TKex9ParticleNode::TexCoordsChanged(Slice);
    return SliceChanged(FadeAmountPin, Slice);
}

bool TKex9PillowNode::IndicesChanged(std::int32_t) { return SliceChanged(RoundEdgesPin, 0); }

void TKex9PillowNode::WriteAllIndices() {
    const bool round = RoundEdgesPin->ReadCount() > 0 && RoundEdgesPin->GetBoolean(0);
    WriteSliceIndices(round ? KPillowRound : KPillowSquare, 54);
}

void TKex9PillowNode::ApplySpace() {
    TKex9ParticleNode::ApplySpace();
    Mask->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
}

// ---------------------------------------------------------------------------
// Strips

TKex9StripNode::TKex9StripNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ParticleNode(Class, ParentPatch, NodeId) {
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmOwn);
}

void TKex9StripNode::AddResolutionPin(double Start) {
    ResolutionPin = TKDiffValuePin::New(this, "Resolution", TKPinMethod(), cmpdInput, GValueIntegerMin2,
                                        cmpsmSingle, 100000);
    ResolutionPin->SetValue(0, Start);
}

std::int32_t TKex9StripNode::Resolution() const { return ResolutionOf(ResolutionPin); }

std::int32_t TKex9StripNode::PointSpreadCount() const { return ColorPin->RequestedSliceCount; }

std::int32_t TKex9StripNode::CalcSliceCount() {
    const std::int32_t inherited = TKex9ParticleNode::CalcSliceCount();
    if (inherited == 0) return 0;
    ResolutionPin->Update(true);
    // The resolution is at least 2 however the pin was fed, so the division is safe.
    return std::max(inherited, PointSpreadCount() / Resolution());
}

void TKex9StripNode::SetupCounts() {
    const std::int64_t n = PointCount();
    VerticesPerSlice = ClampCount(2 * n);
    PrimitivesPerSlice = ClampCount(2 * n - 2);
}

void TKex9StripNode::WriteSliceColors(std::int32_t Slice) {
    const std::int32_t r = Resolution();
    const std::int32_t n = PointCount();
    for (std::int32_t k = 0; k < n; ++k) {
        const D3DCOLOR c = ColorOf(ColorPin, k % r + Slice * r);
        Colors[static_cast<std::size_t>(2 * k)] = Colors[static_cast<std::size_t>(2 * k + 1)] = c;
    }
}

void TKex9StripNode::WriteSliceTexCoords(std::int32_t Slice) {
    if (MappingOf(Slice) != tcmOnShape_UV) {
        TKex9ParticleNode::WriteSliceTexCoords(Slice);
        return;
    }
    const std::int32_t n = PointCount();
    for (std::int32_t k = 0; k < n; ++k) {
        const double u = double(k) / (n - 1) - 0.5;
        SetXYZ(TexCoords, 2 * k, u, -0.5, 0);
        SetXYZ(TexCoords, 2 * k + 1, u, 0.5, 0);
    }
}

bool TKex9StripNode::ColorsChanged(std::int32_t Slice) {
    const std::int32_t r = Resolution();
    const std::int32_t n = std::min(PointCount(), r);  // a closing point repeats point 0
    for (std::int32_t k = 0; k < n; ++k)
        if (SliceChanged(ColorPin, k + Slice * r)) return true;
    return false;
}

void TKex9StripNode::WriteAllIndices() {
    static const std::uint16_t KStep[] = {0, 1, 2, 1, 3, 2};
    WriteIndexPattern(CurrentBuffer, SliceCount, KStep, 5, true, 2);
}

// --- Segment

void TKex9SegmentNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(Self, Info, "Renders a circular segment in the dx window");
}

TKex9SegmentNode::TKex9SegmentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9StripNode(Class, ParentPatch, NodeId) {
    AddResolutionPin(6);
    CyclesPin = TKDiffValuePin::New(this, "Cycles", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmNode);
    InnerRadiusPin =
        TKDiffValuePin::New(this, "Inner Radius", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode);
}

void TKex9SegmentNode::WriteSlicePositions(std::int32_t Slice) {
    const std::int32_t n = PointCount();
    const double cycles = ValueOr(CyclesPin, Slice, 1);
    const double inner = ValueOr(InnerRadiusPin, Slice, 0);
    for (std::int32_t k = 0; k < n; ++k) {
        const double a = cycles * k / (n - 1) * KTwoPi;
        const double x = std::cos(a) / 2, y = std::sin(a) / 2;
        SetXYZ(Positions, 2 * k, x, y, 0);
        SetXYZ(Positions, 2 * k + 1, inner * x, inner * y, 0);
    }
}

bool TKex9SegmentNode::PositionsChanged(std::int32_t Slice) {
    return SliceChanged(CyclesPin, Slice) || SliceChanged(InnerRadiusPin, Slice);
}

// --- Rope

void TKex9RopeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(Self, Info,
                                         "Renders a rope in the dx window by connecting the points");
}

TKex9RopeNode::TKex9RopeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9StripNode(Class, ParentPatch, NodeId) {
    AddResolutionPin(2);
    XPin = TKDiffValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    YPin = TKDiffValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    ThicknessPin =
        TKDiffValuePin::New(this, "Thickness", TKPinMethod(), cmpdInput, GValueRealDef01, cmpsmOwn);
    ClosedPin = TKDiffValuePin::New(this, "Closed", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
}

std::int32_t TKex9RopeNode::PointSpreadCount() const {
    return std::max({ColorPin->RequestedSliceCount, XPin->RequestedSliceCount, YPin->RequestedSliceCount,
                     ThicknessPin->RequestedSliceCount});
}

std::int32_t TKex9RopeNode::PointCount() const {
    const bool closed = ClosedPin->ReadCount() > 0 && ClosedPin->GetBoolean(0);
    return Resolution() + (closed ? 1 : 0);
}

std::int32_t TKex9RopeNode::PointIndex(std::int32_t J) const {
    const std::int32_t r = Resolution();
    if (PointCount() > r) return ((J % r) + r) % r;
    return std::clamp(J, 0, r - 1);
}

void TKex9RopeNode::WriteSlicePositions(std::int32_t Slice) {
    const std::int32_t r = Resolution();
    const std::int32_t n = PointCount();
    const std::int32_t base = Slice * r;
    auto point = [&](std::int32_t J) {
        const std::int32_t i = base + PointIndex(J);
        return D3DXVECTOR2{static_cast<float>(ValueOr(XPin, i, 0)), static_cast<float>(ValueOr(YPin, i, 0))};
    };
    for (std::int32_t k = 0; k < n; ++k) {
        const D3DXVECTOR2 previous = point(k - 1), current = point(k), next = point(k + 1);
        D3DXVECTOR2 normal{previous.y - next.y, next.x - previous.x};
        D3DXVec2Normalize(&normal, &normal);
        const double t = ValueOr(ThicknessPin, base + PointIndex(k), 0.1) / 2;
        SetXYZ(Positions, 2 * k, current.x + t * normal.x, current.y + t * normal.y, 0);
        SetXYZ(Positions, 2 * k + 1, current.x - t * normal.x, current.y - t * normal.y, 0);
    }
}

bool TKex9RopeNode::PositionsChanged(std::int32_t Slice) {
    if (SliceChanged(ResolutionPin, 0)) return true;
    const std::int32_t r = Resolution();
    const std::int32_t n = std::min(PointCount(), r);
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t i = Slice * r + k;
        if (SliceChanged(XPin, i) || SliceChanged(YPin, i) || SliceChanged(ThicknessPin, i)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Grids

void TKex9GridNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(
        Self, Info, "Renders a rectangle with the given numner of sub-rectangles in the dx window");
}

TKex9GridNode::TKex9GridNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9ParticleNode(Class, ParentPatch, NodeId) {
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmNode);
    ResolutionXPin = TKDiffValuePin::New(this, "Resolution X", TKPinMethod(), cmpdInput, GValueIntegerMin2,
                                         cmpsmSingle, 100000);
    ResolutionYPin = TKDiffValuePin::New(this, "Resolution Y", TKPinMethod(), cmpdInput, GValueIntegerMin2,
                                         cmpsmSingle, 100000);
}

void TKex9GridNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    ResolutionXPin->Update(true);
    ResolutionYPin->Update(true);
    TKex9ParticleNode::EvaluateLayerOutput(Pin, From, To, Count);
}

std::int32_t TKex9GridNode::ColumnCount() const { return ResolutionOf(ResolutionXPin); }
std::int32_t TKex9GridNode::RowCount() const { return ResolutionOf(ResolutionYPin); }

void TKex9GridNode::SetupCounts() {
    const std::int64_t x = ColumnCount(), y = RowCount();
    // Too many for a slice: the base refuses it with a warning.
    VerticesPerSlice = ClampCount(x * y);
    PrimitivesPerSlice = ClampCount(2 * (x - 1) * (y - 1));
}

void TKex9GridNode::WriteSlicePositions(std::int32_t) {
    const std::int32_t nx = ColumnCount(), ny = RowCount();
    for (std::int32_t j = 0; j < ny; ++j)
        for (std::int32_t i = 0; i < nx; ++i)
            SetXYZ(Positions, i + j * nx, double(i) / (nx - 1) - 0.5, double(j) / (ny - 1) - 0.5, 0);
}

void TKex9GridNode::WriteSliceColors(std::int32_t Slice) {
    std::fill(Colors.begin(), Colors.end(), ColorOf(ColorPin, Slice));
}

void TKex9GridNode::WriteSliceTexCoords(std::int32_t Slice) {
    if (MappingOf(Slice) != tcmOnShape_UV) {
        TKex9ParticleNode::WriteSliceTexCoords(Slice);
        return;
    }
    const std::int32_t nx = ColumnCount(), ny = RowCount();
    for (std::int32_t j = 0; j < ny; ++j)
        for (std::int32_t i = 0; i < nx; ++i)
            SetXYZ(TexCoords, i + j * nx, double(i) / (nx - 1) - 0.5, double(j) / (ny - 1) - 0.5, 0);
}

void TKex9GridNode::WriteAllIndices() {
    const std::int32_t nx = ColumnCount(), ny = RowCount();
    std::vector<std::uint16_t>& indices = Indices;
    indices.clear();
    for (std::int32_t j = 0; j + 1 < ny; ++j)
        for (std::int32_t i = 0; i + 1 < nx; ++i) {
            const auto k = static_cast<std::uint16_t>(i + j * nx);
            const auto x = static_cast<std::uint16_t>(nx);
            indices.insert(indices.end(),
                           {k, std::uint16_t(k + x), std::uint16_t(k + 1), std::uint16_t(k + 1),
                            std::uint16_t(k + x), std::uint16_t(k + x + 1)});
        }
    WriteSliceIndices(indices.data(), static_cast<std::int32_t>(indices.size()));
}

// --- GridSegment

void TKex9GridSegmentNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(Self, Info, "Renders a grid segment in the dx window");
}

TKex9GridSegmentNode::TKex9GridSegmentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9GridNode(Class, ParentPatch, NodeId) {
    CyclesPin = TKDiffValuePin::New(this, "Cycles", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmNode);
    InnerRadiusPin =
        TKDiffValuePin::New(this, "Inner Radius", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode);
    ResolutionXPin->SetValue(0, 6);
    ResolutionYPin->SetValue(0, 2);
}

void TKex9GridSegmentNode::WriteSlicePositions(std::int32_t Slice) {
    const std::int32_t nx = ColumnCount(), ny = RowCount();
    const double cycles = ValueOr(CyclesPin, Slice, 1);
    const double inner = ValueOr(InnerRadiusPin, Slice, 0);
    for (std::int32_t j = 0; j < ny; ++j) {
        const double f = 1 - (1 - inner) * j / (ny - 1);
        for (std::int32_t i = 0; i < nx; ++i) {
            const double a = double(i) / (nx - 1) * cycles * KTwoPi;
            SetXYZ(Positions, i + j * nx, f * std::cos(a) / 2, f * std::sin(a) / 2, 0);
        }
    }
}

bool TKex9GridSegmentNode::PositionsChanged(std::int32_t Slice) {
    return SliceChanged(CyclesPin, Slice) || SliceChanged(InnerRadiusPin, Slice);
}

// --- Sphere

void TKex9SphereNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(Self, Info, "Renders a Sphere in the dx window");
}

TKex9SphereNode::TKex9SphereNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9GridNode(Class, ParentPatch, NodeId) {
    CyclesUPin = TKDiffValuePin::New(this, "Cycles U", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmNode);
    CyclesVPin = TKDiffValuePin::New(this, "Cycles V", TKPinMethod(), cmpdInput, GValueRealDef05, cmpsmNode);
    ResolutionXPin->SetValue(0, 6);
    ResolutionYPin->SetValue(0, 6);
}

void TKex9SphereNode::WriteSlicePositions(std::int32_t Slice) {
    const std::int32_t nx = ColumnCount(), ny = RowCount();
    const double cu = ValueOr(CyclesUPin, Slice, 1);
    const double cv = ValueOr(CyclesVPin, Slice, 0.5);
    for (std::int32_t j = 0; j < ny; ++j) {
        const double b = (double(j) / (ny - 1) - 0.5) * cv * KTwoPi;
        for (std::int32_t i = 0; i < nx; ++i) {
            const double a = (double(i) / (nx - 1) - 0.5) * cu * KTwoPi;
            SetXYZ(Positions, i + j * nx, std::sin(a) * std::cos(b) / 2, std::sin(b) / 2,
                   -std::cos(a) * std::cos(b) / 2);
        }
    }
}

bool TKex9SphereNode::PositionsChanged(std::int32_t Slice) {
    return SliceChanged(CyclesUPin, Slice) || SliceChanged(CyclesVPin, Slice);
}

// ---------------------------------------------------------------------------
// Triangle

TKColor MixTriangleColor(TKTriangleColor Mode, const TKColor& Vertex, const TKColor& Slice) {
    switch (Mode) {
        case tcmVertexColorsOnly:
            return Vertex;
        case tcmSliceColorsOnly:
            return Slice;
        case tcmMultiply:
            return {Vertex.R * Slice.R, Vertex.G * Slice.G, Vertex.B * Slice.B, Vertex.A * Slice.A};
        case tcmMix:
            return {(Vertex.R + Slice.R) / 2, (Vertex.G + Slice.G) / 2, (Vertex.B + Slice.B) / 2,
                    (Vertex.A + Slice.A) / 2};
    }
    return Vertex;
}

void TKex9IndexedTriangleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRenderStateBase>(
        Self, Info,
        "Renders a triangle in the dx window; the indices select the vertices from the vertex list; a vertex "
        "is "
        "build up with coordinates (x/y/z), texture coordinates (Tx/Ty), and a color.",
        "Indexed");
}

TKex9IndexedTriangleNode::TKex9IndexedTriangleNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKex9ParticleNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    ZPin = TKValuePin::New(this, "Z", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    VertexColorPin =
        TKColorPin::New(this, "Color (Vertex)", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmOwn);
    TextureXPin = TKValuePin::New(this, "Texture X", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    TextureYPin = TKValuePin::New(this, "Texture Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    IndexPins[0] = TKValuePin::New(this, "Index 1", TKPinMethod(), cmpdInput, GValueInteger, cmpsmOwn);
    IndexPins[1] = TKValuePin::New(this, "Index 2", TKPinMethod(), cmpdInput, GValueIntegerDef1, cmpsmOwn);
    IndexPins[2] = TKValuePin::New(this, "Index 3", TKPinMethod(), cmpdInput, GValueIntegerDef2, cmpsmOwn);
    SliceColorPin =
        TKColorPin::New(this, "Color (Slice)", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmNode);
    ColorModePin =
        TKEnumPin::New(this, "Color Mode", TKPinMethod(), cmpdInput, GEnumTriangleColor, cmpsmNode);
}

void TKex9IndexedTriangleNode::SetupCounts() {
    VerticesPerSlice =
        std::max({XPin->ReadCount(), YPin->ReadCount(), ZPin->ReadCount(), VertexColorPin->SliceCount,
                  TextureXPin->ReadCount(), TextureYPin->ReadCount()});
    // Without a vertex no index can select one: nothing is drawn.
    PrimitivesPerSlice =
        VerticesPerSlice == 0
            ? 0
            : std::max({IndexPins[0]->ReadCount(), IndexPins[1]->ReadCount(), IndexPins[2]->ReadCount()});
}

void TKex9IndexedTriangleNode::WriteSlicePositions(std::int32_t) {
    for (std::int32_t j = 0; j < VerticesPerSlice; ++j)
        SetXYZ(Positions, j, ValueOr(XPin, j, 0), ValueOr(YPin, j, 0), ValueOr(ZPin, j, 0));
}

void TKex9IndexedTriangleNode::WriteSliceColors(std::int32_t Slice) {
    const auto mode = static_cast<TKTriangleColor>(
        ColorModePin->SliceCount > 0 ? ColorModePin->GetValidOrd(Slice) : tcmMultiply);
    const TKColor white{1, 1, 1, 1};
    const TKColor slice = SliceColorPin->SliceCount > 0 ? SliceColorPin->GetColor(Slice) : white;
    for (std::int32_t j = 0; j < VerticesPerSlice; ++j) {
        const TKColor vertex = VertexColorPin->SliceCount > 0 ? VertexColorPin->GetColor(j) : white;
        Colors[static_cast<std::size_t>(j)] = ColorToARGB(MixTriangleColor(mode, vertex, slice));
    }
}

void TKex9IndexedTriangleNode::WriteSliceTexCoords(std::int32_t Slice) {
    if (MappingOf(Slice) != tcmOnShape_UV) {
        TKex9ParticleNode::WriteSliceTexCoords(Slice);
        return;
    }
    for (std::int32_t j = 0; j < VerticesPerSlice; ++j)
        SetXYZ(TexCoords, j, ValueOr(TextureXPin, j, 0), ValueOr(TextureYPin, j, 0), 0);
}

std::int32_t TKex9IndexedTriangleNode::Corner(std::int32_t Triangle, std::int32_t K) const {
    if (VerticesPerSlice <= 0) return 0;
    const std::int32_t index = std::max(0, RoundSafe(ValueOr(IndexPins[K], Triangle, K)));
    return index % VerticesPerSlice;
}

void TKex9IndexedTriangleNode::WriteAllIndices() {
    std::vector<std::uint16_t>& indices = Indices;
    indices.assign(3 * static_cast<std::size_t>(PrimitivesPerSlice), 0);
    for (std::int32_t i = 0; i < PrimitivesPerSlice; ++i)
        for (std::int32_t k = 0; k < 3; ++k)
            indices[static_cast<std::size_t>(3 * i + k)] = static_cast<std::uint16_t>(Corner(i, k));
    WriteSliceIndices(indices.data(), static_cast<std::int32_t>(indices.size()));
}

// ---------------------------------------------------------------------------
// Unit

void InitPrimitiveNodes() {
    if (!GEnumTCMMode)
        GEnumTCMMode =
            MakeEnum("Texture Coordinates Map Mode",
                     {"OnShape_UV", "FrontProjected_XY", "TopProjected_XZ", "SideProjected_YZ"}, 0);
    if (!GEnumTriangleColor)
        GEnumTriangleColor =
            MakeEnum("Triangle Color Mode", {"VertexColorsOnly", "SliceColorsOnly", "Multiply", "Mix"}, 2);
}

void RegisterPrimitiveNodes() {
    GNodeFactory->Register<TKex9QuadNode>();
    GNodeFactory->Register<TKex9SegmentNode>();
    GNodeFactory->Register<TKex9PillowNode>();
    GNodeFactory->Register<TKex9GridNode>();
    GNodeFactory->Register<TKex9GridSegmentNode>();
    GNodeFactory->Register<TKex9RopeNode>();
    GNodeFactory->Register<TKex9IndexedTriangleNode>();
    GNodeFactory->Register<TKex9SphereNode>();
    GNodeFactory->Register<TKex9LineNode>();
}

void FinalizePrimitiveNodes() {
    FreeEnum(GEnumTriangleColor);
    FreeEnum(GEnumTCMMode);
}

}  // namespace zarn
