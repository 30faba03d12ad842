#include "base/shared_random.h"

#include <mutex>
#include <random>

namespace ombrix {

namespace {
struct Generator {
  // Seeded afresh in every run: an unseeded generator drew the same numbers
  // in every run, so that a signed request's salt, and with it the request,
  // repeated from one run to the next.
  Generator() : engine(std::random_device{}()) {}
  std::mutex mutex;
  std::minstd_rand engine;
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
