// Reading .x files into CPU arrays: the compressed form is unpacked here, the file's
// structure and sizes are checked here (so that no size a file claims is ever
// allocated before it is known to fit the file and the limits), then assimp reads it
// and its meshes are merged into one. No device and no library of the program is
// involved: the mesh decoder helper (zarn-meshdecoder) is built from this file too.
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "platform/gfx/ex9x/detail/XFileFormat.h"
#include "utils/FileUtils.h"

namespace zarn::ex9 {

namespace {

using namespace detail::xfile;

// Frames and objects nest at most this deep (assimp reads frames recursively).
constexpr int kMaxDepth = 64;
// Materials of one mesh's material list.
constexpr std::uint64_t kMaxMaterials = 65536;
// assimp's time grows with the objects and frames of a file, and with the
// meshes times the materials (it joins the meshes of each material): a
// compressed file of 200,000 small framed meshes, each with its material, held
// it for a minute. Counted before assimp sees the file.
constexpr std::uint64_t kMaxObjects = 1u << 20;
constexpr std::uint64_t kMaxFrames = 65536;
constexpr std::uint64_t kMaxMeshesTimesMaterials = 1u << 24;

struct XFileError {
    std::string Reason;
};

[[noreturn]] void Fail(const std::string& Reason) { throw XFileError{Reason}; }

// ---------------------------------------------------------------------------
// The compressed form

// The binary or text form of a compressed file (header included).
std::string Uncompress(const unsigned char* Data, std::size_t Size, bool Text) {
    std::string out = Text ? kHeaderText : kHeaderBinary;
    if (Size < kHeaderSize + 4) Fail("the compressed file is truncated");
    std::uint32_t total = 0;
    std::memcpy(&total, Data + kHeaderSize, 4);
    if (total < kHeaderSize || total > kXFileMaxBytes) Fail("the compressed file claims an impossible size");
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) Fail("cannot unpack the compressed file");
    struct Ender {
        z_stream* S;
        ~Ender() { inflateEnd(S); }
    } ender{&stream};
    std::size_t at = kHeaderSize + 4;
    std::vector<unsigned char> block(kCompressedBlock);
    while (at < Size) {
        if (Size - at < 6) Fail("a compressed block is truncated");
        std::uint16_t expected = 0, stored = 0;
        std::memcpy(&expected, Data + at, 2);
        std::memcpy(&stored, Data + at + 2, 2);
        if (Data[at + 4] != 'C' || Data[at + 5] != 'K') Fail("a compressed block has no block mark");
        if (stored < 2 || stored >= kCompressedBlockLimit || std::size_t(stored) - 2 > Size - at - 6)
            Fail("a compressed block has a bad length");
        if (expected == 0 || expected > kCompressedBlock) Fail("a compressed block has a bad size");
        inflateReset(&stream);
        // A block may refer back into the one before it.
        if (out.size() > kHeaderSize) {
            const std::size_t window = std::min<std::size_t>(out.size() - kHeaderSize, kCompressedBlock);
            inflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(out.data() + out.size() - window), uInt(window));
        }
        stream.next_in = const_cast<Bytef*>(Data + at + 6);
        stream.avail_in = uInt(stored - 2);
        stream.next_out = block.data();
        stream.avail_out = uInt(block.size());
        const int result = inflate(&stream, Z_FINISH);
        const std::size_t produced = block.size() - stream.avail_out;
        if ((result != Z_STREAM_END && result != Z_BUF_ERROR) || produced != expected)
            Fail("a compressed block is corrupt");
        if (out.size() + produced > total) Fail("the compressed file holds more than it claims");
        out.append(reinterpret_cast<const char*>(block.data()), produced);
        at += 6 + std::size_t(stored) - 2;
    }
    if (out.size() != total) Fail("the compressed file holds less than it claims");
    return out;
}

// ---------------------------------------------------------------------------
// The structure check

enum class TokenKind { End, Name, String, Number, OpenBrace, CloseBrace, Other };

