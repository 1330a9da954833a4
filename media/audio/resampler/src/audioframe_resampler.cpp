/*
 * Converts audio between sample rates with a Speex state that is kept from call to call, so the
 * filter's history carries over from one frame or block to the next. Each conversion first passes
 * through audioframe_resampler_set_rates, which reuses, retunes, rebuilds or drops that state to
 * suit the rates and channel count. Whole frames come back as a new frame or as another reference
 * to the input, while the block calls write 10 ms into the caller's buffer. Because the state is
 * shared by all these calls and has no lock, one resampler serves one stream on one thread at a
 * time.
 */
#include "media/audio/resampler/audioframe_resampler.h"

#include <speex/speex_resampler.h>

#include <cstring>
#include <new>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/records/audio_util/audio_util.h"

// The state and the three numbers change together: either state is null and in_rate, out_rate and
// channels are 0, or state is set and they describe it.
struct audioframe_resampler {
    media_block_allocator* allocator = nullptr;  // kept for the owner
    audioframe_context* afc = nullptr;           // owner's
    SpeexResamplerState* state = nullptr;        // owned
    uint32_t in_rate = 0;
    uint32_t out_rate = 0;
    int channels = 0;
    std::vector<float> scratch;  // block_to_float's converted block
};

namespace {

void dropState(audioframe_resampler* r) {
    if (r->state) speex_resampler_destroy(r->state);
    r->state = nullptr;
    r->in_rate = r->out_rate = 0;
    r->channels = 0;
}

// out_rate x n / in_rate in 64 bits, limited to what a frame may hold.
uint32_t scaledCount(uint32_t n, uint32_t in_rate, uint32_t out_rate) {
    // Rounds down: 960 samples from 48000 to 16000 give 320, and 100 samples from 44100 to 16000
    // give 36. The product is widened first because 48000 x 96000 already exceeds 32 bits. in_rate
    // must not be 0, which the caller checks.
    uint64_t count = static_cast<uint64_t>(out_rate) * n / in_rate;
    return count > AUDIOFRAME_MAX_SAMPLES ? AUDIOFRAME_MAX_SAMPLES : static_cast<uint32_t>(count);
}

// Prepares the state for a block; false when there is nothing to convert with.
bool readyForBlock(audioframe_resampler* r, const void* src, uint32_t in_rate, uint32_t out_rate,
                   int channels) {
    if (!src || in_rate == 0 || out_rate == 0 || channels <= 0) return false;
    return audioframe_resampler_set_rates(r, in_rate, out_rate, channels) == AUDIO_OK;
}

}  // namespace

audioframe_resampler* audioframe_resampler_create(media_block_allocator* allocator,
                                                  audioframe_context* afc) {
    audioframe_resampler* r = new (std::nothrow) audioframe_resampler();
    if (!r) return nullptr;
    r->allocator = allocator;
    r->afc = afc ? afc : audioframe_default_context();
    return r;
}

void audioframe_resampler_destroy(audioframe_resampler* r) {
    if (!r) return;
    dropState(r);
    delete r;
}

// Leaves the state ready for the next conversion, with the cheapest change that will do: none, a
// new rate in place, or a new state.
int audioframe_resampler_set_rates(audioframe_resampler* r, uint32_t in_rate, uint32_t out_rate,
                                   int channels) {
    // Equal rates need no filter, so the state goes and a later conversion starts with empty
    // history. This test comes before the argument checks, so the channel count is not looked at
    // here.
    if (in_rate == out_rate) {
        dropState(r);
        return AUDIO_OK;
    }
    if (in_rate == 0 || out_rate == 0 || channels <= 0)
        return audio_resampler_error(audio_error_kind::invalid);
    // Speex fixes the channel count when a state is made, so another count needs a new state.
    if (channels != r->channels) dropState(r);
    vn_debugout_write("audio_resampler_set_rates", in_rate, out_rate,
                      static_cast<uint32_t>(channels), 0);
    if (r->state) {
        if (in_rate == r->in_rate && out_rate == r->out_rate) return AUDIO_OK;
        vn_debugout_write("resamp change rate", in_rate, out_rate, 0, 0);
        // Retuning in place keeps the filter's memory, so a stream that changes rate goes on
        // without a restart.
        if (speex_resampler_set_rate(r->state, in_rate, out_rate) == RESAMPLER_ERR_SUCCESS) {
            r->in_rate = in_rate;
            r->out_rate = out_rate;
            return AUDIO_OK;
        }
        vn_debugout_write("change rate failed", in_rate, out_rate, 0, 0);
        // Dropping the state here lets the code below try again with a fresh one at the same
        // rates.
        dropState(r);
    }
    int error = 0;
    r->state = speex_resampler_init(static_cast<spx_uint32_t>(channels), in_rate, out_rate,
                                    AUDIO_RESAMPLER_QUALITY, &error);
    if (!r->state || error != RESAMPLER_ERR_SUCCESS) {
        // Clears the numbers as well, so the next call finds no state and tries to create one
        // again.
        dropState(r);
        return audio_resampler_error(audio_error_kind::rates);
    }
    r->in_rate = in_rate;
    r->out_rate = out_rate;
    r->channels = channels;
    return AUDIO_OK;
}

