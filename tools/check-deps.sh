#!/usr/bin/env bash
# Fails when a source includes a header of a module its CMake does not
# declare (see cmake/CheckDeps.cmake for the rules).
#   tools/check-deps.sh [configured build folder, default build/ci]
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/ci}"
[ -f "$build/vn_modules.txt" ] || { echo "check-deps: configure $build first (cmake --preset ...)" >&2; exit 2; }
cmake -DSOURCE_DIR="$PWD" -DMODULES="$build/vn_modules.txt" -P cmake/CheckDeps.cmake
