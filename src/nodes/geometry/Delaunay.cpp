#include "nodes/geometry/Delaunay.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumDelaunayBorder = nullptr;
TKEnumSubType* GEnumDelaunayMethod = nullptr;

namespace {

// The duplicate grid's cell of a coordinate (cells of the tolerance's size).
// Beyond 1e9 the tolerance spans fewer than sixteen steps of a double's
// precision, so far coordinates get cells of sixteen neighbouring doubles
// (ordered by magnitude, the sign apart) instead of all sharing one cell,
// which made every far point compare with every other. NaN has a cell of its
// own.
std::int64_t GridCell(double V) {
    if (std::isnan(V)) return std::int64_t{1} << 62;
    const double c = std::floor(V / TDelaunay::Tolerance);
    if (c > -1e15 && c < 1e15) return static_cast<std::int64_t>(c);
    const auto bits = std::bit_cast<std::uint64_t>(V);
    const std::int64_t far = (std::int64_t{1} << 60) + static_cast<std::int64_t>((bits & ~(std::uint64_t{1} << 63)) >> 4);
    return V > 0 ? far : -far;
}

// Unsigned arithmetic: far cells (up to 2^62) wrap instead of overflowing,
// and a hash only has to spread them.
std::int64_t GridKey(std::int64_t Cx, std::int64_t Cy) {
    const std::uint64_t key = static_cast<std::uint64_t>(Cx) * 73856093u ^ static_cast<std::uint64_t>(Cy) * 19349663u;
    return static_cast<std::int64_t>(key);
}

// One coordinate of two points the same within the tolerance; an infinity
// matches itself and NaN matches NaN, so repeated points of that kind stay one
// vertex.
bool SameCoordinate(double A, double B) {
    return std::fabs(A - B) <= TDelaunay::Tolerance || A == B || (std::isnan(A) && std::isnan(B));
}

}  // namespace

// --- TDelaunay ----------------------------------------------------------------------------

void TDelaunay::Reset() {
    Vertices.clear();
    Triangles.clear();
    FActive.Clear();
    FGrid.clear();
    TriangleCount = 0;
    FRefused = false;
}

bool TDelaunay::HasVertexNear(double X, double Y) const {
    const std::int64_t cx = GridCell(X), cy = GridCell(Y);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            const auto it = FGrid.find(GridKey(cx + dx, cy + dy));
            if (it == FGrid.end()) continue;
            for (const std::int32_t v : it->second) {
                const TVertex& p = Vertices[static_cast<std::size_t>(v)];
                if (SameCoordinate(p.X, X) && SameCoordinate(p.Y, Y)) return true;
            }
        }
    return false;
}

void TDelaunay::AddVertex(const TVertex& V) {
    if (static_cast<std::int32_t>(Vertices.size()) >= MaxVertices - 3) {
        if (!FRefused && FOwner) {
            const TKFormatArg args[] = {MaxVertices};
            FOwner->Log("Delaunay: more than %d vertices in a bin; the bin is not triangulated", args,
                        cmlError);
        }
        FRefused = true;
        return;
    }
    FGrid[GridKey(GridCell(V.X), GridCell(V.Y))].push_back(static_cast<std::int32_t>(Vertices.size()));
    Vertices.push_back(V);
}

void TDelaunay::AddPoint(std::int32_t Index, double X, double Y) {
    if (ModeX == drmCyclic) {
        X = X - std::floor(X);
    } else if (ModeX == drmMirror) {
        const double h = X / 2;
        Y = FloorFraction(Y + RectangleWave(h) / 2);
        X = TriangleWave(h);
    }
    if (ModeY == drmCyclic) {
        Y = Y - std::floor(Y);
    } else if (ModeY == drmMirror) {
        const double h = Y / 2;
        X = FloorFraction(X + RectangleWave(h) / 2);
        Y = TriangleWave(h);
    }
    // A point beyond 1e100 (an infinity, 1e308) is left out, as a NaN point
    // is never inside a triangle: the super triangle around it overflowed
    // to infinities, and no triangle of the other points came either.
    constexpr double KFarthest = 1e100;
    if (std::fabs(X) > KFarthest || std::fabs(Y) > KFarthest) return;
    if (HasVertexNear(X, Y)) return;
    AddVertex({X, Y, Index, false});
}

