// Joins the bandwidth prober (rtp_session_keying/bandwidth_probe.h) to an RTP
// session: probes leave on the media path (inside the TURN channel when it is
// relayed), received probes come whole from the session's routing, and the
// prober's SRTP context is keyed from the session's side-channel keys.
//
//   RtpSessionHooks hooks;
//   hooks.makeBandwidthProbe = makeRtpSessionBandwidthProbe({});
//
// Owner: the session (it destroys the probe, which joins the probe thread).
#pragma once

#include <functional>
#include <memory>

#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
#include "client_core/media/rtp_session_keying/bandwidth_probe.h"

namespace ClientCore {
namespace Media {

// Null from the hook when the estimator cannot be made.
std::function<std::unique_ptr<RtpBandwidthProbe>(RtpSessionImplementation&)>
makeRtpSessionBandwidthProbe(const RtpBandwidthProbeConfig& config);

}  // namespace Media
}  // namespace ClientCore
