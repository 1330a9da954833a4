/*
 * Combines the per-SSRC detectors, the shared incoming rate and the rate controller into one
 * target bitrate. Each packet feeds the rate window and its stream's detector, and over-use can
 * trigger updateEstimate() at once; otherwise runPeriodic() triggers it about once a second.
 * updateEstimate() drops silent streams, merges the remaining verdicts, runs the controller and
 * reports the result. The controller's region then goes back to the detectors, closing the loop.
 */
#include "modules/remote_bitrate_estimator/src/remote_bitrate_estimator_single_stream.h"

#include <new>

#include "media/media_common/media_debug.h"
#include "platform/annotations/annotated_mutex.h"

namespace {
constexpr int64_t kProcessIntervalMs = 1000;
// A stream silent for longer than this is dropped by the next updateEstimate().
constexpr int64_t kStreamTimeOutMs = 2000;
}  // namespace

RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(
    RemoteBitrateObserver* observer, Clock* clock, uint32_t min_bitrate_bps)
    : m_clock(clock),
      m_incomingBitrate(500, 8000),
      m_remoteRate(min_bitrate_bps),
      m_observer(observer) {
    vn_media_assert(m_observer != nullptr, "observer_");
}

void RemoteBitrateEstimatorSingleStream::onPacketArrived(int64_t arrival_ms, int payload_size,
                                                         const RTPHeader& header) {
    uint32_t ssrc = header.ssrc;
    // The signed offset is added modulo 2^32, so -90 moves the stamp back by 90 ticks.
    uint32_t rtp_timestamp =
        header.timestamp + static_cast<uint32_t>(header.transmissionTimeOffset);
    int64_t now_ms = m_clock->nowMs();
    VnStdLock hold(m_lock);
    auto it = m_overuseDetectors.find(ssrc);
    if (it == m_overuseDetectors.end()) {
        it = m_overuseDetectors.emplace(ssrc, Detector{OveruseDetector(), now_ms}).first;
    }
    it->second.lastPacketTimeMs = now_ms;
    m_incomingBitrate.update(static_cast<uint32_t>(payload_size), now_ms);
    OveruseDetector& d = it->second.detector;
    // Read before the packet is fed in, so a change to over-use can be told from one that
    // persists.
    BandwidthUsage prior = d.state();
    d.update(static_cast<uint16_t>(payload_size), rtp_timestamp, arrival_ms);
    if (d.state() == USAGE_OVERUSING) {
        uint32_t incoming = m_incomingBitrate.rate(now_ms);
        // New over-use acts immediately; continuing over-use cuts again only as often as
        // timeToReduceFurther() permits, not on every packet.
        if (prior != USAGE_OVERUSING || m_remoteRate.timeToReduceFurther(now_ms, incoming)) {
            updateEstimate(now_ms);
        }
    }
}

int32_t RemoteBitrateEstimatorSingleStream::msUntilNextRun() {
    VnStdLock hold(m_lock);
    if (m_lastProcessTime < 0) {
        return 0;
    }
    // Zero or negative when the run is due or late.
    return static_cast<int32_t>(m_lastProcessTime + kProcessIntervalMs - m_clock->nowMs());
}

int32_t RemoteBitrateEstimatorSingleStream::runPeriodic() {
    // msUntilNextRun() takes m_lock itself, so it has to be called before the lock is taken below.
    if (msUntilNextRun() > 0) {
        return 0;
    }
    int64_t now = m_clock->nowMs();
    {
        VnStdLock hold(m_lock);
        updateEstimate(now);
        m_lastProcessTime = now;
    }
    return 0;
}

