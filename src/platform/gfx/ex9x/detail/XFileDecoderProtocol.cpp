#include "platform/gfx/ex9x/detail/XFileDecoderProtocol.h"

#include <cstring>
#include <vector>

namespace zarn::ex9::detail::xfile {

namespace {

constexpr std::size_t KMaterialFloats = sizeof(D3DMATERIAL9) / sizeof(float);
static_assert(sizeof(D3DMATERIAL9) == KMaterialFloats * sizeof(float));
// The most texture name bytes an answer may hold.
constexpr std::uint64_t KMaxNameBytes = 64u << 20;

template <typename T>
void Put(unsigned char*& At, const std::vector<T>& Items) {
    if (!Items.empty()) std::memcpy(At, Items.data(), Items.size() * sizeof(T));
    At += Items.size() * sizeof(T);
}

void PutU64(unsigned char*& At, std::uint64_t V) {
    std::memcpy(At, &V, 8);
    At += 8;
}

// Reads with bounds: every take past the end fails, and so does every later one.
class TKTaker {
public:
    explicit TKTaker(std::string_view AData) : FData(AData) {}
    bool U64(std::uint64_t& V) { return Bytes(&V, 8); }
    bool Bytes(void* Out, std::uint64_t Count) {
        if (!FOk || Count > FData.size() - FAt) return FOk = false;
        if (Count > 0) std::memcpy(Out, FData.data() + FAt, Count);
        FAt += Count;
        return true;
    }
    template <typename T>
    bool Array(std::vector<T>& Out, std::uint64_t Count) {
        if (!FOk || Count > (FData.size() - FAt) / sizeof(T)) return FOk = false;
        Out.resize(Count);
        return Bytes(Out.data(), Count * sizeof(T));
    }
    bool AtEnd() const { return FOk && FAt == FData.size(); }

private:
    std::string_view FData;
    std::size_t FAt = 0;
    bool FOk = true;
};

}  // namespace

std::size_t EncodedXFileGeometrySize(const XFileGeometry& G) {
    std::size_t names = 0;
    for (const std::string& name : G.Materials.TextureFileNames) names += 8 + name.size();
    return 7 * 8 + (G.Positions.size() + G.Normals.size() + G.TexCoords.size()) * sizeof(float) +
           (G.Indices.size() + G.Attributes.size()) * sizeof(DWORD) + G.Materials.Materials.size() * sizeof(D3DMATERIAL9) +
           names;
}

void EncodeXFileGeometry(const XFileGeometry& G, unsigned char* Out) {
    for (std::size_t n : {G.Positions.size(), G.Normals.size(), G.TexCoords.size(), G.Indices.size(),
                          G.Attributes.size(), G.Materials.Materials.size(), G.Materials.TextureFileNames.size()})
        PutU64(Out, n);
    Put(Out, G.Positions);
    Put(Out, G.Normals);
    Put(Out, G.TexCoords);
    Put(Out, G.Indices);
    Put(Out, G.Attributes);
    Put(Out, G.Materials.Materials);
    for (const std::string& name : G.Materials.TextureFileNames) {
        PutU64(Out, name.size());
        std::memcpy(Out, name.data(), name.size());
        Out += name.size();
    }
}

bool DecodeXFileGeometry(std::string_view Data, XFileGeometry& G, std::string& Reason) {
    G = XFileGeometry();
    TKTaker t(Data);
    std::uint64_t n[7] = {};
    for (std::uint64_t& count : n)
        if (!t.U64(count)) break;
    const std::uint64_t positions = n[0], faces = n[4], materials = n[5];
    const std::uint64_t vertices = positions / 3;
    const bool counts = positions % 3 == 0 && vertices <= kXFileMaxVertices * 3 && n[1] == positions &&
                        n[2] == vertices * 2 && faces <= kXFileMaxFaces && n[3] == faces * 3 && materials == n[6] &&
                        materials <= (std::uint64_t(1) << 20);
    if (!counts || !t.Array(G.Positions, n[0]) || !t.Array(G.Normals, n[1]) || !t.Array(G.TexCoords, n[2]) ||
        !t.Array(G.Indices, n[3]) || !t.Array(G.Attributes, n[4]) || !t.Array(G.Materials.Materials, materials)) {
        Reason = "the mesh decoder answered a malformed mesh";
        G = XFileGeometry();
        return false;
    }
    std::uint64_t nameBytes = 0;
    for (std::uint64_t m = 0; m < materials; ++m) {
        std::uint64_t size = 0;
        std::string name;
        if (!t.U64(size) || (nameBytes += size) > KMaxNameBytes) break;
        name.resize(size);
        if (!t.Bytes(name.data(), size)) break;
        G.Materials.TextureFileNames.push_back(std::move(name));
    }
    bool sound = t.AtEnd() && G.Materials.TextureFileNames.size() == materials;
    for (std::size_t i = 0; sound && i < G.Indices.size(); ++i) sound = G.Indices[i] < vertices;
    for (std::size_t i = 0; sound && i < G.Attributes.size(); ++i) sound = G.Attributes[i] < std::max<std::uint64_t>(materials, 1);
    if (!sound) {
        Reason = "the mesh decoder answered a malformed mesh";
        G = XFileGeometry();
        return false;
    }
    return true;
}

}  // namespace zarn::ex9::detail::xfile
