/*
 * Moves a target bitrate through hold, increase and decrease states. update() latches a sample,
 * and updateBandwidthEstimate() passes it to changeBitRate(), which picks the state from the usage
 * signal and computes the new rate. Cuts build a running average and variance of the rate at which
 * congestion appeared. The region says how the present rate relates to that maximum, and it sets
 * both the growth speed and the depth of cuts. Outside REGION_MAX_UNKNOWN the average is known,
 * that is, not -1.
 */
#include "modules/remote_bitrate_estimator/remote_rate_control.h"

#include <algorithm>
#include <cmath>

#include "media/media_common/media_debug.h"

RemoteRateControl::RemoteRateControl(uint32_t min_bitrate_bps)
    : m_minConfiguredBitRate(min_bitrate_bps) {}

// Only the configured minimum survives; the maximum and the round-trip time return to their
// defaults.
void RemoteRateControl::reset() {
    *this = RemoteRateControl(m_minConfiguredBitRate);
    m_cameFromState = CONTROL_HOLD;
}

int32_t RemoteRateControl::setConfiguredBitRates(uint32_t min_bps, uint32_t max_bps) {
    if (min_bps > max_bps) {
        return -1;
    }
    m_minConfiguredBitRate = min_bps;
    m_maxConfiguredBitRate = max_bps;
    m_currentBitRate = std::min(std::max(min_bps, m_currentBitRate), max_bps);
    return 0;
}

bool RemoteRateControl::timeToReduceFurther(int64_t time_now, uint32_t incoming_bitrate) const {
    // One round trip between cuts, held within 10 to 200 ms, gives the last cut time to show.
    int64_t interval = std::max<int64_t>(std::min<int64_t>(m_rtt, 200), 10);
    if (time_now - m_lastBitRateChange >= interval) {
        return true;
    }
    if (validEstimate()) {
        // Cuts early when the target exceeds about 2.05 times the incoming rate: at 100000
        // incoming, a target of 210000 differs by 110000, above the 105000 threshold.
        int threshold = static_cast<int>(1.05 * incoming_bitrate);
        int diff = static_cast<int>(m_currentBitRate) - static_cast<int>(incoming_bitrate);
        return diff > threshold;
    }
    return false;
}

RateControlRegion RemoteRateControl::update(const RateControlInput* input, int64_t now_ms) {
    vn_media_assert(input != nullptr, "input");
    if (!m_initializedBitRate) {
        // The first nonzero rate only starts a timer. More than 500 ms later the measured rate
        // replaces the starting value.
        if (m_timeFirstIncomingEstimate < 0) {
            if (input->incomingBitRate > 0) {
                m_timeFirstIncomingEstimate = now_ms;
            }
        } else if (now_ms - m_timeFirstIncomingEstimate > 500 && input->incomingBitRate > 0) {
            m_currentBitRate = input->incomingBitRate;
            m_initializedBitRate = true;
        }
    }
    // An over-use sample not yet consumed must not be overwritten by a milder one, so only its
    // numbers are refreshed.
    if (m_updated && m_currentInput.bwState == USAGE_OVERUSING) {
        m_currentInput.noiseVar = input->noiseVar;
        m_currentInput.incomingBitRate = input->incomingBitRate;
        return m_rcRegion;
    }
    m_updated = true;
    m_currentInput = *input;
    return m_rcRegion;
}

uint32_t RemoteRateControl::updateBandwidthEstimate(int64_t now_ms) {
    m_currentBitRate = changeBitRate(m_currentBitRate, m_currentInput.incomingBitRate,
                                     m_currentInput.noiseVar, now_ms);
    return m_currentBitRate;
}

