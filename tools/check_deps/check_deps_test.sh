#!/usr/bin/env bash
# The dependency check against a tiny tree (fixture/): it passes as the tree
# stands (a listed exception, test code including a fixture of a higher
# layer), and fails on an include or a link against the rank order, media's
# own floors included, even when the dependency is declared, and on a banned
# link through any chain.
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
  cmake -DSOURCE_DIR="$work/tree" -DMODULES="$work/tree/vn_modules.txt" \
    "-DVN_LINK_BANS=models=rtcp|the fixture's models run without the RTCP stack" -P "$check" \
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

# Inside media/: a stage includes the framework, a record includes a stage;
# both declared, both against media's own floors.
fresh
echo '#include "media/media_framework/mf_object.h"' >>"$work/tree/media/video/video_decoder/video_decoder.h"
sed -i 's#^module|video_decoder|media/video/video_decoder|videosurface||#module|video_decoder|media/video/video_decoder|videosurface,media_framework||#' \
  "$work/tree/vn_modules.txt"
run "a media stage including the framework" fail \
  "includes media/media_framework/mf_object.h (module media_framework, rank 34) from rank 33"
fresh
echo '#include "media/video/video_decoder/video_decoder.h"' >>"$work/tree/media/records/videosurface/videosurface.h"
sed -i 's#^module|videosurface|media/records/videosurface|||#module|videosurface|media/records/videosurface|video_decoder||#' \
  "$work/tree/vn_modules.txt"
run "a media record including a stage" fail \
  "includes media/video/video_decoder/video_decoder.h (module video_decoder, rank 33) from rank 31"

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

# A test-only module brings a banned library into the models' tests, or a
# library of a higher layer: both refused, though each link is declared and
# test code may link fixtures of any layer.
fresh
sed -i 's#^testing|test_support|tools/test_support|||#testing|test_support|tools/test_support|rtcp||#' \
  "$work/tree/vn_modules.txt"
run "a banned library through a fixture" fail "models_tests links rtcp, which VN_LINK_BANS keeps out"
fresh
sed -i 's#^testing|test_support|tools/test_support|||#testing|test_support|tools/test_support||calls|#' \
  "$work/tree/vn_modules.txt"
run "a higher layer through a fixture" fail "models_tests links calls, which VN_LINK_BANS keeps out"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
