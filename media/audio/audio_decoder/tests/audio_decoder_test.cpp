/*
 * Drives one audio decoder by hand and checks the frames, messages, callbacks and report lines
 * that come out. A test configures payload types, queues RTP packets through send or put, and then
 * calls audio_decoder_run, which decodes what is queued and answers the request flags it is given.
 * A small PCM codec makes the output predictable, and a consumer connected to output 0 keeps a
 * copy of what it is handed. Because packets only queue until a run, how many are sent before each
 * run is part of what a test checks. Table tests call TearDown and SetUp between rows to get a new
 * decoder on the same fixture object.
 */
#include "media/audio/audio_decoder/audio_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/audio/audio_decoder/tests/decoder_test_support.h"
#include "media/audio/dtmf/dtmf_generate.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/lipsync/lipsync.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

const uint8_t PCM_PT = 96;
const uint8_t CN_PT = 13;
const uint8_t EVENT_PT = 101;
const int TEST_SLOT = 3;
const uint8_t OVERSIZE_MARK = 0xEE;

// A decoder module "testpcm": the payload is the samples (host order); a
// payload starting with OVERSIZE_MARK decodes to 2048 samples; no payload
// conceals one packet of zeros.
struct TestPcm {
    // A copy of the caller's struct, so the caller's may go out of scope. The name inside it is
    // still the caller's pointer, which here is a string literal.
    audio_codec_type type;
};

// Counts testProcess calls without input. SetUp zeroes it, so a test can compare it with the
// report's counters or with the number of frames.
int g_concealments = 0;

// Refuses other codec names by returning null, so this module handles "testpcm" only, even with
// the real codec modules installed beside it.
void* testCreate(const audio_codec_type* t) {
    if (!t->name || strcmp(t->name, "testpcm") != 0) return nullptr;
    return new TestPcm{*t};
}
void testDestroy(void* c) {
    delete static_cast<TestPcm*>(c);
}
// Takes the whole payload as used and reports the output size in bytes, not samples. With null
// input it conceals instead of decoding.
int testProcess(void* c, const uint8_t* in, int in_bytes, int* used, uint8_t* out, int capacity,
                int* out_used) {
    const audio_codec_type& t = static_cast<TestPcm*>(c)->type;
    int bytes = 0;
    if (!in) {
        g_concealments++;
        // Bytes of one packet of 16-bit samples: milliseconds times rate over 1000, times 2 bytes,
        // hence the 500. At 8 kHz that is 20 * 1 * 8000 / 500 = 320 bytes, or 160 samples.
        bytes = static_cast<int>(t.frame_size_ms * t.frames_per_rtp_packet * t.sample_rate / 500);
        memset(out, 0, static_cast<size_t>(std::min(bytes, capacity)));
    } else if (in_bytes > 0 && in[0] == OVERSIZE_MARK) {
        bytes = 4096;
        memset(out, 0, static_cast<size_t>(bytes));
    } else {
        // A payload longer than the output buffer is cut to the buffer's size.
        bytes = std::min(in_bytes, capacity);
        memcpy(out, in, static_cast<size_t>(bytes));
    }
    *used = in_bytes;
    *out_used = bytes;
    return 0;
}
const audio_codec_module TEST_MODULE = {testCreate, testDestroy, testProcess, nullptr, "testpcm"};

// Builds a codec type with one 20 ms frame per packet, so 160 timestamp ticks at an 8 kHz clock.
// Sample rate and RTP clock are separate because one test declares a clock that differs from the
// real one. Fields not set here stay zero.
audio_codec_type codec(const char* name, int stream, uint32_t rate, uint32_t clock) {
    audio_codec_type t = {};
    t.name = name;
    t.sample_rate = rate;
    t.rtp_clock_rate = clock;
    t.frame_size_ms = 20;
    t.frames_per_rtp_packet = 1;
    t.stream_type_index = static_cast<uint8_t>(stream);
    return t;
}

// Plain values copied out of an audioframe, so tests can look at them after the run without
// holding the frame itself.
struct Frame {
    int samples;
    uint32_t timestamp;
    uint32_t fill;
    uint32_t flags;
    float energy;
    // True when the peak is 0, which a frame with no samples would satisfy too; tests that care
    // about the length check samples as well.
    bool all_zero;
    int peak;
    uint64_t capture_time;
    uint32_t reference_timestamp;
};

// A consumer keeping what reaches it.
struct Consumer {
    // Its callbacks get this object's address as context, so a Consumer must stay where it was
    // built while it is connected.
    audio_input_connection input;
    std::vector<Frame> frames;
    std::vector<audio_message> messages;
    Consumer() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* ctx, audioframe* f) {
            const int16_t* s = static_cast<const int16_t*>(f->data);
            int peak = 0;
            // The sample is widened to int before abs, so -32768 gives 32768 rather than
            // overflowing 16 bits.
            for (int i = 0; i < f->num_samples; ++i) peak = std::max(peak, std::abs(int{s[i]}));
            static_cast<Consumer*>(ctx)->frames.push_back(
                {f->num_samples, f->metadata.rtp_timestamp, f->metadata.fill, f->metadata.flags,
                 f->metadata.energy, peak == 0, peak, f->metadata.capture_time,
                 f->metadata.reference_rtp_timestamp});
            return true;
        };
        input.ops.message = [](void* ctx, audio_message m) {
            static_cast<Consumer*>(ctx)->messages.push_back(m);
        };
    }
    // The connection ends with the object. A consumer local to a test must be disconnected first
    // if the decoder outlives it.
    ~Consumer() { audio_input_connection_destroy(&input); }
};

// Fake media clock for the receiver's timestamp-frequency measure.
std::atomic<uint64_t> g_now_us{1000000};
// Installed with a frequency of 1000000, so one unit of g_now_us is a microsecond and time moves
// only when a test adds to it.
uint64_t fakeCounter() {
    return g_now_us.load();
}

