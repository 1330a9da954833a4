/*
 * Drives the audio encoder end to end with a fake codec whose output tells which context encoded a
 * frame and from what input. A test makes a stream, which joins a producer connection, an encoder
 * and a packet builder, then feeds frames and reads the packets the builder hands back. The tests
 * check RTP timestamps, telephone events, the activity trailer, the level extension and the shared
 * encoder, which lets equal encoders send one encoding. Codec contexts are found through a global
 * list in creation order, so tests pick them up right after the call that made them. The sharing
 * switch is global too, and the fixture puts it off around each test.
 */
#include "media/audio/audio_encoder/audio_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_encoder/audio_shared_encoder.h"
#include "media/audio/mixer/mixer.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"

namespace {

// A codec that writes a digest of its input: 4 bytes of checksum, the
// number of the context that encoded it and that context's call count.
struct FakeCodec {
    // Position in g_codecs at creation. It goes into the payload as one byte, so comparing payload
    // byte 4 with id works only for ids below 256.
    int id;
    std::string name;
    // Counts only the calls that wrote output. Tests use it to tell whether a context encoded a
    // frame or rested.
    int calls = 0;
    uint16_t packet_loss = 0;
    uint16_t throttle = 0;
};

std::vector<FakeCodec*> g_codecs;  // every context made, in order

// Takes two names because the encoder treats "aac_tip" specially, adding a trailer byte to its
// payloads. For a missing name or any other it returns null, which is how a test gets an encoder
// without a codec.
void* fakeCreate(const audio_codec_type* type) {
    if (!type->name || (strcmp(type->name, "fake") != 0 && strcmp(type->name, "aac_tip") != 0))
        return nullptr;
    // The id must be read from the size before the push below, so that g_codecs[id] is this
    // context.
    FakeCodec* c = new FakeCodec{static_cast<int>(g_codecs.size()), ""};
    g_codecs.push_back(c);
    return c;
}

void fakeDestroy(void* codec) {
    FakeCodec* c = static_cast<FakeCodec*>(codec);
    // The slot is cleared, not erased: the ids of later contexts stay equal to their positions,
    // and g_codecs.size() keeps counting every context ever made, across tests as well.
    for (FakeCodec*& slot : g_codecs) {
        if (slot == c) slot = nullptr;
    }
    delete c;
}

int fakeProcess(void* codec, const uint8_t* input, int input_bytes, int* input_used,
                uint8_t* output, int capacity, int* output_used) {
    FakeCodec* c = static_cast<FakeCodec*>(codec);
    uint32_t sum = 0;
    // The order of the bytes matters to this sum, not just their values: bytes 1, 2 give 1 * 31 +
    // 2 = 33, while 2, 1 give 63. Unsigned overflow simply wraps.
    for (int i = 0; i < input_bytes; ++i) sum = sum * 31 + input[i];
    *input_used = input_bytes;
    if (capacity < 6) return -1;
    // The checksum is stored in host byte order, which is enough because payloads are only
    // compared with each other within one run.
    memcpy(output, &sum, 4);
    output[4] = static_cast<uint8_t>(c->id);
    output[5] = static_cast<uint8_t>(++c->calls);
    *output_used = 6;
    return 0;
}

// Applies only the fields whose set flag is up, so a control call for the throttle leaves the name
// and the loss value as they were.
void fakeControl(void* codec, audio_codec_control* control) {
    FakeCodec* c = static_cast<FakeCodec*>(codec);
    if (control->set_name) c->name = control->name ? control->name : "";
    if (control->set_packet_loss) c->packet_loss = control->packet_loss;
    if (control->set_throttle) c->throttle = control->throttle;
}

const audio_codec_module FAKE_MODULE = {fakeCreate, fakeDestroy, fakeProcess, fakeControl,
                                        "fake aac_tip"};

audio_codec_type codecType(const char* name, uint32_t rate, uint32_t clock, uint16_t frame_ms = 20,
                           uint16_t frames = 1) {
    audio_codec_type t = {};
    t.name = name;
    t.sample_rate = rate;
    t.rtp_clock_rate = clock;
    t.frame_size_ms = frame_ms;
    t.frames_per_rtp_packet = frames;
    return t;
}

struct Packet {
    std::vector<uint8_t> bytes;
    int header_length;
    uint8_t payload_type() const { return bytes[1] & 0x7f; }
    bool marker() const { return (bytes[1] & 0x80) != 0; }
    uint32_t timestamp() const {
        // The RTP timestamp is big-endian. The first byte is widened to uint32_t before the shift
        // because as an int a value of 0x80 or more would be moved into the sign bit.
        return (uint32_t{bytes[4]} << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7];
    }
    std::vector<uint8_t> payload() const {
        // Everything after the header and its extensions, so a trailer byte added behind the
        // codec's output counts as payload here.
        return std::vector<uint8_t>(bytes.begin() + header_length, bytes.end());
    }
    // The one-byte header-extension element of id (-1 when absent).
    int extension(int id) const {
        // The X bit of the first RTP byte says whether there is a header extension at all.
        if (!(bytes[0] & 0x10)) return -1;
        // The extension follows the 12 fixed bytes and the CSRC list, 4 bytes for each entry
        // counted in the low nibble. Its length field counts 32-bit words and leaves out its own
        // 4-byte head.
        size_t at = 12 + 4 * (bytes[0] & 0x0f);
        size_t words = (bytes[at + 2] << 8) | bytes[at + 3];
        size_t end = at + 4 + 4 * words;
        for (size_t i = at + 4; i < end;) {
            // A zero byte is padding between elements and has no length nibble, so it is stepped
            // over singly.
            if (bytes[i] == 0) {
                ++i;
                continue;
            }
            // The high nibble is the id and the low nibble the data length less one: 0x30 is id 3
            // with one data byte, so the next element starts 2 bytes on.
            int element = bytes[i] >> 4;
            size_t length = (bytes[i] & 0x0f) + 1u;
            // Gives the whole first data byte, top bit included, so a test that expects 20 also
            // expects that bit to be clear.
            if (element == id) return bytes[i + 1];
            i += 1 + length;
        }
        return -1;
    }
};

// Owns the RTP context and all streams of a test, so that a test which stops at a failed ASSERT
// still has them taken down in order.
class EncoderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Done once for the suite and before any stream is configured, since configuring an
        // encoder is what looks for a codec by name.
        EXPECT_EQ(0, audio_codec_install_encoder(AUDIO_CODEC_SLOT_KIT, &FAKE_MODULE));
    }
    void SetUp() override {
        m_context = rtp_create_context(nullptr, "encoder test");
        audio_shared_encoder_set_enabled(false);
    }
    void TearDown() override {
        // The order follows who points at whom: the producer is cut from the encoder's input
        // first, the encoder goes before the builder it writes to, and the context goes last
        // because the builders were made from it.
        for (auto& s : m_streams) {
            audio_disconnect(&s->producer);
            audio_output_connection_destroy(&s->producer);
            audio_encoder_destroy(s->encoder);
            rtp_packet_builder_destroy(s->builder);
        }
        m_streams.clear();
        rtp_destroy_context(m_context);
        audio_shared_encoder_set_enabled(false);
    }
    struct Stream {
        rtp_packet_builder* builder = nullptr;
        audio_encoder* encoder = nullptr;
        audio_output_connection producer;
        std::vector<Packet> packets;
    };
    static void collect(void* user, rtp_packet* p) {
        // The bytes are copied so that a test can look at packets long after this callback has
        // returned.
        static_cast<Stream*>(user)->packets.push_back(
            {std::vector<uint8_t>(p->data, p->data + p->length), p->header_length});
    }
    // Builds a complete chain and returns it ready to feed. For a codec the fake accepts,
    // configuring adds one context, so right afterwards g_codecs.back() is this stream's own
    // codec. Payload type 96 marks audio, which lets a test tell it from telephone events sent
    // under another number.
    Stream& stream(const audio_codec_type& type) {
        m_streams.push_back(std::make_unique<Stream>());
        Stream& s = *m_streams.back();
        s.builder = rtp_packet_builder_create(m_context);
        rtp_packet_builder_set_output(s.builder, &s, collect);
        rtp_packet_builder_set_payload_type(s.builder, 96);
        s.encoder = audio_encoder_create(nullptr, s.builder, nullptr, "test");
        audio_encoder_configure(s.encoder, &type);
        audio_output_connection_init(&s.producer);
        audio_connect(&s.producer, audio_encoder_get_input(s.encoder));
        return s;
    }
    // A frame of ms at rate, every sample value.
    static audioframe* frame(uint32_t rate, int ms, int16_t value, uint32_t flags = 0) {
        // Mono samples: 16000 Hz and 20 ms give 16 * 20 = 320. The caller gets a reference and
        // must release it.
        std::vector<int16_t> v(rate / 1000 * static_cast<uint32_t>(ms), value);
        audioframe* f = audioframe_new_from_s16(nullptr, v.data(), static_cast<int>(v.size()), 1);
        f->metadata.sample_rate = rate;
        f->metadata.flags = flags;
        return f;
    }
    // Queues one frame and runs the encoder once. The reference stays with the caller, so the same
    // frame can go to several encoders, as the sharing tests need.
    static void feed(Stream& s, audioframe* f) {
        audio_output_put_frame(&s.producer, f);
        audio_encoder_process(s.encoder);
    }
    static void feed(Stream& s, uint32_t rate, int ms, int16_t value, uint32_t flags = 0) {
        audioframe* f = frame(rate, ms, value, flags);
        feed(s, f);
        audioframe_release(f);
    }
    rtp_context* m_context = nullptr;
    std::vector<std::unique_ptr<Stream>> m_streams;  // stable: builders point at them
};