void TDelaunay::SortByX(std::int32_t Lo, std::int32_t Hi) {
    // Hoare's partition around the middle element; the loop goes on with the
    // larger part so that the recursion stays logarithmic.
    while (Lo < Hi) {
        std::int32_t i = Lo, j = Hi;
        const double pivot = Vertices[static_cast<std::size_t>((Lo + Hi) / 2)].X;
        do {
            while (Vertices[static_cast<std::size_t>(i)].X < pivot) ++i;
            while (pivot < Vertices[static_cast<std::size_t>(j)].X) --j;
            if (i <= j) {
                std::swap(Vertices[static_cast<std::size_t>(i)], Vertices[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - Lo < Hi - i) {
            SortByX(Lo, j);
            Lo = i;
        } else {
            SortByX(i, Hi);
            Hi = j;
        }
    }
}

bool TDelaunay::InCircle(double Xp, double Yp, TTriangle& T) {
    if (!T.HasCircle) {
        constexpr double eps = 1e-7;
        const TVertex& a = Vertices[static_cast<std::size_t>(T.P1)];
        const TVertex& b = Vertices[static_cast<std::size_t>(T.P2)];
        const TVertex& c = Vertices[static_cast<std::size_t>(T.P3)];
        const double x1 = a.X, y1 = a.Y, x2 = b.X, y2 = b.Y, x3 = c.X, y3 = c.Y;
        double xc, yc;
        if (std::fabs(y1 - y2) < eps && std::fabs(y2 - y3) < eps) {
            if (FOwner) FOwner->Log("Delaunay: INCIRCUM - F - Points are coincident !!", {}, cmlMessage);
            if (!(std::fabs(x1 - x2) < eps && std::fabs(x2 - x3) < eps && std::fabs(x1 - x3) < eps))
                return false;
            xc = x1;
            yc = y1;
        } else if (std::fabs(y2 - y1) < eps) {
            const double m2 = -(x3 - x2) / (y3 - y2);
            xc = (x1 + x2) / 2;
            yc = m2 * (xc - (x2 + x3) / 2) + (y2 + y3) / 2;
        } else if (std::fabs(y3 - y2) < eps) {
            const double m1 = -(x2 - x1) / (y2 - y1);
            xc = (x2 + x3) / 2;
            yc = m1 * (xc - (x1 + x2) / 2) + (y1 + y2) / 2;
        } else {
            const double m1 = -(x2 - x1) / (y2 - y1), m2 = -(x3 - x2) / (y3 - y2);
            const double mx1 = (x1 + x2) / 2, my1 = (y1 + y2) / 2, mx2 = (x2 + x3) / 2, my2 = (y2 + y3) / 2;
            if (m1 - m2 == 0) {
                xc = (x1 + x2 + x3) / 3;
                yc = (y1 + y2 + y3) / 3;
            } else {
                xc = (m1 * mx1 - m2 * mx2 + my2 - my1) / (m1 - m2);
                yc = m1 * (xc - mx1) + my1;
            }
        }
        T.Xc = xc;
        T.Yc = yc;
        T.R = std::hypot(x2 - xc, y2 - yc);
        T.HasCircle = true;
    }
    FXc = T.Xc;
    FYc = T.Yc;
    FR = T.R;
    const double dx = Xp - T.Xc, dy = Yp - T.Yc;
    return dx * dx + dy * dy <= T.R * T.R;
}

void TDelaunay::TKActiveSet::Clear() {
    FWords.clear();
    FSummary.clear();
}

void TDelaunay::TKActiveSet::Reserve(std::int32_t Count) {
    const std::size_t words = (static_cast<std::size_t>(Count) + 63) / 64;
    if (words > FWords.size()) {
        FWords.resize(words, 0);
        FSummary.resize((words + 63) / 64, 0);
    }
}

void TDelaunay::TKActiveSet::Set(std::int32_t T, bool Active) {
    const std::size_t w = static_cast<std::size_t>(T) >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (T & 63);
    if (Active)
        FWords[w] |= bit;
    else
        FWords[w] &= ~bit;
    const std::uint64_t summaryBit = std::uint64_t{1} << (w & 63);
    if (FWords[w])
        FSummary[w >> 6] |= summaryBit;
    else
        FSummary[w >> 6] &= ~summaryBit;
}

std::int32_t TDelaunay::TKActiveSet::Next(std::int32_t T, std::int32_t Count) const {
    if (T >= Count) return Count;
    std::size_t w = static_cast<std::size_t>(T) >> 6;
    const std::uint64_t here = FWords[w] & (~std::uint64_t{0} << (T & 63));
    if (here) return std::min(static_cast<std::int32_t>((w << 6) + std::countr_zero(here)), Count);
    // The next word with an active triangle, through the summary.
    ++w;
    std::size_t s = w >> 6;
    if (s >= FSummary.size()) return Count;
    std::uint64_t bits = FSummary[s] & (~std::uint64_t{0} << (w & 63));
    while (!bits) {
        if (++s >= FSummary.size()) return Count;
        bits = FSummary[s];
    }
    w = (s << 6) + static_cast<std::size_t>(std::countr_zero(bits));
    return std::min(static_cast<std::int32_t>((w << 6) + std::countr_zero(FWords[w])), Count);
}

void TDelaunay::RemoveTriangle(std::int32_t T) {
    const std::int32_t last = TriangleCount - 1;
    Triangles[static_cast<std::size_t>(T)] = Triangles[static_cast<std::size_t>(last)];
    FActive.Set(T, FActive.Test(last));
    FActive.Set(last, false);
    Triangles[static_cast<std::size_t>(last)].HasCircle = false;
    --TriangleCount;
}

void TDelaunay::Sweep(std::int32_t N, double Reach) {
    TriangleCount = 0;
    Triangles.clear();
    FActive.Clear();
    // The super triangle around the bounding box of vertices 0 .. N - 1.
    double x0 = Vertices[0].X, x1 = x0, y0 = Vertices[0].Y, y1 = y0;
    for (std::int32_t i = 0; i < N; ++i) {
        const TVertex& v = Vertices[static_cast<std::size_t>(i)];
        x0 = std::min(x0, v.X), x1 = std::max(x1, v.X);
        y0 = std::min(y0, v.Y), y1 = std::max(y1, v.Y);
    }
    const double dmax = std::max(x1 - x0, y1 - y0);
    const double xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
    const auto n = static_cast<std::size_t>(N);
    Vertices[n] = {xm - Reach * dmax, ym - dmax, -1, false};
    Vertices[n + 1] = {xm, ym + Reach * dmax, -1, false};
    Vertices[n + 2] = {xm + Reach * dmax, ym - dmax, -1, false};
    Triangles.push_back({N, N + 1, N + 2, false, 0, 0, 0});
    FActive.Reserve(1);
    FActive.Set(0, true);
    TriangleCount = 1;

    for (std::int32_t p = 0; p < N; ++p) {
        const double xp = Vertices[static_cast<std::size_t>(p)].X,
                     yp = Vertices[static_cast<std::size_t>(p)].Y;
        FEdges.clear();
        // Every triangle not yet complete, in order; complete ones are not visited.
        for (std::int32_t t = FActive.Next(0, TriangleCount); t < TriangleCount;) {
            TTriangle& tri = Triangles[static_cast<std::size_t>(t)];
            const bool inside = InCircle(xp, yp, tri);
            if (FXc + FR < xp) {
                FActive.Set(t, false);
                t = FActive.Next(t + 1, TriangleCount);
                continue;
            }
            if (!inside) {
                t = FActive.Next(t + 1, TriangleCount);
                continue;
            }
            FEdges.insert(FEdges.end(), {tri.P1, tri.P2, tri.P2, tri.P3, tri.P3, tri.P1});
            RemoveTriangle(t);
            t = FActive.Next(t, TriangleCount);
        }
        // Edges shared by two removed triangles (in opposite directions) go.
        const std::size_t edges = FEdges.size() / 2;
        for (std::size_t a = 0; a + 1 < edges; ++a)
            for (std::size_t b = a + 1; b < edges; ++b)
                if (FEdges[2 * a] == FEdges[2 * b + 1] && FEdges[2 * a + 1] == FEdges[2 * b] &&
                    FEdges[2 * a] >= 0) {
                    FEdges[2 * a] = FEdges[2 * a + 1] = -1;
                    FEdges[2 * b] = FEdges[2 * b + 1] = -1;
                }
        for (std::size_t e = 0; e < edges; ++e) {
            if (FEdges[2 * e] < 0) continue;
            const TTriangle added{FEdges[2 * e], FEdges[2 * e + 1], p, false, 0, 0, 0};
            if (TriangleCount < static_cast<std::int32_t>(Triangles.size()))
                Triangles[static_cast<std::size_t>(TriangleCount)] = added;
            else
                Triangles.push_back(added);
            FActive.Reserve(TriangleCount + 1);
            FActive.Set(TriangleCount, true);
            ++TriangleCount;
        }
    }
}

std::int32_t TDelaunay::RealTriangleCount(std::int32_t N) const {
    std::int32_t count = 0;
    for (std::int32_t t = 0; t < TriangleCount; ++t) {
        const TTriangle& tri = Triangles[static_cast<std::size_t>(t)];
        count += tri.P1 < N && tri.P2 < N && tri.P3 < N;
    }
    return count;
}

void TDelaunay::RemoveOutside(std::int32_t N) {
    const auto removeWhere = [this](auto Pred) {
        for (std::int32_t t = 0; t < TriangleCount;) {
            if (Pred(Triangles[static_cast<std::size_t>(t)]))
                RemoveTriangle(t);
            else
                ++t;
        }
    };
    // Triangles made of copies only, then those touching the super triangle.
    if (ModeX == drmCyclic || ModeX == drmMirror || ModeY == drmCyclic || ModeY == drmMirror)
        removeWhere([this](const TTriangle& T) {
            return Vertices[static_cast<std::size_t>(T.P1)].IsCopy &&
                   Vertices[static_cast<std::size_t>(T.P2)].IsCopy &&
                   Vertices[static_cast<std::size_t>(T.P3)].IsCopy;
        });
    removeWhere([N](const TTriangle& T) { return T.P1 >= N || T.P2 >= N || T.P3 >= N; });
}

std::int32_t TDelaunay::HullVertexCount(std::int32_t N) const {
    // Andrew's monotone chains; points on a hull edge count as hull points.
    std::vector<std::int32_t> order(static_cast<std::size_t>(N));
    for (std::int32_t i = 0; i < N; ++i) order[static_cast<std::size_t>(i)] = i;
    const auto at = [this](std::int32_t I) -> const TVertex& {
        return Vertices[static_cast<std::size_t>(I)];
    };
    // NaN sorts after every number, so that the order is a strict weak one
    // (with NaN unordered, std::sort may read past the ends of the range).
    const auto less = [](double A, double B) { return std::isnan(B) ? !std::isnan(A) : A < B; };
    std::sort(order.begin(), order.end(), [&at, &less](std::int32_t A, std::int32_t B) {
        return less(at(A).X, at(B).X) || (!less(at(B).X, at(A).X) && less(at(A).Y, at(B).Y));
    });
    const auto cross = [&at](std::int32_t O, std::int32_t A, std::int32_t B) {
        return (at(A).X - at(O).X) * (at(B).Y - at(O).Y) - (at(A).Y - at(O).Y) * (at(B).X - at(O).X);
    };
    std::vector<char> onHull(static_cast<std::size_t>(N), 0);
    std::vector<std::int32_t> chain;
    for (int pass = 0; pass < 2; ++pass) {
        chain.clear();
        for (const std::int32_t i : order) {
            while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), i) < 0) chain.pop_back();
            chain.push_back(i);
        }
        for (const std::int32_t i : chain) onHull[static_cast<std::size_t>(i)] = 1;
        std::reverse(order.begin(), order.end());
    }
    return static_cast<std::int32_t>(std::count(onHull.begin(), onHull.end(), 1));
}

