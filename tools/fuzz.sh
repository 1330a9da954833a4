#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset) and runs each for a bounded
# time with its seed corpus and dictionary, then prints one line per target:
# executions, coverage (cov: edges, ft: features), corpus size and findings.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     (default 60 s, every target)
#
# Seeds:      <module>/fuzz/corpus/<target>/   (read only; never written)
# Dictionary: <module>/fuzz/<target>.dict      (used when present)
# Each run gets its own folder (printed at the start) holding per target the
# grown corpus, the log and any crash-/leak-/timeout-/oom- files.
#
# Environment: VN_FUZZ_BUILD   build folder (default build/fuzz)
#              VN_FUZZ_JOBS    fuzzers at once (default 3; the machine is shared)
#              VN_FUZZ_RUNS    stop each target after this many executions as well
#              VN_FUZZ_NO_BUILD=1  run what is built
#              VN_FUZZ_RESUME  an earlier run folder whose grown corpora are
#                              read as further seeds (to go on from there)
# Parsers print a line per rejected input on standard output; every target
# silences it (tools/fuzz_support/quiet_stdout.cpp) so that the log holds only
# the fuzzer's own lines. VN_FUZZ_VERBOSE=1 keeps them.
# Datagram targets (STUN/TURN, RTP, RTCP/SRTCP, FEC, DTLS, DNS: inputs that
# arrive as one UDP datagram or MS-TURN TCP frame, up to 64 KB) run with
# -max_len=65535; libFuzzer's default (4096, or the largest seed) would never
# reach what only a long message triggers. The H.264 decoder's targets take
# runs of packets or a byte stream of several pictures (seeds of up to 19 KB)
# and get the same limit. Others keep the default.
# Exit status: 0 when no target found anything, 1 otherwise.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail

datagram_targets=" stun_parse_fuzz ice_binding_request_fuzz ice_receive_fuzz turn_answer_fuzz ms_tcp_deframe_fuzz
    rtp_parse_fuzz rtp_rx_fuzz srtp_differential_fuzz srtp_unprotect_fuzz rfc5109_fuzz rtcp_receive_fuzz dtls_receive_fuzz
    dtls_established_fuzz dns_answer_fuzz ipp_video_packet_fuzz audio_decoder_fuzz
    mf_video_decoder_rtp_fuzz rtp_session_routing_fuzz peer_analysis_fuzz
    h264_annexb_decode_fuzz h264_parser_fuzz h264_rtp_decode_fuzz h264_uc_pacsi_fuzz "

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=60
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
build=${VN_FUZZ_BUILD:-build/fuzz}
jobs=${VN_FUZZ_JOBS:-3}

# name -> source folder (<module>/fuzz) of every target in the tree.
declare -A folder
while read -r file; do
    name=$(basename "$file" .cpp)
    folder[$name]=$(dirname "$file")
done < <(git ls-files --cached --others --exclude-standard '*_fuzz.cpp')

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    mapfile -t targets < <(printf '%s\n' "${!folder[@]}" | sort)
fi
for t in "${targets[@]}"; do
    if [[ -z ${folder[$t]:-} ]]; then
        echo "fuzz.sh: no target $t (known: ${!folder[*]})" >&2
        exit 2
    fi
done

if [[ ${VN_FUZZ_NO_BUILD:-0} != 1 ]]; then
    export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root"
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake --preset fuzz -B "$build" >/dev/null
    fi
    cmake --build "$build" -j"${VN_BUILD_JOBS:-3}" --target "${targets[@]}"
fi

run=$(mktemp -d "/tmp/vn-fuzz-$(date -u +%Y%m%d-%H%M%S)-XXXX")
echo "fuzz.sh: ${#targets[@]} target(s), ${seconds} s each, ${jobs} at once, output in $run"

run_one() {
    local t=$1 dir=${folder[$1]}
    local exe out=$run/$1
    exe=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
    mkdir -p "$out/corpus" "$out/findings"
    if [[ -z $exe ]]; then
        echo "not built" >"$out/log"
        return
    fi
    local args=(-max_total_time="$seconds" -print_final_stats=1
                -artifact_prefix="$out/findings/" -rss_limit_mb=2048 -timeout=25)
    [[ -n ${VN_FUZZ_RUNS:-} ]] && args+=(-runs="$VN_FUZZ_RUNS")
    [[ $datagram_targets == *[[:space:]]$t[[:space:]]* ]] && args+=(-max_len=65535)
    [[ -f $dir/$t.dict ]] && args+=(-dict="$dir/$t.dict")
    local seeds=()
    [[ -d $dir/corpus/$t ]] && seeds=("$dir/corpus/$t")
    [[ -n ${VN_FUZZ_RESUME:-} && -d $VN_FUZZ_RESUME/$t/corpus ]] && seeds+=("$VN_FUZZ_RESUME/$t/corpus")
    # Keep going after a finding so that the time is spent and every finding
    # of the run is kept.
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
        "$exe" "${args[@]}" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        "$out/corpus" "${seeds[@]}" >"$out/log" 2>&1 || true
}

summary() {
    local t=$1 out=$run/$1
    local log=$out/log execs cov ft corp findings
    if grep -q "^not built" "$log" 2>/dev/null; then
        printf '%-36s NOT BUILT\n' "$t"
        return 1
    fi
    # Fork mode prints "#N: cov: C ft: F corp: K exec/s: E oom/timeout/crash: ..."
    # lines; the last one holds the totals.
    local last
    last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true)
    execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
    corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$last")
    findings=$(find "$out/findings" -type f | wc -l)
    printf '%-36s execs %10s  cov %6s  ft %7s  corpus %6s  findings %s\n' "$t" "${execs:-?}" \
        "${cov:-?}" "${ft:-?}" "${corp:-?}" "$findings"
    if [[ $findings -gt 0 ]]; then
        find "$out/findings" -type f -printf '    %p\n'
        return 1
    fi
    return 0
}

running=0
for t in "${targets[@]}"; do
    run_one "$t" &
    running=$((running + 1))
    if [[ $running -ge $jobs ]]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

status=0
for t in "${targets[@]}"; do
    summary "$t" | tee -a "$run/summary.txt" || status=1
done
echo "fuzz.sh: summary in $run/summary.txt"
exit $status
