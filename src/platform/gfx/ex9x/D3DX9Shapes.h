// ex9x shape meshes: box, sphere, torus and teapot, made on a device as meshes of
// position and normal (D3DFVF_XYZ | D3DFVF_NORMAL), one attribute (0) for every face.
// Front faces wind clockwise seen from outside, as ex9 culls by default.
//
// Vertex counts and orders:
// - box: 24 vertices, 4 per side, sides in the order -x, +y, +x, -y, +z, -z, each
//   walked around its square; 12 faces.
// - sphere about the z axis: the +z pole, then Stacks - 1 rings of Slices vertices
//   from +z to -z, then the -z pole; 2 Slices (Stacks - 1) faces.
// - torus about the z axis: Rings rings of Sides vertices; 2 Sides Rings faces.
// - teapot: the 32 bicubic patches of the public-domain teapot, y up, the spout
//   towards +x, centred on the origin in height (about 1.6 high).
//
// Indices are 16-bit up to 65535 vertices and 32-bit above. Sizes below zero, and
// sphere slices or stacks below 2 or torus sides or rings below 3, and more
// than 2^24 vertices, give D3DERR_INVALIDCALL. ppAdjacency may be null; otherwise it receives three DWORDs
// per face (GenerateAdjacency with epsilon 0).
//
// GUI thread (the device's).
#pragma once

#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn::ex9 {

HRESULT D3DXCreateBox(IDirect3DDevice9* pDevice, FLOAT Width, FLOAT Height, FLOAT Depth, ID3DXMesh** ppMesh,
                      ID3DXBuffer** ppAdjacency);
HRESULT D3DXCreateSphere(IDirect3DDevice9* pDevice, FLOAT Radius, UINT Slices, UINT Stacks, ID3DXMesh** ppMesh,
                         ID3DXBuffer** ppAdjacency);
HRESULT D3DXCreateTorus(IDirect3DDevice9* pDevice, FLOAT InnerRadius, FLOAT OuterRadius, UINT Sides, UINT Rings,
                        ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency);
HRESULT D3DXCreateTeapot(IDirect3DDevice9* pDevice, ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency);

}  // namespace zarn::ex9