// Tokens of the text or binary form. Numbers of binary lists are handed out one by one
// (ReadNumber) or skipped in bulk; everything else is a token.
class XTokens {
public:
    XTokens(const char* Data, std::size_t Size, bool Binary, bool Doubles)
        : FStart(Data), FP(Data), FEnd(Data + Size), FBinary(Binary), FFloatSize(Doubles ? 8 : 4) {}

    std::size_t Remaining() const { return std::size_t(FEnd - FP); }
    std::size_t Offset() const { return std::size_t(FP - FStart); }
    // The fewest bytes one more number takes.
    std::size_t NumberBytes() const { return FBinary ? 4 : 1; }

    TokenKind Next(std::string* Name = nullptr) {
        // What is left of a list belongs to members nobody reads here.
        if (FPending > 0) {
            FP += FPending * FElementSize;
            FPending = 0;
        }
        return FBinary ? NextBinary(Name) : NextText(Name);
    }

    // A count: a non-negative whole number.
    std::uint64_t ReadCount() {
        if (FBinary) {
            if (FPending == 0) StartList();
            // An empty list holds no count.
            if (FPending == 0) Fail("a number is missing");
            if (FPendingFloat) Fail("a count is not a whole number");
            return Take();
        }
        std::string text;
        if (NextText(&text, true) != TokenKind::Number) Fail("a number is missing");
        std::uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9' || value > (1ull << 40)) Fail("a count is not a whole number");
            value = value * 10 + std::uint64_t(c - '0');
        }
        return value;
    }
    // Skips Count numbers, each at least NumberBytes long (checked before).
    void SkipNumbers(std::uint64_t Count) {
        if (Count > Remaining() / NumberBytes()) Fail("the file is shorter than its sizes say");
        while (Count > 0) {
            if (FBinary) {
                if (FPending == 0) StartList();
                const std::uint64_t n = std::min(Count, FPending);
                FP += n * FElementSize;
                FPending -= n;
                Count -= n;
            } else {
                if (NextText(nullptr, true) != TokenKind::Number) Fail("a number is missing");
                --Count;
            }
        }
    }