// The caller gets one reference to release, whether the result is a new frame or the input itself.
// Null means no frame, a zero rate, a byte-typed frame, or a failed setup, allocation or
// conversion.
audioframe* audioframe_resample(audioframe_resampler* r, audioframe* frame, uint32_t out_rate) {
    if (!frame) return nullptr;
    audioframe_check(frame, "resample");
    uint32_t in_rate = frame->metadata.sample_rate;
    if (in_rate == 0 || out_rate == 0 || frame->sample_type == AS_BYTES) return nullptr;
    int channels = audio_sample_num_channels(frame->sample_type);
    if (audioframe_resampler_set_rates(r, in_rate, out_rate, channels) != AUDIO_OK) return nullptr;
    // Comes after the rates are set, so that passing a frame through also drops the old state.
    if (in_rate == out_rate) return audioframe_addref(frame);
    uint32_t n = static_cast<uint32_t>(frame->num_samples);
    uint32_t capacity = scaledCount(n, in_rate, out_rate);
    audioframe* out = audioframe_new(r->afc, frame->sample_type, static_cast<int>(capacity) + 2);
    if (!out) return nullptr;
    // Copies everything, the timestamp included, then corrects what the conversion changes: the
    // rate, and the flags for energy and duration, which were set for the input frame.
    out->metadata = frame->metadata;
    out->metadata.sample_rate = out_rate;
    out->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
    spx_uint32_t in_len = n;
    spx_uint32_t out_len = capacity;
    // Both lengths count samples per channel, not interleaved values. Speex overwrites out_len
    // with the number it produced, which may be below capacity and becomes the frame's
    // num_samples.
    int err = audio_sample_is_float_type(frame->sample_type)
                  ? speex_resampler_process_interleaved_float(
                        r->state, static_cast<const float*>(frame->data), &in_len,
                        static_cast<float*>(out->data), &out_len)
                  : speex_resampler_process_interleaved_int(
                        r->state, static_cast<const spx_int16_t*>(frame->data), &in_len,
                        static_cast<spx_int16_t*>(out->data), &out_len);
    if (err != RESAMPLER_ERR_SUCCESS) {
        audioframe_release(out);
        return nullptr;
    }
    out->num_samples = static_cast<int32_t>(out_len);
    return out;
}

// Takes in_rate / 100 samples per channel and returns out_rate / 100, so 48000 to 44100 reads 480
// and returns 441. dst must hold that count times channels. Unusable arguments return 0 and leave
// dst untouched.
int audioframe_resample_block(audioframe_resampler* r, const int16_t* src, uint32_t in_rate,
                              int16_t* dst, uint32_t out_rate, int channels) {
    if (!readyForBlock(r, src, in_rate, out_rate, channels)) return 0;
    spx_uint32_t out_len = out_rate / 100;
    if (in_rate == out_rate) {
        memcpy(dst, src, sizeof(int16_t) * (in_rate / 100) * static_cast<size_t>(channels));
        return static_cast<int>(out_len);
    }
    spx_uint32_t in_len = in_rate / 100;
    spx_uint32_t produced = out_len;
    speex_resampler_process_interleaved_int(r->state, src, &in_len, dst, &produced);
    // The returned count is fixed by the rate, so silence fills whatever Speex did not produce.
    // With stereo and 158 of 160 produced, clearing starts at value 316 and covers 4 values.
    if (produced < out_len) {
        memset(dst + produced * channels, 0, sizeof(int16_t) * (out_len - produced) * channels);
    }
    return static_cast<int>(out_len);
}

int audioframe_resample_block_float(audioframe_resampler* r, const float* src, uint32_t in_rate,
                                    float* dst, uint32_t out_rate, int channels) {
    if (!readyForBlock(r, src, in_rate, out_rate, channels)) return 0;
    spx_uint32_t out_len = out_rate / 100;
    if (in_rate == out_rate) {
        memcpy(dst, src, sizeof(float) * (in_rate / 100) * static_cast<size_t>(channels));
        return static_cast<int>(out_len);
    }
    spx_uint32_t in_len = in_rate / 100;
    spx_uint32_t produced = out_len;
    speex_resampler_process_interleaved_float(r->state, src, &in_len, dst, &produced);
    if (produced < out_len)
        audio_float_clear(dst + produced * channels, (out_len - produced) * channels);
    return static_cast<int>(out_len);
}

void audioframe_resample_block_to_float(audioframe_resampler* r, const float* src, uint32_t in_rate,
                                        float* mix, uint32_t out_rate, int channels) {
    // A negative count would turn into a huge size in the resize below.
    if (channels <= 0) return;
    r->scratch.resize(static_cast<size_t>(channels) * (out_rate / 100));
    int n = audioframe_resample_block_float(r, src, in_rate, r->scratch.data(), out_rate, channels);
    for (int i = 0; i < n; ++i) mix[i] += r->scratch[static_cast<size_t>(i)];
}

void audioframe_resample_mix_into(audioframe_resampler* r, audioframe* frame, uint32_t out_rate,
                                  audioframe* mix_frame) {
    audioframe* resampled = audioframe_resample(r, frame, out_rate);
    // A frame that differs in length or sample type is left out of the mix, though converting it
    // has still advanced the filter.
    if (resampled && mix_frame && resampled->num_samples == mix_frame->num_samples &&
        resampled->sample_type == mix_frame->sample_type) {
        audioframe_mix_into(mix_frame, resampled);
    }
    audioframe_release(resampled);
}
