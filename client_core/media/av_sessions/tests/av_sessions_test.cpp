// Audio and video sessions on real RTP sessions (no ICE, loopback), with
// recording halves: descriptions applied by media kind, cleared by null, the
// local description's order, names and content flags, and handle 0 when the
// handle table is full.
#include "client_core/media/av_sessions/av_sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/src/media_global.h"
#include "client_core/media/src/media_state.h"
#include "client_core/media/testing/counted_keying.h"
#include "client_core/media/testing/loopback_environment.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"

namespace {

using namespace ClientCore::Media;

// What a half was last told: "audio:<label>", "video:<label>" or "null".
std::string describe(const MediaDescription* media) {
    // "null" differs from the "none" a half starts with, so a test can tell a cleared half from
    // one that was never told anything.
    if (!media) return "null";
    return std::string(media->mediaType == MEDIA_TYPE_AUDIO ? "audio:" : "video:") + media->label;
}

class NoControl final : public MediaControlChannel {
public:
    int control(uint64_t, const char*, const void*, uint32_t) override { return 0; }
};
// One channel serves the halves of every test here; it has no state, so sharing it carries nothing
// from one test to the next.
NoControl noControl;

// A receive half that writes down the last local and remote description it was given. The
// Interface parameter adds the audio or the video operations, so one class serves both kinds.
// m_lock guards the two strings, because a test may read them while another thread sets them.
template <typename Interface>
class RecordingRx final : public RxMedia, public Interface {
public:
    RecordingRx(RtpSessionImplementation& rtp, bool audio, bool makesDescription)
        : RxMedia(m_host, noControl), m_host(rtp), m_audio(audio), m_makes(makesDescription) {
        // Registering waits for the constructor body, when m_host and the recording strings exist;
        // the bases are built before them.
        m_host.registerMedia(*this);
    }
    // The half unregisters while its members and base are still whole, so the RTP session is not
    // left with a half that is partly destroyed.
    ~RecordingRx() override { m_host.unregisterMedia(); }

    void setLocalMediaDescription(const MediaDescription* media) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only a text copy is kept, so the media need not outlive the call.
        local = describe(media);
    }
    void setRemoteMediaDescription(const MediaDescription* media) override {
        std::lock_guard<std::mutex> hold(m_lock);
        remote = describe(media);
    }
    MediaDescription* createLocalMediaDescription(bool withCrypto) override {
        // With m_makes false the half returns null, the case in which a session adds nothing to
        // the local description.
        return m_makes ? RxMedia::createLocalMediaDescription(withCrypto) : nullptr;
    }
    bool isAudio() const override { return m_audio; }
    std::string lastLocal() {
        std::lock_guard<std::mutex> hold(m_lock);
        return local;
    }
    std::string lastRemote() {
        std::lock_guard<std::mutex> hold(m_lock);
        return remote;
    }

    // RxMediaInterface.
    void setMultiplexId(uint32_t id) override { setReceiveKey(id); }
    // The qualified name is needed: a plain stopReceiving() would call this override again without
    // end.
    void stopReceiving() override { RxMedia::stopReceiving(); }
    void setControlMuxId(uint32_t) override {}
    void clearControlMuxId() override {}

private:
    RtpSessionRxHost m_host;  // made before the base uses it (a reference only)
    const bool m_audio;
    const bool m_makes;
    std::mutex m_lock;
    std::string local = "none";
    std::string remote = "none";
};

