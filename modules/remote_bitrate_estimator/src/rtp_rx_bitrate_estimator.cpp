/*
 * Exposes a remote bitrate estimator through plain functions on a heap-allocated handle. The
 * handle bundles the estimator with the clock it reads and the observer it reports to. Packets are
 * fed in as they arrive, and a periodic process call runs the estimator and answers the last
 * bitrate the observer stored.
 */
#include "modules/remote_bitrate_estimator/rtp_rx_bitrate_estimator.h"

#include <memory>
#include <new>

#include "media/media_common/media_time.h"

int64_t VnClock::nowMs() {
    return static_cast<int64_t>(media_time_ms());
}
int64_t VnClock::nowUs() {
    return static_cast<int64_t>(media_time_us());
}
void VnClock::nowNtp(uint32_t& seconds, uint32_t& fractions) {
    int64_t ms = nowMs();
    seconds = static_cast<uint32_t>(ms / 1000 + 2208988800LL);
    // Scales the millisecond remainder to units of 1/2^32 second: 500 ms gives 2147483648, half
    // the range.
    fractions = static_cast<uint32_t>(static_cast<double>(ms % 1000) * 4294967296.0 * 0.001);
}
int64_t VnClock::nowNtpMs() {
    return nowMs() + 2208988800000LL;
}

void VnObserver::bitrateChanged(const std::vector<uint32_t>&, uint32_t value) {
    bitrate = value;
    changed = true;
}

struct rtp_rx_bitrate_estimator {
    std::unique_ptr<RemoteBitrateEstimator> estimator;
    VnObserver observer;
    VnClock clock;
};

rtp_rx_bitrate_estimator* rtp_rx_bitrate_estimator_create() {
    rtp_rx_bitrate_estimator* e = new (std::nothrow) rtp_rx_bitrate_estimator;
    if (!e) {
        return nullptr;
    }
    AbsoluteSendTimeRemoteBitrateEstimatorFactory factory;
    // The estimator receives pointers into the handle itself, so the handle must stay at one
    // address for as long as it lives.
    e->estimator.reset(factory.create(&e->observer, &e->clock, 1, 30000));
    return e;
}

void rtp_rx_bitrate_estimator_incoming_packet(rtp_rx_bitrate_estimator* e, uint32_t ssrc,
                                              uint32_t rtp_timestamp, uint32_t arrival_ms,
                                              uint32_t absolute_send_time, uint32_t payload_size) {
    if (!e || !e->estimator) {
        return;
    }
    RTPHeader header;
    header.ssrc = ssrc;
    header.timestamp = rtp_timestamp;
    header.hasAbsoluteSendTime = true;
    header.absoluteSendTime = absolute_send_time;
    e->estimator->onPacketArrived(static_cast<int64_t>(arrival_ms), static_cast<int>(payload_size),
                                  header);
}

uint32_t rtp_rx_bitrate_estimator_process(rtp_rx_bitrate_estimator* e) {
    if (!e || !e->estimator) {
        return 0;
    }
    e->estimator->runPeriodic();
    // Answers the stored value, so a run that reports nothing new repeats the previous bitrate.
    return e->observer.bitrate;
}

void rtp_rx_bitrate_estimator_destroy(rtp_rx_bitrate_estimator* e) {
    delete e;
}
