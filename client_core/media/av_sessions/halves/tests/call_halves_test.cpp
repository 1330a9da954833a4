// The factory's sessions on the real halves, on real RTP sessions (loopback,
// no ICE) without a running media framework: the local description carries
// the halves' own media (video with H.264, audio with its codecs), video
// first, and the sessions are made and destroyed in the factory's way.
#include "client_core/media/av_sessions/halves/call_halves.h"

#include <gtest/gtest.h>

#include <atomic>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/src/media_global.h"
#include "client_core/media/src/media_state.h"
#include "client_core/media/testing/counted_keying.h"
#include "client_core/media/testing/loopback_environment.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"

namespace {

using namespace ClientCore::Media;
using ClientMediaTesting::CountedKeying;
using ClientMediaTesting::destroyAndWait;
using ClientMediaTesting::LoopbackEnvironment;

// Takes one audio and one video session through their whole life in the factory: created,
// described, given that description as local and as remote, cleared and destroyed. One description
// plays both sides, so no peer is needed.
TEST(CallHalves, TheFactoryDescribesTheRealHalvesVideoFirstAndDestroysThem) {
    vn_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    MediaState state{MediaStateOptions{}};
    state.createPointerStorages();
    // The state is a local of this test, so the global pointer is set back to null at the end,
    // once the sessions that use it are gone.
    setMediaStateForTest(&state);
    // Has to come before the sessions are created: a session gets its halves only inside create.
    installCallMediaSessions();
    MediaFactoryInterface* factory = defaultMediaFactory();

    LoopbackEnvironment environment;
    std::atomic<int> freed{0};
    RtpSessionInterface* rtp[2] = {};
    // The index doubles as the media kind: rtp[0] goes to the audio session below and rtp[1] to
    // the video session.
    for (uint32_t kind = 0; kind < 2; ++kind) {
        RtpSessionCreationRecord record;
        record.useIce = 0;
        record.mediaKind = kind;
        RtpSessionHooks hooks;
        hooks.environment = &environment;
        // The counter is captured by reference and destroyAndWait reads the same one at the end,
        // so it must outlive both RTP sessions.
        hooks.makeKeying = [&freed](RtpSessionImplementation&) {
            return std::make_unique<CountedKeying>(nullptr, &freed);
        };
        rtp[kind] = RtpSessionImplementation::create(record, &hooks);
        ASSERT_NE(rtp[kind], nullptr);
    }
    AudioSessionInterface* audio = factory->createAudioSession(rtp[0], nullptr, 0);
    VideoSessionParameters parameters;
    parameters.rtpSession = rtp[1];
    VideoSessionInterface* video = factory->createVideoSession(parameters, nullptr, 0);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    // Checked apart from the session pointers, because a full handle table gives handle 0 while
    // the session itself is still returned.
    EXPECT_NE(factory->getAudioSessionHandle(audio), 0u);
    EXPECT_NE(factory->getMediaHandle(video), 0u);
    EXPECT_NE(audio->rxAudio(), nullptr);
    EXPECT_NE(audio->txAudio(), nullptr);
    EXPECT_NE(video->rxVideo(), nullptr);
    EXPECT_NE(video->txVideo(), nullptr);

    AudioSessionInterface* audios[1] = {audio};
    VideoSessionInterface* videos[1] = {video};
    SessionDescription* description = factory->createSessionDescription(audios, 1, videos, 1);
    ASSERT_NE(description, nullptr);
    ASSERT_EQ(description->mediaCount, 2u);
    // Audio was the first argument, yet video leads the list: the order is fixed by
    // createSessionDescription, not by the caller.
    EXPECT_EQ(description->media->mediaType, MEDIA_TYPE_VIDEO);
    // parameters.kind was left at its default, and VideoSession::create takes the content flags
    // from it.
    EXPECT_EQ(description->media->block.rtp.contentFlags, CONTENT_MAIN);
    EXPECT_NE(MediaDescription::findCodec(description->media, CODEC_H264, 90000), nullptr);
    EXPECT_EQ(description->media->next->mediaType, MEDIA_TYPE_AUDIO);
    EXPECT_GT(description->media->next->codecCount, 0u);
    for (const MediaDescription* media = description->media; media; media = media->next) {
        EXPECT_EQ(media->block.rtp.send, 1);
        // The factory's hook always passes withSecurity as true, so both media must carry crypto
        // attributes.
        EXPECT_EQ(media->block.rtp.cryptoCount, 2);
        EXPECT_NE(media->port, 0);
    }
    factory->applyLocalSessionDescription(description, rtp, 2);
    factory->applyRemoteSessionDescription(description, rtp, 2);
    factory->applyRemoteSessionDescription(nullptr, rtp, 2);
    SessionDescription::destroy(description);

    // The sessions go before their RTP sessions, since deleteHalves still calls into the RTP
    // session to take the halves out of its tables.
    factory->destroyAudioSession(audio);
    factory->destroyVideoSession(video);
    EXPECT_TRUE(destroyAndWait({static_cast<RtpSessionImplementation*>(rtp[0]),
                                static_cast<RtpSessionImplementation*>(rtp[1])},
                               freed));
    setMediaStateForTest(nullptr);
}

}  // namespace