void RemoteBitrateEstimatorSingleStream::updateEstimate(int64_t now_ms) {
    BandwidthUsage usage = USAGE_NORMAL;
    double sum_noise_var = 0.0;
    for (auto it = m_overuseDetectors.begin(); it != m_overuseDetectors.end();) {
        if (it->second.lastPacketTimeMs >= 0 &&
            now_ms - it->second.lastPacketTimeMs > kStreamTimeOutMs) {
            it = m_overuseDetectors.erase(it);
            continue;
        }
        sum_noise_var += it->second.detector.noiseVar();
        // Relies on the enum order: over-use outranks under-use, which outranks normal, so one
        // congested stream decides for all.
        if (it->second.detector.state() > usage) {
            usage = it->second.detector.state();
        }
        ++it;
    }
    // With no streams left, the learned rate is discarded and the observer is not called.
    // Returning here also keeps the division below from dividing by zero.
    if (m_overuseDetectors.empty()) {
        m_remoteRate.reset();
        return;
    }
    RateControlInput input;
    input.bwState = usage;
    input.incomingBitRate = m_incomingBitrate.rate(now_ms);
    input.noiseVar = sum_noise_var / static_cast<double>(m_overuseDetectors.size());
    // The region returned is the one before this sample is applied; a change made by
    // updateBandwidthEstimate() reaches the detectors on the next pass.
    RateControlRegion region = m_remoteRate.update(&input, now_ms);
    uint32_t target = m_remoteRate.updateBandwidthEstimate(now_ms);
    // The controller already runs before its first measured rate is adopted, but its target is not
    // reported until then.
    if (m_remoteRate.validEstimate()) {
        std::vector<uint32_t> ssrcs;
        for (const auto& e : m_overuseDetectors) {
            ssrcs.push_back(e.first);
        }
        m_observer->bitrateChanged(ssrcs, target);
    }
    for (auto& e : m_overuseDetectors) {
        e.second.detector.setRateControlRegion(region);
    }
}

bool RemoteBitrateEstimatorSingleStream::currentEstimate(std::vector<uint32_t>* ssrcs,
                                                         uint32_t* bitrate_bps) {
    vn_media_assert(bitrate_bps != nullptr, "bitrate_bps");
    VnStdLock hold(m_lock);
    // Both outputs stay untouched when false is returned.
    if (!m_remoteRate.validEstimate()) {
        return false;
    }
    vn_media_assert(ssrcs != nullptr, "ssrcs");
    ssrcs->clear();
    // The list can be empty with a valid estimate after forgetStream() removed the last stream;
    // the bitrate is then 0.
    for (const auto& e : m_overuseDetectors) {
        ssrcs->push_back(e.first);
    }
    *bitrate_bps = ssrcs->empty() ? 0 : m_remoteRate.latestEstimate();
    return true;
}

void RemoteBitrateEstimatorSingleStream::forgetStream(uint32_t ssrc) {
    VnStdLock hold(m_lock);
    // An unknown SSRC is ignored. The controller keeps its state until updateEstimate() finds the
    // map empty.
    m_overuseDetectors.erase(ssrc);
}

void RemoteBitrateEstimatorSingleStream::setRoundTripTime(uint32_t rtt) {
    VnStdLock hold(m_lock);
    m_remoteRate.setRtt(rtt);
}

// The control type has no effect here; the caller owns the returned object.
RemoteBitrateEstimator* RemoteBitrateEstimatorFactory::create(RemoteBitrateObserver* observer,
                                                              Clock* clock, int,
                                                              uint32_t min_bitrate_bps) const {
    media_trace_printf("RemoteBitrateEstimatorFactory: Instantiating.\n");
    return new (std::nothrow) RemoteBitrateEstimatorSingleStream(observer, clock, min_bitrate_bps);
}

// Makes the same estimator as the base factory, so timing here too comes from the RTP time stamp
// and its transmission offset.
RemoteBitrateEstimator* AbsoluteSendTimeRemoteBitrateEstimatorFactory::create(
    RemoteBitrateObserver* observer, Clock* clock, int, uint32_t min_bitrate_bps) const {
    media_trace_printf("AbsoluteSendTimeRemoteBitrateEstimatorFactory: Instantiating.\n");
    return new (std::nothrow) RemoteBitrateEstimatorSingleStream(observer, clock, min_bitrate_bps);
}
