#!/usr/bin/env bash
# What CI runs (.ci/run calls only this). Installs what is missing, then:
#   1. checks that every #include "<module>/..." is a declared dependency and
#      that no function is over 200 lines (tools/long-functions.py) and
#      that no test assertion needs braces for GCC (tools/gtest-braces.py)
#      and that every path, command and name the README and docs/ give
#      exists (tools/doc-paths.py); and that the main job's build, which has
#      no tests, still configures (preset "run");
#   2. builds everything once with clang, AddressSanitizer and
#      UndefinedBehaviorSanitizer (preset "ci"; the same compile is the
#      -Wthread-safety check) and runs every test;
#   3. reads every file of that build with GCC's front end, warnings as
#      errors (tools/gcc-check.py), at the lowest priority beside the tests, so
#      that the tree keeps building with GCC too;
#   4. builds only the test programs of the thread-heavy labels with
#      ThreadSanitizer (preset "tsan"), at a low priority from the start, so
#      that it takes the CPU the ASan build and tests leave idle, and runs
#      those tests;
#   5. builds the H.264 decoder's and DSP's test programs (their fuzz
#      targets' replays among them) with GCC, AddressSanitizer and
#      UndefinedBehaviorSanitizer (preset "asan"), also at a low priority
#      from the start, and runs them: GCC's UBSan sees stores that clang's
#      vector forms hide.
#   tools/test.sh [ctest arguments, e.g. -L xmpp]
# The arguments go to every ctest run (the TSan and GCC runs keep only their
# labels). VN_TSAN=0 skips stage 4, VN_GCC_CHECK=0 stage 3, VN_GCC_ASAN=0
# stage 5. Running ctest by hand, the labels, the run folder and the peers:
# docs/testing.md.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh

# Labels whose tests run under ThreadSanitizer as well; a label without
# tests in this tree yet is skipped. Tests labelled one_thread besides are
# left out there: what they check runs on one thread (the display's scene
# ticked by hand, render-frame's comparisons with ffmpeg), so ThreadSanitizer
# has nothing to find in them and the ASan run already checks them.
TSAN_LABELS=(xmpp xmpp_interop vnmsg_interop models models_interop session session_interop shell
             os net local_service media_framework ice video_surface audio audio_device audio_io h264_dsp
             audio_objects video_stages video_capture media_objects video_objects client_media rtp_session
             media_call bridge_media media_call_interop incall display home)
# Labels whose tests run under GCC's AddressSanitizer and
# UndefinedBehaviorSanitizer as well.
GCC_ASAN_LABELS=(h264_dec h264_dsp)

# Servers started by this run's tests live in folders under a run folder of
# its own (tools/test_support puts them there); clean-up stops only the
# processes those folders name, never other runs' servers.
VN_TEST_RUN_DIR="$(mktemp -d /tmp/vn-run-XXXXXX)"
chmod 755 "$VN_TEST_RUN_DIR"
export VN_TEST_RUN_DIR
# Every prosody the tests start has the same two users: registered once.
export PROSODY_ACCOUNT_CACHE="$VN_TEST_RUN_DIR/prosody-accounts"
tsan_build=""
gcc_asan_build=""
gcc_check=""
# Ends a process and everything it started (the background build).
stop_tree() {
  local child
  for child in $(pgrep -P "$1"); do stop_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}
cleanup() {
  local f pid
  if [ -n "$tsan_build" ] && kill -0 "$tsan_build" 2>/dev/null; then stop_tree "$tsan_build"; fi
  if [ -n "$gcc_asan_build" ] && kill -0 "$gcc_asan_build" 2>/dev/null; then stop_tree "$gcc_asan_build"; fi
  if [ -n "$gcc_check" ] && kill -0 "$gcc_check" 2>/dev/null; then stop_tree "$gcc_check"; fi
  # Servers that wrote a pid file in a folder of this run (their command
  # line names the folder, so a reused process number is left alone).
  while IFS= read -r -d '' f; do
    pid="$(tr -dc '0-9' < "$f")"
    [ -n "$pid" ] || continue
    if { tr '\0' ' ' < "/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$VN_TEST_RUN_DIR"; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done < <(find "$VN_TEST_RUN_DIR" -name '*.pid' -print0 2>/dev/null)
  # Processes the fixtures recorded by number, with their command line.
  for f in "$VN_TEST_RUN_DIR"/pids/*; do
    [ -f "$f" ] || continue
    pid="${f##*/}"
    if cmp -s "$f" "/proc/$pid/cmdline"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  # The desktop walk's screenshots and logs stay for a person to look at.
  local walk
  for walk in "$VN_TEST_RUN_DIR"/DesktopWalk.*; do
    [ -d "$walk" ] || continue
    mkdir -p "build/ci/desktop-walk/${walk##*/}"
    cp "$walk"/*.png "$walk"/*.log "build/ci/desktop-walk/${walk##*/}/" 2>/dev/null || true
  done
  rm -rf "$VN_TEST_RUN_DIR"
}
trap cleanup EXIT