// Owns the decoder and its main consumer. SetUp and TearDown may run several times in one test, so
// SetUp clears what the consumer collected; m_seq is not reset and simply goes on counting, which
// a new decoder takes as its starting point.
class AudioDecoderTest : public testing::Test {
protected:
    void SetUp() override {
        // Runs again for each test and each table row, so installing the same module in the same
        // slot must succeed every time.
        EXPECT_EQ(0, audio_codec_install_decoder(TEST_SLOT, &TEST_MODULE));
        DecoderTestSupport::installCodecModules();
        g_concealments = 0;
        m_consumer.frames.clear();
        m_consumer.messages.clear();
        m_decoder = audio_decoder_create(nullptr, nullptr, nullptr, "test");
        ASSERT_NE(m_decoder, nullptr);
        audio_connect(audio_decoder_get_output(m_decoder, 0), &m_consumer.input);
    }
    void TearDown() override {
        // The pointer is null here after a test whose callback destroyed the decoder and cleared
        // it.
        audio_decoder_destroy(m_decoder);
        // Undoes the fake clock a test may have installed, so that the next test does not run on a
        // counter that stands still.
        media_time_set_counter(nullptr, 0);
    }
    void configurePcm(uint32_t rate = 8000, uint32_t clock = 8000) {
        audio_codec_type t = codec("testpcm", AUDIO_STREAM_AUDIO, rate, clock);
        ASSERT_EQ(audio_decoder_configure(m_decoder, PCM_PT, &t), 0);
    }
    // One packet of samples of value (160 at 8 kHz), optionally with an
    // RFC 6464 level element of ID 1.
    void send(uint32_t timestamp, int level = -1, uint8_t pt = PCM_PT, int samples = 160,
              int16_t value = 1000) {
        // Forwards to the overload below with a constant signal, so both build packets the same
        // way.
        send(timestamp, std::vector<int16_t>(static_cast<size_t>(samples), value), level, pt);
    }
    // Builds header, optional level extension and payload in wire order. The sequence number is
    // the current m_seq, and put advances it afterwards. A negative level means no extension.
    void send(uint32_t timestamp, const std::vector<int16_t>& pcm, int level = -1,
              uint8_t pt = PCM_PT) {
        // Asks for a header without samples, because the extension has to sit between the header
        // and the payload.
        std::vector<uint8_t> bytes = DecoderTestSupport::pcmPacket(pt, m_seq, timestamp, {});
        if (level >= 0) {
            // Sets the header's extension bit; without it the extension bytes would be read as
            // audio.
            bytes[0] |= 0x10;
            // A one-byte-header extension (0xBEDE) one 32-bit word long. The element byte 0x10 is
            // ID 1 with length field 0, meaning one data byte, the level; two padding bytes fill
            // the word.
            std::vector<uint8_t> ext = {0xBE, 0xDE, 0, 1, 0x10, static_cast<uint8_t>(level), 0, 0};
            bytes.insert(bytes.end(), ext.begin(), ext.end());
        }
        // Copied in host byte order, which is how testProcess hands them back.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
        bytes.insert(bytes.end(), p, p + pcm.size() * 2);
        put(bytes);
    }
    void put(const std::vector<uint8_t>& bytes) {
        // Advances for hand-built packets as well, although those carry their own sequence bytes,
        // so a later send may skip numbers.
        m_seq++;
        rtp_packet* packet =
            rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test", false);
        ASSERT_NE(packet, nullptr);
        audio_decoder_put_packet(m_decoder, packet);
        // Gives up the test's own reference straight after queueing. The packet is decoded in a
        // later run, so the decoder has to keep its own hold on it.
        rtp_packet_release(packet);
    }
    std::string report() {
        char buffer[4096];
        // Passing false reads the counters without clearing them, so a test can call this
        // repeatedly.
        audio_decoder_report(m_decoder, buffer, sizeof buffer, false);
        return buffer;
    }

    audio_decoder* m_decoder = nullptr;
    Consumer m_consumer;
    uint16_t m_seq = 100;
};

// Returns the number after the first "key " in the report, or 0 when the line is missing, since
// the report leaves out some lines that have nothing to say. A key that is the tail of a longer
// one would match that one too, so pass full names.
int countOf(const std::string& report, const std::string& key) {
    size_t at = report.find(key + " ");
    return at == std::string::npos ? 0 : std::stoi(report.substr(at + key.size() + 1));
}

// The timestamp check: each row sends 20 ms packets at 8 kHz, a first one
// at its base and then the offsets given from it, one run per packet.
TEST_F(AudioDecoderTest, TimestampCheckTable) {
    struct Row {
        const char* what;
        uint32_t base;
        std::vector<uint32_t> offsets;
        int resets;
        int late;
        int gap;
        int frames;
    };
    // After a packet at T the decoder expects T + 160. With 320 expected, a packet at 800 leaves
    // 480 ticks, so three concealments and 2 + 3 + 1 = 6 frames. A packet at 2088 is 1768 ticks
    // (221 ms) ahead and resets the timeline instead of being filled. Being 400 ticks behind (240
    // against 640) drops the packet as late, while 8320 ticks behind (92000 against 100320) is a
    // reset. The base 0xFFFFFF00 passes zero at its third packet, so differences must be taken
    // modulo 2^32.
    const Row rows[] = {
        {"in order", 0, {160, 320, 480}, 0, 0, 0, 4},
        {"200 ms jump resets", 0, {160, 160 + 320 + 1600 + 8}, 1, 0, 0, 3},
        {"60 ms gap conceals 3", 0, {160, 320 + 480}, 0, 0, 3, 6},
        {"late packet dropped", 0, {160, 320, 480, 320 - 80}, 0, 1, 0, 4},
        {"repeated timestamp dropped as late", 0, {160, 320, 320}, 0, 1, 0, 3},
        {"reordered pair: the older one is late", 0, {160, 480, 320}, 0, 1, 1, 4},
        {"across the wrap", 0xFFFFFF00u, {160, 320, 480}, 0, 0, 0, 4},
        {"far behind resets", 100000, {160, 0u - 8000u, 160u - 8000u}, 1, 0, 0, 4},
        {"far behind across zero resets", 0, {160, 0u - 8000u, 160u - 8000u}, 1, 0, 0, 4},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        configurePcm();
        send(row.base);
        // Running after each packet makes the decoder judge it against the timeline as it stands.
        // The flags are 0, so no concealment comes from a consumer's request.
        audio_decoder_run(m_decoder, 0);
        for (uint32_t offset : row.offsets) {
            send(row.base + offset);
            audio_decoder_run(m_decoder, 0);
        }
        std::string r = report();
        EXPECT_EQ(countOf(r, "ExpectedTSReset"), row.resets) << row.what << "\n" << r;
        EXPECT_EQ(countOf(r, "PacketsSkippedLate"), row.late) << row.what;
        EXPECT_EQ(countOf(r, "ConcealedAudioGap"), row.gap) << row.what;
        // With no requests made, gaps are the only reason to call the codec without input, so its
        // own count must equal the reported one.
        EXPECT_EQ(g_concealments, row.gap) << row.what;
        EXPECT_EQ(static_cast<int>(m_consumer.frames.size()), row.frames) << row.what;
    }
}

TEST_F(AudioDecoderTest, GapConcealmentsCarryTheMissingTimestamps) {
    configurePcm();
    send(0);
    // The timeline expects 160 and gets 640. The missing 480 ticks are three packets, stamped 160,
    // 320 and 480. Both packets are queued before the single run, so the gap is found within one
    // run.
    send(160 + 480);
    audio_decoder_run(m_decoder, 0);
    ASSERT_EQ(m_consumer.frames.size(), 5u);
    const uint32_t expected[] = {0, 160, 320, 480, 640};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(m_consumer.frames[i].timestamp, expected[i]) << i;
    EXPECT_EQ(m_consumer.frames[1].fill, static_cast<uint32_t>(AUDIOFRAME_FILL_CONCEALED));
    EXPECT_EQ(m_consumer.frames[4].fill, static_cast<uint32_t>(AUDIOFRAME_FILL_REAL));
}

