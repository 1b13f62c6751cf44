#include "nodes/geometry/PerlinNoise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/Random.h"

namespace zarn {

namespace {

constexpr std::uint8_t P[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252, 5,   82,  173, 133,
    222, 139, 174, 27,  9,   71,  90,  246, 75,  130, 91,  191, 169, 138, 2,   151, 194, 235, 81,  7,
    25,  113, 228, 159, 205, 253, 134, 142, 248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104,
    156, 17,  201, 129, 36,  8,   165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218,
    170, 163, 51,  172, 157, 47,  80,  212, 176, 250, 87,  49,  99,  242, 136, 189, 162, 115, 44,  43,
    124, 94,  150, 16,  141, 247, 32,  10,  198, 223, 255, 72,  53,  131, 84,  57,  220, 197, 58,  50,
    208, 11,  241, 28,  3,   192, 62,  202, 18,  215, 153, 24,  76,  41,  15,  179, 39,  46,  55,  6,
    128, 167, 23,  188, 106, 34,  187, 140, 164, 73,  112, 182, 244, 195, 227, 13,  35,  77,  196, 185,
    26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180, 12,  1,   243, 148,
    102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,  184, 149, 171, 178, 101, 66,  29,  59,
    146, 61,  254, 107, 42,  86,  154, 0,   236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,
    206, 14,  118, 127, 48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109,
    137, 214, 145, 93,  92,  100, 245, 4,   216, 186, 60,  83,  105, 97,  204, 52};

// I mod 256, in 0 .. 255.
inline std::int32_t Wrap(std::int64_t I) { return static_cast<std::int32_t>(I & 255); }
inline float SCurve(float T) { return T * T * (3 - 2 * T); }
inline float Lerp(float T, float A, float B) { return A + T * (B - A); }

// The lattice index of a coordinate whose floor is F; beyond the 64-bit range
// (or NaN) the cell is 0.
inline std::int64_t Cell(float F) { return F > -9.2e18f && F < 9.2e18f ? static_cast<std::int64_t>(F) : 0; }

}  // namespace

TPerlinNoise::TPerlinNoise(std::uint32_t Seed) {
    GRandom.SetSeed(Seed);
    for (auto& g : Gradients) {
        const float z = static_cast<float>(1 - 2 * GRandom.Draw());
        const float r = std::sqrt(1 - z * z);
        const float theta = static_cast<float>(6.283185307179586477 * GRandom.Draw());
        g = {r * std::cos(theta), r * std::sin(theta), z};
    }
}

float TPerlinNoise::Noise3(float X, float Y, float Z) const {
    const float flX = std::floor(X), flY = std::floor(Y), flZ = std::floor(Z);
    const std::int64_t ix = Cell(flX), iy = Cell(flY), iz = Cell(flZ);
    const float fx = X - flX, fy = Y - flY, fz = Z - flZ;
    // The permutation's rows of the two planes and four rows of the cell.
    const std::int32_t k[2] = {P[Wrap(iz)], P[Wrap(iz + 1)]};
    const std::int32_t j[2][2] = {{P[Wrap(iy + k[0])], P[Wrap(iy + 1 + k[0])]},
                                  {P[Wrap(iy + k[1])], P[Wrap(iy + 1 + k[1])]}};
    const auto corner = [&](int dx, int dy, int dz) {
        const auto& g = Gradients[P[Wrap(ix + dx + j[dz][dy])]];
        return g[0] * (fx - dx) + g[1] * (fy - dy) + g[2] * (fz - dz);
    };
    const float sx = SCurve(fx), sy = SCurve(fy), sz = SCurve(fz);
    const float a =
        Lerp(sy, Lerp(sx, corner(0, 0, 0), corner(1, 0, 0)), Lerp(sx, corner(0, 1, 0), corner(1, 1, 0)));
    const float b =
        Lerp(sy, Lerp(sx, corner(0, 0, 1), corner(1, 0, 1)), Lerp(sx, corner(0, 1, 1), corner(1, 1, 1)));
    return Lerp(sz, a, b);
}

float TPerlinNoise::Noise2(float X, float Y) const {
    const float flX = std::floor(X), flY = std::floor(Y);
    const std::int64_t ix = Cell(flX), iy = Cell(flY);
    const float fx = X - flX, fy = Y - flY;
    const std::int32_t j[2] = {P[Wrap(iy)], P[Wrap(iy + 1)]};
    const auto corner = [&](int dx, int dy) {
        const auto& g = Gradients[P[Wrap(ix + dx + j[dy])]];
        return g[0] * (fx - dx) + g[1] * (fy - dy);
    };
    const float sx = SCurve(fx), sy = SCurve(fy);
    return Lerp(sy, Lerp(sx, corner(0, 0), corner(1, 0)), Lerp(sx, corner(0, 1), corner(1, 1)));
}

// --- the nodes ----------------------------------------------------------------------------

TKPerlinNoiseBase::TKPerlinNoiseBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId), Generator(std::make_unique<TPerlinNoise>(0)) {}

