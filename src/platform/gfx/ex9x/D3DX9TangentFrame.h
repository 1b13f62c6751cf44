// ex9x tangent frames: normals, tangents (the partial derivative of the position
// along the texture's u) and binormals (along v) computed into a mesh's vertices.
//
// Normals: every face's normal, weighted by the face's angle at the corner, summed
// into each vertex from the faces that use it and from the faces around the same
// point (vertices joined across edges of the adjacency) whose normals lie within the
// normal-edge threshold (the cosine of the widest angle still smoothed) of the
// vertex's own faces. Faces wind clockwise seen from the front, as ex9 culls
// (D3DXTANGENT_WIND_CW turns that round).
//
// Tangents and binormals: per face from the positions and the first two texture
// components, summed into the face's vertices, then made perpendicular to the
// vertex's normal (and the binormal to the tangent) and of unit length. A vertex whose
// faces give no direction gets any unit vector perpendicular to its normal.
//
// Unlike the platform's routine, vertices are never split where the partials or
// normals disagree: the mesh keeps its vertices, so the partial-edge and
// singular-point thresholds are taken but change nothing, and the vertex mapping is
// the identity.
//
// GUI thread (the mesh's device), like every ex9x mesh call.
#pragma once

#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn::ex9 {

constexpr DWORD D3DXTANGENT_WRAP_U = 0x01;
constexpr DWORD D3DXTANGENT_WRAP_V = 0x02;
constexpr DWORD D3DXTANGENT_WRAP_UV = 0x03;
constexpr DWORD D3DXTANGENT_DONT_NORMALIZE_PARTIALS = 0x04;
constexpr DWORD D3DXTANGENT_DONT_ORTHOGONALIZE = 0x08;
constexpr DWORD D3DXTANGENT_ORTHOGONALIZE_FROM_V = 0x010;
constexpr DWORD D3DXTANGENT_ORTHOGONALIZE_FROM_U = 0x020;
constexpr DWORD D3DXTANGENT_WEIGHT_BY_AREA = 0x040;
constexpr DWORD D3DXTANGENT_WEIGHT_EQUAL = 0x080;
constexpr DWORD D3DXTANGENT_WIND_CW = 0x0100;
constexpr DWORD D3DXTANGENT_CALCULATE_NORMALS = 0x0200;
constexpr DWORD D3DXTANGENT_GENERATE_IN_PLACE = 0x0400;

// An output whose semantic is D3DX_DEFAULT (0xFFFFFFFF) is not written; the texture
// input semantic D3DX_DEFAULT or any value that is no usage (255) means no texture
// coordinates, and then neither partial can be written (D3DERR_INVALIDCALL if asked).
// Every element named must be in the mesh's declaration as FLOAT2 to FLOAT4 (the
// texture input) or FLOAT3/FLOAT4 (outputs), else D3DERR_INVALIDCALL. pdwAdjacency may
// be null (only faces sharing a vertex index are neighbours). The result is a new mesh
// in *ppMeshOut, or pMesh itself (written in place, with a new reference) with
// D3DXTANGENT_GENERATE_IN_PLACE.
HRESULT D3DXComputeTangentFrameEx(ID3DXMesh* pMesh, DWORD dwTextureInSemantic, DWORD dwTextureInIndex,
                                  DWORD dwUPartialOutSemantic, DWORD dwUPartialOutIndex,
                                  DWORD dwVPartialOutSemantic, DWORD dwVPartialOutIndex,
                                  DWORD dwNormalOutSemantic, DWORD dwNormalOutIndex, DWORD dwOptions,
                                  const DWORD* pdwAdjacency, FLOAT fPartialEdgeThreshold,
                                  FLOAT fSingularPointThreshold, FLOAT fNormalEdgeThreshold, ID3DXMesh** ppMeshOut,
                                  ID3DXBuffer** ppVertexMapping);

}  // namespace zarn::ex9
