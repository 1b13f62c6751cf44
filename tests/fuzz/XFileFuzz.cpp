// Fuzz target: .x mesh files from outside (patches, downloads) through the read path
// the XFile node uses: unpacking, the structure and size check, assimp and the merge
// into one mesh.
//
// Whatever loads must be a whole triangle mesh within the limits: every index names
// a vertex, every face has a material, and a failure always says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn::ex9;
    using zarn::fuzz::Check;
    if (Size > (1u << 20)) return 0;
    XFileGeometry g;
    std::string reason;
    if (!ReadXFileGeometry(Data, Size, g, reason)) {
        Check(!reason.empty(), "a failure without a reason");
        Check(g.Attributes.empty() && g.Positions.empty(), "a failure that left geometry behind");
        return 0;
    }
    const std::size_t vertices = g.Positions.size() / 3, faces = g.Attributes.size();
    Check(faces >= 1 && faces <= kXFileMaxFaces, "face count out of bounds");
    Check(g.Positions.size() == vertices * 3 && g.Normals.size() == vertices * 3 && g.TexCoords.size() == vertices * 2,
          "vertex arrays of different lengths");
    Check(g.Indices.size() == faces * 3, "faces without three indices");
    for (DWORD i : g.Indices) Check(i < vertices, "an index beyond the vertices");
    Check(g.Materials.Materials.size() == g.Materials.TextureFileNames.size(), "materials without their names");
    for (DWORD a : g.Attributes) Check(a < g.Materials.Materials.size(), "a face without its material");
    return 0;
}
