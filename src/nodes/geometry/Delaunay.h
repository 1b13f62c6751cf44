// Delaunay triangulation of 2d points (category "2d"): Delaunay (2d Triangle)
// gives the corners and point indices of every triangle, Delaunay (2d) only
// the indices, three per triangle. The points can be split into bins, each
// triangulated by itself, and each bin treats the borders of the unit square
// per axis not at all, cyclically, mirrored or with added border points.
//
// TDelaunay is an incremental triangulator: points sorted by x, a super
// triangle, the circumcircle test with a completeness cut-off (triangles the
// sweep has left behind are skipped), cavity edges re-triangulated. Its
// storage grows with the input; a bin beyond MaxVertices vertices (copies,
// border points and the super triangle included) is refused with a log entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

enum TKDelaunayBorderMode : std::uint8_t { drmNo, drmCyclic, drmMirror, drmBorder };
enum TKDelaunayMethod : std::uint8_t {
    dmXYPlane,
    dmXZPlane,
    dmYZPlane,
    dmXCylinder,
    dmYCylinder,
    dmZCylinder,
    dmSphere
};

// "DelaunayBorder" and "DelaunayMethod", published by InitDelaunayNodes.
extern TKEnumSubType* GEnumDelaunayBorder;
extern TKEnumSubType* GEnumDelaunayMethod;

class TDelaunay {
public:
    static constexpr std::int32_t MaxVertices = 4000000;
    static constexpr double Tolerance = 1e-6;

    struct TVertex {
        double X, Y;
        std::int32_t Index;  // the input point's slice; -1 for border points
        bool IsCopy;
    };
    struct TTriangle {
        std::int32_t P1, P2, P3;
        bool HasCircle;
        double Xc, Yc, R;
    };

    // Messages (coincident points, refused input) are logged against Owner.
    explicit TDelaunay(TKObject* Owner = nullptr) : FOwner(Owner) {}
    void Reset();
    void AddPoint(std::int32_t Index, double X, double Y);
    // The number of triangles.
    std::int32_t Triangulate();

    TKDelaunayBorderMode ModeX = drmNo, ModeY = drmNo;
    std::vector<TVertex> Vertices;
    std::vector<TTriangle> Triangles;
    std::int32_t TriangleCount = 0;

private:
    bool HasVertexNear(double X, double Y) const;
    void AddVertex(const TVertex& V);
    void SortByX(std::int32_t Lo, std::int32_t Hi);
    // Whether (Xp, Yp) lies in or on the circumcircle of triangle T (cached in it).
    bool InCircle(double Xp, double Yp, TTriangle& T);
    void RemoveTriangle(std::int32_t T);
    // The incremental sweep over vertices 0 .. N - 1 inside a super triangle
    // Reach times the size of their box (vertices N .. N + 2).
    void Sweep(std::int32_t N, double Reach);
    // Triangles without a super triangle vertex.
    std::int32_t RealTriangleCount(std::int32_t N) const;
    // Removes the triangles of copies only, then those of the super triangle.
    void RemoveOutside(std::int32_t N);
    // Vertices 0 .. N - 1 on the convex hull, those inside its edges included.
    std::int32_t HullVertexCount(std::int32_t N) const;
    // The triangles are a complete result: First, when all of them are among
    // them, is put first in its order and the others follow.
    void AppendMissing(const std::vector<TTriangle>& First);

    // The triangles not yet complete, as a bit per triangle with a summary bit
    // per word, so that the sweep visits them in order without walking the
    // complete ones.
    class TKActiveSet {
    public:
        void Clear();
        void Reserve(std::int32_t Count);
        bool Test(std::int32_t T) const { return (FWords[static_cast<std::size_t>(T) >> 6] >> (T & 63)) & 1; }
        void Set(std::int32_t T, bool Active);
        // The first active triangle at or after T; Count when there is none.
        std::int32_t Next(std::int32_t T, std::int32_t Count) const;

    private:
        std::vector<std::uint64_t> FWords, FSummary;
    };

    TKObject* FOwner;
    TKActiveSet FActive;
    std::vector<std::int32_t> FEdges;  // pairs
    std::unordered_map<std::int64_t, std::vector<std::int32_t>> FGrid;
    double FXc = 0, FYc = 0, FR = 0;
    bool FRefused = false;
};

class TKDelaunayNodeBase : public TKNode {
public:
    // Bins beyond this are not made (the rest of the Bin Size spread is ignored, with a warning).
    static constexpr std::int32_t MaxBins = 65536;
    // The points all bins together take (beyond a period of the (X, Y) pairs a
    // bin takes none: they are duplicates); the rest are left out, with a warning.
    static constexpr std::int64_t KMaxPoints = TDelaunay::MaxVertices;
    static std::string GetNodeName(const TKNodeClass&) { return "Delaunay"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    TKDelaunayNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Writes triangle T of bin B at output triangle S.
    virtual void WriteTriangle(const TDelaunay& Bin, std::int32_t T, std::int32_t S) = 0;
    // After the count: the outputs that depend on the total.
    virtual void TotalCounted(std::int32_t) {}

    TKValuePin *XPin, *YPin;
    TKEnumPin *BorderXPin, *BorderYPin;
    TKValuePin *RebuildPin, *BinSizeInPin;
    TKValuePin* BinSizeOutPin = nullptr;
    std::vector<std::unique_ptr<TDelaunay>> Bins;
    bool FirstEvaluation = true;
    bool FirstCount = true;

protected:
    void CreateBinSizeOutput();
};

class TKDelaunayNode2d : public TKDelaunayNodeBase {
public:
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDelaunayNode2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void WriteTriangle(const TDelaunay& Bin, std::int32_t T, std::int32_t S) override;
    TKValuePin* Corner[3][2];
    TKValuePin* IndexPins[3];
};

class TKDelaunayIndicesNode2d : public TKDelaunayNodeBase {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDelaunayIndicesNode2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void WriteTriangle(const TDelaunay& Bin, std::int32_t T, std::int32_t S) override;
    void TotalCounted(std::int32_t Total) override;
    TKValuePin* IndicesPin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKDelaunayBorderMode, "drmNo", "drmCyclic", "drmMirror", "drmBorder");
ZK_ENUM_NAMES(zarn::TKDelaunayMethod, "dmXYPlane", "dmXZPlane", "dmYZPlane", "dmXCylinder", "dmYCylinder",
              "dmZCylinder", "dmSphere");
