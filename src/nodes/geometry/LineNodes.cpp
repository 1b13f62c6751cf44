#include "nodes/geometry/LineNodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

// --- TKComboSet ---------------------------------------------------------------------------

void TKComboSet::Init(std::int32_t Count, std::int32_t Range, std::uint8_t AMode) {
    K = std::max(Count - 1, 0);
    N = std::max(Range - 1, 0);
    Mode = AMode;
    Calls = 0;
    Positions.assign(static_cast<std::size_t>(K) + 1, 0);
    for (std::int32_t i = 0; i < K; ++i) Positions[static_cast<std::size_t>(i)] = i + 1;
}

bool TKComboSet::Next() {
    ++Calls;
    std::vector<bool> used(static_cast<std::size_t>(N) + 2, false);
    for (std::int32_t i = 0; i < K; ++i) used[static_cast<std::size_t>(Positions[i])] = true;
    // The rightmost position that can take a larger unused value; the ones
    // after it take the smallest unused values in ascending order.
    for (std::int32_t p = K - 1; p >= 0; --p) {
        const std::int32_t current = Positions[static_cast<std::size_t>(p)];
        used[static_cast<std::size_t>(current)] = false;
        for (std::int32_t v = current + 1; v <= N; ++v) {
            if (used[static_cast<std::size_t>(v)]) continue;
            Positions[static_cast<std::size_t>(p)] = v;
            used[static_cast<std::size_t>(v)] = true;
            std::int32_t next = 1;
            for (std::int32_t q = p + 1; q < K; ++q) {
                while (used[static_cast<std::size_t>(next)]) ++next;
                Positions[static_cast<std::size_t>(q)] = next;
                used[static_cast<std::size_t>(next)] = true;
            }
            return true;
        }
    }
    for (std::int32_t i = 0; i < K; ++i) Positions[static_cast<std::size_t>(i)] = 0;
    return false;
}

// --- the base -----------------------------------------------------------------------------

TKLineNodeBase::TKLineNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    XInPin = TKValuePin::New(this, "X In", TKPinMethod(), cmpdInput, GValueReal);
    YInPin = TKValuePin::New(this, "Y In", TKPinMethod(), cmpdInput, GValueReal);
}

void TKLineNodeBase::CreateOutputs() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKLineNodeBase, EvaluateOutputs);
    X1Pin = TKValuePin::New(this, "X1 Out", evaluate, cmpdOutput, GValueReal);
    Y1Pin = TKValuePin::New(this, "Y1 Out", evaluate, cmpdOutput, GValueReal);
    X2Pin = TKValuePin::New(this, "X2 Out", evaluate, cmpdOutput, GValueReal);
    Y2Pin = TKValuePin::New(this, "Y2 Out", evaluate, cmpdOutput, GValueReal);
}

void TKLineNodeBase::Segment(std::int32_t S, std::int32_t A, std::int32_t B) {
    X1Pin->SetValue(S, XInPin->GetValue(A));
    Y1Pin->SetValue(S, YInPin->GetValue(A));
    X2Pin->SetValue(S, XInPin->GetValue(B));
    Y2Pin->SetValue(S, YInPin->GetValue(B));
}

void TKLineNodeBase::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    if (SliceCount > 0 && XInPin->ReadCount() > 0 && YInPin->ReadCount() > 0) Segments(From, To);
    OutputsRangeUpdated(From, To);
}

// --- Connect ------------------------------------------------------------------------------

void TKConnectNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "connect the points in order");
}

TKConnectNode::TKConnectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLineNodeBase(Class, ParentPatch, NodeId) {
    BinSizePin = TKValuePin::New(this, "Bin Size", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    CreateOutputs();
}

void TKConnectNode::Segments(std::int32_t, std::int32_t) {
    const std::int32_t b = BinSizePin->SliceCount > 0 ? BinSizePin->GetIntegerMin0(0) : 0;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        const std::int32_t next = b == 0 ? i + 1 : b * (i / b) + (i + 1) % b;
        Segment(i, i, next % SliceCount);
    }
}