// The step is counted on the RTP clock, not the input rate: 20 ms of 16000 Hz input on an 8000 Hz
// clock is 160, and two 20 ms frames in a packet at 8000 Hz make 320.
TEST_F(EncoderTest, TimestampsAdvanceByThePacketsSamplesOnTheRtpClock) {
    const struct {
        uint32_t rate, clock;
        uint16_t frame_ms, frames;
        uint32_t step;
    } rows[] = {{48000, 48000, 20, 1, 960}, {16000, 8000, 20, 1, 160}, {8000, 8000, 20, 2, 320}};
    for (const auto& row : rows) {
        Stream& s = stream(codecType("fake", row.rate, row.clock, row.frame_ms, row.frames));
        // Starts 256 below the wrap, so the run crosses it: with a step of 960 the second
        // timestamp is 704. The unsigned subtraction below still gives 960.
        audio_encoder_set_timestamp(s.encoder, 0xFFFFFF00u);
        for (int i = 0; i < 8; ++i) feed(s, row.rate, 20, 100);
        // With two frames to a packet, eight frames can fill only four packets, hence the modest
        // minimum.
        ASSERT_GE(s.packets.size(), 3u) << row.rate;
        EXPECT_EQ(s.packets[0].timestamp(), 0xFFFFFF00u);
        for (size_t i = 1; i < s.packets.size(); ++i)
            EXPECT_EQ(s.packets[i].timestamp() - s.packets[i - 1].timestamp(), row.step)
                << row.rate;
        EXPECT_EQ(s.packets[0].payload().size(), 6u);
    }
}

