// "srtp_configure" for the audio decoder (the sender's form and the shared
// checks are in media/media_framework/mf_srtp_configure.h). The key is
// handed on and never written to a log, a report or an error text.
#pragma once

#include <cstdint>

#include "media/media_framework/mf_srtp_configure.h"

typedef struct audio_decoder audio_decoder;

void mf_audio_srtp_configure_decoder(mf_context* context, uint64_t object, audio_decoder* decoder,
                                     const mf_msg& m, const mf_data_block* data);