void TKPerlinNoiseBase::CreateParameterPins() {
    SeedPin =
        TKDiffValuePin::New(this, "Random Seed", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    OctavesPin = TKValuePin::New(this, "Octaves", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    FrequencyPin = TKValuePin::New(this, "Frequency", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmSingle);
    PersistencePin =
        TKValuePin::New(this, "Persistence", TKPinMethod(), cmpdInput, GValueRealDef05, cmpsmSingle);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKPerlinNoiseBase, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKPerlinNoiseBase::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    // The generator follows the seed. Its change flag alone missed a change
    // made in a frame where nobody read the output: the node kept the noise
    // of the old seed, unlike a copy (or the same file loaded again).
    if (SeedPin->SliceCount > 0 && (SeedPin->IsSliceChanged(0) ||
                                    static_cast<std::uint32_t>(SeedPin->GetInteger(0)) != GeneratorSeed)) {
        GeneratorSeed = static_cast<std::uint32_t>(SeedPin->GetInteger(0));
        Generator = std::make_unique<TPerlinNoise>(GeneratorSeed);
    }
    const std::int32_t octaves =
        OctavesPin->SliceCount > 0 ? std::clamp(OctavesPin->GetInteger(0), 0, MaxOctaves) : 0;
    double f = FrequencyPin->SliceCount > 0 ? FrequencyPin->GetValue(0) : 1;
    if (!(f > 0)) f = 0;
    if (f > 3) f = 3;
    const float lacunarity = static_cast<float>(2 * f);
    const float persistence =
        PersistencePin->SliceCount > 0 ? static_cast<float>(PersistencePin->GetValue(0)) : 0.5f;
    // The weight and scale of each octave, once for all slices.
    std::array<float, MaxOctaves + 1> weights{}, scales{};
    for (std::int32_t i = 0; i <= octaves; ++i) {
        weights[static_cast<std::size_t>(i)] = std::pow(persistence, static_cast<float>(i));
        scales[static_cast<std::size_t>(i)] = std::pow(lacunarity, static_cast<float>(i));
    }
    double* out = OutputPin->WriteData();
    // The noise of every octave at each distinct point is the frame's work,
    // held against the storage limit (KNoiseBytes a noise): sixteen million
    // points of ten octaves each took 20 s a frame.
    std::int64_t points = 0;
    for (std::int32_t s = From; s <= To; ++s) points += s == From || !SamePoint(s, s - 1);
    const std::int64_t noises = points * (octaves + 1);
    if (!StorageFits(noises, KNoiseBytes)) {
        if (noises != FRefusedNoises) NodeStorageFits(this, noises, KNoiseBytes);
        FRefusedNoises = noises;
        std::fill(out + From, out + To + 1, 0.0);
        OutputPin->CallRangeUpdated(From, To, true);
        return;
    }
    FRefusedNoises = 0;
    for (std::int32_t s = From; s <= To; ++s) {
        // A slice at the point of the one before it (a spread of one repeated
        // point, or runs of it) takes its sum: sixteen million slices of one
        // point and ten octaves worked 20 s a frame.
        if (s > From && SamePoint(s, s - 1)) {
            out[s] = out[s - 1];
            continue;
        }
        float sum = 0;
        for (std::int32_t i = 0; i <= octaves; ++i)
            sum += weights[static_cast<std::size_t>(i)] * Noise(s, scales[static_cast<std::size_t>(i)]);
        out[s] = sum;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKPerlinNoise3d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "3d Perlin Noise Function");
}

TKPerlinNoise3d::TKPerlinNoise3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPerlinNoiseBase(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    ZPin = TKValuePin::New(this, "Z", TKPinMethod(), cmpdInput, GValueReal);
    CreateParameterPins();
}

namespace {
bool SameBits(const TKValuePin* Pin, std::int32_t A, std::int32_t B) {
    return std::bit_cast<std::uint64_t>(Pin->GetValue(A)) == std::bit_cast<std::uint64_t>(Pin->GetValue(B));
}
}  // namespace

bool TKPerlinNoise3d::SamePoint(std::int32_t A, std::int32_t B) const {
    return SameBits(XPin, A, B) && SameBits(YPin, A, B) && SameBits(ZPin, A, B);
}

bool TKPerlinNoise2d::SamePoint(std::int32_t A, std::int32_t B) const {
    return SameBits(XPin, A, B) && SameBits(YPin, A, B);
}

float TKPerlinNoise3d::Noise(std::int32_t Slice, float Scale) const {
    return Generator->Noise3(static_cast<float>(XPin->GetValue(Slice)) * Scale,
                             static_cast<float>(YPin->GetValue(Slice)) * Scale,
                             static_cast<float>(ZPin->GetValue(Slice)) * Scale);
}

void TKPerlinNoise2d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "2d Perlin Noise Function");
}

TKPerlinNoise2d::TKPerlinNoise2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPerlinNoiseBase(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    CreateParameterPins();
}

float TKPerlinNoise2d::Noise(std::int32_t Slice, float Scale) const {
    return Generator->Noise2(static_cast<float>(XPin->GetValue(Slice)) * Scale,
                             static_cast<float>(YPin->GetValue(Slice)) * Scale);
}

}  // namespace zarn
