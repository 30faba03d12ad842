#!/usr/bin/env bash
# Installs what is missing, builds, and starts ombrix (or the program named: wavmp3).
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-ombrix}
scripts/setup.sh
build=$(scripts/build.sh | tail -n 1)
case "$program" in
  ombrix) exec "$build/src/app/ombrix" ;;
  wavmp3) exec "$build/src/wavmp3/wavmp3" ;;
  *) echo "usage: scripts/run.sh [ombrix|wavmp3]" >&2; exit 2 ;;
esac