// The RxVideoInterface operations a test half has no use for.
class QuietRxVideo : public RxVideoInterface {
public:
    void attachDisplay(const RxVideoDisplay*, uint32_t) override {}
    uint32_t query(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void control(uint32_t, uint32_t) override {}
    void remoteInputEvent(const RemoteInputEvent&) override {}
};

using AudioRx = RecordingRx<RxMediaInterface>;
using VideoRx = RecordingRx<QuietRxVideo>;

// A transmit half that logs its switching and its deletion to the fixture's event list, so tests
// can check their order. It holds a plain pointer to that list, which must therefore outlive the
// half; the fixture destroys its sessions in TearDown, while the list still exists.
struct AudioTxHalf final : TxMedia, TxAudioInterface {
    AudioTxHalf(RtpSessionImplementation& rtp, std::vector<std::string>* events)
        : TxMedia(host, noControl), host(rtp), events(events) {
        host.registerMedia(*this);
    }
    ~AudioTxHalf() override {
        // Logged first, so the entry marks the start of the deletion, before the half leaves its
        // RTP session.
        events->push_back("audio tx deleted");
        host.unregisterMedia();
    }
    void setActive(bool active) override {
        // The switch is logged before the base acts on it. setSend comes through here too, so both
        // routes leave the same entry.
        events->push_back(active ? "audio tx on" : "audio tx off");
        TxMedia::setActive(active);
    }
    void setSend(bool send) override { setActive(send); }
    void sendWithMultiplexId(uint32_t id) override { setStreamKey(id); }
    void setControlMuxId(uint32_t) override {}
    void clearControlMuxId() override {}
    bool sendDtmf(const char*) override { return false; }
    RtpSessionTxHost host;
    std::vector<std::string>* events;
};

// The video counterpart of AudioTxHalf, with the same logging and the same need for the event list
// to outlive it. Its entries begin with "video", so one list can show the order across both kinds.
struct VideoTxHalf final : TxMedia, TxVideoInterface {
    VideoTxHalf(RtpSessionImplementation& rtp, std::vector<std::string>* events)
        : TxMedia(host, noControl), host(rtp), events(events) {
        host.registerMedia(*this);
    }
    ~VideoTxHalf() override {
        events->push_back("video tx deleted");
        host.unregisterMedia();
    }
    void setActive(bool active) override {
        events->push_back(active ? "video tx on" : "video tx off");
        TxMedia::setActive(active);
    }
    void setSend(bool send) override { setActive(send); }
    void sendWithMultiplexId(uint32_t id) override { setStreamKey(id); }
    void setControlMuxId(uint32_t) override {}
    void clearControlMuxId() override {}
    void requestIntraFrame() override {}
    RtpSessionTxHost host;
    std::vector<std::string>* events;
};

// Gives each test a fresh media state, makers that build the recording halves, and lists of what
// it created. Sessions made through audioSession() and videoSession() are destroyed in TearDown; a
// test that destroys one itself must take it off the list first, or it would be destroyed twice.
class MediaSessions : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so random numbers and sockets are ready before
    // an RTP session is created.
    static void SetUpTestSuite() {
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
    }

    void SetUp() override {
        m_state = std::make_unique<MediaState>(MediaStateOptions{});
        // The storages are created before the state becomes the current one, so code that looks it
        // up does not find it without them.
        m_state->createPointerStorages();
        setMediaStateForTest(m_state.get());
        // The lambda captures the fixture and reads describes at the moment a session is made.
        // Changing the flag later does not affect halves that already exist.
        makers.audio = [this](RtpSessionImplementation& rtp, AudioSession&, AudioEventHandler*) {
            AudioHalves halves;
            auto rx = std::make_unique<AudioRx>(rtp, true, describes);
            // The interface pointer is taken before the move, which leaves rx empty. It stays
            // valid because the object itself does not move, only its ownership.
            halves.rxInterface = rx.get();
            halves.rx = std::move(rx);
            events.push_back("audio rx made");
            auto tx = std::make_unique<AudioTxHalf>(rtp, &events);
            halves.txInterface = tx.get();
            halves.tx = std::move(tx);
            events.push_back("audio tx made");
            return halves;
        };
        // The transmit half is made first here, the reverse of the audio maker. The two options
        // are written into the events, so a test can see what VideoSession passed for each
        // direction.
        makers.video = [this](RtpSessionImplementation& rtp, VideoSession&, VideoEventHandler*,
                              uint8_t transmitOption, uint8_t receiveOption) {
            VideoHalves halves;
            auto tx = std::make_unique<VideoTxHalf>(rtp, &events);
            halves.txInterface = tx.get();
            halves.tx = std::move(tx);
            events.push_back("video tx made " + std::to_string(transmitOption));
            auto rx = std::make_unique<VideoRx>(rtp, false, describes);
            halves.rxInterface = rx.get();
            halves.rx = std::move(rx);
            events.push_back("video rx made " + std::to_string(receiveOption));
            return halves;
        };
    }

