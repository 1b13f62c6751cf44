#include "platform/gfx/ex9x/D3DX9Text.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "utils/AnsiText.h"
#include "utils/Fonts.h"
#include "utils/Format.h"

namespace zarn::ex9 {

namespace {

// Glyphs are read at this em size in pixels and scaled down to an em of 1.
constexpr double KTextEmPixels = 1024;
// The slant made up for an italic the face does not have.
constexpr double KTextSlant = 0.2;
// Neighbouring side edges that turn by less than this share their normals.
const double KTextSmoothCos = std::cos(35.0 * 3.14159265358979323846 / 180.0);
// Segments of one curve at most, whatever the deviation.
constexpr int KTextMaxSegments = 64;
// Beyond this many vertices (about 100 MB of them) the mesh is not made.
constexpr std::size_t KTextMaxVertices = std::size_t(1) << 22;

struct TPoint2 {
    double x = 0, y = 0;
};
using TContour = std::vector<TPoint2>;

// A glyph ready to be placed: its flattened outline and its caps' triangles (indices
// into Points: the outline's points in order, then the points the tessellator added).
struct TGlyphGeometry {
    std::vector<TContour> Contours;
    std::vector<TPoint2> Points;
    std::vector<DWORD> Triangles;
    // Which side of its edges the glyph is filled on (by its outlines' total turn).
    bool FilledLeft = true;
    double Advance = 0;
};

TPoint2 Mid(const TPoint2& a, const TPoint2& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

int SegmentsFor(double Bend, double Deviation) {
    if (!(Bend > Deviation)) return 1;
    return std::min(KTextMaxSegments, int(std::ceil(std::sqrt(Bend / Deviation))));
}

// p0 by value: it is usually Out.back(), which the pushes move.
void FlattenQuadratic(const TPoint2 p0, const TPoint2& p1, const TPoint2& p2, double Deviation, TContour& Out) {
    // A chord of the quadratic strays at most |p0 - 2 p1 + p2| / 4, divided by n^2 for n chords.
    const double bend = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y) / 4;
    const int n = SegmentsFor(bend, Deviation);
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, s = 1 - t;
        Out.push_back({s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x, s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y});
    }
}

void FlattenCubic(const TPoint2 p0, const TPoint2& p1, const TPoint2& p2, const TPoint2& p3, double Deviation,
                  TContour& Out) {
    const double bend = 0.75 * std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                        std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    const int n = SegmentsFor(bend, Deviation);
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, s = 1 - t;
        const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
        Out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
}

// One polygon of the font layer as points in em units (Slant shears x by y), closed
// implicitly, without repeated points.
TContour FlattenPolygon(const TKOutlinePolygon& Polygon, double Deviation, double Slant) {
    const auto point = [Slant](const TKFixedPoint& p) {
        const double x = FixedToDouble(p.X) / KTextEmPixels, y = FixedToDouble(p.Y) / KTextEmPixels;
        return TPoint2{x + Slant * y, y};
    };
    TContour out{point(Polygon.Start)};
    for (const TKOutlineCurve& curve : Polygon.Curves) {
        const std::size_t k = curve.Points.size();
        if (k == 0) continue;
        if (curve.Type == TT_PRIM_QSPLINE && k >= 2) {
            for (std::size_t i = 0; i + 1 < k; ++i) {
                const TPoint2 control = point(curve.Points[i]);
                const TPoint2 end = i + 2 == k ? point(curve.Points[k - 1]) : Mid(control, point(curve.Points[i + 1]));
                FlattenQuadratic(out.back(), control, end, Deviation, out);
            }
        } else if (curve.Type == TT_PRIM_CSPLINE && k % 3 == 0) {
            for (std::size_t i = 0; i + 2 < k; i += 3)
                FlattenCubic(out.back(), point(curve.Points[i]), point(curve.Points[i + 1]),
                             point(curve.Points[i + 2]), Deviation, out);
        } else {
            for (const TKFixedPoint& p : curve.Points) out.push_back(point(p));
        }
    }
    TContour clean;
    for (const TPoint2& p : out)
        if (clean.empty() || p.x != clean.back().x || p.y != clean.back().y) clean.push_back(p);
    while (clean.size() > 1 && clean.back().x == clean.front().x && clean.back().y == clean.front().y)
        clean.pop_back();
    return clean;
}

// ---------------------------------------------------------------------------
// Caps through the GLU tessellator (no GL context involved).

struct TTessState {
    std::vector<TPoint2>* Points = nullptr;
    std::vector<DWORD>* Triangles = nullptr;
    bool Failed = false;
};

void* IndexAsData(std::size_t Index) { return reinterpret_cast<void*>(std::uintptr_t(Index)); }
DWORD DataAsIndex(void* Data) { return DWORD(reinterpret_cast<std::uintptr_t>(Data)); }

extern "C" {
static void TextTessBegin(GLenum, void*) {}
static void TextTessEdgeFlag(GLboolean) {}
static void TextTessVertex(void* Vertex, void* State) {
    static_cast<TTessState*>(State)->Triangles->push_back(DataAsIndex(Vertex));
}
static void TextTessCombine(GLdouble Coords[3], void*[4], GLfloat[4], void** Out, void* State) {
    auto* s = static_cast<TTessState*>(State);
    s->Points->push_back({Coords[0], Coords[1]});
    *Out = IndexAsData(s->Points->size() - 1);
}
static void TextTessError(GLenum, void* State) { static_cast<TTessState*>(State)->Failed = true; }
}

struct TTessDeleter {
    void operator()(GLUtesselator* Tess) const { gluDeleteTess(Tess); }
};

bool TessellateCaps(GLUtesselator* Tess, TGlyphGeometry& Glyph) {
    Glyph.Points.clear();
    for (const TContour& c : Glyph.Contours) Glyph.Points.insert(Glyph.Points.end(), c.begin(), c.end());
    // The coordinates handed over stay where they are until the polygon ends.
    std::vector<GLdouble> coords(Glyph.Points.size() * 3);
    for (std::size_t i = 0; i < Glyph.Points.size(); ++i) {
        coords[i * 3] = Glyph.Points[i].x;
        coords[i * 3 + 1] = Glyph.Points[i].y;
        coords[i * 3 + 2] = 0;
    }
    TTessState state{&Glyph.Points, &Glyph.Triangles};
    gluTessProperty(Tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(Tess, 0, 0, 1);
    gluTessBeginPolygon(Tess, &state);
    std::size_t index = 0;
    for (const TContour& c : Glyph.Contours) {
        gluTessBeginContour(Tess);
        for (std::size_t i = 0; i < c.size(); ++i, ++index) gluTessVertex(Tess, &coords[index * 3], IndexAsData(index));
        gluTessEndContour(Tess);
    }
    gluTessEndPolygon(Tess);
    if (Glyph.Triangles.size() % 3 != 0) state.Failed = true;
    return !state.Failed;
}

// False with Why set when the glyph cannot be read or its caps not tessellated.
bool MakeGlyph(TKFontFace* Face, char32_t Char, double Deviation, double Slant, GLUtesselator* Tess,
               TGlyphGeometry& Glyph, std::string& Why) {
    Glyph.Advance = GlyphAdvance(Face, Char) / KTextEmPixels;
    TKGlyphOutline outline;
    if (!GetGlyphOutline(Face, Char, outline)) {
        Why = FontLastError();
        return Why.empty();  // a blank, unless the glyph is damaged
    }
    double turn = 0;
    for (const TKOutlinePolygon& polygon : outline) {
        TContour c = FlattenPolygon(polygon, Deviation, Slant);
        if (c.size() < 3) continue;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const TPoint2& a = c[i];
            const TPoint2& b = c[(i + 1) % c.size()];
            turn += a.x * b.y - b.x * a.y;
        }
        Glyph.Contours.push_back(std::move(c));
    }
    Glyph.FilledLeft = turn >= 0;
    if (Glyph.Contours.empty() || TessellateCaps(Tess, Glyph)) return true;
    Why = Format("the outline of U+%.4x cannot be filled (the glyph may be damaged)", static_cast<std::int64_t>(Char));
    return false;
}

// ---------------------------------------------------------------------------
// The mesh

class TTextMeshBuilder {
public:
    explicit TTextMeshBuilder(double Extrusion) : FZ0(0), FZ1(Extrusion), FFrontNormal(Extrusion >= 0 ? -1 : 1) {}

