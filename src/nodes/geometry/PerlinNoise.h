// Fractal gradient noise (category "3d" and "2d"): a sum of octaves of
// lattice gradient noise over a fixed permutation table and 256 random unit
// gradients drawn from a seed with the process-wide generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TPerlinNoise {
public:
    // Seeds the process-wide generator with Seed and draws the gradients.
    explicit TPerlinNoise(std::uint32_t Seed);
    float Noise3(float X, float Y, float Z) const;
    float Noise2(float X, float Y) const;
    std::array<std::array<float, 3>, 256> Gradients;
};

class TKPerlinNoiseBase : public TKNode {
public:
    static constexpr std::int32_t MaxOctaves = 10;
    // What one octave's noise at one point counts for against the storage
    // limit: the work of a frame is held to the rule that bounds its memory.
    static constexpr std::size_t KNoiseBytes = 128;
    TKPerlinNoiseBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual float Noise(std::int32_t Slice, float Scale) const = 0;
    // Whether slices A and B sample the same point (the same bits).
    virtual bool SamePoint(std::int32_t A, std::int32_t B) const = 0;
    TKDiffValuePin* SeedPin = nullptr;
    TKValuePin *OctavesPin = nullptr, *FrequencyPin = nullptr, *PersistencePin = nullptr,
               *OutputPin = nullptr;
    std::unique_ptr<TPerlinNoise> Generator;
    std::uint32_t GeneratorSeed = 0;  // the seed Generator was drawn from

protected:
    // "Random Seed" .. "Persistence" and "Output", after the coordinate pins.
    void CreateParameterPins();

private:
    // The count of noises last refused, logged once until it changes.
    std::int64_t FRefusedNoises = 0;
};

class TKPerlinNoise3d : public TKPerlinNoiseBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Perlin"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPerlinNoise3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    float Noise(std::int32_t Slice, float Scale) const override;
    bool SamePoint(std::int32_t A, std::int32_t B) const override;
    TKValuePin *XPin, *YPin, *ZPin;
};

class TKPerlinNoise2d : public TKPerlinNoiseBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Perlin"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPerlinNoise2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    float Noise(std::int32_t Slice, float Scale) const override;
    bool SamePoint(std::int32_t A, std::int32_t B) const override;
    TKValuePin *XPin, *YPin;
};

}  // namespace zarn