TEST_F(AudioDecoderTest, LatePacketSendsItsLatenessToEveryOutput) {
    Consumer second;
    audio_connect(audio_decoder_get_output(m_decoder, 1), &second.input);
    configurePcm();
    // After 320 the decoder expects 480. The last packet is stamped 240, so it is 240 ticks late,
    // 240 / 8 = 30 ms.
    for (uint32_t ts : {0u, 160u, 320u, 480u - 240u}) {
        send(ts);
        audio_decoder_run(m_decoder, 0);
    }
    for (Consumer* c : {&m_consumer, &second}) {
        std::vector<audio_message> timing;
        for (const audio_message& m : c->messages)
            if (m.kind == AUDIO_MESSAGE_TIMING) timing.push_back(m);
        ASSERT_EQ(timing.size(), 1u);
        EXPECT_EQ(timing[0].value[0], 30u);  // 240 ticks at 8 kHz
        EXPECT_EQ(timing[0].value[1], 20u);
    }
    // The second consumer is destroyed when the test body ends, before TearDown destroys the
    // decoder, so its output must be disconnected here.
    audio_disconnect(audio_decoder_get_output(m_decoder, 1));
}

TEST_F(AudioDecoderTest, ElevenQuietPacketsSwitchToSilenceMode) {
    configurePcm();
    audio_decoder_set_rfc6464_id(m_decoder, 1);
    for (int i = 0; i < 11; ++i) {
        // Level 90 stands for -90 dBov, whatever the samples are: the payload is still full of
        // 1000s. That lets the checks below tell decoded frames from silent ones.
        send(static_cast<uint32_t>(i * 160), 90);
        audio_decoder_run(m_decoder, 0);
        // Ten quiet packets are not enough; the mode starts with the eleventh, at index 10.
        EXPECT_EQ(audio_decoder_silence_mode(m_decoder), i == 10) << i;
    }
    // A single loud packet (-10 dBov) ends silence mode at once, and that same packet is decoded.
    send(11 * 160, 10);
    audio_decoder_run(m_decoder, 0);
    EXPECT_FALSE(audio_decoder_silence_mode(m_decoder));
    ASSERT_EQ(m_consumer.frames.size(), 12u);
    EXPECT_FALSE(m_consumer.frames[9].all_zero);
    // The eleventh packet is itself replaced by zeros, though its payload is not silent. It still
    // yields a full 160-sample frame, so the consumer's timeline has no hole.
    const Frame& quiet = m_consumer.frames[10];
    EXPECT_TRUE(quiet.all_zero);
    EXPECT_EQ(quiet.samples, 160);
    EXPECT_EQ(quiet.energy, -44.0f);
    EXPECT_EQ(quiet.flags & 0xCFu, 0xCFu);
    EXPECT_FALSE(m_consumer.frames[11].all_zero);
    // Energy here follows the level element, not the samples: (-0.05 - 10) * 0.5 = -5.025.
    EXPECT_EQ(m_consumer.frames[11].energy, (-0.05f - 10) * 0.5f);
}

// Level elements the decoder cannot read leave the level unknown: quiet
// levels in them never switch to silence mode, and every packet decodes.
TEST_F(AudioDecoderTest, BadLevelElementsLeaveTheLevelUnknown) {
    // Each extension is broken in one way. 0x11 is ID 1 with two data bytes; 0x1F asks for 16
    // bytes where none are left; 0x1000 is the two-byte-header profile; 0x20 is ID 2. Each is one
    // word long, so the payload start stays the same and the audio must still decode.
    const struct {
        const char* what;
        std::vector<uint8_t> extension;
    } rows[] = {
        {"two bytes long", {0xBE, 0xDE, 0, 1, 0x11, 90, 90, 0}},
        {"running past the extension", {0xBE, 0xDE, 0, 1, 0, 0, 0, 0x1F}},
        {"another profile", {0x10, 0x00, 0, 1, 0x01, 0x01, 90, 0}},
        {"another ID", {0xBE, 0xDE, 0, 1, 0x20, 90, 0, 0}},
    };
    for (const auto& row : rows) {
        TearDown();
        SetUp();
        configurePcm();
        audio_decoder_set_rfc6464_id(m_decoder, 1);
        // Twelve packets, one more than the eleven that would switch to silence mode had the level
        // been read as 90.
        for (int i = 0; i < 12; ++i) {
            // Sized once and copied into: GCC 12 misreads inserts into a
            // 12-byte vector as out-of-bounds copies (-Warray-bounds).
            std::vector<uint8_t> bytes(12 + row.extension.size() + 320, 0x10);
            // 0x90 is RTP version 2 with the extension bit set. The loop index is the sequence
            // number, so packets are consecutive. The payload bytes of 0x10 give non-zero samples,
            // which makes the all_zero check below meaningful.
            const uint8_t header[12] = {0x90, PCM_PT, 0,   static_cast<uint8_t>(i), 0, 0, 0, 0, 0,
                                        0,    0x12,   0x34};
            std::memcpy(bytes.data(), header, sizeof header);
            uint32_t timestamp = static_cast<uint32_t>(i * 160);
            for (int k = 0; k < 4; ++k)
                bytes[4 + static_cast<size_t>(k)] = static_cast<uint8_t>(timestamp >> (24 - 8 * k));
            if (!row.extension.empty())
                std::memcpy(bytes.data() + 12, row.extension.data(), row.extension.size());
            put(bytes);
            audio_decoder_run(m_decoder, 0);
            EXPECT_FALSE(audio_decoder_silence_mode(m_decoder)) << row.what << " " << i;
        }
        ASSERT_EQ(m_consumer.frames.size(), 12u) << row.what;
        for (const Frame& f : m_consumer.frames) {
            EXPECT_FALSE(f.all_zero) << row.what;
            EXPECT_EQ(f.fill, static_cast<uint32_t>(AUDIOFRAME_FILL_REAL)) << row.what;
        }
    }
}

// The same datagram twice: the audio receiver drops the copy and counts it;
// the decoder never sees it.
TEST_F(AudioDecoderTest, ADuplicatedDatagramIsDroppedByTheReceiverAndCounted) {
    configurePcm();
    send(0);
    audio_decoder_run(m_decoder, 0);
    // Built once with the current m_seq and queued directly rather than through put, so both
    // copies carry the same sequence number and timestamp.
    const std::vector<uint8_t> bytes =
        DecoderTestSupport::pcmPacket(PCM_PT, m_seq, 160, std::vector<int16_t>(160, 0x1010));
    for (int copy = 0; copy < 2; ++copy) {
        rtp_packet* packet =
            rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test", false);
        ASSERT_NE(packet, nullptr);
        audio_decoder_put_packet(m_decoder, packet);
        rtp_packet_release(packet);
        audio_decoder_run(m_decoder, 0);
    }
    EXPECT_EQ(m_consumer.frames.size(), 2u);
    std::string r = report();
    // Two different counters: PacketsDroppedLate is where the receiver's duplicate shows up, and
    // PacketsSkippedLate counts packets the decoder's own timestamp check refused, which must stay
    // 0. The copy is not counted as received either.
    EXPECT_EQ(countOf(r, "PacketsDroppedLate"), 1) << r;
    EXPECT_EQ(countOf(r, "PacketsReceived"), 2) << r;
    EXPECT_EQ(countOf(r, "PacketsSkippedLate"), 0) << r;
    EXPECT_EQ(countOf(r, "ExpectedTSReset"), 0) << r;
}