# Most tests wait on a local server or a timer rather than the CPU, so more
# of them run at once than there are processors this run may use (nproc
# follows taskset): four per processor, 16 at most. Beyond that, on two
# busy processors, the real-time calls' threads waited for seconds and
# their sound servers' streams ran dry. The priorities, highest first: the
# one real-time call of the moment (the tests that take turns), the other
# tests (nice 5, cmake/VnGtestSuites.cmake), the background builds (nice 15)
# and the GCC check (nice 19).
JOBS=$(( $(nproc) * 4 < 16 ? $(nproc) * 4 : 16 ))

# One compile per core in each build: more (ninja's default is two more)
# only makes the compilers evict each other's caches; the low-priority
# build takes whatever the other leaves.
BUILD_JOBS=$(nproc)

# Each stage says how long it took and how busy the processors this run may
# use were meanwhile (their busy share of the stage, whoever kept them busy,
# from /proc/stat: near 100 % the stage waited on the CPU, well below it on
# servers, timers or the disk), so that a slow CI run shows where and why.
run_cpus=" $(awk '/^Cpus_allowed_list/ {
  n = split($2, ranges, ",")
  for (i = 1; i <= n; i++) {
    m = split(ranges[i], ends, "-")
    for (c = ends[1]; c <= ends[m]; c++) printf "cpu%d ", c
  }
}' /proc/self/status)"
# "busy total" clock ticks of those processors so far.
cpu_ticks() {
  awk -v cpus="$run_cpus" '$1 ~ /^cpu[0-9]+$/ && index(cpus, " " $1 " ") {
    t = 0
    for (i = 2; i <= 9; i++) t += $i
    busy += t - $5 - $6
    total += t
  } END { printf "%d %d\n", busy, total }' /proc/stat
}
stage_start=0
read -r stage_busy stage_total < <(cpu_ticks)
stage_done() {
  local busy total share=0
  read -r busy total < <(cpu_ticks)
  if ((total > stage_total)); then share=$(((busy - stage_busy) * 100 / (total - stage_total))); fi
  echo "test: $1 took $((SECONDS - stage_start)) s (its processors busy $share %)"
  stage_start=$SECONDS
  stage_busy=$busy
  stage_total=$total
}
# The ten slowest tests of a ctest run and the sum of all, from its output
# ("  1/40 Test  #3: name ....   Passed    1.23 sec").
slowest() {
  local times
  times="$(awk '/ Test +#[0-9]+: / {
                  for (i = 1; i <= NF; i++) if ($i == "sec") t = $(i - 1)
                  for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) name = $(i + 1)
                  printf "%10.2f s  %s\n", t, name }' "$1" | sort -rn)"
  head -n 10 <<<"$times" | sed "s/^/test: $2 /"
  awk '{ total += $1 } END { printf "test: %s %10.2f s  all %d tests, added up\n", label, total, NR }' \
    label="$2" <<<"$times"
}

# What each failed test said, in a few lines, so that the end of a long
# run's output names its failures and their assertions (ctest prints a
# failed test's output as one block after its result line).
failures() {
  awk -v stage="$2" '
    / Test +#[0-9]+: / {
      inside = ($0 ~ /\*\*\*(Failed|Timeout|Exception)|Subprocess aborted|SEGFAULT|Child aborted/)
      if (inside) {
        for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) name = $(i + 1)
        printf "test: failed in %s: %s\n", stage, name
        shown = 0; after = 0
      }
      next
    }
    / +Start +[0-9]+: / { next }
    inside && shown < 16 {
      if ($0 ~ /Failure$|SUMMARY: |ERROR: AddressSanitizer|WARNING: ThreadSanitizer|runtime error:|Timeout|MF_TIMEOUT/) after = 5
      if (after > 0) { print "test:   " $0; shown++; after-- }
    }' "$1"
}