    void TearDown() override {
        // Sessions go before the RTP sessions, because the destructors of their halves unregister
        // through a host that refers to the RTP session.
        for (AudioSession* session : m_audio) AudioSession::destroy(session);
        for (VideoSession* session : m_video) VideoSession::destroy(session);
        // m_freed is the counter given to the keying of each RTP session, and the wait compares
        // against it before the media state is withdrawn.
        EXPECT_TRUE(ClientMediaTesting::destroyAndWait(m_rtp, m_freed))
            << "every RTP session frees itself once";
        // The global pointer is reset while m_state still owns the object, so it never points to a
        // freed state.
        setMediaStateForTest(nullptr);
    }

    // Creates an RTP session without ICE on the fixture's loopback environment and lists it for
    // TearDown, which frees it. Tests must not destroy it themselves.
    RtpSessionImplementation* rtpSession(bool video) {
        RtpSessionCreationRecord record;
        record.useIce = 0;
        // These are the values the visitors compare with: 0 takes audio media and 1 takes video
        // media.
        record.mediaKind = video ? 1 : 0;
        RtpSessionHooks hooks;
        // Only the address is passed, which is sound because m_environment is a fixture member and
        // outlasts the TearDown that ends the sessions.
        hooks.environment = &m_environment;
        hooks.makeKeying = [this](RtpSessionImplementation&) {
            return std::make_unique<ClientMediaTesting::CountedKeying>(nullptr, &m_freed);
        };
        RtpSessionImplementation* rtp = RtpSessionImplementation::create(record, &hooks);
        m_rtp.push_back(rtp);
        return rtp;
    }
    AudioSession* audioSession(RtpSessionImplementation* rtp, const char* name = "") {
        AudioSession* session = AudioSession::create(rtp, nullptr, name, makers);
        m_audio.push_back(session);
        return session;
    }
    VideoSession* videoSession(RtpSessionImplementation* rtp, const char* name = "",
                               uint32_t contentFlags = CONTENT_MAIN, bool content = false) {
        VideoSessionParameters parameters;
        // The content flags travel in kind and come back through contentFlags(), from where the
        // local description copies them.
        parameters.kind = contentFlags;
        parameters.rtpSession = rtp;
        // sendContent is separate from the content flags: it shows up in the transmit option the
        // maker receives, not in the description.
        parameters.sendContent = content;
        parameters.directOutput = false;
        VideoSession* session = VideoSession::create(parameters, nullptr, name, makers);
        m_video.push_back(session);
        return session;
    }
    static AudioRx& rxOf(AudioSession* session) {
        // The static cast holds because the makers above build no other class for an audio
        // session's receive half. A session made with different makers must not be passed here.
        return *static_cast<AudioRx*>(session->receiveHalf());
    }
    static VideoRx& rxOf(VideoSession* session) {
        return *static_cast<VideoRx*>(session->receiveHalf());
    }

    MediaSessionMakers makers;
    // Decides whether receive halves made from now on produce a description, so a test has to set
    // it before creating the session.
    bool describes = true;
    std::vector<std::string> events;
    std::vector<AudioSession*> m_audio;
    std::vector<VideoSession*> m_video;

private:
    std::unique_ptr<MediaState> m_state;
    ClientMediaTesting::LoopbackEnvironment m_environment;
    std::atomic<int> m_freed{0};
    std::vector<RtpSessionImplementation*> m_rtp;
};

struct DescriptionDeleter {
    // Lets a unique_ptr release a description through its own destroy function, also when a failed
    // ASSERT leaves the test early.
    void operator()(SessionDescription* d) const { SessionDescription::destroy(d); }
};
using Description = std::unique_ptr<SessionDescription, DescriptionDeleter>;