void TDelaunay::AppendMissing(const std::vector<TTriangle>& First) {
    using TKey = std::array<std::int32_t, 3>;
    const auto key = [](const TTriangle& T) {
        TKey k{T.P1, T.P2, T.P3};
        std::sort(k.begin(), k.end());
        return k;
    };
    std::vector<TKey> complete;
    complete.reserve(static_cast<std::size_t>(TriangleCount));
    for (std::int32_t t = 0; t < TriangleCount; ++t)
        complete.push_back(key(Triangles[static_cast<std::size_t>(t)]));
    std::sort(complete.begin(), complete.end());
    std::vector<TKey> found;
    found.reserve(First.size());
    for (const TTriangle& t : First) {
        found.push_back(key(t));
        // Points on one circle can be triangulated either way: then the complete result stands alone.
        if (!std::binary_search(complete.begin(), complete.end(), found.back())) return;
    }
    std::sort(found.begin(), found.end());
    std::vector<TTriangle> result(First);
    for (std::int32_t t = 0; t < TriangleCount; ++t) {
        const TTriangle& tri = Triangles[static_cast<std::size_t>(t)];
        if (!std::binary_search(found.begin(), found.end(), key(tri))) result.push_back(tri);
    }
    std::copy(result.begin(), result.end(), Triangles.begin());
}