cmake --preset ci >/dev/null
rm -rf build/ci/desktop-walk
# The two builds take about 6 GB; on a full disk the compilers and the linker
# fail with messages of their own, so the free space is said first.
free_kb="$(df -Pk build | awk 'NR == 2 { print $4 }')"
echo "test: $((free_kb / 1048576)) GB free for the builds; $(nproc) processors ($(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)), load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
if ((free_kb < 8 * 1048576)); then
  echo "test: warning: less than 8 GB free; the builds need about 6 GB" >&2
fi
tools/check-deps.sh build/ci
tools/long-functions.py
tools/gtest-braces.py
tools/doc-paths.py
# A build without tests (the main job's) has none of the test libraries: a
# CMake line that names one unguarded breaks only that build.
cmake --preset run >/dev/null
stage_done "set-up (packages, configure, dependency check)"

# The ThreadSanitizer build runs beside everything until its tests, at a low
# priority: it fills the cores while the ASan build waits on its longest
# files and links, and while the ASan tests wait on their servers.
tsan_log="$VN_TEST_RUN_DIR/tsan-build.log"
tsan_labels_file="$VN_TEST_RUN_DIR/tsan-labels"
tsan_stage() {
  renice -n 15 -p "$BASHPID" >/dev/null
  cmake --preset tsan >/dev/null
  local present targets=() labels=() label
  present="$(cmake --build --preset tsan --target help | sed -n 's/^\(vn_tests_[a-z0-9_]*\):.*/\1/p')"
  for label in "${TSAN_LABELS[@]}"; do
    if grep -qx "vn_tests_$label" <<<"$present"; then
      targets+=("vn_tests_$label")
      labels+=("$label")
    fi
  done
  echo "test: ThreadSanitizer build of ${targets[*]}"
  ((${#labels[@]})) || return 0
  printf '%s\n' "${labels[@]}" >"$tsan_labels_file"
  cmake --build --preset tsan -j "$BUILD_JOBS" --target "${targets[@]}"
}
if [ "${VN_TSAN:-1}" != 0 ]; then
  tsan_stage >"$tsan_log" 2>&1 &
  tsan_build=$!
fi

# The same for GCC's sanitizers and the decoder's labels.
gcc_asan_log="$VN_TEST_RUN_DIR/gcc-asan-build.log"
gcc_asan_stage() {
  renice -n 15 -p "$BASHPID" >/dev/null
  cmake --preset asan >/dev/null
  local targets=() label
  for label in "${GCC_ASAN_LABELS[@]}"; do targets+=("vn_tests_$label"); done
  echo "test: GCC AddressSanitizer build of ${targets[*]}"
  cmake --build --preset asan -j "$BUILD_JOBS" --target "${targets[@]}"
}
if [ "${VN_GCC_ASAN:-1}" != 0 ]; then
  gcc_asan_stage >"$gcc_asan_log" 2>&1 &
  gcc_asan_build=$!
fi

cmake --build --preset ci -j "$BUILD_JOBS"
stage_done "the ASan+UBSan build"
# GCC reads what clang just built (Qt's generated files exist now) while the
# tests mostly wait on their servers.
gcc_log="$VN_TEST_RUN_DIR/gcc-check.log"
if [ "${VN_GCC_CHECK:-1}" != 0 ]; then
  nice -n 19 tools/gcc-check.py build/ci >"$gcc_log" 2>&1 &
  gcc_check=$!
fi
# The sanitizer runtimes of clang 14 and GCC 12 take a dynamic TLS block
# whose address ends in 0x10 of a page for a glibc 2.19 one and read the two
# words before it as its bounds: the leak check's tracer then reads wild
# memory and dies ("Tracer caught signal 11") after a test passed. A process
# with llvmpipe and Qt's plugins loaded met it now and then. Without the
# interception nothing is lost: since glibc 2.25 those blocks are ordinary
# allocations, which the check reaches from the thread's own TLS.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0" UBSAN_OPTIONS="print_stacktrace=1"
# The tests' temporary files, and those of the programs under test (which
# keep fixed names there, such as the diagnostics dump), stay in this run's
# folder: another run on the machine cannot write over them.
mkdir -m 1777 "$VN_TEST_RUN_DIR/tmp"
export TMPDIR="$VN_TEST_RUN_DIR/tmp"

# The tests run without the right to real-time scheduling, as a user's
# program does. As root the media framework's time-critical worker and the
# audio threads got SCHED_FIFO 99, and with several such processes on two
# cores they starved every other thread for seconds (PulseAudio streams not
# served for over 10 s, real-time calls at a picture a second).
no_rt=()
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  no_rt=(setpriv --bounding-set -sys_nice)
fi

status=0
# Label "conformance" (exhaustive checks, slow under the sanitizers) is run by hand.
"${no_rt[@]}" ctest --preset ci -j "$JOBS" --timeout 300 -LE conformance "$@" | tee "$VN_TEST_RUN_DIR/ctest-asan.log" || status=$?
stage_done "the ASan+UBSan tests"
slowest "$VN_TEST_RUN_DIR/ctest-asan.log" "slowest ASan:"

if [ -n "$tsan_build" ]; then
  if ! wait "$tsan_build"; then
    cat "$tsan_log"
    echo "test: the ThreadSanitizer build failed" >&2
    exit 1
  fi
  tsan_build=""
  head -n 1 "$tsan_log"
  tail -n 1 "$tsan_log"
  stage_done "the rest of the ThreadSanitizer build"
fi
if [ -s "$tsan_labels_file" ]; then
  mapfile -t tsan_labels <"$tsan_labels_file"
  regex="^($(IFS='|'; echo "${tsan_labels[*]}"))\$"
  # Reports go to files, so that those of the servers the tests start (the
  # bridge simulator), which no test reads, fail the run too.
  reports="$VN_TEST_RUN_DIR/tsan-reports"
  mkdir -p "$reports"
  TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:log_path=$reports/report" \
    "${no_rt[@]}" ctest --preset tsan -j "$JOBS" --timeout 300 -L "$regex" -LE '^one_thread$' "$@" | tee "$VN_TEST_RUN_DIR/ctest-tsan.log" || status=$?
  stage_done "the ThreadSanitizer tests"
  slowest "$VN_TEST_RUN_DIR/ctest-tsan.log" "slowest TSan:"
  if compgen -G "$reports/report*" >/dev/null; then
    for f in "$reports"/report*; do
      echo "test: ThreadSanitizer ${f##*/} (report.<process number>):"
      cat "$f"
    done
    echo "test: ThreadSanitizer reported races (above)" >&2
    status=1
  fi
fi
if [ -n "$gcc_asan_build" ]; then
  if ! wait "$gcc_asan_build"; then
    cat "$gcc_asan_log"
    echo "test: the GCC AddressSanitizer build failed" >&2
    exit 1
  fi
  gcc_asan_build=""
  head -n 1 "$gcc_asan_log"
  tail -n 1 "$gcc_asan_log"
  stage_done "the rest of the GCC AddressSanitizer build"
  regex="^($(IFS='|'; echo "${GCC_ASAN_LABELS[*]}"))\$"
  "${no_rt[@]}" ctest --preset asan -j "$JOBS" --timeout 300 -L "$regex" "$@" | tee "$VN_TEST_RUN_DIR/ctest-gcc-asan.log" || status=$?
  stage_done "the GCC AddressSanitizer tests"
  slowest "$VN_TEST_RUN_DIR/ctest-gcc-asan.log" "slowest GCC ASan:"
fi
if [ -n "$gcc_check" ]; then
  if ! wait "$gcc_check"; then
    cat "$gcc_log"
    echo "test: GCC does not read the tree cleanly (above)" >&2
    status=1
  else
    tail -n 1 "$gcc_log"
  fi
  gcc_check=""
  stage_done "the rest of the GCC check"
fi
if ((status != 0)); then
  for log in asan:ctest-asan tsan:ctest-tsan gcc-asan:ctest-gcc-asan; do
    [ -f "$VN_TEST_RUN_DIR/${log#*:}.log" ] && failures "$VN_TEST_RUN_DIR/${log#*:}.log" "${log%%:*}"
  done
fi
exit $status
