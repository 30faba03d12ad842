#!/usr/bin/env bash
# Configures and builds Ombrix. OMBRIX_SANITIZE=1 builds with ASan+UBSan into build-asan/.
# OMBRIX_FUZZ=1 builds only the libFuzzer harnesses, with clang, into build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OMBRIX_BUILD_DIR:-build}
extra=()
targets=()
if [ "${OMBRIX_SANITIZE:-0}" = 1 ]; then
  build=${OMBRIX_BUILD_DIR:-build-asan}
  extra=(-DOMBRIX_SANITIZE=ON)
fi
if [ "${OMBRIX_FUZZ:-0}" = 1 ]; then
  build=${OMBRIX_BUILD_DIR:-build-fuzz}
  extra=(-DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_TESTS=OFF
    -DCMAKE_C_COMPILER="${OMBRIX_FUZZ_CC:-clang-14}" -DCMAKE_CXX_COMPILER="${OMBRIX_FUZZ_CXX:-clang++-14}")
  targets=(--target ombrix_fuzzers)
fi
cmake -S . -B "$build" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
echo "$build"
