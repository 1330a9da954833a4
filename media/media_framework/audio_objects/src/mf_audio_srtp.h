// "srtp_configure" for the decoder and the encoder: the profile word, the
// SSRC and the rollover counter from the message, the key material from its
// data block only. The key is handed on and never written to a log, a
// report or an error text.
#pragma once

#include <cstdint>

#include "media/media_framework/audio_objects/src/mf_audio_message.h"

struct mf_context;
struct mf_data_block;
struct rtp_tx;
typedef struct audio_decoder audio_decoder;

// ssrc (hex), profile (word), roc: the parameter indexes 0, 1, 2.
extern const mf_audio_parameter mf_audio_srtp_parameters[3];

// 0 for none, "SRTP_NONE" or another word; 1..6 in the order of the profiles.
int mf_audio_srtp_profile(const char* word);

// Contract breaks (a profile without key data, a roc without ssrc) are
// refused with an error text and change nothing.
void mf_audio_srtp_configure_sender(mf_context* context, uint64_t object, struct rtp_tx* sender,
                                    const mf_audio_message& m, const mf_data_block* data);
void mf_audio_srtp_configure_decoder(mf_context* context, uint64_t object, audio_decoder* decoder,
                                     const mf_audio_message& m, const mf_data_block* data);