TEST_F(AudioDecoderTest, ClockOf90000MeasuredAt48000IsFixedTo48000) {
    media_time_set_counter(fakeCounter, 1000000);
    configurePcm(48000, 90000);
    // Timestamps move 960 for every 20 ms of fake clock, and 960 / 0.02 s = 48000 ticks a second,
    // against the configured 90000. The first packet sets the start, so 50 packets span 49 steps,
    // or 980 ms.
    for (int i = 0; i < 50; ++i) {
        if (i > 0) g_now_us += 20000;
        send(static_cast<uint32_t>(i * 960), -1, PCM_PT, 4);
        audio_decoder_run(m_decoder, 0);
    }
    // The correction is found during these runs but the output still has the old clock. The
    // payload type reads 255 until another packet selects the codec again, and only then does the
    // new clock reach the output.
    EXPECT_EQ(audio_decoder_output_rtp_clock(m_decoder), 90000u);
    std::string r = report();
    EXPECT_NE(r.find("RtpTimestampFixup 96 48000 48000\n"), std::string::npos) << r;
    EXPECT_EQ(audio_decoder_payload_type(m_decoder), 255);
    send(50 * 960, -1, PCM_PT, 4);
    audio_decoder_run(m_decoder, 0);
    EXPECT_EQ(audio_decoder_output_rtp_clock(m_decoder), 48000u);
    EXPECT_EQ(audio_decoder_payload_type(m_decoder), PCM_PT);
}

TEST_F(AudioDecoderTest, PayloadTypeTableRefusesTheThirtyThird) {
    audio_codec_type t = codec("testpcm", AUDIO_STREAM_AUDIO, 8000, 8000);
    // Fills all 32 entries. Configuring an existing payload type again reuses its entry, so it
    // works in a full table, while a new one is refused until another is removed.
    for (int pt = 0; pt < 32; ++pt) EXPECT_EQ(audio_decoder_configure(m_decoder, pt, &t), 0);
    EXPECT_EQ(audio_decoder_configure(m_decoder, 5, &t), 0);  // its own entry again
    EXPECT_EQ(audio_decoder_configure(m_decoder, 40, &t),
              audio_decoder_error(audio_error_kind::capacity));
    // A null codec type removes the entry, which makes room for payload type 40.
    EXPECT_EQ(audio_decoder_configure(m_decoder, 5, nullptr), 0);
    EXPECT_EQ(audio_decoder_configure(m_decoder, 40, &t), 0);
}

TEST_F(AudioDecoderTest, BadInputIsDroppedNotFatal) {
    audio_codec_type t = codec("testpcm", AUDIO_STREAM_AUDIO, 8000, 8000);
    // RTP payload types have seven bits, so 200 can never arrive in a packet.
    EXPECT_EQ(audio_decoder_configure(m_decoder, 200, &t),
              audio_decoder_error(audio_error_kind::invalid));
    // The payload type 97 is fine; the stream type is what gets refused. Since 97 is therefore not
    // configured, the packet sent with it below counts as unknown.
    t.stream_type_index = 7;
    EXPECT_EQ(audio_decoder_configure(m_decoder, 97, &t),
              audio_decoder_error(audio_error_kind::invalid));
    configurePcm();
    send(0, -1, 97);  // unknown payload type
    send(0, -1, PCM_PT, 0);
    // One sample whose low byte is the mark. On a little-endian host that byte comes first in the
    // payload and makes the codec return 2048 samples, a result the decoder must discard.
    send(160, -1, PCM_PT, 1, OVERSIZE_MARK);
    put({0x80, PCM_PT, 1});  // truncated header
    audio_decoder_run(m_decoder, AUDIO_REQUEST_SOON | AUDIO_REQUEST_PASSIVE);
    // Only the concealment of the empty packet's span comes out.
    for (const Frame& f : m_consumer.frames)
        EXPECT_EQ(f.fill, static_cast<uint32_t>(AUDIOFRAME_FILL_CONCEALED));
    // Each frame is matched by a codec call without input, so no frame came from the bad packets.
    EXPECT_EQ(static_cast<int>(m_consumer.frames.size()), g_concealments);
    // The codec "none" removes the payload type again.
    size_t before = m_consumer.frames.size();
    EXPECT_EQ(audio_decoder_configure(m_decoder, PCM_PT, nullptr), 0);
    send(320);
    audio_decoder_run(m_decoder, 0);
    EXPECT_EQ(m_consumer.frames.size(), before);
}

TEST_F(AudioDecoderTest, ShortRequestConcealsOnePacket) {
    configurePcm();
    send(0);
    audio_decoder_run(m_decoder, 0);
    // The expected timestamp is 160 after the first packet. The request is answered with a
    // concealment stamped 160, which moves the expectation to 320.
    audio_decoder_run(m_decoder, AUDIO_REQUEST_SHORT);
    ASSERT_EQ(m_consumer.frames.size(), 2u);
    EXPECT_EQ(m_consumer.frames[1].timestamp, 160u);
    EXPECT_EQ(m_consumer.frames[1].fill, static_cast<uint32_t>(AUDIOFRAME_FILL_CONCEALED));
    EXPECT_EQ(countOf(report(), "ConcealedAudioRequest"), 1);
    // The packet for 160 never comes, yet 320 is now exactly what is expected, so the span is not
    // concealed a second time as a gap.
    send(320);  // the concealment counts toward the allowance
    audio_decoder_run(m_decoder, 0);
    EXPECT_EQ(countOf(report(), "ConcealedAudioGap"), 0);
}