private:
    std::uint16_t Word() {
        if (Remaining() < 2) Fail("the file is truncated");
        std::uint16_t v;
        std::memcpy(&v, FP, 2);
        FP += 2;
        return v;
    }
    std::uint32_t Dword() {
        if (Remaining() < 4) Fail("the file is truncated");
        std::uint32_t v;
        std::memcpy(&v, FP, 4);
        FP += 4;
        return v;
    }
    void Skip(std::uint64_t Bytes) {
        if (Bytes > Remaining()) Fail("the file is truncated");
        FP += Bytes;
    }
    // The next binary token must start a number list (or be a single integer).
    void StartList() {
        const std::uint16_t token = Word();
        if (token == kTokenInteger) {
            FPending = 1;
            FPendingFloat = false;
            FElementSize = 4;
        } else if (token == kTokenIntegerList || token == kTokenFloatList) {
            FPendingFloat = token == kTokenFloatList;
            FElementSize = FPendingFloat ? FFloatSize : 4;
            FPending = Dword();
        } else {
            Fail("a number is missing");
        }
        if (FPending > Remaining() / FElementSize) Fail("a number list runs past the end of the file");
    }
    std::uint64_t Take() {
        --FPending;
        std::uint32_t v;
        std::memcpy(&v, FP, 4);
        FP += 4;
        return v;
    }
    TokenKind NextBinary(std::string* Name) {
        if (FP == FEnd) return TokenKind::End;
        const std::uint16_t token = Word();
        switch (token) {
        case kTokenName:
        case kTokenString: {
            const std::uint32_t length = Dword();
            if (length > Remaining()) Fail("a name runs past the end of the file");
            if (Name) Name->assign(FP, length);
            FP += length;
            if (token == kTokenString) Word();
            return token == kTokenName ? TokenKind::Name : TokenKind::String;
        }
        case kTokenInteger:
            Skip(4);
            return TokenKind::Number;
        case kTokenGuid:
            Skip(16);
            return TokenKind::Other;
        case kTokenIntegerList:
        case kTokenFloatList: {
            const std::uint64_t count = Dword();
            Skip(count * (token == kTokenFloatList ? FFloatSize : 4));
            return TokenKind::Number;
        }
        case kTokenOpenBrace:
            return TokenKind::OpenBrace;
        case kTokenCloseBrace:
            return TokenKind::CloseBrace;
        default:
            if (token >= 12 && token <= 52) return TokenKind::Other;
            Fail("the file holds an unknown token");
        }
    }
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }
    // Numbers is true while reading numbers: a name there is an error.
    TokenKind NextText(std::string* Name, bool Numbers = false) {
        for (;;) {
            while (FP < FEnd && IsSpace(*FP)) ++FP;
            if (FP == FEnd) return TokenKind::End;
            if (*FP == '#' || (*FP == '/' && FEnd - FP > 1 && FP[1] == '/')) {
                while (FP < FEnd && *FP != '\n') ++FP;
                continue;
            }
            break;
        }
        const char c = *FP;
        if (c == '{' || c == '}') {
            ++FP;
            return c == '{' ? TokenKind::OpenBrace : TokenKind::CloseBrace;
        }
        if (c == '"') {
            const char* close = static_cast<const char*>(std::memchr(FP + 1, '"', std::size_t(FEnd - FP - 1)));
            if (!close) Fail("a string has no end");
            if (Name) Name->assign(FP + 1, close);
            FP = close + 1;
            return TokenKind::String;
        }
        if (c == '<') {
            const char* close = static_cast<const char*>(std::memchr(FP, '>', std::size_t(FEnd - FP)));
            if (!close) Fail("a GUID has no end");
            FP = close + 1;
            return TokenKind::Other;
        }
        const char* start = FP;
        const bool number = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
        while (FP < FEnd && !IsSpace(*FP) && *FP != '{' && *FP != '}' && *FP != '"' && *FP != '<') ++FP;
        if (FP == start) ++FP;  // a lone bracket or the like
        if (Numbers && !number) Fail("a number is missing");
        if (Name) Name->assign(start, FP);
        return number ? TokenKind::Number : TokenKind::Name;
    }

    const char* const FStart;
    const char* FP;
    const char* const FEnd;
    const bool FBinary;
    const std::size_t FFloatSize;
    std::uint64_t FPending = 0;
    bool FPendingFloat = false;
    std::size_t FElementSize = 4;
};

// Walks the whole file: every size an object claims must fit what follows it and the
// limits, and objects nest at most kMaxDepth deep.
class XStructureCheck {
public:
    explicit XStructureCheck(XTokens& Tokens) : T(Tokens) {}

    void Run() {
        for (;;) {
            std::string name;
            const std::size_t start = T.Offset();
            const TokenKind kind = T.Next(&name);
            if (kind == TokenKind::End) {
                if (FMeshes == 0) Fail("the file holds no mesh");
                // A mesh without a material list has a material of its own.
                if (FMeshes * std::max<std::uint64_t>(FMaterials, 1) > kMaxMeshesTimesMaterials)
                    Fail("the file holds too many meshes with too many materials (" + std::to_string(FMeshes) +
                         " meshes, " + std::to_string(FMaterials) + " materials)");
                return;
            }
            if (kind == TokenKind::Name) {
                Object(name, 0);
                if (name == "Mesh") TopLevelMeshes.emplace_back(start, T.Offset());
                if (name == "Frame") TopLevelFrames = true;
            }
            else if (kind == TokenKind::OpenBrace)
                SkipBody(0);
            else if (kind == TokenKind::CloseBrace)
                Fail("a closing brace without its object");
        }
    }