// A description of RTP media of those types (audio or video), labelled.
Description descriptionOf(const std::vector<std::pair<uint32_t, const char*>>& media) {
    Description description(SessionDescription::create());
    for (const auto& [type, label] : media) {
        MediaDescription* one = MediaDescription::create();
        one->mediaType = type;
        // Marked as RTP because the visitors pass over other kinds; a test that wants another kind
        // changes it afterwards.
        MediaDescription::setMediaKind(one, MEDIA_KIND_RTP);
        std::snprintf(one->label, sizeof one->label, "%s", label);
        one->address = {};
        // The list takes over the media here, so destroying the description is enough and nothing
        // is freed separately.
        SessionDescription::addMedia(description.get(), one);
    }
    return description;
}

TEST_F(MediaSessions, EachRtpSessionTakesTheDescriptionOfItsKindInEitherOrder) {
    RtpSessionImplementation* audioRtp = rtpSession(false);
    RtpSessionImplementation* videoRtp = rtpSession(true);
    AudioSession* audio = audioSession(audioRtp);
    VideoSession* video = videoSession(videoRtp);
    const Description description =
        descriptionOf({{MEDIA_TYPE_AUDIO, "a"}, {MEDIA_TYPE_VIDEO, "v"}});
    // The same pair in both orders: the description lists audio first, so the second order shows
    // that kind and not position decides the match.
    const std::vector<std::vector<RtpSessionInterface*>> orders = {{audioRtp, videoRtp},
                                                                   {videoRtp, audioRtp}};
    for (const std::vector<RtpSessionInterface*>& order : orders) {
        // Clearing first wipes the result of the previous order. Without it, the second round
        // could pass on strings left by the first.
        applyLocalSessionDescription(nullptr, order.data(), 2);
        applyRemoteSessionDescription(nullptr, order.data(), 2, false);
        applyLocalSessionDescription(description.get(), order.data(), 2);
        applyRemoteSessionDescription(description.get(), order.data(), 2, false);
        EXPECT_EQ(rxOf(audio).lastLocal(), "audio:a");
        EXPECT_EQ(rxOf(audio).lastRemote(), "audio:a");
        EXPECT_EQ(rxOf(video).lastLocal(), "video:v");
        EXPECT_EQ(rxOf(video).lastRemote(), "video:v");
    }
}

TEST_F(MediaSessions, ANullDescriptionClearsEverySessionPassed) {
    RtpSessionImplementation* audioRtp = rtpSession(false);
    RtpSessionImplementation* videoRtp = rtpSession(true);
    RtpSessionImplementation* secondVideoRtp = rtpSession(true);
    AudioSession* audio = audioSession(audioRtp);
    VideoSession* video = videoSession(videoRtp);
    VideoSession* second = videoSession(secondVideoRtp);
    // Audio sits between the two video sessions, so v2 has to skip a taken video entry and an
    // audio entry to reach the last one.
    RtpSessionInterface* sessions[3] = {videoRtp, audioRtp, secondVideoRtp};
    const Description description = descriptionOf(
        {{MEDIA_TYPE_VIDEO, "v1"}, {MEDIA_TYPE_AUDIO, "a"}, {MEDIA_TYPE_VIDEO, "v2"}});
    applyLocalSessionDescription(description.get(), sessions, 3);
    applyRemoteSessionDescription(description.get(), sessions, 3, false);
    // Checked before clearing, so the "null" seen later is known to replace a real description.
    EXPECT_EQ(rxOf(second).lastRemote(), "video:v2");

    applyLocalSessionDescription(nullptr, sessions, 3);
    applyRemoteSessionDescription(nullptr, sessions, 3, false);
    for (const std::string& told :
         {rxOf(audio).lastLocal(), rxOf(audio).lastRemote(), rxOf(video).lastLocal(),
          rxOf(video).lastRemote(), rxOf(second).lastLocal(), rxOf(second).lastRemote()}) {
        EXPECT_EQ(told, "null");
    }
    IpAddress remote{};
    // The ports start at 1 so that the zeros expected below prove the failing call wrote them.
    uint16_t mediaPort = 1;
    uint16_t controlPort = 1;
    EXPECT_FALSE(audioRtp->remoteAddress(&remote, &mediaPort, &controlPort));
    EXPECT_EQ(mediaPort, 0);
    EXPECT_EQ(controlPort, 0);
}