// A consumer that asks for audio whenever it holds none (as the mixer's
// resync FIFO does below its target) and a sender whose packets stopped for
// 160 ms and then came again at their pace, their timestamps going on from
// where they stopped: the concealments the consumer asked for meanwhile put
// the decoder's timeline ahead of every later packet. After three late
// packets in a row the decoder follows the stream again, and from then on
// the consumer hears the packets, not concealments fading to silence.
TEST_F(AudioDecoderTest, AStreamBehindTheRequestedConcealmentsIsFollowedAgain) {
    configurePcm();
    // Number of frames the consumer has taken; it holds a frame when the consumer's list is longer
    // than this.
    size_t pulled = 0;
    uint32_t ts = 0;
    // One 20 ms period: the consumer takes a frame or, holding none, asks
    // for one; then the sender's packet, when it sends, arrives.
    auto period = [&](bool sends) {
        if (m_consumer.frames.size() > pulled) {
            ++pulled;
        } else {
            // Asks before the period's packet is sent, the order that puts the timeline ahead of
            // the stream. The concealment may be handed over within this very run, so the list is
            // checked again afterwards.
            audio_decoder_run(m_decoder, AUDIO_REQUEST_SOON | AUDIO_REQUEST_SHORT);
            if (m_consumer.frames.size() > pulled) ++pulled;
        }
        // A silent period leaves ts as it is. The requested concealments advance the decoder's
        // expectation by 160 ticks each while the sender's stamps wait, so the first packets after
        // the pause are behind.
        if (!sends) return;
        send(ts);
        ts += 160;
        audio_decoder_run(m_decoder, 0);
    };
    // Ten periods of normal flow, eight silent ones (160 ms), then fifty with packets again. On
    // the resume the consumer holds nothing, so it keeps asking for concealments until the decoder
    // follows the stream.
    for (int i = 0; i < 10; ++i) period(true);
    for (int i = 0; i < 8; ++i) period(false);
    const size_t resumed = m_consumer.frames.size();
    for (int i = 0; i < 50; ++i) period(true);
    const std::string r = report();
    EXPECT_LE(countOf(r, "PacketsSkippedLate"), 3) << r;
    // Following the stream again is counted as one timestamp reset. More than one would mean that
    // the decoder had fallen behind the requests and had to catch up again.
    EXPECT_EQ(countOf(r, "ExpectedTSReset"), 1) << r;
    // The last second is the sender's audio, every frame of it.
    ASSERT_GE(m_consumer.frames.size(), resumed + 50);
    // Checks the last 40 frames, 800 ms out of the 50 resumed periods, which leaves the first ones
    // for the late packets and the reset.
    for (size_t i = m_consumer.frames.size() - 40; i < m_consumer.frames.size(); ++i) {
        EXPECT_EQ(m_consumer.frames[i].fill, static_cast<uint32_t>(AUDIOFRAME_FILL_REAL)) << i;
    }
}

TEST_F(AudioDecoderTest, EventsAreReportedOncePerTimestamp) {
    configurePcm();
    audio_codec_type ev = codec("rfc2833", AUDIO_STREAM_RFC2833, 8000, 8000);
    ASSERT_EQ(audio_decoder_configure(m_decoder, EVENT_PT, &ev), 0);
    std::vector<rfc2833_event_record> events;
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the user argument. The record arrives as raw bytes and is copied into the struct rather than
    // cast.
    audio_decoder_set_rfc2833_callback(
        m_decoder,
        [](void* user, const uint8_t record[6]) {
            rfc2833_event_record r;
            memcpy(&r, record, sizeof r);
            static_cast<std::vector<rfc2833_event_record>*>(user)->push_back(r);
        },
        &events);
    // Builds a whole packet with a four-byte event payload: the code, then 0x89 (end bit set,
    // volume 9), then a big-endian duration.
    auto event = [&](uint32_t ts, uint8_t code, uint16_t duration) {
        put({0x80, EVENT_PT, 0, 0, static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0, 0, 0x12, 0x34, code, 0x89,
             static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration)});
    };
    // Three packets of one event share the timestamp 800 and differ only in duration. One report
    // is expected, carrying the first packet's 160; the new timestamp 1600 makes the next event.
    event(800, 1, 160);
    event(800, 1, 320);
    event(800, 1, 480);
    event(1600, 11, 160);
    // Its payload is one byte where an event needs four, so it is dropped and only two events
    // remain.
    put({0x80, EVENT_PT, 0, 0, 0, 0, 9, 0, 0, 0, 0x12, 0x34, 5});  // short event
    audio_decoder_run(m_decoder, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, 1);
    EXPECT_EQ(events[0].volume, 9);
    EXPECT_EQ(events[0].duration, 160);
    EXPECT_EQ(events[1].event, 11);
}

TEST_F(AudioDecoderTest, ComfortNoiseAnswersRequestsUntilSpeech) {
    configurePcm();
    audio_codec_type cn = codec("cn", AUDIO_STREAM_COMFORT_NOISE, 8000, 8000);
    ASSERT_EQ(audio_decoder_configure(m_decoder, CN_PT, &cn), 0);
    send(0);
    audio_decoder_run(m_decoder, 0);
    // Stamped 160, where the speech left off. By itself it gives no frame; noise comes out only
    // when a consumer asks, one 20 ms frame per request, so the two runs below add frames at 160
    // and 320.
    put({0x80, CN_PT, 0, 0, 0, 0, 0, 160, 0, 0, 0x12, 0x34, 40});  // a 1-byte SID
    audio_decoder_run(m_decoder, 0);
    audio_decoder_run(m_decoder, AUDIO_REQUEST_SOON);
    audio_decoder_run(m_decoder, AUDIO_REQUEST_SOON);
    ASSERT_EQ(m_consumer.frames.size(), 3u);
    EXPECT_EQ(m_consumer.frames[1].samples, 160);
    EXPECT_EQ(m_consumer.frames[1].timestamp, 160u);
    EXPECT_EQ(m_consumer.frames[2].timestamp, 320u);
    std::string r = report();
    EXPECT_EQ(countOf(r, "ComfortNoisePackets"), 1) << r;
    EXPECT_EQ(countOf(r, "ComfortNoiseOutput"), 2) << r;
    // The noise has moved the timeline to 480, so 4000 is 3520 ticks (440 ms) ahead. In the middle
    // of speech a jump of this size would count as a reset; after comfort noise it must not.
    send(4000);  // speech again: timing restarts at its timestamp
    // The request is met by the queued speech, so no further noise frame is added and the total is
    // four.
    audio_decoder_run(m_decoder, AUDIO_REQUEST_SOON);
    EXPECT_EQ(countOf(report(), "ExpectedTSReset"), 0);
    ASSERT_EQ(m_consumer.frames.size(), 4u);
    EXPECT_EQ(m_consumer.frames[3].timestamp, 4000u);
}

// At 48 kHz a 20 ms noise frame is more than the generator gives at once.
TEST_F(AudioDecoderTest, ComfortNoiseFillsA48kHzFrame) {
    configurePcm(48000, 48000);
    audio_codec_type cn = codec("cn", AUDIO_STREAM_COMFORT_NOISE, 48000, 48000);
    ASSERT_EQ(audio_decoder_configure(m_decoder, CN_PT, &cn), 0);
    send(0, -1, PCM_PT, 960);
    // The timestamp bytes 3, 0xC0 are 960, right after the 960 samples sent before it.
    put({0x80, CN_PT, 0, 0, 0, 0, 3, 0xC0, 0, 0, 0x12, 0x34, 30});
    audio_decoder_run(m_decoder, 0);
    audio_decoder_run(m_decoder, AUDIO_REQUEST_SOON);
    ASSERT_EQ(m_consumer.frames.size(), 2u);
    const Frame& noise = m_consumer.frames[1];
    EXPECT_EQ(noise.samples, 960);
    // The noise must be audible yet quieter than the speech samples of 1000.
    EXPECT_GT(noise.peak, 0);
    EXPECT_LT(noise.peak, 1000);
}

TEST_F(AudioDecoderTest, LipsyncLinkMustBe48Bytes) {
    uint8_t link[64] = {};
    // One byte short and a larger buffer are both refused; the size must match exactly. It is the
    // size of two LinkMapping entries of 24 bytes each, as the skew test passes them.
    EXPECT_EQ(audio_decoder_set_lipsync_link(m_decoder, link, 47),
              audio_decoder_error(audio_error_kind::invalid));
    EXPECT_EQ(audio_decoder_set_lipsync_link(m_decoder, link, 64),
              audio_decoder_error(audio_error_kind::invalid));
    EXPECT_EQ(audio_decoder_set_lipsync_link(m_decoder, link, 48), 0);
}