    void AddGlyph(const TGlyphGeometry& Glyph, double PenX) {
        if (Glyph.Contours.empty()) return;
        AddCap(Glyph, PenX, FZ0, FFrontNormal);
        AddCap(Glyph, PenX, FZ1, -FFrontNormal);
        if (FZ1 != FZ0)
            for (const TContour& c : Glyph.Contours) AddSides(c, PenX, Glyph.FilledLeft);
    }
    // The vertices AddGlyph adds for Glyph: two caps, and four per outline edge.
    std::size_t GlyphVertices(const TGlyphGeometry& Glyph) const {
        if (Glyph.Contours.empty()) return 0;
        std::size_t edges = 0;
        for (const TContour& c : Glyph.Contours) edges += c.size();
        return 2 * Glyph.Points.size() + (FZ1 != FZ0 ? 4 * edges : 0);
    }
    // Turns positions and normals counterclockwise about the z axis.
    void Turn(double Radians) {
        if (Radians == 0) return;
        const double c = std::cos(Radians), s = std::sin(Radians);
        for (std::size_t v = 0; v < FVertices.size(); v += 6)
            for (std::size_t at : {v, v + 3}) {
                const double x = FVertices[at], y = FVertices[at + 1];
                FVertices[at] = float(c * x - s * y);
                FVertices[at + 1] = float(s * x + c * y);
            }
    }
    std::size_t VertexCount() const { return FVertices.size() / 6; }
    HRESULT MakeMesh(IDirect3DDevice9* Device, ID3DXMesh** Mesh) const;

private:
    DWORD AddVertex(double x, double y, double z, double nx, double ny, double nz) {
        FVertices.insert(FVertices.end(), {float(x), float(y), float(z), float(nx), float(ny), float(nz)});
        return DWORD(FVertices.size() / 6 - 1);
    }
    // A face wound so that it is a front face on the side its normal points to.
    void AddFace(DWORD a, DWORD b, DWORD c, double nx, double ny, double nz) {
        const float* pa = &FVertices[std::size_t(a) * 6];
        const float* pb = &FVertices[std::size_t(b) * 6];
        const float* pc = &FVertices[std::size_t(c) * 6];
        const double e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        if (n[0] * nx + n[1] * ny + n[2] * nz < 0) std::swap(b, c);
        FIndices.insert(FIndices.end(), {a, b, c});
    }
    void AddCap(const TGlyphGeometry& Glyph, double PenX, double z, double nz) {
        const DWORD first = DWORD(VertexCount());
        for (const TPoint2& p : Glyph.Points) AddVertex(p.x + PenX, p.y, z, 0, 0, nz);
        for (std::size_t i = 0; i + 2 < Glyph.Triangles.size(); i += 3)
            AddFace(first + Glyph.Triangles[i], first + Glyph.Triangles[i + 1], first + Glyph.Triangles[i + 2], 0, 0,
                    nz);
    }
    void AddSides(const TContour& c, double PenX, bool FilledLeft) {
        const std::size_t n = c.size();
        std::vector<TPoint2> normals(n);  // of edge i, from point i to i + 1
        for (std::size_t i = 0; i < n; ++i) {
            const TPoint2& a = c[i];
            const TPoint2& b = c[(i + 1) % n];
            const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
            normals[i] = FilledLeft ? TPoint2{dy / length, -dx / length} : TPoint2{-dy / length, dx / length};
        }
        // The normal at point i between edges i - 1 and i, for edge i (Own) and i - 1.
        const auto atPoint = [&](std::size_t i, std::size_t Edge) {
            const TPoint2& before = normals[(i + n - 1) % n];
            const TPoint2& after = normals[i % n];
            if (before.x * after.x + before.y * after.y < KTextSmoothCos) return normals[Edge];
            TPoint2 m{before.x + after.x, before.y + after.y};
            const double length = std::hypot(m.x, m.y);
            return length > 0 ? TPoint2{m.x / length, m.y / length} : normals[Edge];
        };
        for (std::size_t i = 0; i < n; ++i) {
            const TPoint2& a = c[i];
            const TPoint2& b = c[(i + 1) % n];
            const TPoint2 na = atPoint(i, i), nb = atPoint((i + 1) % n, i);
            const DWORD a0 = AddVertex(a.x + PenX, a.y, FZ0, na.x, na.y, 0);
            const DWORD b0 = AddVertex(b.x + PenX, b.y, FZ0, nb.x, nb.y, 0);
            const DWORD a1 = AddVertex(a.x + PenX, a.y, FZ1, na.x, na.y, 0);
            const DWORD b1 = AddVertex(b.x + PenX, b.y, FZ1, nb.x, nb.y, 0);
            AddFace(a0, b0, a1, normals[i].x, normals[i].y, 0);
            AddFace(b0, b1, a1, normals[i].x, normals[i].y, 0);
        }
    }