TEST_F(MediaSessions, ExtraDescriptionsOfAKindArePassedOverAndOthersIgnored) {
    RtpSessionImplementation* audioRtp = rtpSession(false);
    RtpSessionImplementation* videoRtp = rtpSession(true);
    AudioSession* audio = audioSession(audioRtp);
    VideoSession* video = videoSession(videoRtp);
    RtpSessionInterface* sessions[2] = {audioRtp, videoRtp};
    // One description and what each half should have been told last, with "null" for a kind that
    // the description does not offer.
    struct Case {
        std::vector<std::pair<uint32_t, const char*>> media;
        const char* audio;
        const char* video;
    };
    // In the first case "first" takes the only video session, "second" finds none free, and the
    // audio session gets null from finish(). In the second the text entry is skipped, a1 takes
    // audio and a2 is dropped. The third has no audio or video, so both sessions are cleared.
    const Case cases[] = {
        {{{MEDIA_TYPE_VIDEO, "first"}, {MEDIA_TYPE_VIDEO, "second"}}, "null", "video:first"},
        {{{MEDIA_TYPE_TEXT, "t"}, {MEDIA_TYPE_AUDIO, "a1"}, {MEDIA_TYPE_AUDIO, "a2"}},
         "audio:a1",
         "null"},
        {{{MEDIA_TYPE_APPLICATION, "x"}, {MEDIA_TYPE_SLIDES, "s"}}, "null", "null"},
    };
    for (const Case& c : cases) {
        const Description description = descriptionOf(c.media);
        // The sessions are reused from case to case, so each result must also overwrite the last
        // one: audio goes from "null" to "audio:a1" and back to "null".
        applyRemoteSessionDescription(description.get(), sessions, 2, true);
        EXPECT_EQ(rxOf(audio).lastRemote(), c.audio);
        EXPECT_EQ(rxOf(video).lastRemote(), c.video);
    }
    // A description that is not RTP (floor control) is passed over too.
    const Description floor = descriptionOf({{MEDIA_TYPE_VIDEO, "bfcp"}, {MEDIA_TYPE_VIDEO, "v"}});
    // Only the first entry is turned into floor control; it keeps its video type. Had it been
    // matched by type alone, it would have taken the video session and left "video:bfcp" instead
    // of "video:v".
    MediaDescription::setMediaKind(floor->media, MEDIA_KIND_BFCP);
    applyRemoteSessionDescription(floor.get(), sessions, 2, true);
    EXPECT_EQ(rxOf(video).lastRemote(), "video:v");
}