    // Where the meshes outside frames lie (from, to in the bytes given), and whether
    // there are frames beside them.
    std::vector<std::pair<std::size_t, std::size_t>> TopLevelMeshes;
    bool TopLevelFrames = false;

private:
    // After an object's template name: its own name (optional) and the opening brace.
    void Object(const std::string& Template, int Depth) {
        if (Depth > kMaxDepth) Fail("objects nest too deep");
        CountObject();
        if (Template == "Frame" && ++FFrames > kMaxFrames) Fail("the file holds too many frames");
        if (Template == "Material") ++FMaterials;
        TokenKind kind = T.Next();
        if (kind == TokenKind::Name) kind = T.Next();
        if (kind != TokenKind::OpenBrace) Fail("\"" + Template + "\" has no opening brace");
        if (Template == "Mesh")
            Mesh(Depth);
        else if (Template == "Frame" || Template == "AnimationSet" || Template == "Animation")
            Children(Depth);
        else if (Template == "AnimationKey")
            AnimationKey(Depth);
        else
            SkipBody(Depth);
    }
    // Objects up to the closing brace (references and numbers between them skipped).
    void Children(int Depth) {
        for (;;) {
            std::string name;
            const TokenKind kind = T.Next(&name);
            if (kind == TokenKind::End) Fail("the file ends inside an object");
            if (kind == TokenKind::CloseBrace) return;
            if (kind == TokenKind::Name) Object(name, Depth + 1);
            if (kind == TokenKind::OpenBrace) SkipBody(Depth + 1);
        }
    }
    void SkipBody(int Depth) {
        int depth = 1;
        while (depth > 0) {
            if (Depth + depth > kMaxDepth) Fail("objects nest too deep");
            const TokenKind kind = T.Next();
            if (kind == TokenKind::End) Fail("the file ends inside an object");
            if (kind == TokenKind::OpenBrace) {
                ++depth;
                CountObject();
            }
            if (kind == TokenKind::CloseBrace) --depth;
        }
    }
    void CountObject() {
        if (++FObjects > kMaxObjects) Fail("the file holds too many objects");
    }
    std::uint64_t Count(std::uint64_t Limit, std::uint64_t NumbersEach, const char* What) {
        const std::uint64_t n = T.ReadCount();
        if (n > Limit) Fail(std::string("the file claims too many ") + What);
        if (NumbersEach > 0 && n > T.Remaining() / T.NumberBytes() / NumbersEach)
            Fail(std::string("the file is shorter than its ") + What + " need");
        return n;
    }
    // Faces of any corner count, each index below Vertices; their corner counts go to
    // Corners. The triangles of the position faces count towards the limit.
    void Faces(std::uint64_t Vertices, bool CountTriangles, std::vector<std::uint32_t>& Corners) {
        const std::uint64_t faces = Count(kXFileMaxFaces, 1, "faces");
        if (CountTriangles) FFaces += faces;
        if (FFaces > kXFileMaxFaces) Fail("the file holds too many faces");
        Corners.clear();
        Corners.reserve(faces);
        for (std::uint64_t f = 0; f < faces; ++f) {
            const std::uint64_t corners = Count(std::max<std::uint64_t>(Vertices, 3), 1, "face corners");
            Indices(corners, Vertices, "a face refers to a missing vertex");
            Corners.push_back(std::uint32_t(corners));
            if (CountTriangles && corners > 2) FTriangles += corners - 2;
        }
        if (FTriangles > kXFileMaxFaces) Fail("the file holds too many faces");
    }
    void Indices(std::uint64_t Count, std::uint64_t Bound, const char* Error) {
        if (Count > T.Remaining() / T.NumberBytes()) Fail("the file is shorter than its sizes say");
        for (std::uint64_t i = 0; i < Count; ++i)
            if (T.ReadCount() >= Bound) Fail(Error);
    }
    void Mesh(int Depth) {
        ++FMeshes;
        const std::uint64_t vertices = Count(kXFileMaxVertices, 3, "vertices");
        T.SkipNumbers(vertices * 3);
        std::vector<std::uint32_t> faces, normalFaces;
        Faces(vertices, true, faces);
        for (;;) {
            std::string name;
            const TokenKind kind = T.Next(&name);
            if (kind == TokenKind::End) Fail("the file ends inside a mesh");
            if (kind == TokenKind::CloseBrace) return;
            if (kind == TokenKind::OpenBrace) SkipBody(Depth + 1);
            if (kind != TokenKind::Name) continue;
            if (Depth + 1 > kMaxDepth) Fail("objects nest too deep");
            CountObject();
            TokenKind open = T.Next();
            if (open == TokenKind::Name) open = T.Next();
            if (open != TokenKind::OpenBrace) Fail("\"" + name + "\" has no opening brace");
            if (name == "MeshNormals") {
                const std::uint64_t normals = Count(kXFileMaxVertices, 3, "normals");
                T.SkipNumbers(normals * 3);
                Faces(normals, false, normalFaces);
                // Every face's normals belong to the face of the same place and corners.
                if (normalFaces != faces) Fail("the normals' faces do not match the mesh's faces");
            } else if (name == "MeshTextureCoords") {
                const std::uint64_t coordinates = Count(kXFileMaxVertices, 2, "texture coordinates");
                if (coordinates != vertices) Fail("the texture coordinates do not match the vertices");
                T.SkipNumbers(coordinates * 2);
            } else if (name == "MeshVertexColors") {
                const std::uint64_t colours = Count(kXFileMaxVertices, 5, "vertex colours");
                for (std::uint64_t c = 0; c < colours; ++c) {
                    Indices(1, vertices, "a vertex colour refers to a missing vertex");
                    T.SkipNumbers(4);
                }
            } else if (name == "MeshMaterialList") {
                const std::uint64_t materials = Count(kMaxMaterials, 0, "materials");
                FMaterials += materials;
                const std::uint64_t indices = Count(kXFileMaxFaces, 1, "material indices");
                if (indices != faces.size() && indices != 1) Fail("the material indices do not match the faces");
                Indices(indices, materials, "a face refers to a missing material");
            } else if (name == "SkinWeights") {
                if (T.Next() != TokenKind::String) Fail("skin weights without their frame's name");
                const std::uint64_t weights = Count(kXFileMaxVertices, 2, "skin weights");
                Indices(weights, vertices, "a skin weight refers to a missing vertex");
                T.SkipNumbers(weights + 16);
            } else if (name == "XSkinMeshHeader") {
                T.SkipNumbers(3);
            }
            SkipBody(Depth + 1);
        }
    }
    void AnimationKey(int Depth) {
        T.SkipNumbers(1);  // the key type
        const std::uint64_t keys = Count(kXFileMaxVertices, 3, "animation keys");
        for (std::uint64_t k = 0; k < keys; ++k) {
            T.SkipNumbers(1);  // the time
            T.SkipNumbers(Count(16, 1, "key values"));
        }
        SkipBody(Depth);
    }

