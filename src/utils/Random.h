// The process-wide pseudo-random generator: a 32-bit linear congruential
// generator, Seed := Seed * 134775813 + 1 (modulo 2^32), each draw the new
// seed read as an unsigned number times 2^-32, a value in [0, 1).
//
// Nodes that need repeatable sequences (RandomSpread, GaussianSpread, Random,
// the noise nodes) set the seed at the start of each bin of slices and then
// draw, so the same seed gives the same values in every frame:
//
//     GRandom.SetSeed(static_cast<std::uint32_t>(RoundHalfUp(seed)) + 1u);
//     for (...) out[i] = (GRandom.Draw() - 0.5) * width + center;
//
// GUI thread only, like the nodes that use it.
#pragma once

#include <cstdint>

namespace zarn {

class TKRandomGenerator {
public:
    static constexpr std::uint32_t Multiplier = 134775813u;

    void SetSeed(std::uint32_t Value) { Seed = Value; }
    std::uint32_t GetSeed() const { return Seed; }
    // The next seed (the arithmetic wraps, as unsigned arithmetic does).
    std::uint32_t NextSeed() {
        Seed = Seed * Multiplier + 1u;
        return Seed;
    }
    // The next value in [0, 1): exact, since a 32-bit integer times 2^-32 fits a double.
    double Draw() { return static_cast<double>(NextSeed()) * 0x1p-32; }

    std::uint32_t Seed = 0;
};

// The one generator of the process. It starts with seed 0.
extern TKRandomGenerator GRandom;

}  // namespace zarn
