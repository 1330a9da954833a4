// The factory's sessions on the real halves, on real RTP sessions (loopback,
// no ICE) without a running media framework: the local description carries
// the halves' own media (video with H.264, audio with its codecs), video
// first, and the sessions are made and destroyed in the factory's way.
#include "client_core/media/av_sessions/halves/call_halves.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/src/media_global.h"
#include "client_core/media/src/media_state.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"

namespace {

using namespace ClientCore::Media;

class LoopbackEnvironment final : public RtpSessionEnvironment {
public:
    uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) override {
        if (maximum == 0) return 0;
        out[0] = RtpLocalInterface{};
        std::snprintf(out[0].address.name, sizeof out[0].address.name, "%s", "lo");
        ip_address_parse(&out[0].address.address, "127.0.0.1", 9);
        out[0].preferred = true;
        return 1;
    }
    bool turnCredentials(const vn_guid&, TurnCredentials*) override { return false; }
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    std::recursive_mutex m_media;
};

class FreedMarker final : public RtpSessionKeying {
public:
    explicit FreedMarker(std::atomic<int>* freed) : m_freed(freed) {}
    ~FreedMarker() override { ++*m_freed; }
    void dtlsReceived(bool, const uint8_t*, size_t) override {}
    void transportReady() override {}
    void writeDump(TextWriter*) override {}

private:
    std::atomic<int>* m_freed;
};

TEST(CallHalves, TheFactoryDescribesTheRealHalvesVideoFirstAndDestroysThem) {
    vn_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    MediaState state{MediaStateOptions{}};
    state.createPointerStorages();
    setMediaStateForTest(&state);
    installCallMediaSessions();
    MediaFactoryInterface* factory = defaultMediaFactory();

    LoopbackEnvironment environment;
    std::atomic<int> freed{0};
    RtpSessionInterface* rtp[2] = {};
    for (uint32_t kind = 0; kind < 2; ++kind) {
        RtpSessionCreationRecord record;
        record.useIce = 0;
        record.mediaKind = kind;
        RtpSessionHooks hooks;
        hooks.environment = &environment;
        hooks.makeKeying = [&freed](RtpSessionImplementation&) {
            return std::make_unique<FreedMarker>(&freed);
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
    EXPECT_EQ(description->media->mediaType, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(description->media->block.rtp.contentFlags, CONTENT_MAIN);
    EXPECT_NE(MediaDescription::findCodec(description->media, CODEC_H264, 90000), nullptr);
    EXPECT_EQ(description->media->next->mediaType, MEDIA_TYPE_AUDIO);
    EXPECT_GT(description->media->next->codecCount, 0u);
    for (const MediaDescription* media = description->media; media; media = media->next) {
        EXPECT_EQ(media->block.rtp.send, 1);
        EXPECT_EQ(media->block.rtp.cryptoCount, 2);
        EXPECT_NE(media->port, 0);
    }
    factory->applyLocalSessionDescription(description, rtp, 2);
    factory->applyRemoteSessionDescription(description, rtp, 2);
    factory->applyRemoteSessionDescription(nullptr, rtp, 2);
    SessionDescription::destroy(description);

    factory->destroyAudioSession(audio);
    factory->destroyVideoSession(video);
    for (RtpSessionInterface* one : rtp) static_cast<RtpSessionImplementation*>(one)->destroy();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (freed.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(freed.load(), 2);
    setMediaStateForTest(nullptr);
}

}  // namespace