TEST_F(EncoderTest, TellsWhetherTheLastConfigureMadeACodec) {
    Stream& s = stream(codecType("fake", 48000, 48000));
    EXPECT_TRUE(audio_encoder_has_codec(s.encoder));
    const audio_codec_type refused = codecType("nothing takes this", 48000, 48000);
    // A refused type must also drop the codec made earlier, so the frames fed afterwards yield no
    // packets instead of going out in the old format.
    audio_encoder_configure(s.encoder, &refused);
    EXPECT_FALSE(audio_encoder_has_codec(s.encoder));
    for (int i = 0; i < 4; ++i) feed(s, 48000, 20, 100);
    EXPECT_TRUE(s.packets.empty());
    audio_encoder* fresh = audio_encoder_create(nullptr, s.builder, nullptr, "fresh");
    EXPECT_FALSE(audio_encoder_has_codec(fresh));
    audio_encoder_destroy(fresh);
    EXPECT_FALSE(audio_encoder_has_codec(nullptr));
}

TEST_F(EncoderTest, LossHintRisesHalfwayAndFallsBySixteenths) {
    Stream& s = stream(codecType("fake", 8000, 8000));
    // Each row starts from the hint before it: 0 to 100 gives 50, 50 to 100 gives 75, and 75 * 15
    // / 16 = 70.3 gives 70. The last row shows a bound on large input, as halfway from 70 to 1000
    // would be 535.
    const struct { uint32_t input, hint; } steps[] = {{100, 50}, {100, 75}, {0, 70}, {1000, 163}};
    for (const auto& step : steps) {
        audio_encoder_set_packet_loss_hint(s.encoder, step.input);
        EXPECT_EQ(audio_encoder_packet_loss_hint(s.encoder), step.hint) << step.input;
        EXPECT_EQ(g_codecs.back()->packet_loss, step.hint);
    }
    audio_encoder_set_throttle(s.encoder, 3);
    EXPECT_EQ(g_codecs.back()->throttle, 3);
    EXPECT_EQ(g_codecs.back()->name, "test");
}

