// What the receiver calls beyond its own module: the process-wide pcap
// recorder and the receive-side bitrate estimator.
#pragma once

#include <cstdint>

struct rtp_packet;

bool rtp_rx_hooks_recording_enabled();
void rtp_rx_hooks_record(rtp_packet* packet);
void rtp_rx_hooks_finish_recording();

void* rtp_rx_hooks_estimator_create();
void rtp_rx_hooks_estimator_destroy(void* estimator);  // null is fine
void rtp_rx_hooks_estimator_packet(void* estimator, uint32_t ssrc, uint32_t timestamp,
                                   uint32_t arrival_ms, uint32_t send_time, uint32_t length);
uint32_t rtp_rx_hooks_estimator_process(void* estimator);
