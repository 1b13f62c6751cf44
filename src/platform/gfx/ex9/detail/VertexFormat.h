// Vertex layouts: flexible vertex formats as declarations, element sizes, and the
// primitive-count arithmetic of Direct3D 9.
#pragma once

#include <vector>

#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn::ex9::detail {

// Bytes of one element of a declaration type; 0 for an unknown type.
UINT DeclTypeSize(BYTE type);
// The elements of an FVF on stream 0 (no end marker); false for an invalid code.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& elements);
// The vertex size of an FVF; 0 for an invalid code.
UINT FvfVertexSize(DWORD fvf);
bool IsValidPrimitiveType(D3DPRIMITIVETYPE type);
// The vertices (or indices) that Count primitives of Type read: a list of n
// triangles 3n, a strip or fan n + 2, lines 2n, a line strip n + 1, points n.
UINT VerticesForPrimitives(D3DPRIMITIVETYPE type, UINT count);

}  // namespace zarn::ex9::detail