// Two digits give four event packets each, and the "x" gives none. Audio goes on meanwhile, with
// twelve packets for twelve frames.
TEST_F(EncoderTest, DigitsGoOutAsTelephoneEventsWithEndBits) {
    Stream& s = stream(codecType("fake", 8000, 8000));
    audio_encoder_set_rfc2833(s.encoder, 101, 8000);
    audio_encoder_send_dtmf_string(s.encoder, "1#x", 3, 150, 50, false, true, 4, 1000);
    for (int i = 0; i < 12; ++i) feed(s, 8000, 20, 100);
    std::vector<Packet> events, audio;
    for (const Packet& p : s.packets) (p.payload_type() == 101 ? events : audio).push_back(p);
    ASSERT_EQ(events.size(), 8u);
    ASSERT_EQ(audio.size(), 12u);
    for (size_t i = 0; i < events.size(); ++i) {
        std::vector<uint8_t> e = events[i].payload();
        ASSERT_EQ(e.size(), 4u);
        // In the event payload, byte 0 is the event code, where "#" is 11. Byte 1 has the end bit
        // on top, set only in a digit's fourth packet, and the volume below it. The last two bytes
        // are the duration in clock units: 800 at 8000 Hz is 100 ms.
        EXPECT_EQ(e[0], i < 4 ? 1 : 11) << i;
        EXPECT_EQ(e[1], (i % 4 == 3 ? 0x80 : 0) | 9) << i;
        EXPECT_EQ((e[2] << 8) | e[3], 800) << i;
        EXPECT_EQ(events[i].marker(), i % 4 == 0) << i;
        // All packets of a digit keep the timestamp of its start. The second digit starts with the
        // fifth audio packet, 80 ms after the first.
        EXPECT_EQ(events[i].timestamp(), audio[i < 4 ? 0 : 4].timestamp()) << i;
    }
}

TEST_F(EncoderTest, ActivityByteFollowsTheLevelAboveTheFloor) {
    // The rows pin the bends of the curve: zero below 1, a steep climb to 90 at 20, then a slow
    // one up to 99. The steep part fits 1 + (d - 1) * 89 / 19, so 10 gives 43.2 and thus 43.
    const struct {
        float difference;
        int byte;
    } rows[] = {{0.5f, 0},   {1.0f, 1},   {10.0f, 43}, {19.9f, 89},
                {20.0f, 90}, {30.0f, 94}, {45.0f, 99}};
    for (const auto& row : rows)
        EXPECT_EQ(audio_encoder_activity_byte(row.difference), row.byte) << row.difference;

    Stream& tip = stream(codecType("aac_tip", 8000, 8000));
    feed(tip, 8000, 20, 0);      // the floor starts at silence
    feed(tip, 8000, 20, 32000);  // more than 40 above it
    ASSERT_EQ(tip.packets.size(), 2u);
    EXPECT_EQ(tip.packets[0].payload().size(), 7u);  // payload and the trailer byte
    EXPECT_EQ(tip.packets[0].bytes.back(), 0);
    EXPECT_EQ(tip.packets[1].bytes.back(), 99);
    // From here the given byte replaces the one worked out from the level, whatever the next frame
    // holds.
    audio_encoder_set_activity_byte(tip.encoder, true, true, 42);
    feed(tip, 8000, 20, 10000);
    EXPECT_EQ(tip.packets.back().bytes.back(), 42);

    Stream& plain = stream(codecType("fake", 8000, 8000));
    feed(plain, 8000, 20, 10000);
    EXPECT_EQ(plain.packets.back().payload().size(), 6u);  // no trailer outside TIP
}

TEST_F(EncoderTest, AudioLevelExtensionCarriesMinusDbov) {
    Stream& s = stream(codecType("fake", 8000, 8000));
    audio_encoder_set_rfc6464_id(s.encoder, 3);
    feed(s, 8000, 20, 2920);  // level -10.5: 21 dB below full scale, reported as 20
    // The same samples as before, but flagged as known silence: the flag overrides the measured
    // level, and 127 is the lowest level the extension can express.
    feed(s, 8000, 20, 2920, AUDIOFRAME_METADATA_ACTIVITY_KNOWN | AUDIOFRAME_METADATA_SILENT);
    ASSERT_EQ(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[0].extension(3), 20);
    EXPECT_EQ(s.packets[1].extension(3), 127);
    // Id 0 turns the extension off again.
    audio_encoder_set_rfc6464_id(s.encoder, 0);
    feed(s, 8000, 20, 2920);
    EXPECT_EQ(s.packets.back().extension(3), -1);
}

