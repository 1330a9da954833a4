/*
 * Registers the call tables of the six audio object types with the framework, using one static
 * registration record so that repeated calls share the same once-only state.
 */
#include "media/media_framework/audio_objects/mf_audio_objects.h"

#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"

void mf_audio_objects_register() {
    static mf_type_registration registration;
    static const mf_object_call_table* const tables[] = {
        &mf_audio_decoder_call_table, &mf_audio_encoder_call_table,  &mf_audio_mixer_call_table,
        &mf_audio_file_call_table,    &mf_audio_streamer_call_table, &mf_audio_io_call_table,
    };
    // The count must equal the number of entries in tables.
    mf_register_types_once(&registration, tables, 6);
}
