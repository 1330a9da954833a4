// Call tables of the audio object types, for the registration.
#pragma once

#include "media/media_framework/mf_object.h"

extern const mf_object_call_table mf_audio_streamer_call_table;
extern const mf_object_call_table mf_audio_file_call_table;
extern const mf_object_call_table mf_audio_encoder_call_table;
extern const mf_object_call_table mf_audio_decoder_call_table;
extern const mf_object_call_table mf_audio_mixer_call_table;
extern const mf_object_call_table mf_audio_io_call_table;