// --- ConnectAll ---------------------------------------------------------------------------

void TKConnectAllNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "connect all points with each other");
}

TKConnectAllNode::TKConnectAllNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLineNodeBase(Class, ParentPatch, NodeId) {
    CreateOutputs();
}

std::int32_t TKConnectAllNode::CalcSliceCount() {
    PointCount = TKNode::CalcSliceCount();
    const std::int64_t n = PointCount;
    return ClampSliceCount(n * (n - 1) / 2, this);
}

void TKConnectAllNode::Segments(std::int32_t, std::int32_t) {
    std::int32_t s = 0;
    for (std::int32_t j = 0; j < PointCount - 1 && s < SliceCount; ++j)
        for (std::int32_t k = j + 1; k < PointCount && s < SliceCount; ++k) Segment(s++, j, k);
}

// --- ConvexHull ---------------------------------------------------------------------------

namespace {

// The direction from P to Q in [0, 2 pi), clockwise from +X with Y up.
double SweepAngle(double Px, double Py, double Qx, double Qy) {
    double a;
    if (Px == Qx)
        a = Py > Qy ? std::numbers::pi / 2 : (Py < Qy ? -std::numbers::pi / 2 : 0);
    else
        a = std::atan2(Py - Qy, Qx - Px);
    return a < 0 ? a + 2 * std::numbers::pi : a;
}

}  // namespace

std::vector<std::int32_t> ConvexHull(const std::vector<double>& X, const std::vector<double>& Y) {
    std::vector<std::int32_t> hull;
    const std::int32_t n = static_cast<std::int32_t>(std::min(X.size(), Y.size()));
    if (n < 2) return hull;
    std::int32_t start = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (Y[i] > Y[start]) start = i;
    hull.push_back(start);
    std::vector<bool> marked(static_cast<std::size_t>(n), false);
    double current = 0;
    for (;;) {
        const std::int32_t last = hull.back();
        std::int32_t chosen = -1;
        double chosenAngle = 0;
        for (std::int32_t i = start + 1; i <= start + n; ++i) {
            const std::int32_t q = i % n;
            if (marked[static_cast<std::size_t>(q)]) continue;
            const double a = SweepAngle(X[last], Y[last], X[q], Y[q]);
            if (a > current && (chosen < 0 || a < chosenAngle)) {
                chosen = q;
                chosenAngle = a;
            }
        }
        if (chosen < 0 || chosen == start) break;
        hull.push_back(chosen);
        marked[static_cast<std::size_t>(chosen)] = true;
        current = chosenAngle;
    }
    return hull;
}

void TKHullNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "find the hull surrounding all points");
}

TKHullNode::TKHullNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLineNodeBase(Class, ParentPatch, NodeId) {
    CreateOutputs();
}

std::int32_t TKHullNode::CalcSliceCount() {
    Hull.clear();
    PointCount = TKNode::CalcSliceCount();
    if (PointCount == 0) return 0;
    PullSource(XInPin);
    PullSource(YInPin);
    if (XInPin->ReadCount() == 0 || YInPin->ReadCount() == 0) return 0;
    std::vector<double> x(static_cast<std::size_t>(PointCount)), y(x.size());
    for (std::int32_t i = 0; i < PointCount; ++i) {
        x[static_cast<std::size_t>(i)] = XInPin->GetValue(i);
        y[static_cast<std::size_t>(i)] = YInPin->GetValue(i);
    }
    Hull = ConvexHull(x, y);
    return static_cast<std::int32_t>(Hull.size());
}

void TKHullNode::Segments(std::int32_t From, std::int32_t To) {
    const std::int32_t n = static_cast<std::int32_t>(Hull.size());
    for (std::int32_t i = From; i <= To && i < n; ++i)
        Segment(i, Hull[static_cast<std::size_t>(i)], Hull[static_cast<std::size_t>((i + 1) % n)]);
}