std::int32_t TDelaunay::Triangulate() {
    TriangleCount = 0;
    Triangles.clear();
    FActive.Clear();
    if (FRefused) return 0;
    // Border points: the corners and edge midpoints of the bounding box.
    if ((ModeX == drmBorder || ModeY == drmBorder) && !Vertices.empty()) {
        double x0 = Vertices[0].X, x1 = x0, y0 = Vertices[0].Y, y1 = y0;
        for (const TVertex& v : Vertices) {
            x0 = std::min(x0, v.X), x1 = std::max(x1, v.X);
            y0 = std::min(y0, v.Y), y1 = std::max(y1, v.Y);
        }
        const double xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
        const double points[8][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1},
                                     {x0, ym}, {x1, ym}, {xm, y0}, {xm, y1}};
        for (const auto& p : points)
            if (!HasVertexNear(p[0], p[1])) AddVertex({p[0], p[1], -1, false});
    }
    // Copies beyond the seams, on both sides of the unit square.
    const auto copy = [this](double X, double Y, const TVertex& Source) {
        if (X > 1.5) X -= 2;
        if (Y > 1.5) Y -= 2;
        AddVertex({X, Y, Source.Index, true});
    };
    if (ModeX == drmCyclic || ModeX == drmMirror) {
        const std::size_t n = Vertices.size();
        for (std::size_t i = 0; i < n && !FRefused; ++i) {
            const TVertex v = Vertices[i];
            if (ModeX == drmCyclic)
                copy(v.X + 1, v.Y, v);
            else
                copy(2 - v.X, 1 - v.Y, v);
        }
    }
    if (ModeY == drmCyclic || ModeY == drmMirror) {
        const std::size_t n = Vertices.size();
        for (std::size_t i = 0; i < n && !FRefused; ++i) {
            const TVertex v = Vertices[i];
            if (ModeY == drmCyclic)
                copy(v.X, v.Y + 1, v);
            else
                copy(1 - v.X, 2 - v.Y, v);
        }
    }
    if (FRefused) return 0;
    const std::int32_t n = static_cast<std::int32_t>(Vertices.size());
    if (n < 3) return 0;
    SortByX(0, n - 1);
    Vertices.resize(static_cast<std::size_t>(n) + 3);

    // A super triangle twice the size of the points' box can lie partly inside
    // the circumcircle of a thin triangle on the hull; that triangle then never
    // forms. A complete triangulation of n points with h on the hull has
    // 2n - 2 - h triangles: when the sweep gives fewer, larger super triangles
    // are tried, and the first complete result adds the missing triangles
    // after the ones found first, in their order.
    Sweep(n, 2);
    const std::int32_t expected = 2 * n - 2 - HullVertexCount(n);
    if (expected > 0 && RealTriangleCount(n) < expected) {
        RemoveOutside(n);
        const std::vector<TTriangle> first(Triangles.begin(), Triangles.begin() + TriangleCount);
        bool complete = false;
        for (const double reach : {2e3, 2e6}) {
            Sweep(n, reach);
            if (RealTriangleCount(n) != expected) continue;
            RemoveOutside(n);
            AppendMissing(first);
            complete = true;
            break;
        }
        if (!complete) {
            std::copy(first.begin(), first.end(), Triangles.begin());
            TriangleCount = static_cast<std::int32_t>(first.size());
        }
    } else {
        RemoveOutside(n);
    }
    Triangles.resize(static_cast<std::size_t>(TriangleCount));
    Vertices.resize(static_cast<std::size_t>(n));
    return TriangleCount;
}

