#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test and benchmark smoke
# run twice: in build/, then built with ASan+UBSan in build-asan/. Both runs
# happen even when the first fails; the exit status is non-zero when either
# failed. Arguments go to both ctest runs (`scripts/test.sh -R recorder`).
# OMBRIX_SANITIZE=1 runs only the sanitizer build, OMBRIX_SANITIZE=0 only the
# plain one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# One build and its tests; the sanitizer settings come from CTest itself
# (tests/sanitizer/environment.cmake), so a bare ctest run gets them too.
run() {
  local build
  build=$(OMBRIX_SANITIZE=$1 scripts/build.sh | tail -n 1) || return 1
  shift
  # Twice as many tests as cores at once: most of a test's time is spent
  # waiting for sound played in real time, servers and windows (the tests'
  # processor time is a half to two thirds of their wall time at one per core).
  ctest --test-dir "$build" --output-on-failure -j"$(($(nproc) * 2))" "$@"
}

case "${OMBRIX_SANITIZE:-}" in
  1) run 1 "$@" ;;
  0) run 0 "$@" ;;
  *)
    failed=()
    run 0 "$@" || failed+=(build)
    run 1 "$@" || failed+=(build-asan)
    if ((${#failed[@]})); then
      echo "Failed in: ${failed[*]}" >&2
      exit 1
    fi
    ;;
esac
