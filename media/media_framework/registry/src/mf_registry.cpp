#include "media/media_framework/registry/mf_registry.h"

#include <atomic>
#include <iterator>

#include "common/vn_environment/vn_environment.h"
#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_objects.h"
#include "media/media_framework/video_misc/mf_analysis.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/media_framework/video_objects/mf_video_objects.h"

namespace {

// Zero at load; one claim each for the life of the process.
mf_type_registration media_types{};
mf_type_registration device_types{};
// Used only by the caller that won media_types, once each: they give the
// two steps of the media set the same refusal text as every other table.
mf_type_registration media_first_types{};
mf_type_registration pipe_types{};

const mf_object_call_table* const media_tables[] = {
    &mf_audio_file_call_table,        &mf_audio_streamer_call_table,
    &mf_audio_decoder_call_table,     &mf_audio_encoder_call_table,
    &mf_audio_mixer_call_table,       &mf_video_canvas_call_table,
    &mf_video_compose_call_table,     &mf_video_scaler_call_table,
    &mf_video_decoder_call_table,     &mf_video_encoder_call_table,
    &mf_video_file_call_table,        &mf_analysis_call_table,
    &mf_video_screen_grab_call_table, &mf_video_bitmapifier_call_table,
};

// Registered after the pipes' process-wide parts (slots, demultiplexer,
// transport) are made, so that no pipe object exists without them.
const mf_object_call_table* const pipe_tables[] = {
    &mf_pipe_source_call_table,
    &mf_pipe_sink_call_table,
};

const mf_object_call_table* const device_tables[] = {
    &mf_audio_io_call_table,
    &mf_video_io_call_table,
};

}  // namespace

void mf_objects_init() {
    if (media_types.done.load()) return;
    int32_t expected = 0;
    if (media_types.started.compare_exchange_strong(expected, 1)) {
        mf_register_types_once(&media_first_types, media_tables,
                               static_cast<int>(std::size(media_tables)));
        // The claim above makes these the first calls, which are never refused.
        (void)mf_pipe_source_init();
        (void)mf_pipe_sink_init();
        mf_register_types_once(&pipe_types, pipe_tables, static_cast<int>(std::size(pipe_tables)));
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        media_types.done.store(true);
    }
    while (!media_types.done.load()) vn_sleep(1);
}

void media_framework_io_init() {
    mf_register_types_once(&device_types, device_tables,
                           static_cast<int>(std::size(device_tables)));
}
