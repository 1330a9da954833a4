/*
 * Turns packet arrivals into a usage verdict, one finished frame at a time. update() adds packets
 * to the current frame, and the first packet with a newer time stamp closes that frame and
 * compares it with the one before. timeDeltas() must run before updateKalman(), because the delta
 * count it raises weights both the noise test and the verdict. updateKalman() corrects slope and
 * offset and then calls detect(), which keeps its verdict in m_hypothesis. That verdict feeds back
 * into the next filter step, and setRateControlRegion() adjusts the threshold between steps.
 */
#include "modules/remote_bitrate_estimator/overuse_detector.h"

#include <algorithm>
#include <cmath>

#include "media/media_common/media_debug.h"

namespace {
constexpr unsigned kMinFramePeriodHistoryLength = 60;
// The count stops here, so the 16-bit counter cannot wrap to zero and make the detector look newly
// started.
constexpr uint16_t kMaxDeltas = 1000;
// Milliseconds of RTP time that must add up before over-use is signalled.
constexpr double kOverUsingTimeThreshold = 100;
}  // namespace

OveruseDetector::OveruseDetector(const DetectorOptions& options)
    : m_options(options),
      m_slope(options.initial_slope),
      m_offset(options.initial_offset),
      m_avgNoise(options.initial_avg_noise),
      m_varNoise(options.initial_var_noise),
      m_threshold(options.initial_threshold),
      m_prevOffset(options.initial_offset) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            m_E[i][j] = options.initial_e[i][j];
        }
        m_processNoise[i] = options.initial_process_noise[i];
    }
}

bool OveruseDetector::inOrderTimestamp(int64_t timestamp) const {
    // Modulo 2^32, so wrap-around counts as forward: from 0xFFFFFFF0 to 0x10 the difference is
    // 0x20. An older stamp gives a value in the upper half. An equal stamp gives 0 and passes,
    // which lets further packets of the same frame in.
    uint32_t diff =
        static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(m_currentFrame.timestamp);
    return diff < 0x80000000u;
}

void OveruseDetector::update(uint16_t packet_size, int64_t timestamp, int64_t arrival_ms) {
    bool new_timestamp = timestamp != m_currentFrame.timestamp;
    if (m_currentFrame.timestamp == -1) {
        m_currentFrame.timestamp = timestamp;
    } else if (!inOrderTimestamp(timestamp)) {
        return;
    } else if (new_timestamp) {
        // A comparison needs two finished frames, so the filter first runs when the third time
        // stamp appears.
        if (m_prevFrame.completeTimeMs >= 0) {
            int64_t t_delta = 0;
            double ts_delta = 0;
            timeDeltas(m_currentFrame, m_prevFrame, &t_delta, &ts_delta);
            updateKalman(t_delta, ts_delta, m_currentFrame.size, m_prevFrame.size);
        }
        m_prevFrame = m_currentFrame;
        m_currentFrame.timestamp = timestamp;
        m_currentFrame.timestampMs = -1;
        m_currentFrame.size = 0;
    }
    m_currentFrame.size += packet_size;
    // Overwritten by each accepted packet, so a frame's completion time is the arrival of its last
    // one.
    m_currentFrame.completeTimeMs = arrival_ms;
}

void OveruseDetector::timeDeltas(const FrameSample& current, const FrameSample& prev,
                                 int64_t* t_delta, double* ts_delta) {
    vn_media_assert(t_delta != nullptr, "t_delta");
    vn_media_assert(ts_delta != nullptr, "ts_delta");
    if (m_numOfDeltas < kMaxDeltas) {
        ++m_numOfDeltas;
    }
    // Unsigned subtraction survives time stamp wrap; 3000 ticks give 33.3 ms.
    uint32_t diff =
        static_cast<uint32_t>(current.timestamp) - static_cast<uint32_t>(prev.timestamp);
    *ts_delta = diff / 90.0;
    *t_delta = current.completeTimeMs - prev.completeTimeMs;
    vn_media_assert(*ts_delta > 0, "*ts_delta > 0");
}

