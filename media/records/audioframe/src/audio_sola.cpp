/*
 * Turns a frame and a time in milliseconds into a new frame that is shorter or longer. The two
 * entry points validate the frame, turn ms into a sample count at the frame's rate and reject
 * counts that do not fit. The shared template then converts to mono 16-bit, runs the operation,
 * converts back and computes level and duration afresh.
 */
#include "media/records/audioframe/audio_sola.h"

#include <cstdint>

#include "media/records/audio_util/sola.h"

namespace {

// Runs one SOLA operation on the frame's mono 16-bit form and returns the
// result in the frame's type, marked with fill.
template <typename Operation>
audioframe* solaFrame(audioframe* frame, int out_samples, uint32_t fill, Operation operation) {
    audioframe* mono = audioframe_convert_type(frame, AS_S16);
    if (!mono) return nullptr;
    audioframe* out = audioframe_new(frame->context, AS_S16, out_samples);
    audioframe* result = nullptr;
    if (out) {
        // The operation reports how many samples it wrote, which may be fewer than were allocated;
        // guard and capacity keep the allocated size.
        out->num_samples = operation(static_cast<const int16_t*>(mono->data),
                                     static_cast<int16_t*>(out->data), mono->num_samples);
        out->metadata.sample_rate = frame->metadata.sample_rate;
        result = audioframe_convert_type(out, frame->sample_type);
    }
    // When the frame is AS_S16 already, result is out itself with a second reference, so this
    // release leaves the caller exactly one.
    audioframe_release(out);
    audioframe_release(mono);
    if (!result) return nullptr;
    result->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
    result->metadata.fill = fill;
    audioframe_compute_metadata(result, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    return result;
}

}  // namespace

audioframe* audio_sola_shrink(audioframe* frame, int ms) {
    if (!frame) return nullptr;
    audioframe_validate(frame, "sola shrink");
    int n = frame->num_samples;
    int r = sola_samples_for_ms(ms, static_cast<int>(frame->metadata.sample_rate));
    if (n < r || r < 0) return nullptr;
    // Room for n samples, not n - r, because an odd r leaves one sample more than n - r.
    return solaFrame(frame, n, AUDIOFRAME_FILL_SHRUNK,
                     [r](const int16_t* src, int16_t* dst, int count) {
                         return sola_remove_samples(src, dst, count, r);
                     });
}

audioframe* audio_sola_stretch(audioframe* frame, int ms) {
    if (!frame) return nullptr;
    audioframe_validate(frame, "sola stretch");
    int n = frame->num_samples;
    int a = sola_samples_for_ms(ms, static_cast<int>(frame->metadata.sample_rate));
    // At 48 kHz a frame of 480 samples can grow by 10 ms (480) but not by 11 ms (528).
    if (a < 0 || a > n || static_cast<int64_t>(n) + a > AUDIOFRAME_MAX_SAMPLES) return nullptr;
    return solaFrame(frame, n + a, AUDIOFRAME_FILL_STRETCHED,
                     [a](const int16_t* src, int16_t* dst, int count) {
                         return sola_insert_samples(src, dst, count, a);
                     });
}