    XTokens& T;
    std::uint64_t FTriangles = 0;
    std::uint64_t FFaces = 0;
    std::uint64_t FMeshes = 0;
    std::uint64_t FObjects = 0;
    std::uint64_t FFrames = 0;
    std::uint64_t FMaterials = 0;
};

// The file with every mesh outside frames in a frame of its own: assimp reads meshes
// outside frames only from files without frames. Body is the file after its header.
std::string WrapMeshesInFrames(const char* File, std::size_t Size, const XStructureCheck& Check, bool Binary) {
    const char* body = File + kHeaderSize;
    std::string out(File, kHeaderSize);
    out.reserve(Size + Check.TopLevelMeshes.size() * 24);
    const auto token = [&](std::uint16_t T) { out.append(reinterpret_cast<const char*>(&T), 2); };
    std::size_t at = 0;
    for (const auto& [from, to] : Check.TopLevelMeshes) {
        out.append(body + at, from - at);
        if (Binary) {
            token(kTokenName);
            const std::uint32_t length = 5;
            out.append(reinterpret_cast<const char*>(&length), 4);
            out += "Frame";
            token(kTokenOpenBrace);
        } else {
            out += "\nFrame {";
        }
        out.append(body + from, to - from);
        if (Binary)
            token(kTokenCloseBrace);
        else
            out += "\n}\n";
        at = to;
    }
    out.append(body + at, Size - kHeaderSize - at);
    return out;
}