TEST_F(EncoderTest, SharedEncodingServesEqualEncodersOnceAndRestsTheOwnCodec) {
    audio_shared_encoder_set_enabled(true);
    audio_codec_type type = codecType("fake", 16000, 16000);
    Stream& a = stream(type);
    Stream& b = stream(type);
    // Each stream added one context, so a's own codec is the last but one. Both must be picked up
    // before feeding, because the shared context is appended later.
    FakeCodec* own_a = g_codecs[g_codecs.size() - 2];
    FakeCodec* own_b = g_codecs.back();
    const uint32_t flags = AUDIOFRAME_METADATA_SHAREABLE;
    for (int i = 0; i < 12; ++i) {
        audioframe* mix = frame(16000, 20, static_cast<int16_t>(100 + i), flags);
        // Both encoders get the same frame with the same source id and have equal codec types,
        // which is what lets them use one entry.
        mix->metadata.source_id = 77;
        feed(a, mix);
        feed(b, mix);
        audioframe_release(mix);
    }
    ASSERT_EQ(a.packets.size(), 12u);
    ASSERT_EQ(b.packets.size(), 12u);
    FakeCodec* shared = g_codecs.back();
    // Guards the checks below: had no shared context been made, the last one would still be b's
    // own.
    ASSERT_NE(shared, own_b);
    EXPECT_EQ(shared->name, "shared");
    EXPECT_EQ(shared->calls, 12);  // one encoding per frame for both
    EXPECT_EQ(own_a->calls, 9);    // the own codec rests from the tenth on
    EXPECT_EQ(own_b->calls, 9);
    // Starts at the tenth packet, where the own codecs have stopped at nine calls and the payload
    // must carry the shared context's id.
    for (size_t i = 9; i < 12; ++i) {
        EXPECT_EQ(a.packets[i].payload(), b.packets[i].payload()) << i;
        EXPECT_EQ(a.packets[i].payload()[4], shared->id) << i;
    }
    EXPECT_EQ(audio_encoder_shared_success_count(a.encoder), 12u);
    EXPECT_EQ(audio_shared_encoder_count(), 1);

    // A frame of another mixer output: the entry goes, the own codec encodes.
    audioframe* other = frame(16000, 20, 5, flags);
    other->metadata.source_id = 78;
    feed(a, other);
    audioframe_release(other);
    // The count starts over when the entry is given up. b has not seen the new frame, so its
    // report further down still says 12.
    EXPECT_EQ(audio_encoder_shared_success_count(a.encoder), 0u);
    EXPECT_EQ(own_a->calls, 10);
    EXPECT_EQ(a.packets.back().payload()[4], own_a->id);
    char report[256];
    audio_encoder_report(b.encoder, report, sizeof report, true);
    EXPECT_NE(strstr(report, "SharedEncodeSuccess 12\n"), nullptr) << report;
    EXPECT_NE(strstr(report, "RtpTimestampFrequency 16000\n"), nullptr) << report;
}

// The mixer's time moves only when a test adds to it, so each period is exactly 20 ms however fast
// the test runs. Both clock callbacks read this one value and so rise together.
uint64_t g_mixer_now_us = 1000000;
uint64_t mixerNowUs(void*) {
    return g_mixer_now_us;
}
uint64_t mixerNtp(void*) {
    return g_mixer_now_us << 12;
}

