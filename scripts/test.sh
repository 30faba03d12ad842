#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test and benchmark smoke run.
# OMBRIX_SANITIZE=1 runs them under ASan+UBSan (build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=$(scripts/build.sh | tail -n 1)
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
