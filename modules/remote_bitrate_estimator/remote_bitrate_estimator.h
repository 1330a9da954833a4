// Receive-side bitrate estimator: from the arrival times of received RTP
// packets it watches, per SSRC, whether frames arrive later and later
// relative to their RTP time stamps (a Kalman filter on the inter-frame
// delay variation), turns that into an over-use, under-use or normal signal,
// and a rate controller raises, holds or cuts a target bitrate.
//
// Times are milliseconds of the clock given at creation. The estimator's own
// lock guards its streams, rate window, detectors and controller; the
// observer is called under that lock. Programming errors are fatal media
// assertions.
#pragma once

#include <cstdint>
#include <vector>

enum BandwidthUsage { USAGE_NORMAL = 0, USAGE_UNDERUSING = 1, USAGE_OVERUSING = 2 };
enum RateControlState { CONTROL_HOLD = 0, CONTROL_INCREASE = 1, CONTROL_DECREASE = 2 };
enum RateControlRegion { REGION_NEAR_MAX = 0, REGION_ABOVE_MAX = 1, REGION_MAX_UNKNOWN = 2 };

struct RTPHeader {
    uint8_t marker = 0;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t numCSRCs = 0;
    uint32_t arrOfCSRCs[15] = {};
    uint8_t paddingLength = 0;
    uint16_t headerLength = 0;
    int payload_type_frequency = 0;
    bool hasTransmissionTimeOffset = false;
    int32_t transmissionTimeOffset = 0;
    bool hasAbsoluteSendTime = false;
    uint32_t absoluteSendTime = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
    virtual int64_t nowUs() = 0;
    virtual void nowNtp(uint32_t& seconds, uint32_t& fractions) = 0;
    virtual int64_t nowNtpMs() = 0;
};

class RemoteBitrateObserver {
public:
    virtual void bitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) = 0;
    virtual ~RemoteBitrateObserver() = default;
};

class CallStatsObserver {
public:
    virtual void setRoundTripTime(uint32_t rtt_ms) = 0;
    virtual ~CallStatsObserver() = default;
};

class Module {
public:
    virtual int32_t changeId(int32_t id) = 0;
    virtual int32_t msUntilNextRun() = 0;
    virtual int32_t runPeriodic() = 0;
    virtual ~Module() = default;
};

class RemoteBitrateEstimator : public CallStatsObserver, public Module {
public:
    virtual void onPacketArrived(int64_t arrival_ms, int payload_size, const RTPHeader& header) = 0;
    virtual void forgetStream(uint32_t ssrc) = 0;
    virtual bool currentEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) = 0;
    virtual bool fetchStatistics() { return false; }
};

class RemoteBitrateEstimatorFactory {
public:
    virtual ~RemoteBitrateEstimatorFactory() = default;
    // Null when the estimator cannot be allocated. The observer and the
    // clock must outlive it.
    virtual RemoteBitrateEstimator* create(RemoteBitrateObserver* observer, Clock* clock,
                                           int control_type, uint32_t min_bitrate_bps) const;
};

class AbsoluteSendTimeRemoteBitrateEstimatorFactory : public RemoteBitrateEstimatorFactory {
public:
    RemoteBitrateEstimator* create(RemoteBitrateObserver* observer, Clock* clock, int control_type,
                                   uint32_t min_bitrate_bps) const override;
};