// --- the nodes ----------------------------------------------------------------------------

TKDelaunayNodeBase::TKDelaunayNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    BorderXPin = TKEnumPin::New(this, "Border X", TKPinMethod(), cmpdInput, GEnumDelaunayBorder, cmpsmOwn);
    BorderYPin = TKEnumPin::New(this, "Border Y", TKPinMethod(), cmpdInput, GEnumDelaunayBorder, cmpsmOwn);
    RebuildPin = TKValuePin::New(this, "Rebuild", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    BinSizeInPin =
        TKValuePin::New(this, "Bin Size", TKPinMethod(), cmpdInput, GValueIntegerDefMinus1, cmpsmOwn);
}

void TKDelaunayNodeBase::CreateBinSizeOutput() {
    BinSizeOutPin =
        TKValuePin::New(this, "Bin Size", ZK_PIN_METHOD(this, TKDelaunayNodeBase, EvaluateOutputs),
                        cmpdOutput, GValueIntegerDefMinus1, cmpsmManual);
}

std::int32_t TKDelaunayNodeBase::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    const bool first = FirstCount;
    FirstCount = false;
    RebuildPin->Update(true);
    if (!first && !(RebuildPin->SliceCount > 0 && RebuildPin->GetValue(0) >= 0.5)) return SliceCount;
    UpdateAllInputs();
    const std::int32_t b0 = BinSizeInPin->GetInteger(0);
    const std::int32_t points = std::max(XPin->SliceCount, YPin->SliceCount);
    std::int64_t bins;
    std::int32_t perBin = 0;
    if (b0 < 0) {
        const std::int64_t k = -static_cast<std::int64_t>(b0);
        bins = std::max<std::int64_t>({k, BorderXPin->SliceCount, BorderYPin->SliceCount});
        perBin = static_cast<std::int32_t>(points / k);
    } else {
        bins = std::max({BorderXPin->SliceCount, BorderYPin->SliceCount, BinSizeInPin->SliceCount});
    }
    if (bins > MaxBins) {
        const TKFormatArg args[] = {bins, MaxBins};
        Log("Delaunay: %d bins asked for; only the first %d are triangulated", args, cmlWarning);
        bins = MaxBins;
    }
    const std::int32_t t = static_cast<std::int32_t>(bins);
    const std::size_t old = Bins.size();
    Bins.resize(static_cast<std::size_t>(t));
    for (std::size_t j = old; j < Bins.size(); ++j) Bins[j] = std::make_unique<TDelaunay>(this);
    BinSizeOutPin->SetManualSliceCount(t);
    // The (X, Y) pairs repeat after this many points: a bin that asks for more
    // holds every pair already, and drops the rest as duplicates of them.
    const std::int64_t xs = XPin->ReadCount(), ys = YPin->ReadCount();
    const std::int64_t period = xs > 0 && ys > 0 ? std::lcm(xs, ys) : 0;
    std::int64_t total = 0;
    std::int64_t offered = 0;  // points given to the bins so far
    std::int64_t asked = 0;    // points the bins asked for
    std::int64_t i = 0;        // the point counter, which runs on from bin to bin
    for (std::int32_t j = 0; j < t; ++j) {
        TDelaunay& bin = *Bins[static_cast<std::size_t>(j)];
        bin.Reset();
        const std::int32_t mx = BorderXPin->GetOrd(j), my = BorderYPin->GetOrd(j);
        bin.ModeX = mx >= drmNo && mx <= drmBorder ? static_cast<TKDelaunayBorderMode>(mx) : drmNo;
        bin.ModeY = my >= drmNo && my <= drmBorder ? static_cast<TKDelaunayBorderMode>(my) : drmNo;
        const std::int64_t count = std::max(b0 < 0 ? perBin : BinSizeInPin->GetInteger(j), 0);
        // Offered are only the points that can still become vertices: no more
        // than a period, and no more than the bins together may take. (A spread
        // of bin sizes of 10^9 and more made each of them walk four million
        // points, all but a few duplicates, for a first frame of minutes.)
        const std::int64_t taken = std::min({count, period, KMaxPoints - offered, std::int64_t{TDelaunay::MaxVertices}});
        for (std::int64_t c = 0; c < taken; ++c) {
            // The counter as the node's 32-bit index, reading the inputs wrapped.
            const std::int64_t k = i + c;
            bin.AddPoint(static_cast<std::int32_t>(static_cast<std::uint32_t>(k)),
                         XPin->GetValue(static_cast<std::int32_t>(k % xs)),
                         YPin->GetValue(static_cast<std::int32_t>(k % ys)));
        }
        offered += taken;
        asked += std::min(count, period);
        i += count;
        total += bin.Triangulate();
    }
    if (asked > offered) {
        const TKFormatArg args[] = {asked, KMaxPoints};
        Log("Delaunay: the bins ask for %d points; only the first %d are triangulated", args, cmlWarning);
    }
    const std::int32_t result = ClampSliceCount(total, this);
    TotalCounted(result);
    return result;
}

