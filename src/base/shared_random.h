// The process's one pseudo-random generator, seeded from the system's random
// source when first used, so that no two runs draw the same sequence (the
// image recogniser reseeds it from the tick count when it runs).
#pragma once

#include <cstdint>

namespace ombrix {

void SeedSharedRandom(std::uint32_t seed);
// A whole number from `low` to `high`, both included (`low` <= `high`).
int SharedRandom(int low, int high);

}  // namespace ombrix
