// Delay-trend detector of one SSRC: groups packets into frames by RTP time
// stamp, runs a Kalman filter on the inter-frame delay variation against the
// frame-size difference and turns its offset into a usage signal. Not
// thread-safe: the estimator locks.
#pragma once

#include <cstdint>
#include <list>

#include "modules/remote_bitrate_estimator/remote_bitrate_estimator.h"

struct DetectorOptions {
    double initial_slope = 8.0 / 512.0;
    double initial_offset = 0;
    double initial_e[2][2] = {{100, 0}, {0, 1e-1}};
    double initial_process_noise[2] = {1e-10, 1e-2};
    double initial_avg_noise = 0.0;
    double initial_var_noise = 50.0;
    double initial_threshold = 25.0;
};

class OveruseDetector {
public:
    explicit OveruseDetector(const DetectorOptions& options = DetectorOptions());
    // timestamp: 32-bit RTP time stamp (90 kHz); arrival in ms.
    void update(uint16_t packet_size, int64_t timestamp, int64_t arrival_ms);
    BandwidthUsage state() const { return m_hypothesis; }
    double noiseVar() const { return m_varNoise; }
    double offset() const { return m_offset; }
    double slope() const { return m_slope; }
    uint16_t numOfDeltas() const { return m_numOfDeltas; }
    void setRateControlRegion(RateControlRegion region);
    double threshold() const { return m_threshold; }

private:
    struct FrameSample {
        uint32_t size = 0;
        int64_t completeTimeMs = -1;
        int64_t timestamp = -1;
        int64_t timestampMs = -1;
    };
    bool inOrderTimestamp(int64_t timestamp) const;
    void timeDeltas(const FrameSample& current, const FrameSample& prev, int64_t* t_delta,
                    double* ts_delta);
    void updateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size,
                      uint32_t prev_frame_size);
    double currentDrift() const { return 1.0; }
    void updateNoiseEstimate(double residual, double ts_delta, bool stable_state);
    BandwidthUsage detect(double ts_delta);

    DetectorOptions m_options;
    FrameSample m_currentFrame;
    FrameSample m_prevFrame;
    uint16_t m_numOfDeltas = 0;
    double m_slope;
    double m_offset;
    double m_E[2][2];
    double m_processNoise[2];
    double m_avgNoise;
    double m_varNoise;
    double m_threshold;
    std::list<double> m_tsDeltaHist;
    double m_prevOffset;
    double m_timeOverUsing = -1;
    uint16_t m_overUseCounter = 0;
    BandwidthUsage m_hypothesis = USAGE_NORMAL;
};
