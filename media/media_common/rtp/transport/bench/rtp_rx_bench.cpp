// Packets per second through rtp_rx (put in order, take out), without and
// with one packet in 8 arriving late by one place, against a bare loop that
// only makes and releases the same packets (the floor of the measurement);
// main prints the ratios (CPU time, rtp_rx / the floor).
#include <benchmark/benchmark.h>

#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

void putGet(benchmark::State& state, bool reorder) {
    rtp_rx* rx = rtp_rx_create(nullptr);
    rtp_rx_add_payload_type(rx, 96, 0xFF, 90000, true, 0);
    std::vector<uint8_t> payload(1000, 1);
    uint16_t seq = 0;
    rtp_packet* out[16];
    for (auto _ : state) {
        uint16_t s = seq;
        if (reorder && (seq % 8) == 1) {
            s = static_cast<uint16_t>(seq + 1);
        } else if (reorder && (seq % 8) == 2) {
            s = static_cast<uint16_t>(seq - 1);
        }
        rtp_packet* p = rtp_packet_create(nullptr, 96, false, s, (s / 8u) * 3000u, 0x42,
                                          payload.data(), payload.size());
        rtp_rx_put_packet(rx, p);
        rtp_packet_release(p);
        int n = rtp_rx_get_packets(rx, out, 16);
        for (int i = 0; i < n; ++i) {
            rtp_packet_release(out[i]);
        }
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
    rtp_rx_destroy(rx);
}
void BM_RtpRxPutGetInOrder(benchmark::State& state) {
    putGet(state, false);
}
BENCHMARK(BM_RtpRxPutGetInOrder);

void BM_RtpRxPutGetOneIn8Late(benchmark::State& state) {
    putGet(state, true);
}
BENCHMARK(BM_RtpRxPutGetOneIn8Late);

void BM_PacketMakeReleaseOnly(benchmark::State& state) {
    std::vector<uint8_t> payload(1000, 1);
    uint16_t seq = 0;
    for (auto _ : state) {
        rtp_packet* p = rtp_packet_create(nullptr, 96, false, seq, seq * 3000u, 0x42,
                                          payload.data(), payload.size());
        benchmark::DoNotOptimize(p->data);
        rtp_packet_release(p);
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketMakeReleaseOnly);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("rtp_rx in order", "BM_RtpRxPutGetInOrder", "BM_PacketMakeReleaseOnly");
    reporter.printRatio("rtp_rx one in 8 late", "BM_RtpRxPutGetOneIn8Late",
                        "BM_PacketMakeReleaseOnly");
    benchmark::Shutdown();
    return 0;
}
