#include "media/audio/resampler/vn_resampler.h"

#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/annotated_mutex.h"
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
    VnStdMutex lock;
    bool follow_input VN_GUARDED_BY(lock) = false;
    uint32_t input_rate VN_GUARDED_BY(lock) = 8000;
    uint32_t output_rate VN_GUARDED_BY(lock) = 0;
};

namespace {

vn_resampler* stageOf(void* context) {
    vn_resampler* r = static_cast<vn_resampler*>(context);
    media_marker_check(&r->marker, "vn_resampler");
    return r;
}

float stageSpaceMs(void* context) {
    vn_resampler* r = stageOf(context);
    if (!audio_output_is_connected(&r->ao)) return 0.0f;
    float space = audio_output_space_ms(&r->ao);
    VnStdLock hold(r->lock);
    if (r->follow_input) return space;
    float out_rate = r->output_rate ? static_cast<float>(r->output_rate) : 48000.0f;
    return space * static_cast<float>(r->input_rate) / out_rate;
}

bool stagePutFrame(void* context, audioframe* frame) {
    vn_resampler* r = stageOf(context);
    vn_debugout_write("resampler add frame", 0, 0, 0, 0);
    if (!frame || frame->metadata.sample_rate == 0) return false;
    if (!audio_output_is_connected(&r->ao)) return false;
    uint32_t out_rate;
    {
        VnStdLock hold(r->lock);
        r->input_rate = frame->metadata.sample_rate;
        if (r->follow_input) r->output_rate = r->input_rate;
        out_rate = r->output_rate;
    }
    if (out_rate == 0) return false;
    audioframe* converted = audioframe_resample(r->resampler, frame, out_rate);
    if (!converted) return false;
    bool accepted = audio_output_put_frame(&r->ao, converted);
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
    r->ai.ops = {stageSpaceMs, stagePutFrame,      stageGetTiming,
                 stageMessage, stagePreferredRate, nullptr};
    audio_output_connection_init(&r->ao);
    r->ao.producer_context = r;
    r->resampler = audioframe_resampler_create(allocator, afc);
    if (!r->resampler) {
        vn_resampler_destroy(r);
        return nullptr;
    }
    {
        VnStdLock hold(r->lock);
        r->follow_input = output_rate == 0;
        r->output_rate = output_rate;
    }
    vn_debugout_write("resampler create", output_rate, 0, 0, 0);
    return r;
}

void vn_resampler_destroy(vn_resampler* r) {
    if (!r) return;
    audio_input_connection_destroy(&r->ai);
    audio_output_connection_destroy(&r->ao);
    audioframe_resampler_destroy(r->resampler);
    media_marker_destroy(&r->marker, "vn_resampler");
    delete r;
}

audio_input_connection* vn_resampler_get_input(vn_resampler* r) {
    vn_media_assert(r != nullptr, "r!=0");
    vn_debugout_write("resampler input", 0, 0, 0, 0);
    return &r->ai;
}

audio_output_connection* vn_resampler_get_output(vn_resampler* r) {
    vn_media_assert(r != nullptr, "r!=0");
    return &r->ao;
}

uint32_t vn_resampler_get_input_rate(vn_resampler* r) {
    if (!r) return 0;
    VnStdLock hold(r->lock);
    return r->input_rate;
}

void vn_resampler_set_output_rate(vn_resampler* r, uint32_t rate) {
    VnStdLock hold(r->lock);
    r->follow_input = rate == 0;
    r->output_rate = rate;
}
