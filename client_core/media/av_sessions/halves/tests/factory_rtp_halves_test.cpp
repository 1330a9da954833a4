// A call's video as the session layer makes it: the RTP session through the
// media factory (createRtpSession with the call's receive bandwidth), the
// real halves on it (createVideoSession), and the local description
// (createSessionDescription) announcing what the call may receive.
#include <gtest/gtest.h>

#include "client_core/media/av_sessions/halves/call_halves.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session_factory.h"
#include "client_core/media/src/media_global.h"
#include "client_core/media/src/media_state.h"
#include "common/network_socket/network_socket.h"
#include "common/session_description/media_codec.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"

namespace {

using namespace ClientCore::Media;

vn_local_address loopbackAddress() {
    vn_local_address address{};
    std::snprintf(address.name, sizeof address.name, "%s", "lo");
    ip_address_parse(&address.address, "127.0.0.1", 9);
    return address;
}

// Each round makes a new RTP session and a new video session, so the bandwidth in a description
// cannot be left over from the round before.
TEST(FactoryRtpHalves, TheVideoDescriptionAnnouncesTheReceiveBandwidthGiven) {
    vn_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    MediaState state{MediaStateOptions{}};
    state.createPointerStorages();
    const vn_local_address address = loopbackAddress();
    // Done before any session is made; loopback is the one interface handed to the state.
    state.setLocalInterfaces(&address, 1, 0);
    setMediaStateForTest(&state);
    installRtpSessions();
    installCallMediaSessions();
    MediaFactoryInterface* factory = defaultMediaFactory();

    // One value lies above and one below the fixed transmitBandwidth of 1000000. A description
    // that took the transmit figure, or the smaller or larger of the two, would therefore fail in
    // at least one round: the smaller would give 1000000 instead of 2500000, the larger 1000000
    // instead of 640000.
    for (const uint32_t bandwidth : {2500000u, 640000u}) {
        SCOPED_TRACE(bandwidth);
        RtpSessionParameters parameters;
        parameters.video = true;
        parameters.useIce = false;
        parameters.estimateBandwidth = true;
        parameters.transmitBandwidth = 1000000;
        parameters.receiveBandwidth = bandwidth;
        RtpSessionInterface* rtp = factory->createRtpSession(parameters, nullptr, 0);
        ASSERT_NE(rtp, nullptr);
        VideoSessionParameters videoParameters;
        videoParameters.rtpSession = rtp;
        VideoSessionInterface* video = factory->createVideoSession(videoParameters, nullptr, 0);
        ASSERT_NE(video, nullptr);

        VideoSessionInterface* videos[1] = {video};
        // No audio sessions are passed, so the single media expected below can only be the video
        // one.
        SessionDescription* description = factory->createSessionDescription(nullptr, 0, videos, 1);
        ASSERT_NE(description, nullptr);
        ASSERT_EQ(description->mediaCount, 1u);
        const MediaDescription* media = description->media;
        EXPECT_EQ(media->mediaType, MEDIA_TYPE_VIDEO);
        EXPECT_EQ(media->block.rtp.bandwidth, bandwidth);
        // The session probes, so the description offers the probes' codec.
        EXPECT_NE(MediaDescription::findCodec(media, CODEC_X_BW, 90000), nullptr);
        // media points into the description, so this waits until the last check on it.
        SessionDescription::destroy(description);

        // The video session holds a reference to the RTP session and uses it while being
        // destroyed, so it has to go first.
        factory->destroyVideoSession(video);
        factory->destroyRtpSession(rtp);
    }
    setMediaStateForTest(nullptr);
}

}  // namespace
