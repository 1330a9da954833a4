/*
 * Applies a checked srtp_configure message to a decoder. The key goes in before the roc, because
 * setting a roc fails for an ssrc without a key; either part may be absent.
 */
#include "media/media_framework/audio_objects/src/mf_audio_srtp.h"

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/media_framework/mf_object.h"

void mf_audio_srtp_configure_decoder(mf_context* context, uint64_t object, audio_decoder* decoder,
                                     const mf_msg& m, const mf_data_block* data) {
    if (!mf_srtp_check(context, object, m, data)) return;
    uint32_t ssrc = static_cast<uint32_t>(m.number(0, 0));
    // Passing m.has(0) tells an ssrc of 0 from none given. The configure call answers 0 on
    // success, while the roc call answers true, hence the opposite tests.
    if (m.has(1) &&
        audio_decoder_srtp_configure(decoder, ssrc, m.has(0), mf_srtp_profile(m.values[1].word),
                                     data->data, static_cast<int>(data->length)) != 0)
        mf_errorf(context, object, "srtp_configure: the key was refused");
    // mf_srtp_check made sure that a roc comes with its ssrc.
    if (m.has(2) &&
        !audio_decoder_set_srtp_roc(decoder, ssrc, static_cast<uint32_t>(m.number(2, 0))))
        mf_errorf(context, object, "srtp_configure: no key for the roc of ssrc %x", ssrc);
}
