// Receive-rate controller: raises, holds or cuts the target bitrate from the
// usage signal and the incoming rate. Not thread-safe: the estimator locks.
#pragma once

#include <cstdint>

#include "modules/remote_bitrate_estimator/remote_bitrate_estimator.h"

struct RateControlInput {
    BandwidthUsage bwState = USAGE_NORMAL;
    uint32_t incomingBitRate = 0;
    double noiseVar = 1.0;
};

// Each sample is used once: update() stores it, then updateBandwidthEstimate() consumes it and
// moves the rate. Calling the second without a new update() returns the rate unchanged.
class RemoteRateControl {
public:
    explicit RemoteRateControl(uint32_t min_bitrate_bps);
    void reset();
    // Becomes true when update() adopts a measured incoming rate; reset() clears it.
    bool validEstimate() const { return m_initializedBitRate; }
    int32_t setConfiguredBitRates(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps);
    uint32_t latestEstimate() const { return m_currentBitRate; }
    uint32_t updateBandwidthEstimate(int64_t now_ms);
    void setRtt(uint32_t rtt) { m_rtt = rtt; }
    RateControlRegion update(const RateControlInput* input, int64_t now_ms);
    bool timeToReduceFurther(int64_t time_now, uint32_t incoming_bitrate) const;
    RateControlState state() const { return m_rcState; }
    float avgMaxBitRate() const { return m_avgMaxBitRate; }

private:
    uint32_t changeBitRate(uint32_t current, uint32_t incoming, double noise_var, int64_t now_ms);
    double rateIncreaseFactor(int64_t now_ms, int64_t last_ms, uint32_t reaction_time_ms,
                              double noise_var) const;
    void updateChangePeriod(int64_t now_ms);
    void updateMaxBitRateEstimate(float incoming_kbps);
    void changeState(const RateControlInput& input, int64_t now_ms);
    void changeState(RateControlState new_state);
    void changeRegion(RateControlRegion region);

    uint32_t m_minConfiguredBitRate;
    uint32_t m_maxConfiguredBitRate = 30000000;
    uint32_t m_currentBitRate = 30000000;
    uint32_t m_maxHoldRate = 0;
    // In kbit/s, unlike the bit/s integers around it; -1 means no average is known.
    float m_avgMaxBitRate = -1.0f;
    // Variance divided by the average, held between 0.4 and 2.5 once updateMaxBitRateEstimate()
    // has run.
    float m_varMaxBitRate = 0.4f;
    RateControlState m_rcState = CONTROL_HOLD;
    RateControlState m_cameFromState = CONTROL_DECREASE;
    RateControlRegion m_rcRegion = REGION_MAX_UNKNOWN;
    // While -1, the increase factor is not scaled by elapsed time.
    int64_t m_lastBitRateChange = -1;
    RateControlInput m_currentInput;
    // True from update() until changeBitRate() consumes the sample.
    bool m_updated = false;
    int64_t m_timeFirstIncomingEstimate = -1;
    bool m_initializedBitRate = false;
    float m_avgChangePeriod = 1000.0f;
    int64_t m_lastChangeMs = -1;
    // Share of the incoming rate kept on a cut; changeRegion() sets it together with m_rcRegion.
    float m_beta = 0.9f;
    uint32_t m_rtt = 200;
};
