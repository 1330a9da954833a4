#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/audio/audio_codecs.h"
#include "client_core/media/audio/audio_side.h"
#include "client_core/media/audio/rx_audio.h"
#include "client_core/media/audio/tests/audio_test_support.h"
#include "client_core/media/audio/tx_audio.h"
#include "client_core/media/status_reports/status_record.h"
#include "common/session_description/sdp.h"
#include "platform/ip_address/ip_address.h"

namespace {

using namespace AudioTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

struct DescriptionDeleter {
    void operator()(MediaDescription* d) const { MediaDescription::destroy(d); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;

// One codec of a far side's description; kind takes a CODEC_ constant, not a payload type.
struct Codec {
    uint8_t payloadType;
    uint32_t kind;
    uint32_t clockRate;
};

// Builds the audio description a far side would send, with the codecs added in the order given. A
// refused codec is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value.
Description describe(const std::vector<Codec>& codecs) {
    Description d(MediaDescription::create());
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    d->mediaType = MEDIA_TYPE_AUDIO;
    for (const Codec& c : codecs) {
        MediaCodec* codec = MediaCodec::create(c.payloadType);
        MediaCodec::setType(codec, c.kind);
        codec->clockRate = c.clockRate;
        EXPECT_TRUE(MediaDescription::addCodec(d.get(), codec));
    }
    return d;
}

class HalvesTest : public ::testing::Test {
protected:
    void SetUp() override {
        side.start();
        // Starting the side creates its audio I/O object and logs that; the lines are dropped so
        // that every test begins with an empty log.
        env.takeLines();
    }
    // Each half owns a link of its own, but all links work on the fixture's one state: setReady()
    // therefore holds for every half of the test.
    std::unique_ptr<AudioRtpLink> link() {
        return std::unique_ptr<AudioRtpLink>(new FakeLink(state));
    }
    std::unique_ptr<RxAudio> makeRx() {
        return std::unique_ptr<RxAudio>(new RxAudio(link(), side, env));
    }
    std::unique_ptr<TxAudio> makeTx(AudioEventHandler* handler = nullptr) {
        return std::unique_ptr<TxAudio>(new TxAudio(link(), handler, side, env));
    }

    // The order of these members matters: the side is built on env and must be destroyed before
    // it. The halves are locals of the test bodies and so are gone before either.
    RecordingEnvironment env;
    AudioSide side{env};  // its audio I/O object is 100
    std::shared_ptr<FakeLink::State> state = std::make_shared<FakeLink::State>();
    Recorder recorder;
};

// ---- receive ----

TEST_F(HalvesTest, ReceiveHalfMakesItsDecoderAndUndoesItAll) {
    std::unique_ptr<RxAudio> rx = makeRx();
    EXPECT_EQ(101u, rx->decoderHandle());
    EXPECT_THAT(env.takeLines(),
                ElementsAre("create audio_decoder 101", "control 101 diagnostics\nenabled yes"));
    EXPECT_THAT(state->all(), ElementsAre("route 101", "enter rx"));
    rx->registerWithDispatcher();
    // The call hands the report in and dispatchPending() delivers it on this thread, so the
    // statistics can be read straight afterwards. Ssrc is read as hexadecimal and the packet count
    // as decimal.
    env.dispatcher().statusCallback(101, 5, "DecoderReport\nSsrc 1a2b\nPacketsReceived 10\n");
    env.dispatcher().dispatchPending();
    MediaStatistics statistics;
    ASSERT_TRUE(rx->getStatistics(&statistics));
    EXPECT_EQ(0x1a2bu, statistics.ssrc);
    EXPECT_EQ(10u, statistics.packets);
    rx->setMultiplexId(9);
    env.takeLines();
    rx.reset();
    // The decoder is disconnected from the playback input before it is destroyed. The link is
    // undone in a like order: the receive entry is cleared, then the route, and leaving the
    // session comes last.
    EXPECT_THAT(env.takeLines(), ElementsAre("disconnect 101:0 100:0", "destroy 101"));
    EXPECT_THAT(state->all(), ElementsAre("route 101", "enter rx", "rx entry 1 1 9",
                                          "rx entry 0 0 0", "unroute 101", "leave rx"));
    EXPECT_EQ(0u, side.playbackInputs().decoderOn(0));
    // Its route is gone: a late report reaches nobody.
    env.dispatcher().statusCallback(101, 5, "DecoderReport\nSsrc 1\n");
    // No expectation follows: the check is that delivering the report does not touch the destroyed
    // half.
    env.dispatcher().dispatchPending();
}

TEST_F(HalvesTest, ReceiveHalfOffersTheAudioDescription) {
    state->setProbe(true);
    std::unique_ptr<RxAudio> rx = makeRx();
    Description offer(rx->createLocalMediaDescription(true));
    ASSERT_NE(nullptr, offer);
    EXPECT_EQ(uint32_t{MEDIA_TYPE_AUDIO}, offer->mediaType);
    std::vector<std::string> codecs;
    for (const MediaCodec* c = MediaDescription::getCodecs(offer.get()); c; c = c->next) {
        codecs.push_back(std::to_string(c->payloadType) + " " + MediaCodec::getName(c));
    }
    // Payload types are numbered from 96 in the order of the list. The two speex entries share a
    // name and differ in clock rate, 8000 and 16000, as the SDP test shows.
    EXPECT_THAT(codecs,
                ElementsAre("96 speex", "97 speex", "98 opus", "99 telephone-event", "100 X-BW"));
    std::vector<AudioCodecRow> rows = defaultAudioCodecs();
    // With no codec left to offer there is no description at all, so callers must be ready for
    // null.
    for (AudioCodecRow& r : rows) r.offeredForReceive = false;
    setAudioCodecs(rows.data(), static_cast<uint32_t>(rows.size()));
    EXPECT_EQ(nullptr, rx->createLocalMediaDescription(true));
    // The table outlives this test, so the default rows go back for the tests after it.
    const std::vector<AudioCodecRow> shipped = defaultAudioCodecs();
    setAudioCodecs(shipped.data(), static_cast<uint32_t>(shipped.size()));
}

TEST_F(HalvesTest, TheOfferRoundTripsThroughSdpAndItsAnswerChoosesOpus) {
    state->setProbe(true);
    std::unique_ptr<RxAudio> rx = makeRx();
    // A plain pointer and not a Description: once added to the session the offer belongs to it and
    // is freed with it, so a second owner would free it twice.
    MediaDescription* offer = rx->createLocalMediaDescription(false);
    ASSERT_NE(nullptr, offer);
    offer->port = 5004;
    SessionDescription* session = SessionDescription::create();
    std::snprintf(session->originUserName, sizeof session->originUserName, "%s", "desko");
    // The 9 is the length of the address text.
    ip_address_parse(&session->originAddress, "127.0.0.1", 9);
    offer->address = session->originAddress;
    ASSERT_TRUE(SessionDescription::addMedia(session, offer));
    std::vector<char> text(16384);
    const size_t length = sdpWriteSessionDescription(text.data(), text.size(), session);
    SessionDescription::destroy(session);
    // Built with the written length, so the unused rest of the 16384-byte buffer stays out of the
    // string.
    const std::string sdp(text.data(), length);
    for (const char* line :
         {"m=audio 5004 RTP/AVP 96 97 98 99 100\r\n", "a=rtpmap:96 speex/8000\r\n",
          "a=rtpmap:97 speex/16000\r\n", "a=rtpmap:98 opus/48000\r\n",
          "a=rtpmap:99 telephone-event/8000\r\n", "a=rtpmap:100 X-BW/90000\r\n"}) {
        EXPECT_NE(std::string::npos, sdp.find(line)) << line << sdp;
    }
    std::vector<char> scratch(4096);
    SdpParser parser(scratch.data(), scratch.size());
    ASSERT_TRUE(parser.feed(sdp.data(), sdp.size()));
    ASSERT_TRUE(parser.finish());
    // The parsed session now belongs to the test. It is destroyed right after the transmit half
    // has been given its media, so the half must not rely on that memory later.
    SessionDescription* back = parser.take();
    ASSERT_NE(nullptr, back);
    ASSERT_NE(nullptr, back->media);
    std::unique_ptr<TxAudio> tx = makeTx();
    env.takeLines();
    tx->setRemoteMediaDescription(back->media);
    SessionDescription::destroy(back);
    // Opus is chosen although both speex entries stand before it in the offer. The telephone-event
    // entry is not a choice of its own: its payload type 99 and rate 8000 become the RFC 2833
    // lines of the opus text.
    EXPECT_THAT(env.controls(tx->encoderHandle()),
                ElementsAre("configure opus\npayload_type 98\nrfc2833_payload_type 99\n"
                            "rfc2833_rtp_clock_rate 8000\n",
                            "rfc6464\nID 2"));
}

TEST_F(HalvesTest, PlaybackInputsAreTakenInOrderAndCompacted) {
    std::unique_ptr<RxAudio> first = makeRx();   // decoder 101
    std::unique_ptr<RxAudio> second = makeRx();  // 102
    std::unique_ptr<RxAudio> third = makeRx();   // 103
    env.takeLines();
    first->setMultiplexId(5);
    second->setMultiplexId(0);
    third->setMultiplexId(7);
    // The audio I/O object has two playback inputs, 0 and 1, given out in order of asking. The
    // multiplex ids 5, 0 and 7 play no part in which input a decoder gets.
    EXPECT_THAT(env.takeLines(),
                ElementsAre("connect 101:0 100:0", "connect 102:0 100:1",
                            "print Couldn't connect rx audio to output; run out of slots\n"));
    // The third still receives (the base's work goes on).
    EXPECT_THAT(state->all(), Contains("rx entry 1 1 7"));
    first->stopReceiving();
    // Freeing input 0 moves the later decoder down: 102 is disconnected from input 1 and connected
    // to input 0, so the used inputs stay without a gap.
    EXPECT_THAT(env.takeLines(), ElementsAre("disconnect 101:0 100:0", "disconnect 102:0 100:1",
                                             "connect 102:0 100:0"));
    EXPECT_EQ(102u, side.playbackInputs().decoderOn(0));
    // A half that was refused is not connected when an input comes free; it has to ask again.
    third->setMultiplexId(7);
    EXPECT_THAT(env.takeLines(), ElementsAre("connect 103:0 100:1"));
    second.reset();
    // Destroying a half frees its input in the same way as stopReceiving(). The move of 103 is
    // finished before decoder 102 is destroyed.
    EXPECT_THAT(env.takeLines(), ElementsAre("disconnect 102:0 100:0", "disconnect 103:0 100:1",
                                             "connect 103:0 100:0", "destroy 102"));
    third->setMultiplexId(8);  // holds an input already
    EXPECT_TRUE(env.takeLines().empty());
}

TEST_F(HalvesTest, SenderReportsBecomeLipSyncMessages) {
    std::unique_ptr<RxAudio> rx = makeRx();
    env.takeLines();
    rtcp_sender_info info{};
    // The two NTP words are written one after the other as eight hexadecimal digits each. The RTP
    // time is padded likewise, so 0x11 becomes 00000011.
    info.ntpSeconds = 0x01020304;
    info.ntpFraction = 0xa0b0c0d0;
    info.rtpTimestamp = 0x11;
    rx->senderReportReceived(info);
    EXPECT_THAT(env.controls(101),
                ElementsAre("rtcp_lipsync\nntp_time 01020304a0b0c0d0\nrtp_time 00000011\n"
                            "uid 0000000000000000\nlipsync_enabled yes\n"));
}

// ---- transmit ----

TEST_F(HalvesTest, TransmitHalfStartsOnlyWhenActiveAndReady) {
    RecordingListener handler(recorder);
    std::unique_ptr<TxAudio> tx = makeTx(&handler);
    EXPECT_THAT(env.takeLines(), ElementsAre("create audio_encoder 101",
                                             "control 101 rtp_configure\nssrc 1234abcd\n"));
    // Being active is remembered but sends nothing while the session is not ready.
    tx->setActive(true);
    EXPECT_FALSE(tx->started());
    EXPECT_TRUE(env.takeLines().empty());
    state->setReady(true);
    // The half looks at the readiness again when it is told of a change, so the test passes the
    // news on after altering the state.
    tx->transportStateChanged();
    EXPECT_TRUE(tx->started());
    // The SSRC is sent a second time at the start, ahead of the connection, so the encoder has it
    // before any microphone sound arrives.
    EXPECT_THAT(env.takeLines(),
                ElementsAre("control 101 rtp_configure\nssrc 1234abcd\n",
                            "control 0 connect\nproducer_handle 100\nconsumer_handle 101"));
    EXPECT_THAT(recorder.take(), ElementsAre("muted 0", "volume 0"));
    EXPECT_EQ(101u, side.connectedEncoder());
    tx->setActive(true);  // no change
    EXPECT_TRUE(env.takeLines().empty());
    // The half is still active here; sending and being active are separate switches, and either
    // one turned off lets the microphone go.
    tx->setSend(false);
    EXPECT_FALSE(tx->started());
    EXPECT_THAT(env.takeLines(),
                ElementsAre("control 0 disconnect\nproducer_handle 100\nconsumer_handle 101"));
    EXPECT_THAT(state->all(), ElementsAre("enter tx", "route 101", "unroute 101"));
    EXPECT_EQ(0u, side.connectedEncoder());
}

TEST_F(HalvesTest, TheMicrophoneServesOneEncoderAndTheSecondStartsWhenItIsFree) {
    RecordingListener firstHandler(recorder, "first ");
    RecordingListener secondHandler(recorder, "second ");
    state->setReady(true);
    std::unique_ptr<TxAudio> first = makeTx(&firstHandler);    // encoder 101
    std::unique_ptr<TxAudio> second = makeTx(&secondHandler);  // 102
    first->setActive(true);
    // The second half is active from here on but has no microphone. It prints one message and
    // waits without reporting muted or volume to its listener.
    second->sendWithMultiplexId(4);  // switches on
    EXPECT_TRUE(first->started());
    EXPECT_FALSE(second->started());
    EXPECT_EQ(1u,
              env.count("print Microphone serves another encoder; transmit audio waits for it\n"));
    EXPECT_THAT(recorder.take(), ElementsAre("first muted 0", "first volume 0"));
    // Releasing the microphone starts the waiting half within this call; nothing is called on the
    // second half itself.
    first->setActive(false);
    EXPECT_TRUE(second->started());
    EXPECT_EQ(102u, side.connectedEncoder());
    EXPECT_THAT(recorder.take(), ElementsAre("second muted 0", "second volume 0"));
    // Whoever goes first, nothing is left connected.
    second.reset();
    EXPECT_EQ(0u, side.connectedEncoder());
}

// The content's audio stream beside the call's: it never takes the
// microphone (which stays with the call's encoder) and hears the machine's
// sound, through the grab's own output, only while a share with sound runs.
TEST_F(HalvesTest, TheShareSoundHalfHearsTheGrabAndLeavesTheMicrophoneAlone) {
    state->setReady(true);
    std::unique_ptr<TxAudio> voice = makeTx();    // encoder 101
    std::unique_ptr<TxAudio> content = makeTx();  // 102
    // Said before the half is made active, so that it does not ask for the microphone when it is
    // switched on.
    content->sendShareSound();
    voice->setActive(true);
    content->setActive(true);
    EXPECT_TRUE(voice->started());
    EXPECT_TRUE(content->started());
    EXPECT_EQ(101u, side.connectedEncoder());
    EXPECT_EQ(0u, side.shareSoundFeeding());  // no share with sound yet
    env.takeLines();
    side.setShareSound(true);
    // The microphone leaves the audio I/O object by output 0 and the grabbed sound by output 1.
    // The grab is switched on before the connection is made, and the stop below runs the other way
    // round: disconnect, then switch off.
    EXPECT_THAT(env.takeLines(), ElementsAre("control 100 audio_grab\noutput_index 1\nenabled yes",
                                             "connect 100:1 102:0"));
    EXPECT_EQ(102u, side.shareSoundFeeding());
    content->setActive(false);
    EXPECT_THAT(env.takeLines(), ElementsAre("disconnect 100:1 102:0",
                                             "control 100 audio_grab\noutput_index 1\nenabled no"));
    EXPECT_EQ(101u, side.connectedEncoder());
    // The share is still on, so activating the stream brings the grab back without another
    // setShareSound() call.
    content->setActive(true);
    EXPECT_EQ(102u, side.shareSoundFeeding());
    // Whatever goes first, the grab ends with its stream.
    content.reset();
    EXPECT_EQ(0u, side.shareSoundFeeding());
    // The log was last emptied before the stream was activated again, so the one line counted here
    // comes from the destruction.
    EXPECT_EQ(1u, env.count("control 100 audio_grab\noutput_index 1\nenabled no"));
    EXPECT_EQ(101u, side.connectedEncoder());
}

TEST_F(HalvesTest, DtmfIsRefusedBeforeTheSessionIsReady) {
    std::unique_ptr<TxAudio> tx = makeTx();
    env.takeLines();
    // A refused string is dropped and not kept for later: after the session becomes ready, the log
    // holds just the string sent then.
    EXPECT_FALSE(tx->sendDtmf("123#"));
    EXPECT_TRUE(env.takeLines().empty());
    state->setReady(true);
    // Null and empty strings are refused even in a ready session, and neither leaves a line in the
    // log.
    EXPECT_FALSE(tx->sendDtmf(""));
    EXPECT_FALSE(tx->sendDtmf(nullptr));
    EXPECT_TRUE(tx->sendDtmf("123#"));
    // The digits travel as the data of the control call, apart from its text, and all four go in
    // one call.
    EXPECT_THAT(env.takeLines(),
                ElementsAre(withData("control 101 dtmf_string\ncharacter_duration 100\n"
                                     "character_gap 40\nmethod rfc2833",
                                     "123#")));
}

TEST_F(HalvesTest, TheRemoteDescriptionConfiguresTheEncoder) {
    std::unique_ptr<TxAudio> tx = makeTx();
    env.takeLines();
    struct Case {
        std::vector<Codec> codecs;
        std::vector<std::string> sent;
    };
    // The cases run in order on one encoder, so each starts from the choice the one before it
    // left. In the first, opus wins although speex is listed earlier, and the numbers sent are the
    // far side's own, 111 and 101.
    const Case cases[] = {
        {{{97, CODEC_SPEEX, 16000}, {111, CODEC_OPUS, 48000}, {101, CODEC_TELEPHONE_EVENT, 8000}},
         {"configure opus\npayload_type 111\nrfc2833_payload_type 101\nrfc2833_rtp_clock_rate "
          "8000\n",
          "rfc6464\nID 2"}},
        // The same codec again: nothing.
        {{{111, CODEC_OPUS, 48000}}, {}},
        // Only codecs the table does not allow: the encoder stays as it was.
        {{{0, CODEC_PCMU, 8000}, {3, CODEC_UNKNOWN, 8000}}, {}},
        // No telephone-event: an empty RFC 2833 part.
        {{{96, CODEC_SPEEX, 8000}}, {"configure speex_nb\npayload_type 96\n", "rfc6464\nID 2"}},
    };
    for (const Case& c : cases) {
        Description remote = describe(c.codecs);
        remote->block.rtp.bandwidth = 0;
        tx->setRemoteMediaDescription(remote.get());
        // The comparison covers the whole list, so an empty one demands that nothing was sent.
        EXPECT_EQ(c.sent, env.controls(101));
        env.takeLines();
    }
    MediaStatistics statistics;
    ASSERT_TRUE(tx->getStatistics(&statistics));
    // These are the values of the last case, the choice now in force.
    EXPECT_STREQ("speex", statistics.codecName);
    EXPECT_EQ(96u, statistics.payloadType);
    EXPECT_EQ(8000u, statistics.clockRate);
    tx->configureEncoders();  // a new bitrate limit: the same choice
    // A null description is accepted and sends nothing, and configuring again after it sends
    // nothing either.
    tx->setRemoteMediaDescription(nullptr);
    tx->configureEncoders();
    EXPECT_TRUE(env.takeLines().empty());
}

TEST_F(HalvesTest, BitRateCodecsSendTheirBitRate) {
    std::vector<AudioCodecRow> rows = defaultAudioCodecs();
    // The index relies on the order of the default rows, so inserting a row before this one would
    // allow a different codec. The changed table is installed before the description arrives
    // because the choice is made from it.
    rows[3].allowedForSend = true;  // G.722.1
    setAudioCodecs(rows.data(), static_cast<uint32_t>(rows.size()));
    std::unique_ptr<TxAudio> tx = makeTx();
    env.takeLines();
    Description remote = describe({{102, CODEC_G7221, 16000}});
    MediaDescription::getCodecs(remote.get())->params.g7221.bitrate = 32000;
    tx->setRemoteMediaDescription(remote.get());
    // The bit rate comes from the far side's codec parameters. No telephone-event was described,
    // so the text has no RFC 2833 lines.
    EXPECT_THAT(
        env.controls(101),
        ElementsAre("configure g7221\npayload_type 102\nbit_rate 32000\n", "rfc6464\nID 2"));
    const std::vector<AudioCodecRow> shipped = defaultAudioCodecs();
    setAudioCodecs(shipped.data(), static_cast<uint32_t>(shipped.size()));
}

TEST_F(HalvesTest, DestroyingAStartedTransmitHalfLetsGoOfEverything) {
    state->setReady(true);
    std::unique_ptr<TxAudio> tx = makeTx();
    tx->registerWithDispatcher();
    tx->setActive(true);
    env.takeLines();
    tx.reset();
    // Nothing has switched the half off beforehand: its destructor must let go of the microphone,
    // and it does so before destroying the encoder.
    EXPECT_THAT(env.takeLines(),
                ElementsAre("control 0 disconnect\nproducer_handle 100\nconsumer_handle 101",
                            "destroy 101"));
    EXPECT_THAT(state->all(), ElementsAre("enter tx", "route 101", "unroute 101", "leave tx"));
    EXPECT_EQ(0u, side.connectedEncoder());
}

// Devices, selections, listeners, playback inputs and the codec table are
// walked and changed from several threads at once.
TEST_F(HalvesTest, ThreadsMeetWithoutHarm) {
    // Ready from the start, so that switching a half on really competes for the microphone instead
    // of waiting for the transport.
    state->setReady(true);
    RecordingListener handler(recorder);
    side.setMicrophoneMuteListener(&handler);
    std::unique_ptr<TxAudio> first = makeTx(&handler);
    std::unique_ptr<TxAudio> second = makeTx(&handler);
    std::unique_ptr<RxAudio> rx = makeRx();
    std::unique_ptr<StatusRecord> full(new StatusRecord{});
    // The two records have the same first and last values; one lists a capture device and the
    // other lists none, so alternating them makes the device come and go.
    full->audioDevices.first = full->audioDevices.last = 1;
    full->audioDevices.count = 1;
    std::strcpy(full->audioDevices.devices[0].name, "Mic");
    full->audioDevices.devices[0].capture = 1;
    std::unique_ptr<StatusRecord> empty(new StatusRecord{});
    empty->audioDevices.first = empty->audioDevices.last = 1;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) side.report(i % 2 ? *empty : *full);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Every start has its stop in the same round, which is why the monitor count must be 0
            // at the end.
            side.startLevelMonitor();
            side.setMicrophoneMuted(i % 2 == 0);
            side.stopLevelMonitor();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The two patterns overlap: in rounds 0, 6, 12 and so on both halves ask for the
            // microphone, and in the others one or both let go of it.
            first->setActive(i % 2 == 0);
            second->setActive(i % 3 == 0);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Taking and releasing the playback input in each round runs against the device
            // reports and the offers made by the other threads on the same half.
            rx->setMultiplexId(static_cast<uint32_t>(i));
            side.enumerateCaptureDevices(nullptr);
            rx->stopReceiving();
        }
    });
    threads.emplace_back([&] {
        const std::vector<AudioCodecRow> rows = defaultAudioCodecs();
        for (int i = 0; i < kRounds; ++i) {
            // The rows written are the default ones, so an offer must be possible at any moment
            // and the table needs no restoring afterwards.
            setAudioCodecs(rows.data(), static_cast<uint32_t>(rows.size()));
            Description offer(rx->createLocalMediaDescription(false));
            EXPECT_NE(nullptr, offer);
        }
    });
    // The threads use the test's locals by reference, so they must end before the checks below and
    // before those locals go.
    for (std::thread& t : threads) t.join();
    first->setActive(false);
    second->setActive(false);
    EXPECT_EQ(0u, side.levelMonitorCount());
    EXPECT_EQ(0u, side.connectedEncoder());
    EXPECT_EQ(0u, side.playbackInputs().decoderOn(0));
}

}  // namespace
