// What the program and the mesh decoder helper (zarn-meshdecoder, beside the
// executable) exchange for one .x file. The request is the file itself (its
// descriptor, opened by the program) and an empty text. The answer's text is
// "ok" (u32 1) and the size of the blob that holds the geometry, or u32 0 and
// the reason; the blob is EncodeXFileGeometry's layout. The program checks every
// count and index of it: an answer is never trusted to be what it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gfx/ex9x/D3DX9XFile.h"

namespace zarn::ex9::detail::xfile {

// The name of the helper executable.
inline constexpr const char* KMeshDecoderName = "zarn-meshdecoder";

// The bytes EncodeXFileGeometry writes for Geometry.
std::size_t EncodedXFileGeometrySize(const XFileGeometry& Geometry);
// Writes Geometry to Out (EncodedXFileGeometrySize bytes): the counts, then the
// arrays as they lie in memory, then the materials and their texture names.
void EncodeXFileGeometry(const XFileGeometry& Geometry, unsigned char* Out);
// Reads Data back; false with Reason when it is not a sound geometry within the
// loader's limits (every index below the vertex count, every size as the counts say).
bool DecodeXFileGeometry(std::string_view Data, XFileGeometry& Geometry, std::string& Reason);

}  // namespace zarn::ex9::detail::xfile
