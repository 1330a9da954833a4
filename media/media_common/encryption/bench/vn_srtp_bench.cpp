// SRTP protect + unprotect of the same 1200-byte packets through vn_srtp
// (packet copies from the pool, lock, markers, its own OpenSSL transform)
// against raw libsrtp2 on plain buffers in the same run, each side working on
// a copy as ours does. main prints the ratio of the two (CPU time, ours /
// libsrtp2).
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr size_t kPayload = 1188;

void initialiseLibsrtp() {
    static const bool once = srtp_init() == srtp_err_status_ok;
    (void)once;
}

std::vector<uint8_t> key() {
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); ++i) {
        k[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return k;
}

// What srtp_encrypt does on each side, with libsrtp alone: the caller keeps
// its packet (a sender its retransmission copy, a receiver what it got), so
// each side works on a copy: the packet's bytes into wire, protected there,
// then wire's into clear, unprotected there.
bool protectThenUnprotectCopies(srtp_t tx, srtp_t rx, const rtp_packet* packet, uint8_t* wire,
                                uint8_t* clear) {
    int len = packet->length;
    memcpy(wire, packet->data, static_cast<size_t>(len));
    if (srtp_protect(tx, wire, &len) != srtp_err_status_ok) {
        return false;
    }
    memcpy(clear, wire, static_cast<size_t>(len));
    return srtp_unprotect(rx, clear, &len) == srtp_err_status_ok;
}

void BM_VnSrtpProtectUnprotect(benchmark::State& state) {
    auto k = key();
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    vn_srtp* rx = vn_srtp_create(0, nullptr);
    if (vn_srtp_set_key(tx, 0x1111, false, VN_SRTP_AES_128_CM_SHA1_80, k.data(), 30) != 0)
        __builtin_trap();
    if (vn_srtp_set_key(rx, 0x1111, false, VN_SRTP_AES_128_CM_SHA1_80, k.data(), 30) != 0)
        __builtin_trap();
    std::vector<uint8_t> payload(kPayload, 0x5A);
    uint16_t seq = 0;
    for (auto _ : state) {
        rtp_packet* p = rtp_packet_create(nullptr, 96, false, seq, seq * 3000u, 0x1111,
                                          payload.data(), payload.size());
        rtp_packet* w = srtp_encrypt(tx, p);
        w->flags &= static_cast<uint16_t>(~RTP_PACKET_SRTP_DONE);
        rtp_packet* back = srtp_encrypt(rx, w);
        if (!back) {
            state.SkipWithError("unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(back->data);
        rtp_packet_release(back);
        rtp_packet_release(w);
        rtp_packet_release(p);
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
    vn_srtp_destroy(tx);
    vn_srtp_destroy(rx);
}
BENCHMARK(BM_VnSrtpProtectUnprotect);

void BM_RawLibsrtpProtectUnprotect(benchmark::State& state) {
    initialiseLibsrtp();
    auto k = key();
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = ssrc_specific;
    policy.ssrc.value = 0x1111;
    policy.key = k.data();
    policy.window_size = 128;
    srtp_t tx = nullptr;
    srtp_t rx = nullptr;
    srtp_create(&tx, &policy);
    srtp_create(&rx, &policy);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    uint8_t wire[1300];
    uint8_t clear[1300];
    uint16_t seq = 0;
    for (auto _ : state) {
        // The same packet bytes the other case builds, kept as ours are.
        rtp_packet* p = rtp_packet_create(nullptr, 96, false, seq, seq * 3000u, 0x1111,
                                          payload.data(), payload.size());
        if (!protectThenUnprotectCopies(tx, rx, p, wire, clear)) {
            state.SkipWithError("unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(clear);
        rtp_packet_release(p);
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
    srtp_dealloc(tx);
    srtp_dealloc(rx);
}
BENCHMARK(BM_RawLibsrtpProtectUnprotect);

// Both in turn within every iteration: its "ratio" counter is the figure
// to quote on a busy host.
void BM_PairedProtectUnprotect(benchmark::State& state) {
    initialiseLibsrtp();
    auto k = key();
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    vn_srtp* rx = vn_srtp_create(0, nullptr);
    if (vn_srtp_set_key(tx, 0x1111, false, VN_SRTP_AES_128_CM_SHA1_80, k.data(), 30) != 0)
        __builtin_trap();
    if (vn_srtp_set_key(rx, 0x1111, false, VN_SRTP_AES_128_CM_SHA1_80, k.data(), 30) != 0)
        __builtin_trap();
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = ssrc_specific;
    policy.ssrc.value = 0x1111;
    policy.key = k.data();
    policy.window_size = 128;
    srtp_t rawTx = nullptr;
    srtp_t rawRx = nullptr;
    srtp_create(&rawTx, &policy);
    srtp_create(&rawRx, &policy);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    uint16_t ourSeq = 0;
    uint16_t rawSeq = 0;
    BenchSupport::measurePaired(
        state,
        [&] {
            rtp_packet* p = rtp_packet_create(nullptr, 96, false, ourSeq, ourSeq * 3000u, 0x1111,
                                              payload.data(), payload.size());
            rtp_packet* w = srtp_encrypt(tx, p);
            w->flags &= static_cast<uint16_t>(~RTP_PACKET_SRTP_DONE);
            rtp_packet* back = srtp_encrypt(rx, w);
            bool ok = back != nullptr;
            rtp_packet_release(back);
            rtp_packet_release(w);
            rtp_packet_release(p);
            ++ourSeq;
            return ok;
        },
        [&] {
            uint8_t wire[1300];
            uint8_t clear[1300];
            rtp_packet* p = rtp_packet_create(nullptr, 96, false, rawSeq, rawSeq * 3000u, 0x1111,
                                              payload.data(), payload.size());
            bool ok = protectThenUnprotectCopies(rawTx, rawRx, p, wire, clear);
            rtp_packet_release(p);
            ++rawSeq;
            return ok;
        });
    srtp_dealloc(rawTx);
    srtp_dealloc(rawRx);
    vn_srtp_destroy(tx);
    vn_srtp_destroy(rx);
}
BENCHMARK(BM_PairedProtectUnprotect);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("SRTP protect+unprotect", "BM_VnSrtpProtectUnprotect",
                        "BM_RawLibsrtpProtectUnprotect");
    benchmark::Shutdown();
    return 0;
}
