#!/usr/bin/env bash
# Installs what is missing, builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
#   tools/test.sh [ctest arguments, e.g. -L xmpp]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
# A test that dies before its tear-down can leave its servers behind; they all
# live in /tmp/vn-* folders made by the test fixtures.
cleanup() {
  pkill -TERM -f -- '--config /tmp/vn-[a-z]+-' 2>/dev/null || true
  pkill -TERM -f -- '--conf-file=/tmp/vn-[a-z]+-' 2>/dev/null || true
}
trap cleanup EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1"
ctest --preset asan -j "$(nproc)" --timeout 300 "$@"
