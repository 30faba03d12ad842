// The process's one pseudo-random generator. Nobody seeds it but the image
// recogniser, which seeds it from the tick count when it runs; everyone else
// just draws from it, so a run that never recognises an image draws the same
// sequence every time, like the C library's rand() does.
#pragma once

#include <cstdint>

namespace ombrix {

void SeedSharedRandom(std::uint32_t seed);
// A whole number from `low` to `high`, both included (`low` <= `high`).
int SharedRandom(int low, int high);

}  // namespace ombrix