uint32_t RemoteRateControl::changeBitRate(uint32_t current, uint32_t incoming, double noise_var,
                                          int64_t now_ms) {
    if (!m_updated) {
        return m_currentBitRate;
    }
    m_updated = false;
    updateChangePeriod(now_ms);
    changeState(m_currentInput, now_ms);
    const float incoming_kbps = incoming / 1000.0f;
    // One deviation in kbit/s: variance 0.4 and average 1000 give 20. With the average at -1 this
    // is NaN; the increase case checks the average first, and the comparison in the decrease case
    // is then false.
    const float std_max = std::sqrt(m_varMaxBitRate * m_avgMaxBitRate);
    bool recovery = false;
    switch (m_rcState) {
        case CONTROL_HOLD:
            // Remembers the best rate received while holding, for the jump in the next increase.
            m_maxHoldRate = std::max(m_maxHoldRate, incoming);
            break;
        case CONTROL_INCREASE: {
            if (m_avgMaxBitRate >= 0) {
                // Traffic well above the old maximum, beyond 1060 kbit/s in the example of average
                // 1000 and deviation 20, shows that it no longer applies, so it is forgotten.
                if (incoming_kbps > m_avgMaxBitRate + 3 * std_max) {
                    changeRegion(REGION_MAX_UNKNOWN);
                    m_avgMaxBitRate = -1.0f;
                } else if (incoming_kbps > m_avgMaxBitRate + 2.5 * std_max) {
                    changeRegion(REGION_ABOVE_MAX);
                }
            }
            const uint32_t response_time =
                static_cast<uint32_t>(m_avgChangePeriod + 0.5f) + m_rtt + 300;
            double alpha =
                rateIncreaseFactor(now_ms, m_lastBitRateChange, response_time, noise_var);
            // The fixed 1000 bit/s makes the rate grow even when the factor is 1.
            current = static_cast<uint32_t>(current * alpha) + 1000;
            // If the held traffic proved a higher rate, jump there instead of climbing: 1000000
            // received at beta 0.9 gives 900000. The rate and average are computed before
            // changeRegion(), which alters m_beta.
            if (m_maxHoldRate > 0 && m_beta * m_maxHoldRate > current) {
                current = static_cast<uint32_t>(m_beta * m_maxHoldRate);
                m_avgMaxBitRate = m_beta * m_maxHoldRate / 1000.0f;
                changeRegion(REGION_NEAR_MAX);
                recovery = true;
            }
            m_maxHoldRate = 0;
            m_lastBitRateChange = now_ms;
            break;
        }
        case CONTROL_DECREASE:
            if (incoming < m_minConfiguredBitRate) {
                current = m_minConfiguredBitRate;
            } else {
                // The cut is taken from what arrives, not from the target: 1000000 incoming
                // becomes 900000, or 950000 near the maximum.
                current = static_cast<uint32_t>(m_beta * incoming + 0.5f);
                // A decrease must not raise the rate. When the result is above the present target,
                // the known maximum is tried instead, and the present target is the upper bound.
                if (current > m_currentBitRate) {
                    if (m_rcRegion != REGION_MAX_UNKNOWN) {
                        current = static_cast<uint32_t>(m_beta * m_avgMaxBitRate * 1000 + 0.5f);
                    }
                    current = std::min(current, m_currentBitRate);
                }
                changeRegion(REGION_NEAR_MAX);
                // Incoming far below the average means capacity has dropped, so the average
                // restarts from this rate instead of drifting down slowly.
                if (incoming_kbps < m_avgMaxBitRate - 3 * std_max) {
                    m_avgMaxBitRate = -1.0f;
                }
                updateMaxBitRateEstimate(incoming_kbps);
            }
            // Each cut ends in hold, so the next normal sample starts an increase and another
            // over-use sample cuts again.
            changeState(CONTROL_HOLD);
            m_lastBitRateChange = now_ms;
            break;
        default:
            vn_media_assert(false, "false");
    }
    // At 200000 incoming, a candidate of 310000 exceeds 300000 and the previous target stays;
    // m_currentBitRate still holds it until the caller stores the result. A jump to the held rate
    // is exempt.
    if (!recovery && (incoming > 100000 || current > 150000) && current > 1.5 * incoming) {
        // Never go far above what actually arrives.
        current = m_currentBitRate;
        m_lastBitRateChange = now_ms;
    }
    return current;
}

