#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/audio_device/webrtc_cng.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"

namespace {

struct CnDecoder {
    uint32_t marker;
    uint32_t new_period;   // a SID arrived since the last generated block
    uint32_t level;        // of the last SID applied, at most CNG_MAX_LEVEL (0: loudest)
    CngDecInst* cng_inst;  // owned
};

const char kTag[] = "cn decoder";
constexpr uint8_t kMaxSidLevel = 127;

// The fixed-point synthesis filter is not stable for every set of
// coefficients a far end may send: some make noise up to full scale, far
// above the level of their SID. A block louder by more than 6 dB than the
// energy the generator aims at (the SID's level, or the blend from a louder
// one while it fades) is scaled down to that bound; the noise of sane
// coefficients stays well under it.
void limitToLevel(int16_t* noise, int samples, uint32_t level, const CngDecInst& cng) {
    if (samples <= 0) return;
    double sum = 0;
    for (int i = 0; i < samples; ++i) sum += static_cast<double>(noise[i]) * noise[i];
    const double mean = sum / samples;
    // The blend's energy is the target's, 5/8 of the level's.
    const double aim = std::max(static_cast<double>(cng_level_energy[level]),
                                static_cast<double>(cng.used_energy) * 8 / 5);
    if (mean <= 4 * aim) return;
    const double gain = std::sqrt(4 * aim / mean);
    for (int i = 0; i < samples; ++i) noise[i] = static_cast<int16_t>(std::lround(noise[i] * gain));
}

}  // namespace

const audio_codec_module webrtc_cn_decoder_module = {cn_decoder_create, cn_decoder_destroy,
                                                     cn_decoder_process, nullptr, CN_CODEC_NAMES};

void webrtc_cn_install_module() {
    // A slot of the registry's own list is never refused.
    (void)audio_codec_install_decoder(AUDIO_CODEC_SLOT_COMFORT_NOISE, &webrtc_cn_decoder_module);
}

void* cn_decoder_create(const audio_codec_type* codec_type) {
    if (!codec_type || !codec_type->name || strcmp(codec_type->name, CN_CODEC_NAMES) != 0)
        return nullptr;
    CngDecInst* inst = nullptr;
    if (WebRtcCng_CreateDec(&inst) != 0) return nullptr;
    WebRtcCng_InitDec(inst);
    auto* d = static_cast<CnDecoder*>(vn_calloc(sizeof(CnDecoder), kTag));
    media_marker_set(&d->marker);
    d->cng_inst = inst;
    return d;
}

void cn_decoder_destroy(void* decoder) {
    auto* d = static_cast<CnDecoder*>(decoder);
    if (!d) return;
    media_marker_check(&d->marker, kTag);
    WebRtcCng_FreeDec(d->cng_inst);
    media_marker_destroy(&d->marker, kTag);
    vn_free(d);
}

int cn_decoder_process(void* decoder, const uint8_t* payload, int payload_bytes,
                       int* /*input_used*/, uint8_t* output, int output_bytes, int* output_used) {
    auto* d = static_cast<CnDecoder*>(decoder);
    if (!d) return webrtc_cn_error(audio_error_kind::invalid);
    media_marker_check(&d->marker, kTag);
    if (payload && payload_bytes > 0) {
        if (payload[0] <= kMaxSidLevel) {
            if (WebRtcCng_UpdateSid(d->cng_inst, payload, payload_bytes) != 0) {
                vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                             "webrtc cng: update error %d\n",
                             WebRtcCng_GetErrorCodeDec(d->cng_inst));
            } else {
                d->level = payload[0] < CNG_MAX_LEVEL ? payload[0] : CNG_MAX_LEVEL;
            }
        }
        d->new_period = 1;
    }
    if (!output || output_bytes <= 0) return AUDIO_OK;
    const int samples = output_bytes / 2;
    int16_t noise[CNG_MAX_OUTSIZE_ORDER];  // the caller's bytes need not be aligned
    const int result =
        samples > CNG_MAX_OUTSIZE_ORDER
            ? WebRtcCng_Generate(d->cng_inst, nullptr, samples, 0)
            : WebRtcCng_Generate(d->cng_inst, noise, samples, static_cast<int>(d->new_period));
    d->new_period = 0;
    if (result != 0) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "webrtc cng: generate error\n");
        if (output_used) *output_used = 0;
        return webrtc_cn_error(audio_error_kind::refused);
    }
    limitToLevel(noise, samples, d->level, *d->cng_inst);
    memcpy(output, noise, static_cast<size_t>(samples) * 2);
    if (output_used) *output_used = samples * 2;
    return AUDIO_OK;
}