TEST_F(MediaSessions, TheLocalDescriptionListsVideoBeforeAudioWithNamesAndContentFlags) {
    RtpSessionImplementation* audioRtp = rtpSession(false);
    RtpSessionImplementation* videoRtp = rtpSession(true);
    // The name is longer than the label can hold, to show where it is cut.
    AudioSession* audio = audioSession(audioRtp, "microphone of a long name over 31 chars");
    VideoSession* main = videoSession(videoRtp, "main", CONTENT_MAIN);
    // Both video sessions share one RTP session, yet each adds its own entry, since a description
    // is made per receive half.
    VideoSession* content = videoSession(videoRtp, "content", CONTENT_SLIDES, true);
    AudioSessionInterface* audios[1] = {audio};
    VideoSessionInterface* videos[2] = {main, content};
    IpAddress origin{};
    // 9 is the length of the address text, which is passed without counting the terminating zero.
    ip_address_parse(&origin, "192.0.2.7", 9);

    // Floor control is asked for as well, so the count of three below also shows that it adds no
    // entry.
    const Description description(
        createSessionDescription(audios, 1, videos, 2, true, true, origin));
    ASSERT_TRUE(description);
    EXPECT_STREQ(description->originUserName, "ClientCore");
    EXPECT_TRUE(ip_address_equal(&description->originAddress, &origin));
    EXPECT_EQ(description->bandwidth, 0u);
    ASSERT_EQ(description->mediaCount, 3u) << "floor control adds nothing";
    struct Expected {
        uint32_t type;
        const char* label;
        uint32_t contentFlags;
    };
    // Listed in the order of creation: the video array, then the audio array. The audio label
    // keeps 31 characters, ending in the space after "over". Its flags are 0 because audio
    // sessions pass none to copy.
    const Expected expected[] = {{MEDIA_TYPE_VIDEO, "main", CONTENT_MAIN},
                                 {MEDIA_TYPE_VIDEO, "content", CONTENT_SLIDES},
                                 {MEDIA_TYPE_AUDIO, "microphone of a long name over ", 0}};
    const MediaDescription* media = description->media;
    for (const Expected& e : expected) {
        // An ASSERT and not an EXPECT, because the lines after it read through the pointer.
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->mediaType, e.type);
        EXPECT_STREQ(media->label, e.label);
        EXPECT_EQ(media->block.rtp.contentFlags, e.contentFlags);
        EXPECT_EQ(media->block.rtp.send, 1);
        EXPECT_EQ(media->block.rtp.cryptoCount, 2) << "security asked for";
        EXPECT_NE(media->port, 0) << "the transport is the RTP session's";
        media = media->next;
    }
    // The same audio session with security off, no video array and an empty origin: the crypto
    // entries disappear and the origin stays invalid, so both depend on the arguments of the call
    // and not on the session.
    const Description clear(createSessionDescription(audios, 1, nullptr, 0, false, false, {}));
    ASSERT_EQ(clear->mediaCount, 1u);
    EXPECT_EQ(clear->media->block.rtp.cryptoCount, 0);
    EXPECT_FALSE(ip_address_is_valid(&clear->originAddress));
}

TEST_F(MediaSessions, AHalfWithoutDescriptionContributesNothing) {
    // The flag is off only while the audio session is made. It is switched back before the video
    // session, so one half makes a description and the other does not.
    describes = false;
    AudioSession* audio = audioSession(rtpSession(false));
    describes = true;
    VideoSession* video = videoSession(rtpSession(true));
    AudioSessionInterface* audios[1] = {audio};
    VideoSessionInterface* videos[1] = {video};
    const Description description(
        createSessionDescription(audios, 1, videos, 1, false, true, IpAddress{}));
    // The audio session is passed over without failing the whole description, which still holds
    // the video entry.
    ASSERT_EQ(description->mediaCount, 1u);
    EXPECT_EQ(description->media->mediaType, MEDIA_TYPE_VIDEO);
}

TEST_F(MediaSessions, HalvesAreMadeInOrderAndTheTransmitHalfIsSwitchedOffBeforeDeletion) {
    AudioSession* audio = audioSession(rtpSession(false));
    VideoSession* video = videoSession(rtpSession(true), "", CONTENT_MAIN, true);
    // Audio makes its receive half first and video its transmit half. The 1 and 0 are the transmit
    // and receive options that sendContent = true produced.
    EXPECT_EQ(events, (std::vector<std::string>{"audio rx made", "audio tx made", "video tx made 1",
                                                "video rx made 0"}));
    // Emptied so that the next comparison sees only what destruction logs.
    events.clear();
    AudioSession::destroy(audio);
    VideoSession::destroy(video);
    // The sessions are already gone, so the lists are emptied to keep TearDown from destroying
    // them again.
    m_audio.clear();
    m_video.clear();
    // Only transmit halves log here. "off" before "deleted" shows that the session stops sending
    // while the half is still whole.
    EXPECT_EQ(events, (std::vector<std::string>{"audio tx off", "audio tx deleted", "video tx off",
                                                "video tx deleted"}));
}