TEST_F(AudioDecoderTest, RecordingsAreOwnerOnlyAndBadPathsRecordNothing) {
    std::string folder = TestSupport::makeTempFolder("adec");
    // A file that cannot be created gives false, and the decoder stays usable for the recordings
    // started below.
    EXPECT_FALSE(audio_decoder_record_wav(m_decoder, (folder + "/no/such/x.wav").c_str()));
    EXPECT_FALSE(audio_decoder_record_rtp(m_decoder, (folder + "/no/such/x.rtp").c_str(), false));
    std::string wav = folder + "/in.wav";
    std::string rtp = folder + "/in.rtp";
    ASSERT_TRUE(audio_decoder_record_wav(m_decoder, wav.c_str()));
    ASSERT_TRUE(audio_decoder_record_rtp(m_decoder, rtp.c_str(), true));
    configurePcm();
    send(0);
    send(160);
    audio_decoder_run(m_decoder, 0);
    // A null path and an empty one both stop the recording and return false. The files are
    // measured only after that.
    EXPECT_FALSE(audio_decoder_record_wav(m_decoder, nullptr));    // stopped
    EXPECT_FALSE(audio_decoder_record_rtp(m_decoder, "", false));  // stopped
    for (const std::string& path : {wav, rtp}) {
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // Recordings hold call audio, so only the owner may read or write them.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    struct stat st = {};
    ASSERT_EQ(stat(wav.c_str(), &st), 0);
    // A 44-byte WAV header plus two packets of 160 samples at 2 bytes, 684 bytes in all.
    EXPECT_EQ(st.st_size, 44 + 2 * 160 * 2);
    ASSERT_EQ(stat(rtp.c_str(), &st), 0);
    // Per packet, the 12-byte RTP header, the 320-byte payload and 12 more bytes the recording
    // adds: 2 * 344 = 688.
    EXPECT_EQ(st.st_size, 2 * (12 + 12 + 320));
}

TEST_F(AudioDecoderTest, SampleCallbackSeesEveryDecodedPacket) {
    configurePcm();
    // One entry per callback. Two packets decoded in a single run must give two calls of 160
    // samples, not one of 320.
    std::vector<int> counts;
    audio_decoder_set_callback(
        m_decoder,
        [](void* user, const int16_t*, int count, int rate) {
            EXPECT_EQ(rate, 8000);
            static_cast<std::vector<int>*>(user)->push_back(count);
        },
        &counts);
    send(0);
    send(160);
    audio_decoder_run(m_decoder, 0);
    EXPECT_EQ(counts, (std::vector<int>{160, 160}));
}

// In-band digits are reported once; suppression takes the tone out of the
// audio that goes on.
TEST_F(AudioDecoderTest, InBandDigitIsDetectedAndSuppressed) {
    struct Row {
        bool suppress;
        bool quiet_mid_tone;
    };
    // The digit must be reported whether or not the tone is suppressed, so detection has to work
    // on the audio before suppression changes it.
    for (const Row row : {Row{false, false}, Row{true, true}}) {
        TearDown();
        SetUp();
        configurePcm();
        std::vector<int> digits;
        audio_decoder_set_dtmf_detection(
            m_decoder,
            [](void* user, int digit) { static_cast<std::vector<int>*>(user)->push_back(digit); },
            &digits, true, row.suppress, false);
        const int packets = 15;
        for (int i = 0; i < packets; ++i) {
            std::vector<int16_t> pcm(160, 0);
            // The position i * 160 makes each call continue the tone where the previous packet
            // ended, so the decoder hears one unbroken digit across packet borders. The buffer
            // starts as zeros.
            dtmf_generate("5", 1, 8000, 1600, 400, pcm.data(), 160, i * 160, 1000);
            send(static_cast<uint32_t>(i * 160), pcm);
            audio_decoder_run(m_decoder, 0);
        }
        EXPECT_EQ(digits, std::vector<int>{5}) << row.suppress;
        ASSERT_EQ(static_cast<int>(m_consumer.frames.size()), packets);
        int mid = m_consumer.frames[6].peak;  // 120..140 ms: inside the tone
        // Suppression is judged by the peak in the middle of the tone: under 2000 when on, at or
        // above it when off.
        EXPECT_EQ(mid < 2000, row.quiet_mid_tone) << row.suppress << " peak " << mid;
    }
}

// A decoder linked to another takes the shared lip-sync mapping and stamps
// it on frames of the same RTP clock, while the stream's lip-sync switch is
// on (it may come before any codec is selected).
TEST_F(AudioDecoderTest, LinkedDecoderStampsTheSharedMapping) {
    // The link packs two 32-bit values. The low half, 9, is the first argument of
    // lipsync_table_put and the high half, 7, the second.
    const uint64_t link = 0x0000000700000009ull;
    lipsync_output shared = {0x1122334455667788ull, 4321, 8000};
    uint8_t mapping[16];
    // The mapping is handed over as 16 raw bytes: an 8-byte NTP time, a 4-byte RTP timestamp and a
    // 4-byte clock rate.
    memcpy(mapping, &shared, sizeof mapping);
    lipsync_table_put(9, 7, mapping, 0);
    audio_decoder_set_decoder_link(m_decoder, false, link);
    configurePcm();
    // On, off and on again shows that the switch acts on the frames that follow each time, and
    // that the mapping is still there after an off period.
    for (bool enabled : {true, false, true}) {
        m_consumer.frames.clear();
        audio_decoder_rtcp_lipsync(m_decoder, 0, 0, 0, enabled, 0);
        // m_seq goes up by one per packet, so the timestamps step by 160 and each packet follows
        // the last without a gap, giving one frame per row.
        send(160u * m_seq);
        audio_decoder_run(m_decoder, 0);
        ASSERT_EQ(m_consumer.frames.size(), 1u);
        const Frame& f = m_consumer.frames[0];
        EXPECT_EQ((f.flags & AUDIOFRAME_METADATA_CAPTURE_TIME) != 0, enabled);
        if (enabled) {
            EXPECT_EQ(f.capture_time, shared.ntp);
            EXPECT_EQ(f.reference_timestamp, 4321u);
        }
    }
    // The table is shared between decoders and outlives this one, so the entry has to be taken out
    // again.
    lipsync_table_remove(9, 7);
}

namespace {

// What the consumer of the lip-sync test answers about its playout.
audio_playout_timing g_timing = {};

// Field order and sizes matter, as the array is passed as raw bytes: four 32-bit fields and a
// 64-bit one make 24 bytes, and two entries the required 48.
struct LinkMapping {
    uint32_t ntp_low, ntp_high, rtp_timestamp, clock_rate;
    uint64_t local_time;
};

// An NTP time keeps whole seconds in its upper 32 bits and the fraction in the lower ones, which
// are zero here.
uint64_t ntpSeconds(uint32_t seconds) {
    return uint64_t{seconds} << 32;
}

}  // namespace

// The skew needs fresh references on every side (video link, sender report,
// the consumer's playout); the first round only primes them. With the
// stream's switch off no skew is computed and the result says "no sync".
TEST_F(AudioDecoderTest, LipsyncSwitchDecidesTheSkew) {
    // Answers from the global g_timing, because a function pointer cannot capture; the loop sets
    // that value before each update.
    m_consumer.input.ops.get_timing = [](void*, audio_playout_timing* t) {
        *t = g_timing;
        return true;
    };
    for (bool enabled : {true, false}) {
        // A decoder of its own for each row.
        audio_decoder_destroy(m_decoder);
        m_decoder = audio_decoder_create(nullptr, nullptr, nullptr, "lipsync");
        ASSERT_NE(m_decoder, nullptr);
        audio_connect(audio_decoder_get_output(m_decoder, 0), &m_consumer.input);
        uint8_t result[32] = {};
        // The callback copies the 32-byte result into the local array, whose address is the user
        // pointer, so it must outlive the updates made in the loop.
        audio_decoder_set_lipsync_callback(
            m_decoder, result, [](void* user, int, const uint8_t r[32]) { memcpy(user, r, 32); });
        configurePcm();
        send(0);
        audio_decoder_run(m_decoder, 0);
        for (uint32_t round = 0; round < 2; ++round) {
            const uint32_t s = 2 * round;  // every reference moves on by two seconds
            // Two points on the video line, one second and 90000 ticks apart, which gives the 90
            // kHz clock that the result carries further down.
            LinkMapping video[2] = {
                {0, 100 + s, 90000 * s, 90000, 5},
                {0, 101 + s, 90000 * (s + 1), 90000, 5},
            };
            ASSERT_EQ(audio_decoder_set_lipsync_link(m_decoder, video, sizeof video), 0);
            // The sender report puts tick 8000 * s at second 10 + s, so tick 8000 * (s + 1) falls
            // at 11 + s. That is exactly the pair the consumer answers with, hence a skew of 0 ms.
            audio_decoder_rtcp_lipsync(m_decoder, ntpSeconds(10 + s), 8000 * s, 0, enabled, 7);
            g_timing = {ntpSeconds(11 + s), 8000 * (s + 1), 8000, {0, 0}};
            audio_decoder_update_lipsync(m_decoder);
        }
        char skew[128];
        const bool computed = audio_decoder_print_lipsync(m_decoder, skew, sizeof skew) > 0;
        EXPECT_EQ(computed, enabled);
        EXPECT_EQ(report().find("LipSyncSkewMS 0\n") != std::string::npos, enabled) << report();
        // The result's leading bytes are read as a lipsync_output. With the switch off its clock
        // rate is 0, which marks "no sync".
        lipsync_output handed = {};
        memcpy(&handed, result, sizeof handed);
        EXPECT_EQ(handed.clock_rate, enabled ? 90000u : 0u) << enabled;
    }
}

// Takes the address of the test's pointer and clears it after the destroy, so the test can see
// that the callback ran and TearDown does not destroy the same decoder twice.
void destroyThrough(void* user) {
    audio_decoder** d = static_cast<audio_decoder**>(user);
    audio_decoder_destroy(*d);
    *d = nullptr;
}

// Each callback may destroy the decoder; the rest of the run is skipped and
// nothing is touched after it (ASan would see it).
TEST_F(AudioDecoderTest, DestroyInsideACallbackIsSafe) {
    struct Row {
        const char* what;
        bool events;
        size_t frames;  // audio comes before events in a run
    };
    // The sample callback ends the run after the first packet's frame. The event callback comes
    // after the audio: the packet at 0, concealments at 160 and 320 and the packet at 480 make
    // four frames.
    for (const Row row : {Row{"sample callback", false, 1}, Row{"event callback", true, 4}}) {
        TearDown();
        SetUp();
        configurePcm();
        audio_codec_type ev = codec("rfc2833", AUDIO_STREAM_RFC2833, 8000, 8000);
        ASSERT_EQ(audio_decoder_configure(m_decoder, EVENT_PT, &ev), 0);
        if (row.events) {
            audio_decoder_set_rfc2833_callback(
                m_decoder, [](void* user, const uint8_t*) { destroyThrough(user); }, &m_decoder);
        } else {
            audio_decoder_set_callback(
                m_decoder, [](void* user, const int16_t*, int, int) { destroyThrough(user); },
                &m_decoder);
        }
        send(0);
        send(480);  // a gap: concealments would call back again
        put({0x80, EVENT_PT, 0, 0, 0, 0, 3, 0, 0, 0, 0x12, 0x34, 1, 0x0a, 0, 160});
        // A copy of the pointer for the run, since the callback sets m_decoder to null while the
        // run is still on the stack.
        audio_decoder* d = m_decoder;
        // The short request would add another concealment after the audio, but the decoder is gone
        // by then, so the frame counts above do not include one.
        audio_decoder_run(d, AUDIO_REQUEST_SHORT);
        EXPECT_EQ(m_decoder, nullptr) << row.what;
        EXPECT_EQ(m_consumer.frames.size(), row.frames) << row.what;
    }
}

// In the first ten runs a backlog of more than five packets loses its
// oldest packet with each new one.
TEST_F(AudioDecoderTest, StartUpBacklogIsTrimmed) {
    configurePcm();
    // The seventh packet finds six waiting and pushes out the one at 0; the eighth pushes out 160.
    // Six are left, starting at 320.
    for (int i = 0; i < 8; ++i) send(static_cast<uint32_t>(i * 160));
    audio_decoder_run(m_decoder, 0);
    ASSERT_EQ(m_consumer.frames.size(), 6u);
    EXPECT_EQ(m_consumer.frames[0].timestamp, 320u);
    // Ten more runs take the decoder past its start-up phase, so the next eight packets are all
    // kept: 6 + 8 = 14 frames.
    for (int i = 0; i < 10; ++i) audio_decoder_run(m_decoder, 0);
    for (int i = 8; i < 16; ++i) send(static_cast<uint32_t>(i * 160));
    audio_decoder_run(m_decoder, 0);
    EXPECT_EQ(m_consumer.frames.size(), 14u);
}

// Packets arrive on the receive thread while the worker runs the decoder:
// every packet comes out once, in order.
TEST_F(AudioDecoderTest, PacketsFromAnotherThreadAllComeOut) {
    configurePcm();
    const int packets = 200;
    // Built before the thread starts, with sequence numbers of their own, so the receiving thread
    // touches neither m_seq nor the fixture's helpers.
    std::vector<std::vector<uint8_t>> datagrams;
    for (int i = 0; i < packets; ++i) {
        uint32_t ts = static_cast<uint32_t>(i * 160);
        uint16_t seq = static_cast<uint16_t>(1000 + i);
        std::vector<uint8_t> d = {0x80,
                                  PCM_PT,
                                  static_cast<uint8_t>(seq >> 8),
                                  static_cast<uint8_t>(seq),
                                  static_cast<uint8_t>(ts >> 24),
                                  static_cast<uint8_t>(ts >> 16),
                                  static_cast<uint8_t>(ts >> 8),
                                  static_cast<uint8_t>(ts),
                                  0,
                                  0,
                                  0x12,
                                  0x34};
        // Fills the payload with bytes of 1, which makes 160 small non-zero samples.
        d.resize(d.size() + 320, 1);
        datagrams.push_back(d);
    }
    for (int i = 0; i < 11; ++i) audio_decoder_run(m_decoder, 0);  // past the start-up trim
    std::atomic<bool> sent{false};
    std::thread receiver([&] {
        for (const std::vector<uint8_t>& bytes : datagrams) {
            rtp_packet* p =
                rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test", false);
            audio_decoder_put_packet(m_decoder, p);
            rtp_packet_release(p);
        }
        // Set after the last packet is queued, so the wait below cannot end while packets are
        // still to come.
        sent = true;
    });
    // This thread alone runs the decoder, so the consumer's list needs no lock. A timeout is only
    // an EXPECT, because the test must go on to the join: destroying a running std::thread would
    // end the process.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        audio_decoder_run(m_decoder, 0);
        return sent && m_consumer.frames.size() >= static_cast<size_t>(packets);
    }));
    receiver.join();
    // One more run after the join brings out whatever might be left, so the exact count below
    // would also show a packet delivered twice.
    audio_decoder_run(m_decoder, 0);
    ASSERT_EQ(m_consumer.frames.size(), static_cast<size_t>(packets)) << report();
    for (int i = 0; i < packets; ++i)
        EXPECT_EQ(m_consumer.frames[static_cast<size_t>(i)].timestamp,
                  static_cast<uint32_t>(i * 160));
}