// ---------------------------------------------------------------------------
// The merge

D3DCOLORVALUE MaterialColor(const aiMaterial* M, const char* Key, unsigned Type, unsigned Index, float Alpha) {
    aiColor4D c(0, 0, 0, Alpha);
    if (M->Get(Key, Type, Index, c) != AI_SUCCESS) c = aiColor4D(0, 0, 0, Alpha);
    return {c.r, c.g, c.b, Alpha};
}

void TakeMaterials(const aiScene* Scene, XFileMaterials& Out) {
    for (unsigned m = 0; m < Scene->mNumMaterials; ++m) {
        const aiMaterial* material = Scene->mMaterials[m];
        float opacity = 1, power = 0;
        material->Get(AI_MATKEY_OPACITY, opacity);
        material->Get(AI_MATKEY_SHININESS, power);
        D3DMATERIAL9 d{};
        d.Diffuse = MaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, opacity);
        d.Ambient = MaterialColor(material, AI_MATKEY_COLOR_AMBIENT, 1);
        d.Specular = MaterialColor(material, AI_MATKEY_COLOR_SPECULAR, 1);
        d.Emissive = MaterialColor(material, AI_MATKEY_COLOR_EMISSIVE, 1);
        d.Power = power;
        Out.Materials.push_back(d);
        aiString path;
        std::string texture;
        if (material->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS) {
            texture = path.C_Str();
        } else {
            for (int type = aiTextureType_NONE + 1; type <= aiTextureType_UNKNOWN && texture.empty(); ++type)
                if (material->GetTexture(aiTextureType(type), 0, &path) == AI_SUCCESS) texture = path.C_Str();
        }
        Out.TextureFileNames.push_back(texture);
    }
}

void Merge(const aiScene* Scene, XFileGeometry& Out) {
    std::size_t vertices = 0, faces = 0;
    for (unsigned i = 0; i < Scene->mNumMeshes; ++i) {
        vertices += Scene->mMeshes[i]->mNumVertices;
        for (unsigned f = 0; f < Scene->mMeshes[i]->mNumFaces; ++f)
            if (Scene->mMeshes[i]->mFaces[f].mNumIndices == 3) ++faces;
    }
    if (faces > kXFileMaxFaces || vertices > kXFileMaxVertices * 3) Fail("the file holds too many faces");
    Out.Positions.reserve(vertices * 3);
    Out.Normals.reserve(vertices * 3);
    Out.TexCoords.reserve(vertices * 2);
    Out.Indices.reserve(faces * 3);
    Out.Attributes.reserve(faces);
    for (unsigned i = 0; i < Scene->mNumMeshes; ++i) {
        const aiMesh* mesh = Scene->mMeshes[i];
        if (mesh->mMaterialIndex >= Scene->mNumMaterials) Fail("a mesh refers to a missing material");
        const DWORD base = DWORD(Out.Positions.size() / 3);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            Out.Positions.insert(Out.Positions.end(), {p.x, p.y, p.z});
            const aiVector3D n = mesh->mNormals ? mesh->mNormals[v] : aiVector3D(0, 0, 0);
            Out.Normals.insert(Out.Normals.end(), {n.x, n.y, n.z});
            const aiVector3D t = mesh->mTextureCoords[0] ? mesh->mTextureCoords[0][v] : aiVector3D(0, 0, 0);
            Out.TexCoords.insert(Out.TexCoords.end(), {t.x, t.y});
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            // Points and lines have no place in a triangle mesh.
            if (face.mNumIndices != 3) continue;
            for (unsigned k = 0; k < 3; ++k) {
                if (face.mIndices[k] >= mesh->mNumVertices) Fail("a face refers to a missing vertex");
                Out.Indices.push_back(base + face.mIndices[k]);
            }
            Out.Attributes.push_back(mesh->mMaterialIndex);
        }
    }
    TakeMaterials(Scene, Out.Materials);
    if (Out.Attributes.empty()) Fail("the file holds no faces");
}

}  // namespace