// Growth factor per second, on a falling curve between 1.005 and about 1.046: a longer reaction
// time or more noise means slower growth. A reaction time of 1500 ms with noise 1 gives about
// 1.0144.
double RemoteRateControl::rateIncreaseFactor(int64_t now_ms, int64_t last_ms,
                                             uint32_t reaction_time_ms, double noise_var) const {
    const double B = 0.0407;
    const double b = 0.0025;
    const double c1 = -6700.0 / (33 * 33);
    const double c2 = 800.0;
    const double d = 0.85;
    double alpha = 1.005 + B / (1 + std::exp(b * (d * reaction_time_ms - (c1 * noise_var + c2))));
    alpha = std::min(std::max(alpha, 1.005), 1.3);
    if (last_ms > -1) {
        // Scales the per-second growth to the time since the last change; half a second gives the
        // square root, no elapsed time gives 1.
        alpha = std::pow(alpha, (now_ms - last_ms) / 1000.0);
    }
    // Near the maximum half the gain is kept, with no known maximum it is tripled: 1.01 becomes
    // 1.005 or 1.03.
    if (m_rcRegion == REGION_NEAR_MAX) {
        alpha = alpha - (alpha - 1.0) / 2.0;
    } else if (m_rcRegion == REGION_MAX_UNKNOWN) {
        alpha = alpha + (alpha - 1.0) * 2.0;
    }
    return alpha;
}

void RemoteRateControl::updateChangePeriod(int64_t now_ms) {
    // The first call counts as a period of 0, taking the average from 1000 to 900.
    int64_t period = 0;
    if (m_lastChangeMs > -1) {
        period = now_ms - m_lastChangeMs;
    }
    m_lastChangeMs = now_ms;
    m_avgChangePeriod = 0.9f * m_avgChangePeriod + 0.1f * static_cast<float>(period);
}

void RemoteRateControl::updateMaxBitRateEstimate(float incoming_kbps) {
    const float alpha = 0.05f;
    if (m_avgMaxBitRate == -1.0f) {
        m_avgMaxBitRate = incoming_kbps;
    } else {
        m_avgMaxBitRate = (1 - alpha) * m_avgMaxBitRate + alpha * incoming_kbps;
    }
    // Dividing by the average makes the variance relative, and the floor of 1 keeps a tiny average
    // from inflating it.
    const float norm = std::max(m_avgMaxBitRate, 1.0f);
    m_varMaxBitRate = (1 - alpha) * m_varMaxBitRate + alpha * (m_avgMaxBitRate - incoming_kbps) *
                                                          (m_avgMaxBitRate - incoming_kbps) / norm;
    m_varMaxBitRate = std::min(std::max(m_varMaxBitRate, 0.4f), 2.5f);
}

void RemoteRateControl::changeState(const RateControlInput& input, int64_t now_ms) {
    switch (m_currentInput.bwState) {
        case USAGE_NORMAL:
            if (m_rcState == CONTROL_HOLD) {
                // Restarts the growth clock, so time spent holding earns no growth and the first
                // increase step adds only the fixed 1000 bit/s unless it jumps.
                m_lastBitRateChange = now_ms;
                changeState(CONTROL_INCREASE);
            }
            break;
        case USAGE_OVERUSING:
            if (m_rcState != CONTROL_DECREASE) {
                changeState(CONTROL_DECREASE);
            }
            break;
        case USAGE_UNDERUSING:
            // Delay is falling, so the rate waits while queues drain.
            changeState(CONTROL_HOLD);
            break;
    }
    (void)input;
}

void RemoteRateControl::changeState(RateControlState new_state) {
    m_cameFromState = m_rcState;
    m_rcState = new_state;
}

// Region and beta change together here; setting m_rcRegion directly would leave the wrong cut
// depth.
void RemoteRateControl::changeRegion(RateControlRegion region) {
    m_rcRegion = region;
    m_beta = region == REGION_NEAR_MAX ? 0.95f : 0.9f;
}