// Report lines come in a fixed order, the conditional ones only when set,
// the codec changes only above one; a reset clears octets and frames.
TEST_F(AudioDecoderTest, ReportLinesAndReset) {
    configurePcm();
    audio_codec_type other = codec("testpcm", AUDIO_STREAM_AUDIO, 8000, 8000);
    ASSERT_EQ(audio_decoder_configure(m_decoder, 97, &other), 0);
    send(0);
    audio_decoder_run(m_decoder, 0);
    std::string first = report();
    // rfind from position 0 tests for a prefix, which fixes the order of the first lines. The
    // octets are 12 header bytes plus 320 of payload.
    EXPECT_EQ(first.rfind("PayloadType 96\nDecoderOctetsReceived 332\nFramesDecoded 1\n", 0), 0u)
        << first;
    EXPECT_EQ(first.find("CodecChangeCount"), std::string::npos);
    // Payload types go 96, 97, 96. The very first selection counts too, so the total is 3.
    send(160, -1, 97);
    send(320, -1, PCM_PT);
    audio_decoder_run(m_decoder, 0);
    char buffer[4096];
    // Asks for a reset: this report still shows the old values, and the lines are gone from the
    // next one.
    audio_decoder_report(m_decoder, buffer, sizeof buffer, true);
    EXPECT_EQ(countOf(buffer, "CodecChangeCount"), 3) << buffer;
    EXPECT_EQ(countOf(buffer, "FramesDecoded"), 3);
    std::string after = report();
    EXPECT_EQ(after.find("DecoderOctetsReceived"), std::string::npos) << after;
    EXPECT_EQ(after.find("FramesDecoded"), std::string::npos);
    char tiny[8];
    // The text is cut to the buffer: seven characters plus the terminating zero, and the return
    // value is the length written.
    EXPECT_EQ(audio_decoder_report(m_decoder, tiny, sizeof tiny, false), 7);
    EXPECT_STREQ(tiny, "Payload");
}

