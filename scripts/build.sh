#!/usr/bin/env bash
# Configures and builds Ombrix. OMBRIX_SANITIZE=1 builds with ASan+UBSan into build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OMBRIX_BUILD_DIR:-build}
extra=()
if [ "${OMBRIX_SANITIZE:-0}" = 1 ]; then
  build=${OMBRIX_BUILD_DIR:-build-asan}
  extra=(-DOMBRIX_SANITIZE=ON)
fi
cmake -S . -B "$build" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "$build"