// Three listeners of one mix, each with its own encoder at one setting:
// the mix is encoded once per period and all three send the same payload.
TEST_F(EncoderTest, ListenersOfOneMixShareOneEncoding) {
    audio_shared_encoder_set_enabled(true);
    const audio_clock clock = {mixerNowUs, mixerNtp, nullptr};
    audio_mixer* mixer = mixer_create(nullptr, nullptr, "shared");
    mixer_set_clock(mixer, &clock);
    audio_output_connection talkers[2];
    for (int t = 0; t < 2; ++t) {
        audio_output_connection_init(&talkers[t]);
        audio_connect(&talkers[t], mixer_get_input(mixer, t));
    }
    audio_codec_type type = codecType("fake", 16000, 16000);
    std::vector<Stream*> listeners;
    for (int l = 0; l < 3; ++l) {
        Stream& s = stream(type);
        audio_disconnect(&s.producer);  // the mixer feeds it instead
        audio_connect(mixer_get_output(mixer, 10 + l), audio_encoder_get_input(s.encoder));
        listeners.push_back(&s);
    }
    // Taken after the three own contexts exist, so one more at the end means a single shared
    // context for all listeners.
    size_t shared_before = g_codecs.size();
    for (int period = 0; period < 40; ++period) {
        for (int t = 0; t < 2; ++t) {
            // The samples change every period, 1000 and 2000 at first, then 1001 and 2001, so the
            // mix differs from one period to the next.
            audioframe* f = frame(16000, 20, static_cast<int16_t>(1000 * (t + 1) + period));
            audio_output_put_frame(&talkers[t], f);
            audioframe_release(f);
        }
        // The order matters within a period: talkers deliver, time moves on, the mixer runs, and
        // only then do the encoders have a frame to process.
        g_mixer_now_us += 20000;
        audio_mixer_run(mixer);
        for (Stream* s : listeners) audio_encoder_process(s->encoder);
    }
    ASSERT_EQ(g_codecs.size(), shared_before + 1);  // one shared context
    FakeCodec* shared = g_codecs.back();
    for (Stream* s : listeners) {
        ASSERT_EQ(s->packets.size(), 40u);
        EXPECT_EQ(audio_encoder_shared_success_count(s->encoder), 40u);
        // By the eleventh packet the own codecs rest, so the payloads must match byte for byte,
        // context id and call count included.
        for (size_t i = 10; i < 40; ++i) {
            EXPECT_EQ(s->packets[i].payload(), listeners[0]->packets[i].payload()) << i;
            EXPECT_EQ(s->packets[i].payload()[4], shared->id) << i;
        }
    }
    // Once per period for all three listeners, where separate encoding would take 120 calls.
    EXPECT_EQ(shared->calls, 40);
    for (int l = 0; l < 3; ++l) {
        // The encoders outlive the mixer, so they are cut from its outputs before it is destroyed.
        // Joining the producers again restores the wiring that TearDown takes apart.
        audio_disconnect(mixer_get_output(mixer, 10 + l));
        audio_connect(&listeners[static_cast<size_t>(l)]->producer,
                      audio_encoder_get_input(listeners[static_cast<size_t>(l)]->encoder));
    }
    // The talkers are locals of this test and must be cut from the mixer while both still exist.
    for (audio_output_connection& t : talkers) {
        audio_disconnect(&t);
        audio_output_connection_destroy(&t);
    }
    mixer_destroy(mixer);
}

TEST_F(EncoderTest, WithSharingOffNothingIsRegistered) {
    audio_codec_type type = codecType("fake", 16000, 16000);
    Stream& s = stream(type);
    // The frame has the flag and a source id that sharing asks for, so only the switch, put off in
    // SetUp, keeps it from being shared.
    audioframe* mix = frame(16000, 20, 100, AUDIOFRAME_METADATA_SHAREABLE);
    mix->metadata.source_id = 5;
    int used = 0;
    uint8_t out[64];
    audio_shared_encoder* handle = nullptr;
    // With sharing off a direct call returns 0 and leaves the handle null, so there is nothing to
    // give back afterwards.
    EXPECT_EQ(audio_shared_encoder_encode(&handle, &type, 5, mix, &used, out, sizeof out), 0);
    EXPECT_EQ(handle, nullptr);
    feed(s, mix);
    audioframe_release(mix);
    EXPECT_EQ(audio_shared_encoder_count(), 0);
    EXPECT_EQ(audio_encoder_shared_success_count(s.encoder), 0u);
    EXPECT_EQ(s.packets.size(), 1u);
}

TEST_F(EncoderTest, InBandTonesChangeAFrameOthersHoldOnlyInACopy) {
    Stream& s = stream(codecType("fake", 8000, 8000));
    audio_encoder_send_dtmf_string(s.encoder, "5", 1, 100, 0, true, false, 4, 1000);
    // The test keeps its own reference while the encoder works. The tone must therefore be mixed
    // into a copy, and the held frame must still be 160 zero samples afterwards.
    audioframe* held = frame(8000, 20, 0);
    feed(s, held);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(static_cast<int16_t*>(held->data)[i], 0);
    audioframe_release(held);
    ASSERT_EQ(s.packets.size(), 1u);
    Stream& quiet = stream(codecType("fake", 8000, 8000));
    feed(quiet, 8000, 20, 0);
    EXPECT_NE(s.packets[0].payload(), quiet.packets[0].payload());  // the tone was encoded
}

}  // namespace
