// "srtp_configure" as the encoding and decoding object types share it: the
// profile word, the SSRC and the rollover counter from the message, the key
// material from its data block only. The key is handed on and never written
// to a log, a report or an error text. Runs on the object's worker.
#pragma once

#include <cstdint>

#include "media/media_framework/mf_message_table.h"

struct mf_context;
struct mf_data_block;
struct rtp_tx;

// ssrc (hex), profile (word), roc: the parameter indexes 0, 1, 2.
extern const mf_msg_parameter mf_srtp_parameters[3];

// 0 for none, "SRTP_NONE" or another word; 1..6 in the order of the profiles.
int mf_srtp_profile(const char* word);

// False after an error text when the message breaks the contract: a profile
// without key data, or a roc without an ssrc. Such a message changes nothing.
[[nodiscard]] bool mf_srtp_check(mf_context* context, uint64_t object, const mf_msg& m,
                                 const mf_data_block* data);

// The sender's protection: profile given -> that profile and key for the
// SSRC (every SSRC when none is given); roc given -> that SSRC's counter.
void mf_srtp_configure_sender(mf_context* context, uint64_t object, struct rtp_tx* sender,
                              const mf_msg& m, const mf_data_block* data);