TEST_F(MediaSessions, WithTheHandleTableFullASessionWorksWithHandleZero) {
    // Makes the factory build its sessions with this fixture's makers, so its halves are the
    // recording ones too.
    installMediaSessions(makers);
    MediaFactoryInterface* factory = defaultMediaFactory();
    RtpSessionImplementation* rtp = rtpSession(false);
    std::vector<AudioSession*> sessions;
    // Ten sessions take up the table's handles; they can share one RTP session because only the
    // number of handles matters here.
    for (int i = 0; i < 10; ++i) sessions.push_back(audioSession(rtp));
    for (AudioSession* session : sessions) EXPECT_NE(session->mediaHandle(), 0u);

    // Created by the factory and not listed in m_audio, so this test must destroy it itself at the
    // end.
    AudioSessionInterface* eleventh = factory->createAudioSession(rtp, nullptr, 0);
    ASSERT_NE(eleventh, nullptr) << "the session works without a handle";
    EXPECT_EQ(factory->getAudioSessionHandle(eleventh), 0u);
    // 0 stands for no handle, so looking it up must find nothing even though a live session
    // reports it.
    EXPECT_EQ(factory->lockAudioRxByHandle(0), nullptr);
    // Locking by session pointer does not go through the handle, which is why a session without
    // one can still be used.
    RxMediaInterface* rx = factory->lockAudioRx(eleventh);
    EXPECT_EQ(rx, eleventh->rxAudio());
    // The unlock belongs to a lock that returned a half. After a null result there is nothing to
    // unlock.
    if (rx) factory->unlockMedia();

    // Read before the session is destroyed, since the lookup further down needs the old value.
    const uint32_t first = sessions[0]->mediaHandle();
    RxMediaInterface* byHandle = factory->lockAudioRxByHandle(first);
    EXPECT_EQ(byHandle, sessions[0]->rxAudio());
    if (byHandle) factory->unlockMedia();
    AudioSession::destroy(sessions[0]);
    // Taken off the list at once, because TearDown would otherwise destroy it a second time.
    m_audio.erase(m_audio.begin());
    EXPECT_EQ(factory->lockAudioRxByHandle(first), nullptr) << "a released handle is stale";
    factory->destroyAudioSession(eleventh);
}

TEST_F(MediaSessions, TheFactoryAppliesAndBuildsThroughTheInstalledHooks) {
    installMediaSessions(makers);
    MediaFactoryInterface* factory = defaultMediaFactory();
    RtpSessionImplementation* audioRtp = rtpSession(false);
    RtpSessionImplementation* videoRtp = rtpSession(true);
    AudioSessionInterface* audio = factory->createAudioSession(audioRtp, nullptr, 0);
    VideoSessionParameters parameters;
    // Only the RTP session is filled in; the content flags keep their default, which the
    // description below is expected to show as CONTENT_MAIN.
    parameters.rtpSession = videoRtp;
    VideoSessionInterface* video = factory->createVideoSession(parameters, nullptr, 0);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    AudioSessionInterface* audios[1] = {audio};
    VideoSessionInterface* videos[1] = {video};
    SessionDescription* description = factory->createSessionDescription(audios, 1, videos, 1);
    ASSERT_NE(description, nullptr);
    ASSERT_EQ(description->mediaCount, 2u);
    EXPECT_EQ(description->media->mediaType, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(description->media->block.rtp.contentFlags, CONTENT_MAIN);
    // Video first, the same order as in the description, and each session still gets the entry of
    // its kind.
    RtpSessionInterface* sessions[2] = {videoRtp, audioRtp};
    factory->applyRemoteSessionDescription(description, sessions, 2);
    EXPECT_EQ(
        static_cast<AudioRx*>(dynamic_cast<AudioSession*>(audio)->receiveHalf())->lastRemote(),
        "audio:");
    // The null description goes through the same factory call and must clear what the previous one
    // set.
    factory->applyRemoteSessionDescription(nullptr, sessions, 2);
    EXPECT_EQ(
        static_cast<VideoRx*>(dynamic_cast<VideoSession*>(video)->receiveHalf())->lastRemote(),
        "null");
    // The description was returned as a plain pointer and the sessions came from the factory, so
    // none of them is on a list that TearDown clears. The sessions must go here, before TearDown
    // ends the RTP sessions their halves are registered with.
    SessionDescription::destroy(description);
    factory->destroyAudioSession(audio);
    factory->destroyVideoSession(video);
}

}  // namespace