void TKDelaunayNodeBase::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const bool rebuild = RebuildPin->SliceCount > 0 && RebuildPin->GetValue(0) >= 0.5;
    if (FirstEvaluation || rebuild) {
        std::int32_t s = 0, filled = 0;
        for (std::size_t j = 0; j < Bins.size(); ++j) {
            const TDelaunay& bin = *Bins[j];
            for (std::int32_t t = 0; t < bin.TriangleCount && s < SliceCount; ++t) WriteTriangle(bin, t, s++);
            if (bin.TriangleCount > 0) ++filled;
            if (static_cast<std::int32_t>(j) < BinSizeOutPin->SliceCount)
                BinSizeOutPin->SetValue(static_cast<std::int32_t>(j), bin.TriangleCount);
        }
        if (filled == 1)
            for (std::int32_t j = 0; j < BinSizeOutPin->SliceCount; ++j) BinSizeOutPin->SetValue(j, -1);
        FirstEvaluation = false;
    }
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) {
        TKPin* pin = Outputs.Get(i);
        pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
        pin->SetEvaluated(true);
    }
    (void)From;
    (void)To;
}

void TKDelaunayNode2d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Connects points using the Delaunay algorithm", "Triangle");
}

TKDelaunayNode2d::TKDelaunayNode2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKDelaunayNodeBase(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKDelaunayNodeBase, EvaluateOutputs);
    const char* names[3][2] = {{"X 1", "Y 1"}, {"X 2", "Y 2"}, {"X 3", "Y 3"}};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k)
            Corner[c][k] = TKValuePin::New(this, names[c][k], evaluate, cmpdOutput, GValueReal);
    TKValueSubType* indexTypes[3] = {GValueInteger, GValueIntegerDef1, GValueIntegerDef2};
    const char* indexNames[3] = {"Index 1", "Index 2", "Index 3"};
    for (int c = 0; c < 3; ++c)
        IndexPins[c] = TKValuePin::New(this, indexNames[c], evaluate, cmpdOutput, indexTypes[c]);
    CreateBinSizeOutput();
}

