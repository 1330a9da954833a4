// The four-function adapter the RTP receiver uses: one estimator per
// receiver on the media clock. The receiver must not call one adapter from
// two threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/remote_bitrate_estimator/remote_bitrate_estimator.h"

// The media clock (media_time_ms / media_time_us) as the estimator's clock.
class VnClock : public Clock {
public:
    int64_t nowMs() override;
    int64_t nowUs() override;
    void nowNtp(uint32_t& seconds, uint32_t& fractions) override;
    int64_t nowNtpMs() override;
};

// Keeps the last bitrate the estimator reported.
class VnObserver : public RemoteBitrateObserver {
public:
    void bitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) override;
    bool changed = false;
    uint32_t bitrate = 0;
};

struct rtp_rx_bitrate_estimator;
rtp_rx_bitrate_estimator* rtp_rx_bitrate_estimator_create();
void rtp_rx_bitrate_estimator_incoming_packet(rtp_rx_bitrate_estimator* e, uint32_t ssrc,
                                              uint32_t rtp_timestamp, uint32_t arrival_ms,
                                              uint32_t absolute_send_time, uint32_t payload_size);
// Runs the periodic update and answers the last stored bitrate (0 until the first).
uint32_t rtp_rx_bitrate_estimator_process(rtp_rx_bitrate_estimator* e);
void rtp_rx_bitrate_estimator_destroy(rtp_rx_bitrate_estimator* e);  // null is fine