// --- Salesman -----------------------------------------------------------------------------

void TKTravellingSalesmanNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "find a short path between all points (within the given number of iterations)");
}

TKTravellingSalesmanNode::TKTravellingSalesmanNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKLineNodeBase(Class, ParentPatch, NodeId) {
    IterationsPin =
        TKValuePin::New(this, "Iterations", TKPinMethod(), cmpdInput, GValueIntegerMin0Def5000, cmpsmSingle);
    CreateOutputs();
}

void TKTravellingSalesmanNode::Solve(std::int32_t Iterations) {
    const std::int32_t n = SliceCount;
    // Entries the tour gains start as their own index.
    const auto resize = [this](std::int32_t Count) {
        const std::int32_t old = static_cast<std::int32_t>(Tour.size());
        Tour.resize(static_cast<std::size_t>(Count));
        for (std::int32_t i = old; i < Count; ++i) Tour[static_cast<std::size_t>(i)] = i;
    };
    if (n < 2) {
        if (static_cast<std::int32_t>(Tour.size()) < n) resize(n);
        return;
    }
    resize(n);
    // The tours searched: no more than the (n - 1)! there are, their points
    // held against the storage limit (2^31 tours of 20 points took minutes).
    std::int64_t tours = 1;
    for (std::int32_t k = 2; k < n && tours < Iterations; ++k) tours *= k;
    const std::int64_t points = std::min<std::int64_t>(tours, std::max(Iterations, 0)) * n;
    const bool fits = StorageFits(points, KTourPointBytes);
    if (!fits && n <= MaxSearchedPoints && points != FRefusedPoints) NodeStorageFits(this, points, KTourPointBytes);
    FRefusedPoints = fits ? 0 : points;
    if (n > MaxSearchedPoints || !fits) {
        for (std::int32_t i = 0; i < n; ++i) Tour[static_cast<std::size_t>(i)] = i;
        return;
    }
    Distances.assign(static_cast<std::size_t>(n) * n, 0);
    for (std::int32_t a = 0; a < n; ++a)
        for (std::int32_t b = 0; b < n; ++b)
            Distances[static_cast<std::size_t>(a * n + b)] = std::hypot(
                XInPin->GetValue(a) - XInPin->GetValue(b), YInPin->GetValue(a) - YInPin->GetValue(b));
    Combos.Init(n, n, 1);
    BestLength = 3e300;
    for (std::int32_t step = 0; step < Iterations; ++step) {
        if (!Combos.Next()) break;
        double length = 0;
        std::int32_t from = 0;
        bool complete = true;
        for (std::int32_t k = 0; k <= n - 1; ++k) {
            const std::int32_t to = k < n - 1 ? Combos.Get(k) : 0;
            length += Distances[static_cast<std::size_t>(from * n + to)];
            from = to;
            if (length > BestLength) {
                complete = false;
                break;
            }
        }
        if (!complete) continue;
        if (length == 0) break;
        if (length < BestLength) {
            BestLength = length;
            for (std::int32_t k = 0; k < n - 1; ++k) Tour[static_cast<std::size_t>(k)] = Combos.Get(k);
            Tour[static_cast<std::size_t>(n - 1)] = 0;
        }
    }
}

void TKTravellingSalesmanNode::Segments(std::int32_t From, std::int32_t To) {
    const std::int32_t iterations =
        IterationsPin->SliceCount > 0 ? FloorToInt(IterationsPin->GetValue(0) + 0.5) : 0;
    Solve(iterations);
    const std::int32_t n = SliceCount;
    for (std::int32_t i = From; i <= To; ++i)
        Segment(i, Tour[static_cast<std::size_t>(i)], Tour[static_cast<std::size_t>((i + 1) % n)]);
}

}  // namespace zarn
