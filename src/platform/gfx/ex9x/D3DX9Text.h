// ex9x text meshes: the outline of a text in a font, extruded to a solid.
//
// No device context exists here, so the font the text is set in comes as the few
// font arguments the mesh depends on instead of a context with a font selected.
// Glyphs come from the font layer (fontconfig's match for the face name, bold from
// weight 600 on, italic as asked: a slant of 0.2 is made up when the face found is
// upright), the em is one unit, x runs along the base line from the pen's start and y
// up. Curves are flattened until no point lies further than Deviation from the
// outline, the caps are tessellated with the nonzero winding rule, the front cap lies
// at z = 0 facing -z and the back cap at z = Extrusion facing +z, and every outline
// edge becomes a side of two faces (none when Extrusion is 0). Side normals are
// smoothed where neighbouring edges turn by less than 35 degrees. An escapement turns
// the whole text, base line and glyphs, counterclockwise about the pen's start.
//
// The mesh has position and normal (D3DFVF_XYZ | D3DFVF_NORMAL), attribute 0, front
// faces clockwise as ex9 culls, and 32-bit indices above 65535 vertices. Characters
// the face lacks and blanks only move the pen; a text without any outline gives
// D3DERR_INVALIDCALL, as does a face that cannot be found, a glyph that cannot be
// read from a damaged font file E_FAIL, and a text of more than 2^22 vertices (some
// thousands of characters) E_OUTOFMEMORY; TextLastError says which.
//
// GUI thread (the device's).
#pragma once

#include <string>

#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn::ex9 {

constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// What the font of a text mesh is made from (the arguments of the font the
// platform's routine finds selected into its context).
struct D3DXTEXTFONT {
    std::string FaceName;  // Windows-1252; empty: the system's default sans face
    LONG Weight = FW_DONTCARE;
    BOOL Italic = 0;
    LONG Escapement = 0;  // tenths of a degree, counterclockwise
};

// pText is Windows-1252. ppAdjacency may be null (else GenerateAdjacency with
// epsilon 0); glyph metrics are not produced here (pGlyphMetrics must be null).
HRESULT D3DXCreateTextA(IDirect3DDevice9* pDevice, const D3DXTEXTFONT& Font, const char* pText, FLOAT Deviation,
                        FLOAT Extrusion, ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency, void* pGlyphMetrics);
// Why the last D3DXCreateTextA of this thread failed, as a clause ("no font for
// \"X\": the font file ... is damaged or no font (...)", "the glyph of U+0041 in
// the font file ... is damaged (...)"); empty after a success.
const std::string& TextLastError();

}  // namespace zarn::ex9
