#include "media/media_framework/registry/mf_registry.h"

#include <iterator>

#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_misc/mf_analysis.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/media_framework/video_objects/mf_video_objects.h"

namespace {

// Zero at load; one claim each for the life of the process.
mf_type_registration media_types{};
mf_type_registration device_types{};

const mf_object_call_table* const media_tables[] = {
    &mf_audio_file_call_table,        &mf_audio_streamer_call_table,
    &mf_audio_decoder_call_table,     &mf_audio_encoder_call_table,
    &mf_audio_mixer_call_table,       &mf_video_canvas_call_table,
    &mf_video_compose_call_table,     &mf_video_scaler_call_table,
    &mf_video_decoder_call_table,     &mf_video_encoder_call_table,
    &mf_video_file_call_table,        &mf_analysis_call_table,
    &mf_video_screen_grab_call_table, &mf_video_bitmapifier_call_table,
};

const mf_object_call_table* const device_tables[] = {
    &mf_audio_io_call_table,
    &mf_video_io_call_table,
};

}  // namespace

void mf_objects_init() {
    mf_register_types_once(&media_types, media_tables, static_cast<int>(std::size(media_tables)));
}

void media_framework_io_init() {
    mf_register_types_once(&device_types, device_tables,
                           static_cast<int>(std::size(device_tables)));
}
