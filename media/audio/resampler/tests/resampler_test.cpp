/*
 * Checks the resampler at three levels: frames and blocks converted directly, the connected stage,
 * and the error codes. Converted frames are compared value for value with a separate Speex state,
 * which works as long as both begin with empty history. The stage test drives the input operations
 * by hand, as a producer would, and collects the output in a small consumer.
 */
#include <speex/speex_resampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/resampler/vn_resampler.h"

namespace {

// step is the phase advance in radians per value, not per sample, so a stereo frame holds one sine
// running across its interleaved channels.
std::vector<int16_t> toneS16(int values, double step) {
    std::vector<int16_t> v(values);
    for (int i = 0; i < values; ++i) v[i] = static_cast<int16_t>(9000 * std::sin(i * step));
    return v;
}

// v is interleaved, so 1920 values in 2 channels make a frame of 960 samples. The caller releases
// the frame.
audioframe* s16Frame(const std::vector<int16_t>& v, int channels, uint32_t rate) {
    audioframe* f =
        audioframe_new_from_s16(nullptr, v.data(), static_cast<int>(v.size()) / channels, channels);
    f->metadata.sample_rate = rate;
    return f;
}

// The same conversion straight through a fresh Speex state.
std::vector<int16_t> direct(const std::vector<int16_t>& in, int channels, uint32_t in_rate,
                            uint32_t out_rate) {
    int err = 0;
    // The quality, 3 here, must equal the module's AUDIO_RESAMPLER_QUALITY, or the exact
    // comparison fails.
    SpeexResamplerState* st = speex_resampler_init(channels, in_rate, out_rate, 3, &err);
    spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size() / channels);
    // Rounds down as the module does: 960 samples from 48000 to 16000 give 320, and 160 from 8000
    // to 44100 give 882.
    spx_uint32_t out_len = static_cast<spx_uint32_t>(uint64_t{out_rate} * in_len / in_rate);
    std::vector<int16_t> out(out_len * channels);
    speex_resampler_process_interleaved_int(st, in.data(), &in_len, out.data(), &out_len);
    speex_resampler_destroy(st);
    out.resize(out_len * channels);
    return out;
}

// Each test gets its own resampler, but the rows of a loop inside one test share it along with its
// filter history.
class ResamplerTest : public testing::Test {
protected:
    void SetUp() override { m_r = audioframe_resampler_create(nullptr, nullptr); }
    void TearDown() override { audioframe_resampler_destroy(m_r); }
    audioframe_resampler* m_r = nullptr;
};

// Each row changes the channel count from the row before, which forces a new state. A row that
// kept the count would carry over history and no longer match the fresh state in direct.
TEST_F(ResamplerTest, FramesMatchADirectSpeexCallAndFollowChannelChanges) {
    const struct {
        int channels;
        uint32_t in_rate, out_rate;
    } rows[] = {{1, 48000, 16000}, {2, 48000, 16000}, {1, 8000, 44100}};  // each row a fresh state
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " " << r.in_rate << "->" << r.out_rate);
        // A fiftieth of a second is 20 ms: 960 samples per channel at 48000.
        std::vector<int16_t> in = toneS16(static_cast<int>(r.in_rate / 50) * r.channels, 0.05);
        audioframe* f = s16Frame(in, r.channels, r.in_rate);
        f->metadata.rtp_timestamp = 1234;
        audioframe* out = audioframe_resample(m_r, f, r.out_rate);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->metadata.sample_rate, r.out_rate);
        EXPECT_EQ(out->metadata.rtp_timestamp, 1234u);
        std::vector<int16_t> expected = direct(in, r.channels, r.in_rate, r.out_rate);
        const int16_t* got = static_cast<const int16_t*>(out->data);
        EXPECT_EQ(std::vector<int16_t>(got, got + out->num_samples * r.channels), expected);
        audioframe_release(out);
        audioframe_release(f);
    }
}

TEST_F(ResamplerTest, EqualRatesGiveTheSameFrame) {
    audioframe* f = s16Frame(toneS16(320, 0.1), 1, 16000);
    audioframe* out = audioframe_resample(m_r, f, 16000);
    EXPECT_EQ(out, f);
    // One reference is f's own and one came with the result, so releasing out leaves f usable for
    // the zero-rate case below.
    EXPECT_EQ(f->reference_count.load(), 2);
    audioframe_release(out);
    f->metadata.sample_rate = 0;
    EXPECT_EQ(audioframe_resample(m_r, f, 16000), nullptr);
    audioframe_release(f);
}