    double FZ0, FZ1, FFrontNormal;
    std::vector<float> FVertices;  // position and normal
    std::vector<DWORD> FIndices;
};

HRESULT TTextMeshBuilder::MakeMesh(IDirect3DDevice9* Device, ID3DXMesh** Mesh) const {
    const std::size_t vertices = VertexCount(), faces = FIndices.size() / 3;
    if (faces == 0) return D3DERR_INVALIDCALL;
    if (vertices > KTextMaxVertices) return E_OUTOFMEMORY;
    const DWORD options = D3DXMESH_MANAGED | (vertices > 0xFFFF ? D3DXMESH_32BIT : 0);
    ComPtr<ID3DXMesh> mesh;
    HRESULT hr = D3DXCreateMeshFVF(DWORD(faces), DWORD(vertices), options, D3DFVF_XYZ | D3DFVF_NORMAL, Device,
                                   mesh.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    void* data = nullptr;
    if (FAILED(hr = mesh->LockVertexBuffer(0, &data))) return hr;
    std::memcpy(data, FVertices.data(), FVertices.size() * sizeof(float));
    mesh->UnlockVertexBuffer();
    if (FAILED(hr = mesh->LockIndexBuffer(0, &data))) return hr;
    if (options & D3DXMESH_32BIT) {
        std::memcpy(data, FIndices.data(), FIndices.size() * sizeof(DWORD));
    } else {
        auto* narrow = static_cast<WORD*>(data);
        for (std::size_t i = 0; i < FIndices.size(); ++i) narrow[i] = WORD(FIndices[i]);
    }
    mesh->UnlockIndexBuffer();
    *Mesh = mesh.Detach();
    return D3D_OK;
}

thread_local std::string tTextError;

HRESULT TextFailure(HRESULT Result, std::string Reason) {
    tTextError = std::move(Reason);
    return Result;
}

}  // namespace

const std::string& TextLastError() { return tTextError; }

HRESULT D3DXCreateTextA(IDirect3DDevice9* pDevice, const D3DXTEXTFONT& Font, const char* pText, FLOAT Deviation,
                        FLOAT Extrusion, ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency, void* pGlyphMetrics) {
    tTextError.clear();
    if (ppMesh) *ppMesh = nullptr;
    if (ppAdjacency) *ppAdjacency = nullptr;
    if (!pDevice || !pText || !ppMesh || pGlyphMetrics || !std::isfinite(Extrusion))
        return TextFailure(D3DERR_INVALIDCALL, "invalid call");
    TKFontRequest request{Font.FaceName.empty() ? std::string("sans-serif") : Font.FaceName,
                          std::int32_t(KTextEmPixels), Font.Weight >= 600, Font.Italic != 0};
    TKFontFace* face = FindFontFace(request);
    if (!face) return TextFailure(D3DERR_INVALIDCALL, "no font for \"" + request.Family + "\": " + FontLastError());
    const double slant = Font.Italic && !FaceMetrics(face).Italic ? KTextSlant : 0;
    // Deviations finer than a pixel of the em the glyphs are read at only cost faces.
    const double deviation = std::isfinite(Deviation) && Deviation > 1.0 / KTextEmPixels ? Deviation
                                                                                         : 1.0 / KTextEmPixels;

    std::unique_ptr<GLUtesselator, TTessDeleter> tess(gluNewTess());
    if (!tess) return TextFailure(E_OUTOFMEMORY, "no tessellator");
    gluTessCallback(tess.get(), GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&TextTessBegin));
    gluTessCallback(tess.get(), GLU_TESS_EDGE_FLAG, reinterpret_cast<_GLUfuncptr>(&TextTessEdgeFlag));
    gluTessCallback(tess.get(), GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&TextTessVertex));
    gluTessCallback(tess.get(), GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&TextTessCombine));
    gluTessCallback(tess.get(), GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&TextTessError));

    // Every glyph made once; the whole text counted before anything is added, so a
    // huge text fails without growing first.
    const std::u32string text = AnsiCodePoints(pText);
    std::map<char32_t, TGlyphGeometry> glyphs;
    TTextMeshBuilder builder(Extrusion);
    std::vector<const TGlyphGeometry*> placed;
    placed.reserve(text.size());
    std::size_t vertices = 0;
    for (const char32_t ch : text) {
        auto it = glyphs.find(ch);
        if (it == glyphs.end()) {
            TGlyphGeometry glyph;
            std::string why;
            if (!MakeGlyph(face, ch, deviation, slant, tess.get(), glyph, why)) return TextFailure(E_FAIL, why);
            it = glyphs.emplace(ch, std::move(glyph)).first;
        }
        vertices += builder.GlyphVertices(it->second);
        if (vertices > KTextMaxVertices)
            return TextFailure(E_OUTOFMEMORY, Format("the text needs more than %d vertices, the most a text mesh holds",
                                                     static_cast<std::int64_t>(KTextMaxVertices)));
        placed.push_back(&it->second);
    }
    double pen = 0;
    for (const TGlyphGeometry* glyph : placed) {
        builder.AddGlyph(*glyph, pen);
        pen += glyph->Advance;
    }
    builder.Turn(Font.Escapement / 10.0 * 3.14159265358979323846 / 180.0);
    HRESULT hr = builder.MakeMesh(pDevice, ppMesh);
    if (hr == D3DERR_INVALIDCALL) {
        // Characters the face maps that are no blanks yet have no outline: the file lacks what it declares.
        const bool mapped = std::any_of(text.begin(), text.end(), [&](char32_t c) {
            return c > U' ' && c != U'\u00A0' && c != U'\u00AD' && FontHasGlyph(face, c);
        });
        return TextFailure(hr, mapped ? "the font file \"" + Utf8ToAnsi(FontFaceFile(face)) +
                                            "\" has no outline for the characters it maps (it is damaged or cut short)"
                                      : "the text has no outline in the font \"" + request.Family + "\"");
    }
    if (FAILED(hr)) return TextFailure(hr, "the mesh cannot be made");
    if (!ppAdjacency) return hr;
    const DWORD faces = (*ppMesh)->GetNumFaces();
    if (FAILED(hr = D3DXCreateBuffer(faces * 3 * sizeof(DWORD), ppAdjacency)) ||
        FAILED(hr = (*ppMesh)->GenerateAdjacency(0, static_cast<DWORD*>((*ppAdjacency)->GetBufferPointer())))) {
        (*ppMesh)->Release();
        *ppMesh = nullptr;
        if (*ppAdjacency) (*ppAdjacency)->Release();
        *ppAdjacency = nullptr;
    }
    return hr;
}

}  // namespace zarn::ex9
