#!/usr/bin/env bash
# The dependency check against a tiny tree (fixture/): it passes as the tree
# stands (a listed exception, test code including a fixture of a higher
# layer), and fails on an include or a link against the rank order even when
# the dependency is declared.
#   check_deps_test.sh <repository root>
set -euo pipefail
root="$1"
check="$root/cmake/CheckDeps.cmake"
fixture="$root/tools/check_deps/fixture"
work="$(mktemp -d "${TMPDIR:-/tmp}/check-deps-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

# run <case> <expect pass|fail> <pattern the output must hold>
run() {
  local name="$1" expect="$2" pattern="$3" status=0
  cmake -DSOURCE_DIR="$work/tree" -DMODULES="$work/tree/vn_modules.txt" -P "$check" \
    >"$work/out" 2>&1 || status=$?
  if { [ "$expect" = pass ] && [ "$status" -ne 0 ]; } ||
     { [ "$expect" = fail ] && [ "$status" -eq 0 ]; } ||
     ! grep -qF -- "$pattern" "$work/out"; then
    echo "FAIL $name: expected $expect with \"$pattern\", exit $status:"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

fresh() {
  rm -rf "$work/tree"
  cp -r "$fixture" "$work/tree"
}

fresh
run "the fixture as it stands" pass "every #include matches"

# The models include a session header; the dependency is declared, so only
# the direction is at fault.
fresh
echo '#include "client_core/calls/call.h"' >>"$work/tree/client_core/models/src/model.cpp"
sed -i 's#^module|models|client_core/models|base||#module|models|client_core/models|base|calls|#' \
  "$work/tree/vn_modules.txt"
run "an include up the order" fail \
  "client_core/models/src/model.cpp: includes client_core/calls/call.h (module calls, rank 60) from rank 50"

# A link up the order without any include.
fresh
sed -i 's#^module|models|client_core/models|base||#module|models|client_core/models|base|calls|#' \
  "$work/tree/vn_modules.txt"
run "a link up the order" fail "models (rank 50) links calls (rank 60) against the rank order"

# A library includes a test fixture: declared or not, it is refused.
fresh
echo '#include "tools/test_support/fixture.h"' >>"$work/tree/client_core/models/src/model.cpp"
run "a library including a fixture" fail "includes tools/test_support/fixture.h"

# Without its exception the RTCP include is against the order.
fresh
sed -i 's#^module|media_downspeeding|common/media_downspeeding|rtcp||#module|estimator|common/media_downspeeding|rtcp||#' \
  "$work/tree/vn_modules.txt"
run "the same include without an exception" fail \
  "includes protocols/rtcp/rtcp.h (module rtcp, rank 30) from rank 20"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
