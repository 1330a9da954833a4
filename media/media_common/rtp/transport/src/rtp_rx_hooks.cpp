/*
 * Connects the receiver to the pcap recorder: the recording check passes switch changes on, and
 * record and finish forward straight to the recorder. The estimator entry points keep no state, so
 * create hands out null.
 */
#include "media/media_common/rtp/transport/src/rtp_rx_hooks.h"

#include <atomic>

#include "media/media_common/media_debug.h"
#include "media/media_common/rtp/transport/rtp_to_pcap.h"
#include "modules/remote_bitrate_estimator/rtp_rx_bitrate_estimator.h"

namespace {
// Starts at -1, matching neither 0 nor 1, so the first call applies the switch even when off.
std::atomic<int> g_seen_switch{-1};
}

// The framework's recording switch drives the pcap recorder; a change is
// applied once, by whichever receiver sees it first.
bool rtp_rx_hooks_recording_enabled() {
    bool on = media_recording_is_enabled();
    int seen = g_seen_switch.load();
    if (seen != (on ? 1 : 0) && g_seen_switch.compare_exchange_strong(seen, on ? 1 : 0)) {
        rtp_pcap_set_enabled(on);
    }
    return on;
}
void rtp_rx_hooks_record(rtp_packet* packet) {
    rtp_pcap_write_packet(packet);
}
void rtp_rx_hooks_finish_recording() {
    rtp_pcap_finish();
}

void* rtp_rx_hooks_estimator_create() {
    return nullptr;
}
void rtp_rx_hooks_estimator_destroy(void*) {}
void rtp_rx_hooks_estimator_packet(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
uint32_t rtp_rx_hooks_estimator_process(void*) {
    return 0;
}