// SRTP of our own sender: the decoder's receivers take it with the same key,
// drop it with another, and take plain packets again after the reset.
TEST_F(AudioDecoderTest, SrtpPacketsDecodeWithTheirKeyOnly) {
    configurePcm();
    uint8_t key[30];
    for (int i = 0; i < 30; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t wrong[30];
    memcpy(wrong, key, sizeof wrong);
    // One flipped bit is enough to make the packets fail authentication.
    wrong[3] ^= 0x40;
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    ASSERT_EQ(rtp_tx_enable_srtp(tx, 0x1234, false, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    std::vector<std::vector<uint8_t>> wire;
    rtp_tx_set_output(tx, &wire, [](void* user, rtp_packet* p) {
        // Part of the packet may lie in a prefix before data, so the bytes on the wire start
        // used_prefix_bytes earlier. They are copied, because the packet is released once rtp_tx
        // returns.
        const uint8_t* start = p->data - p->used_prefix_bytes;
        static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(
            start, start + p->length + p->used_prefix_bytes);
    });
    for (int i = 0; i < 4; ++i) {
        std::vector<int16_t> pcm(160, 500);
        rtp_packet* p = rtp_packet_create(nullptr, PCM_PT, false, static_cast<uint16_t>(10 + i),
                                          static_cast<uint32_t>(i * 160), 0x1234, pcm.data(), 320);
        ASSERT_EQ(rtp_tx(tx, p), 0);
        rtp_packet_release(p);
    }
    rtp_tx_destroy(tx);
    ASSERT_EQ(wire.size(), 4u);
    // RTP header, payload and the 80-bit authentication tag of this suite, which is 10 bytes.
    ASSERT_EQ(wire[0].size(), 12u + 320u + 10u);
    EXPECT_EQ(audio_decoder_srtp_configure(m_decoder, 0x1234, true, VN_SRTP_AES_128_CM_SHA1_80,
                                           wrong, 30),
              0);
    put(wire[0]);
    audio_decoder_run(m_decoder, 0);
    EXPECT_TRUE(m_consumer.frames.empty());
    // Configuring the same source again replaces the wrong key, and the packets that follow
    // decode.
    EXPECT_EQ(
        audio_decoder_srtp_configure(m_decoder, 0x1234, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30),
        0);
    put(wire[1]);
    put(wire[2]);
    audio_decoder_run(m_decoder, 0);
    ASSERT_EQ(m_consumer.frames.size(), 2u);
    EXPECT_EQ(m_consumer.frames[0].peak, 500);
    audio_decoder_srtp_reset(m_decoder);
    // The encrypted packets taken so far had sequence numbers up to 12 and timestamps up to 320.
    // Going on with 13 and 480 makes the plain packet the next in line, so it gives exactly one
    // frame.
    m_seq = 13;  // the sender's next
    send(480);
    audio_decoder_run(m_decoder, 0);
    EXPECT_EQ(m_consumer.frames.size(), 3u);
}

// Needs no decoder: it collects the module's error codes and has the shared checker compare them,
// and their texts, with the range registered as "audio decoder".
TEST(AudioDecoderErrors, LieInTheModulesOwnRow) {
    const int codes[] = {audio_decoder_error(audio_error_kind::invalid),
                         audio_decoder_error(audio_error_kind::no_memory),
                         audio_decoder_error(audio_error_kind::capacity)};
    EXPECT_EQ(vn_error_codes_check("audio decoder", codes, std::size(codes), audio_error_text), 0);
}

}  // namespace
