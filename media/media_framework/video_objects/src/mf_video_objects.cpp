/*
 * Registers the call tables of the five video object types; the registration record is static, so
 * repeated calls pass the same one.
 */
#include "media/media_framework/video_objects/mf_video_objects.h"

#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"

void mf_video_objects_register() {
    static mf_type_registration registration;
    static const mf_object_call_table* const tables[] = {
        &mf_video_compose_call_table, &mf_video_decoder_call_table,
        &mf_video_bitmapifier_call_table, &mf_video_io_call_table,
        &mf_video_encoder_call_table};
    mf_register_types_once(&registration, tables, 5);
}