void TKDelaunayNode2d::WriteTriangle(const TDelaunay& Bin, std::int32_t T, std::int32_t S) {
    const TDelaunay::TTriangle& tri = Bin.Triangles[static_cast<std::size_t>(T)];
    const std::int32_t corners[3] = {tri.P1, tri.P2, tri.P3};
    for (int c = 0; c < 3; ++c) {
        const TDelaunay::TVertex& v = Bin.Vertices[static_cast<std::size_t>(corners[c])];
        Corner[c][0]->SetValue(S, v.X);
        Corner[c][1]->SetValue(S, v.Y);
        IndexPins[c]->SetValue(S, v.Index);
    }
}

void TKDelaunayIndicesNode2d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Connects points using the Delaunay algorithm");
}

TKDelaunayIndicesNode2d::TKDelaunayIndicesNode2d(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKDelaunayNodeBase(Class, ParentPatch, NodeId) {
    IndicesPin = TKValuePin::New(this, "Indices", ZK_PIN_METHOD(this, TKDelaunayNodeBase, EvaluateOutputs),
                                 cmpdOutput, GValueInteger, cmpsmManual);
    CreateBinSizeOutput();
}

void TKDelaunayIndicesNode2d::TotalCounted(std::int32_t Total) {
    IndicesPin->SetManualSliceCount(ClampSliceCount(3 * static_cast<std::int64_t>(Total), this));
}

void TKDelaunayIndicesNode2d::WriteTriangle(const TDelaunay& Bin, std::int32_t T, std::int32_t S) {
    const TDelaunay::TTriangle& tri = Bin.Triangles[static_cast<std::size_t>(T)];
    const std::int32_t corners[3] = {tri.P1, tri.P2, tri.P3};
    for (int c = 0; c < 3; ++c)
        if (3 * S + c < IndicesPin->SliceCount)
            IndicesPin->SetValue(3 * S + c, Bin.Vertices[static_cast<std::size_t>(corners[c])].Index);
}

}  // namespace zarn
