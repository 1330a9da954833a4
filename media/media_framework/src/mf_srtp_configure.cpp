/*
 * Turns an srtp_configure message into SRTP keys and a rollover counter on an RTP sender. The
 * message is checked as a whole first, so a bad combination is reported on the object and changes
 * nothing; then the key is installed, and the counter set after it.
 */
#include "media/media_framework/mf_srtp_configure.h"

#include <cstring>

#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/media_framework/mf_object.h"

// The order matters: has(), values[] and number() below address these by position, 0 for ssrc, 1
// for profile, 2 for roc.
const mf_msg_parameter mf_srtp_parameters[3] = {
    {"ssrc", MF_MSG_HEX32}, {"profile", MF_MSG_WORD}, {"roc", MF_MSG_U32}};

int mf_srtp_profile(const char* word) {
    static const char* const profiles[] = {"SRTP_AES_128_CM_SHA1_80", "SRTP_AES_128_CM_SHA1_32",
                                           "SRTP_AES_256_CM_SHA1_80", "SRTP_AES_256_CM_SHA1_32",
                                           "SRTP_AES_NULL_SHA1_80",   "SRTP_AES_NULL_SHA1_32"};
    // The result is the position plus one, so "SRTP_AES_256_CM_SHA1_80" at index 2 gives 3; a null
    // or unknown word gives 0.
    for (int i = 0; word && i < 6; ++i) {
        if (std::strcmp(word, profiles[i]) == 0) return i + 1;
    }
    return 0;
}

bool mf_srtp_check(mf_context* context, uint64_t object, const mf_msg& m,
                   const mf_data_block* data) {
    if (m.has(1) && (!data || data->length == 0)) {
        mf_errorf(context, object, "srtp_configure: a profile needs the key material as data");
        return false;
    }
    if (m.has(2) && !m.has(0)) {
        mf_errorf(context, object, "srtp_configure: roc needs ssrc");
        return false;
    }
    return true;
}

void mf_srtp_configure_sender(mf_context* context, uint64_t object, struct rtp_tx* sender,
                              const mf_msg& m, const mf_data_block* data) {
    if (!mf_srtp_check(context, object, m, data)) return;
    uint32_t ssrc = static_cast<uint32_t>(m.number(0, 0));
    // data may be null without a profile, so has(1) must be tested first. A refused key doesn't
    // stop the roc step.
    if (m.has(1) && rtp_tx_enable_srtp(sender, ssrc, !m.has(0), mf_srtp_profile(m.values[1].word),
                                       data->data, static_cast<int>(data->length)) != 0)
        mf_errorf(context, object, "srtp_configure: the key was refused");
    // mf_srtp_check made sure that a roc comes with its ssrc.
    if (m.has(2) && !rtp_tx_set_srtp_roc(sender, ssrc, static_cast<uint32_t>(m.number(2, 0))))
        mf_errorf(context, object, "srtp_configure: no key for the roc of ssrc %x", ssrc);
}