bool ReadXFileGeometry(const void* Data, std::size_t Size, XFileGeometry& Geometry, std::string& Reason) {
    Geometry = XFileGeometry();
    Reason.clear();
    try {
        const auto* bytes = static_cast<const unsigned char*>(Data);
        if (!Data || Size < kHeaderSize || std::memcmp(bytes, "xof ", 4) != 0) Fail("not an X file");
        if (Size > kXFileMaxBytes) Fail("the file is too large");
        const std::string format(reinterpret_cast<const char*>(bytes) + 8, 4);
        const std::string floats(reinterpret_cast<const char*>(bytes) + 12, 4);
        if (floats != "0032" && floats != "0064") Fail("the file has an unknown float size");
        std::string unpacked;
        const char* file = reinterpret_cast<const char*>(bytes);
        std::size_t size = Size;
        bool binary;
        if (format == "txt " || format == "bin ") {
            binary = format == "bin ";
        } else if (format == "tzip" || format == "bzip") {
            binary = format == "bzip";
            unpacked = Uncompress(bytes, Size, !binary);
            std::memcpy(unpacked.data() + 12, floats.data(), 4);
            file = unpacked.data();
            size = unpacked.size();
        } else {
            Fail("the file has an unknown format \"" + format + "\"");
        }
        XTokens tokens(file + kHeaderSize, size - kHeaderSize, binary, floats == "0064");
        XStructureCheck check(tokens);
        check.Run();
        std::string wrapped;
        if (check.TopLevelFrames && !check.TopLevelMeshes.empty()) {
            wrapped = WrapMeshesInFrames(file, size, check, binary);
            file = wrapped.data();
            size = wrapped.size();
        }
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFileFromMemory(file, size, 0, "x");
        const auto failIfGone = [&] {
            if (scene && scene->mRootNode) return;
            const std::string error = importer.GetErrorString();
            Fail(error.empty() ? std::string("the file cannot be read") : error);
        };
        failIfGone();
        // The steps below assume a sound scene and stop the program with an
        // assertion when it is not (a face whose corner list lost its count
        // comes out with no corners): check it before they run.
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f)
                if (scene->mMeshes[m]->mFaces[f].mNumIndices == 0)
                    Fail("face " + std::to_string(f) + " of mesh " + std::to_string(m) + " has no corners");
        scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
        failIfGone();
        scene = importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_PreTransformVertices |
                                             aiProcess_ConvertToLeftHanded | aiProcess_JoinIdenticalVertices);
        failIfGone();
        Merge(scene, Geometry);
        return true;
    } catch (const XFileError& e) {
        Reason = e.Reason;
    } catch (const std::bad_alloc&) {
        Reason = "out of memory";
    } catch (const std::exception& e) {
        Reason = e.what();
    }
    Geometry = XFileGeometry();
    return false;
}

bool ReadXFileDescriptor(int Fd, XFileGeometry& Geometry, std::string& Reason) {
    Geometry = XFileGeometry();
    // Read once and never looked at again, a file saved over meanwhile gave
    // a mesh whose vertices came from both files.
    std::string bytes, why;
    switch (ReadWholeDescriptor(Fd, bytes, why, kXFileMaxBytes)) {
        case TKFileReadOutcome::froRead:
            break;
        case TKFileReadOutcome::froTooLarge:
            Reason = "the file is too large";
            return false;
        case TKFileReadOutcome::froChanged:
            Reason = KFileChangedText;
            return false;
        case TKFileReadOutcome::froFailed:
            Reason = "the file cannot be read: " + why;
            return false;
    }
    return ReadXFileGeometry(bytes.data(), bytes.size(), Geometry, Reason);
}

}  // namespace zarn::ex9
