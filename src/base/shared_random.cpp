#include "base/shared_random.h"

#include <mutex>
#include <random>

namespace ombrix {

namespace {
struct Generator {
  std::mutex mutex;
  std::minstd_rand engine;  // default seed 1: the unseeded sequence
};
Generator& Shared() {
  static Generator generator;
  return generator;
}
}  // namespace

void SeedSharedRandom(std::uint32_t seed) {
  Generator& g = Shared();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
}

int SharedRandom(int low, int high) {
  Generator& g = Shared();
  std::lock_guard lock(g.mutex);
  return std::uniform_int_distribution<int>(low, high)(g.engine);
}

}  // namespace ombrix