void OveruseDetector::updateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size,
                                   uint32_t prev_frame_size) {
    if (m_tsDeltaHist.size() >= kMinFramePeriodHistoryLength) {
        m_tsDeltaHist.pop_front();
    }
    // The shortest spacing among this delta and up to 59 earlier ones stands for the frame period,
    // so one long gap does not inflate the process noise.
    double min_frame_period = ts_delta;
    for (double d : m_tsDeltaHist) {
        min_frame_period = std::min(d, min_frame_period);
    }
    m_tsDeltaHist.push_back(ts_delta);
    double t_ts_delta = static_cast<double>(t_delta) - ts_delta;
    double fs_delta = static_cast<double>(frame_size) - static_cast<double>(prev_frame_size);
    // 1.0 at 30 frames per second; a 66.7 ms period doubles the uncertainty added per step.
    double scale_factor = min_frame_period / (1000.0 / 30.0);
    m_E[0][0] += m_processNoise[0] * scale_factor;
    m_E[1][1] += m_processNoise[1] * scale_factor;
    // When the offset is already moving back from an over-use or under-use verdict, its
    // uncertainty grows eleven times as fast in total, so the filter follows the recovery sooner.
    if ((m_hypothesis == USAGE_OVERUSING && m_offset < m_prevOffset) ||
        (m_hypothesis == USAGE_UNDERUSING && m_offset > m_prevOffset)) {
        m_E[1][1] += 10 * m_processNoise[1] * scale_factor;
    }
    // The model expects a delay variation of slope times size difference plus offset; the residual
    // is what it did not predict.
    double h[2] = {fs_delta, 1.0};
    double Eh[2] = {m_E[0][0] * h[0] + m_E[0][1] * h[1], m_E[1][0] * h[0] + m_E[1][1] * h[1]};
    double residual = t_ts_delta - m_slope * h[0] - m_offset;
    bool stable = std::min<double>(m_numOfDeltas, 60) * std::fabs(m_offset) < m_threshold;
    // Limits the effect of outliers on the noise estimate: at the default variance of 50, the
    // bound is about 21.2 ms. The gain below uses the variance after this update.
    if (std::fabs(residual) < 3 * std::sqrt(m_varNoise)) {
        updateNoiseEstimate(residual, min_frame_period, stable);
    } else {
        updateNoiseEstimate(3 * std::sqrt(m_varNoise), min_frame_period, stable);
    }
    double denom = m_varNoise + h[0] * Eh[0] + h[1] * Eh[1];
    double K[2] = {Eh[0] / denom, Eh[1] / denom};
    double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
    // Row 0 is overwritten before row 1 is computed, so its old values are kept.
    double e00 = m_E[0][0];
    double e01 = m_E[0][1];
    m_E[0][0] = e00 * IKh[0][0] + m_E[1][0] * IKh[0][1];
    m_E[0][1] = e01 * IKh[0][0] + m_E[1][1] * IKh[0][1];
    m_E[1][0] = e00 * IKh[1][0] + m_E[1][0] * IKh[1][1];
    m_E[1][1] = e01 * IKh[1][0] + m_E[1][1] * IKh[1][1];
    // The covariance must stay positive semi-definite, or the gains lose their meaning.
    vn_media_assert(m_E[0][0] + m_E[1][1] >= 0 &&
                        m_E[0][0] * m_E[1][1] - m_E[0][1] * m_E[1][0] >= 0 && m_E[0][0] >= 0,
                    "E_[0][0] + E_[1][1] >= 0 && E_[0][0] * E_[1][1] - E_[0][1] * E_[1][0] >= 0 && "
                    "E_[0][0] >= 0");
    m_slope += K[0] * residual;
    // Saved before the correction, because detect() and the next filter step ask whether the
    // offset is rising or falling.
    m_prevOffset = m_offset;
    m_offset += K[1] * residual;
    detect(ts_delta);
}

void OveruseDetector::updateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
    // Noise is learned only while the weighted offset is small, so delay from a building queue is
    // not absorbed as noise.
    if (!stable_state) {
        return;
    }
    // Adapts faster during the first 300 deltas, then settles.
    double alpha = m_numOfDeltas > 10 * 30 ? 0.002 : 0.01;
    // Scales forgetting with time instead of frame count: at 0.01, a 33.3 ms period keeps 0.99 and
    // a 66.7 ms period about 0.98.
    double beta = std::pow(1 - alpha, ts_delta * 30.0 / 1000.0);
    m_avgNoise = beta * m_avgNoise + (1 - beta) * residual;
    m_varNoise = beta * m_varNoise + (1 - beta) * (m_avgNoise - residual) * (m_avgNoise - residual);
    // Keeps the gain's denominator above zero.
    if (m_varNoise < 1e-7) {
        m_varNoise = 1e-7;
    }
}

BandwidthUsage OveruseDetector::detect(double ts_delta) {
    if (m_numOfDeltas < 2) {
        return USAGE_NORMAL;
    }
    // The offset counts for more as deltas accumulate: at threshold 25, ten deltas need an offset
    // beyond 2.5 ms, sixty or more only about 0.42 ms.
    double T = std::min<double>(m_numOfDeltas, 60) * m_offset;
    if (std::fabs(T) > m_threshold) {
        if (m_offset > 0) {
            if (m_timeOverUsing == -1) {
                // The first frame over the threshold counts half. At 33.3 ms spacing the sum runs
                // 16.7, 50, 83.3, 116.7, so over-use can be signalled on the fourth frame in a
                // row.
                m_timeOverUsing = ts_delta / 2;
            } else {
                m_timeOverUsing += ts_delta;
            }
            m_overUseCounter++;
            if (m_timeOverUsing > kOverUsingTimeThreshold && m_overUseCounter > 1) {
                // A falling offset delays the signal but keeps the accumulated time, so the next
                // rise can trigger it at once.
                if (m_offset >= m_prevOffset) {
                    m_timeOverUsing = 0;
                    m_overUseCounter = 0;
                    m_hypothesis = USAGE_OVERUSING;
                }
            }
        } else {
            m_timeOverUsing = -1;
            m_overUseCounter = 0;
            m_hypothesis = USAGE_UNDERUSING;
        }
    } else {
        m_timeOverUsing = -1;
        m_overUseCounter = 0;
        m_hypothesis = USAGE_NORMAL;
    }
    return m_hypothesis;
}

void OveruseDetector::setRateControlRegion(RateControlRegion region) {
    switch (region) {
        case REGION_MAX_UNKNOWN:
            m_threshold = m_options.initial_threshold;
            break;
        case REGION_ABOVE_MAX:
        case REGION_NEAR_MAX:
            // Near or above the known maximum, half the threshold (12.5 by default) makes the
            // detector react earlier.
            m_threshold = m_options.initial_threshold / 2;
            break;
    }
}
