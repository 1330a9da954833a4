// The estimator over all SSRCs of one receiver, one delay-trend detector per
// SSRC. Made through the factories of remote_bitrate_estimator.h.
#pragma once

#include <map>

#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/rate_statistics.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator.h"
#include "modules/remote_bitrate_estimator/remote_rate_control.h"
#include "platform/annotations/annotated_mutex.h"

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
public:
    // observer and clock are the caller's and outlive the estimator.
    RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock,
                                       uint32_t min_bitrate_bps);
    void setRoundTripTime(uint32_t rtt) override;
    void onPacketArrived(int64_t arrival_ms, int payload_size, const RTPHeader& header) override;
    void forgetStream(uint32_t ssrc) override;
    bool currentEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) override;
    int32_t changeId(int32_t) override { return 0; }
    int32_t msUntilNextRun() override;
    int32_t runPeriodic() override;

private:
    struct Detector {
        OveruseDetector detector;
        int64_t lastPacketTimeMs;
    };
    void updateEstimate(int64_t now_ms) VN_REQUIRES(m_lock);

    Clock* m_clock;  // owned by the caller
    VnStdMutex m_lock;
    std::map<uint32_t, Detector> m_overuseDetectors VN_GUARDED_BY(m_lock);
    RateStatistics m_incomingBitrate VN_GUARDED_BY(m_lock);
    RemoteRateControl m_remoteRate VN_GUARDED_BY(m_lock);
    RemoteBitrateObserver* m_observer;  // owned by the caller
    int64_t m_lastProcessTime VN_GUARDED_BY(m_lock) = -1;
};
