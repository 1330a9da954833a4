/*
 * Builds a pipeline stage by filling an input connection with operations whose context is the
 * stage itself. A producer pushes a frame in, the stage converts it with its audioframe_resampler
 * when the rates differ, and the result goes out through the output connection in the same call.
 * Questions about timing and preferred rate are handed straight to the consumer. The owner may
 * change the output rate meanwhile, since the two rates are atomic words that guard no other data,
 * which is why relaxed order is enough.
 */
#include "media/audio/resampler/vn_resampler.h"

#include <atomic>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/media_debug.h"

struct vn_resampler {
    media_block_allocator* allocator = nullptr;  // kept for the owner
    audioframe_context* afc = nullptr;           // owner's
    uint32_t marker = 0;
    const char* name = nullptr;  // owner's
    audio_input_connection ai;
    audio_output_connection ao;
    audioframe_resampler* resampler = nullptr;  // owned; used on the producer's thread
    // Each rate is one word the producer and the owner read without a lock:
    // the set rate (0: follow the input) and the rate of the last frame.
    std::atomic<uint32_t> set_rate{0};
    std::atomic<uint32_t> input_rate{8000};
};

namespace {

// Each operation receives the stage as an untyped pointer, so the marker is checked before its
// other fields are used.
vn_resampler* stageOf(void* context) {
    vn_resampler* r = static_cast<vn_resampler*>(context);
    media_marker_check(&r->marker, "vn_resampler");
    return r;
}

float stageSpaceMs(void* context) {
    vn_resampler* r = stageOf(context);
    if (!audio_output_is_connected(&r->ao)) return 0.0f;
    float space = audio_output_space_ms(&r->ao);
    uint32_t set_rate = r->set_rate.load(std::memory_order_relaxed);
    if (set_rate == 0) return space;
    float in_rate = static_cast<float>(r->input_rate.load(std::memory_order_relaxed));
    return space * in_rate / static_cast<float>(set_rate);
}

// The caller keeps its own reference whatever the result. False means no usable frame, no
// consumer, a failed conversion or a refusal by the consumer.
bool stagePutFrame(void* context, audioframe* frame) {
    vn_resampler* r = stageOf(context);
    vn_debugout_write("resampler add frame", 0, 0, 0, 0);
    if (!frame || frame->metadata.sample_rate == 0) return false;
    if (!audio_output_is_connected(&r->ao)) return false;  // a refused frame sets no rate
    uint32_t in_rate = frame->metadata.sample_rate;
    // Writes the shared word just when the rate changes, not for each frame.
    if (r->input_rate.load(std::memory_order_relaxed) != in_rate)
        r->input_rate.store(in_rate, std::memory_order_relaxed);
    // Read once, so a change by the owner during this call affects the next frame and not half of
    // this one.
    uint32_t set_rate = r->set_rate.load(std::memory_order_relaxed);
    uint32_t out_rate = set_rate ? set_rate : in_rate;
    // Byte-typed frames skip this shortcut even at equal rates; audioframe_resample returns null
    // for them, so they are refused.
    if (frame->metadata.sample_rate == out_rate && frame->sample_type != AS_BYTES) {
        // Nothing to convert: the frame itself goes on, under the caller's
        // reference (the resampler forgets its state as a resample would).
        // Equal rates only drop the state, which is never refused.
        (void)audioframe_resampler_set_rates(r->resampler, out_rate, out_rate, 1);
        return audio_output_put_frame(&r->ao, frame);
    }
    audioframe* converted = audioframe_resample(r->resampler, frame, out_rate);
    if (!converted) return false;
    bool accepted = audio_output_put_frame(&r->ao, converted);
    // Drops the stage's own reference, accepted or not, so a consumer that keeps the frame must
    // take one of its own.
    audioframe_release(converted);
    return accepted;
}

bool stageGetTiming(void* context, audio_playout_timing* timing) {
    return audio_output_get_timing(&stageOf(context)->ao, timing);
}

void stageMessage(void* context, audio_message message) {
    if (message.kind == AUDIO_MESSAGE_FORMAT) return;  // frames leave at the stage's rate
    audio_output_message(&stageOf(context)->ao, message);
}

int stagePreferredRate(void* context) {
    return audio_output_preferred_rate(&stageOf(context)->ao);
}

}  // namespace

vn_resampler* vn_resampler_create(media_block_allocator* allocator, audioframe_context* afc,
                                  uint32_t output_rate, const char* name) {
    vn_resampler* r = new (std::nothrow) vn_resampler();
    if (!r) return nullptr;
    r->allocator = allocator;
    r->afc = afc;
    r->name = name;
    media_marker_set(&r->marker);
    audio_input_connection_init(&r->ai, r);
    // The list is positional: its order must match the fields of ops.
    r->ai.ops = {stageSpaceMs, stagePutFrame,      stageGetTiming,
                 stageMessage, stagePreferredRate, nullptr};
    audio_output_connection_init(&r->ao);
    r->ao.producer_context = r;
    r->resampler = audioframe_resampler_create(allocator, afc);
    // The shared destroy can be used here because the marker and both connections are already set
    // up, and the inner destroy accepts null.
    if (!r->resampler) {
        vn_resampler_destroy(r);
        return nullptr;
    }
    r->set_rate.store(output_rate, std::memory_order_relaxed);
    vn_debugout_write("resampler create", output_rate, 0, 0, 0);
    return r;
}

void vn_resampler_destroy(vn_resampler* r) {
    if (!r) return;
    // The connections go first, while the resampler their operations use still exists; the marker
    // goes last, just before the memory.
    audio_input_connection_destroy(&r->ai);
    audio_output_connection_destroy(&r->ao);
    audioframe_resampler_destroy(r->resampler);
    media_marker_destroy(&r->marker, "vn_resampler");
    delete r;
}

audio_input_connection* vn_resampler_get_input(vn_resampler* r) {
    vn_media_assert(r != nullptr, "r!=0");
    vn_debugout_write("resampler input", 0, 0, 0, 0);
    // Points into the stage, so it is valid until vn_resampler_destroy; the output below is the
    // same.
    return &r->ai;
}

audio_output_connection* vn_resampler_get_output(vn_resampler* r) {
    vn_media_assert(r != nullptr, "r!=0");
    return &r->ao;
}

uint32_t vn_resampler_get_input_rate(vn_resampler* r) {
    if (!r) return 0;
    return r->input_rate.load(std::memory_order_relaxed);
}

void vn_resampler_set_output_rate(vn_resampler* r, uint32_t rate) {
    // Takes effect with the next frame pushed in; the Speex state is not touched from this thread.
    r->set_rate.store(rate, std::memory_order_relaxed);
}