TEST_F(ResamplerTest, BlocksAreTenMilliseconds) {
    const struct {
        uint32_t in_rate, out_rate;
        int channels, out;
    } rows[] = {
        {48000, 44100, 1, 441}, {8000, 16000, 2, 160}, {32000, 32000, 1, 320}, {0, 16000, 1, 0}};
    for (const auto& r : rows) {
        // Sized for the largest row: 48000 mono reads 480 values, while 441 x 2 leaves room for
        // the 320 values of the stereo row.
        std::vector<int16_t> src = toneS16(480 * 2, 0.02), dst(441 * 2, 0);
        EXPECT_EQ(audioframe_resample_block(m_r, src.data(), r.in_rate, dst.data(), r.out_rate,
                                            r.channels),
                  r.out)
            << r.in_rate << "->" << r.out_rate;
        if (r.in_rate == r.out_rate) {
            EXPECT_EQ(dst[319], src[319]);
        }
    }
    // A null source is refused before the destination is used, so that may be null too.
    EXPECT_EQ(audioframe_resample_block(m_r, nullptr, 8000, nullptr, 16000, 1), 0);
    std::vector<float> fsrc(480, 0.25f), mix(160, 1.0f);
    audioframe_resample_block_to_float(m_r, fsrc.data(), 48000, mix.data(), 16000, 1);
    // The block is added to the mix, not written over it: 1.0 + 0.25. The last sample is checked
    // because the filter has settled by then.
    EXPECT_NEAR(mix[159], 1.25f, 0.05f);
    EXPECT_EQ(audioframe_resampler_set_rates(m_r, 0, 8000, 1),
              audio_resampler_error(audio_error_kind::invalid));
}

// A consumer that keeps the last frame it was given.
struct Sink {
    audio_input_connection input;
    audioframe* last = nullptr;
    int messages = 0;
};
// Takes its own reference, because the stage releases a converted frame as soon as this returns.
bool sinkPut(void* c, audioframe* f) {
    Sink* s = static_cast<Sink*>(c);
    audioframe_release(s->last);
    s->last = audioframe_addref(f);
    return true;
}
float sinkSpace(void*) {
    return 60.0f;
}
void sinkMessage(void* c, audio_message) {
    static_cast<Sink*>(c)->messages++;
}

// With output rate 0 the 960 samples pass unchanged; with 16000 they become 960 x 16000 / 48000 =
// 320.
TEST(ResamplerStage, ConvertsOrFollowsTheInputRate) {
    const struct {
        uint32_t output_rate;
        uint32_t frame_rate;
        int out_samples;
        float space;
    } rows[] = {{0, 48000, 960, 60.0f}, {16000, 48000, 320, 60.0f * 8000 / 16000}};
    for (const auto& r : rows) {
        vn_resampler* stage = vn_resampler_create(nullptr, nullptr, r.output_rate, "test");
        Sink sink;
        audio_input_connection_init(&sink.input, &sink);
        sink.input.ops.put_frame = sinkPut;
        sink.input.ops.space_ms = sinkSpace;
        sink.input.ops.message = sinkMessage;
        audio_input_connection* in = vn_resampler_get_input(stage);
        audioframe* f = s16Frame(toneS16(960, 0.03), 1, r.frame_rate);
        // Must come before the connect. The refused frame leaves the input rate at 8000, which the
        // space check relies on.
        EXPECT_FALSE(in->ops.put_frame(in->context, f));  // nothing downstream
        audio_connect(vn_resampler_get_output(stage), &sink.input);
        EXPECT_FLOAT_EQ(in->ops.space_ms(in->context), r.space);  // before any frame: 8000 Hz
        ASSERT_TRUE(in->ops.put_frame(in->context, f));
        EXPECT_EQ(vn_resampler_get_input_rate(stage), r.frame_rate);
        EXPECT_EQ(sink.last->num_samples, r.out_samples);
        in->ops.message(in->context, audio_message{AUDIO_MESSAGE_FORMAT, 0, {48000, 1}, {}});
        in->ops.message(in->context, audio_message{AUDIO_MESSAGE_TIMING, 0, {30, 20}, {}});
        // Two messages were sent; the format one stops in the stage, so the sink counts one.
        EXPECT_EQ(sink.messages, 1);
        // Both ends must be disconnected before either is destroyed, as destroying a connected
        // stage is fatal.
        audio_disconnect(vn_resampler_get_output(stage));
        audioframe_release(sink.last);
        audioframe_release(f);
        audio_input_connection_destroy(&sink.input);
        vn_resampler_destroy(stage);
    }
}

TEST(ResamplerErrors, LieInTheModulesOwnRow) {
    // These are the two kinds the resampler returns: invalid for bad arguments, rates when Speex
    // cannot create a state.
    const int codes[] = {audio_resampler_error(audio_error_kind::invalid),
                         audio_resampler_error(audio_error_kind::rates)};
    EXPECT_EQ(vn_error_codes_check("audio resampler", codes, std::size(codes), audio_error_text),
              0);
}

}  // namespace
