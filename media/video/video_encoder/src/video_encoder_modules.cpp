// The codec names the encoder stage knows, their defaults, and the modules
// behind them: adapters from the codecs' own operation tables to the
// stage's eight slots.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "media/media_common/media_time.h"
#include "media/video/docv/docv.h"
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/ipp_h263.h"
#include "media/video/h261_h263/ipp_video_codec.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/video_encoder/video_encoder.h"
#include "media/video/video_passthrough/video_passthrough.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// One per codec name of video_codec_names: bit rate, granularity w/h,
// formats, CABAC, discardable, skipping, restricted.
const video_encoder_descriptor kDescriptors[VIDEO_CODEC_COUNT] = {
    {1000000, 2, 2, 0x132, 0, 1, 1, 0},  // h264
    {1000000, 2, 2, 0x132, 0, 1, 1, 0},  // h264hp
    {1000000, 2, 2, 0x132, 0, 0, 1, 1},  // h264uc
    {1000000, 2, 2, 0x132, 0, 0, 1, 0},  // h264_tip
    {384000, 16, 16, 0x2, 0, 0, 1, 0},   // h263
    {384000, 16, 16, 0x22, 0, 0, 1, 0},  // h261
    {384000, 16, 16, 0xA, 0, 0, 1, 0},   // docv
    {384000, 4, 4, 0x2, 0, 0, 1, 0},     // webm
    {384000, 4, 4, 0x2, 0, 0, 1, 0},     // vp8
    {384000, 4, 4, 0x2, 0, 0, 1, 0},     // vp9
    {384000, 2, 2, 0x2, 0, 0, 1, 0},     // h265
    {384000, 2, 2, 0x2, 0, 0, 1, 0},     // svc
    {384000, 16, 8, 0x132, 0, 0, 1, 0},  // rtv
    {384000, 16, 8, 0x132, 0, 0, 1, 0},  // vc1
};

// --- H.264 -------------------------------------------------------------------

struct H264Instance {
    // Owned by the instance and not null in one that h264Create has returned.
    h264_encoder* enc = nullptr;
    video_encoder_report_fn report = nullptr;
    void* stage = nullptr;
};

// The encoder calls this with the pointer given as output_user, which is the instance itself. Only
// the two capability words are copied, and the rest of the report stays zero. The report lives in
// this stack frame, so the stage has to take what it wants before it returns.
void h264Output(void* user, const h264_encoder_output* out) {
    auto* inst = static_cast<H264Instance*>(user);
    if (!inst->report) return;
    video_encoder_frame_report r{};
    r.local_features = out->own_caps;
    r.remote_features = out->peer_caps;
    inst->report(inst->stage, &r);
}

// The report function and its argument are stored before the encoder is made, so h264Output finds
// them however early it is called. If either allocation fails the result is null and the instance
// is not leaked.
void* h264Create(const video_encoder_codec_create* c) {
    auto* inst = new (std::nothrow) H264Instance;
    if (!inst) return nullptr;
    inst->report = c->report;
    inst->stage = c->report_arg;
    h264_encoder_create_params p{};
    p.output = h264Output;
    p.output_user = inst;
    p.force_cabac = c->use_cabac;
    p.discardable_frames = c->use_discardable_frames;
    p.frame_skipping = c->frame_skipping;
    p.restricted_media = c->restricted_media;
    p.refresh_byte = c->refresh_byte;
    p.packetization_mode = c->packetization_mode;
    p.packet_builder = c->packet_builder;
    p.codec_name = c->codec_name;
    p.stream_name = c->stage_name;
    p.passthrough = true;
    p.passthrough_switch = &h264_passthrough_enabled;
    // The media clock, which tests move, rather than the encoder's own.
    p.clock = [](void*) { return media_time_90khz(); };
    inst->enc = h264_encoder_ops.create(&p);
    if (!inst->enc) {
        delete inst;
        return nullptr;
    }
    return inst;
}

// Accepts null. The encoder goes first, since it holds the instance as its output_user and
// h264Output would read it.
void h264Destroy(void* instance) {
    auto* inst = static_cast<H264Instance*>(instance);
    if (!inst) return;
    h264_encoder_ops.destroy(inst->enc);
    delete inst;
}

void h264Encode(void* instance, const video_encoder_encode_record* r) {
    h264_encoder_input in{};
    in.surface = r->surface;
    in.rate_word = static_cast<uint32_t>(r->throttle_level);
    h264_encoder_ops.encode(static_cast<H264Instance*>(instance)->enc, &in);
}

void h264Control(void* instance, const video_encoder_control_record* r) {
    h264_encoder_rc_params p{};
    p.target_bitrate = r->bit_rate;
    h264_encoder_ops.ratecontrol(static_cast<H264Instance*>(instance)->enc, &p);
}

// An I-frame request, and the receiver's reported loss (the fraction lost of
// its reports, 0..255), which the loss level follows.
int h264Hint(void* instance, const video_encoder_hint_record* r) {
    h264_encoder_control_params p{};
    p.refresh_request = (r->flags & VIDEO_ENCODER_HINT_IFRAME) ? 1 : 0;
    p.packet_loss_present = (r->flags & VIDEO_ENCODER_HINT_LOSS) ? 1 : 0;
    p.packet_loss = r->loss_percent;
    // With neither flag set the encoder is not called and the result is 0. A hint with the loss
    // flag alone and a loss of 255 arrives as refresh_request 0, packet_loss_present 1 and
    // packet_loss 255, and gives 1.
    if (!p.refresh_request && !p.packet_loss_present) return 0;
    h264_encoder_ops.control(static_cast<H264Instance*>(instance)->enc, &p);
    return 1;
}

// Reports the whole length as consumed whatever the encoder makes of the data, as h264Data does
// too.
int h264Feedback(void* instance, const uint8_t* data, size_t length) {
    h264_encoder_ops.media_control(static_cast<H264Instance*>(instance)->enc, data, length);
    return static_cast<int>(length);
}

int h264Data(void* instance, const uint8_t* data, size_t length) {
    h264_encoder_ops.app_data(static_cast<H264Instance*>(instance)->enc, data, length);
    return static_cast<int>(length);
}

bool h264Pending(void* instance, uint8_t* buffer, size_t capacity) {
    return h264_encoder_ops.get_backchannel(static_cast<H264Instance*>(instance)->enc, buffer,
                                            capacity);
}

const video_encoder_module kH264 = {h264Create, h264Destroy,  h264Encode, h264Control,
                                    h264Hint,   h264Feedback, h264Data,   h264Pending};

// --- H.263 and H.261 glue ------------------------------------------------------

struct GlueInstance {
    // Kept per instance because the glue functions other than glueCreate are shared by H.263 and
    // H.261 and have to know whose encoder they hold.
    const ipp_video_encoder_ops* ops = nullptr;
    void* enc = nullptr;
};

// There is no instance yet to read the table from when a codec is created, so the table is a
// template argument and each codec gets a create function of its own. Only the packet builder is
// taken from the create record.
template <const ipp_video_encoder_ops* Ops>
void* glueCreate(const video_encoder_codec_create* c) {
    auto* inst = new (std::nothrow) GlueInstance;
    if (!inst) return nullptr;
    inst->ops = Ops;
    ipp_encoder_create_record r{};
    r.builder = c->packet_builder;
    inst->enc = Ops->create(&r);
    if (!inst->enc) {
        delete inst;
        return nullptr;
    }
    return inst;
}

void glueDestroy(void* instance) {
    auto* inst = static_cast<GlueInstance*>(instance);
    if (!inst) return;
    inst->ops->destroy(inst->enc);
    delete inst;
}

// The codec takes the address of a surface pointer. It gets that of a local copy, so a change to
// the pointer does not reach the stage's record. The throttle level is not passed on.
void glueEncode(void* instance, const video_encoder_encode_record* r) {
    auto* inst = static_cast<GlueInstance*>(instance);
    videosurface* s = r->surface;
    inst->ops->encode(inst->enc, &s);
}

void glueControl(void* instance, const video_encoder_control_record* r) {
    auto* inst = static_cast<GlueInstance*>(instance);
    const ipp_rate_record rate{0, r->bit_rate};
    inst->ops->set_rate(inst->enc, &rate);
}

// Only an I-frame request is passed on; a hint with just the loss flag returns 0 and does not
// reach the codec.
int glueHint(void* instance, const video_encoder_hint_record* r) {
    if (!(r->flags & VIDEO_ENCODER_HINT_IFRAME)) return 0;
    auto* inst = static_cast<GlueInstance*>(instance);
    ipp_control_record c{};
    c.intra_request = 1;
    inst->ops->control(inst->enc, &c);
    return 1;
}

// Feedback, data and the pending request are null for both glue codecs, so a caller has to test a
// slot before calling through it.
const video_encoder_module kH263 = {glueCreate<&ipp_h263_encoder_ops>,
                                    glueDestroy,
                                    glueEncode,
                                    glueControl,
                                    glueHint,
                                    nullptr,
                                    nullptr,
                                    nullptr};
const video_encoder_module kH261 = {glueCreate<&ipp_h261_encoder_ops>,
                                    glueDestroy,
                                    glueEncode,
                                    glueControl,
                                    glueHint,
                                    nullptr,
                                    nullptr,
                                    nullptr};

// --- the table -----------------------------------------------------------------

// One slot per codec name of video_codec_names before VIDEO_CODEC_VC1.
struct ModuleSlot {
    const video_encoder_module* builtin;
    const video_encoder_module* override;
};

VnStdMutex g_modules_mutex;
// Indexed by video_codec_slot_of, so the order has to follow the codec names. Only the first seven
// slots are listed; later ones start with two null pointers, so those codecs have a descriptor but
// no module until video_encoder_override_module sets one.
ModuleSlot g_modules[VIDEO_CODEC_MODULE_SLOTS] VN_GUARDED_BY(g_modules_mutex) = {
    {&kH264, nullptr},  // h264
    {&kH264, nullptr},  // h264hp
    {&kH264, nullptr},  // h264uc
    {&kH264, nullptr},  // h264_tip
    {&kH263, nullptr}, {&kH261, nullptr}, {&docv_encoder_module, nullptr},
};

// One filled slot is enough for a module to count as present. An override with all its slots null
// therefore hides a builtin: video_encoder_find_module picks it, finds it empty and returns null.
bool moduleEmpty(const video_encoder_module* m) {
    return !m || (!m->create && !m->destroy && !m->encode && !m->control && !m->hint &&
                  !m->feedback && !m->data && !m->take_pending_request);
}

}  // namespace

bool video_encoder_descriptor_of(const char* codec_name, video_encoder_descriptor* out) {
    const int slot = video_codec_slot_of(codec_name);
    if (slot < 0 || !out) return false;
    *out = kDescriptors[slot];
    return true;
}

// Starts from a zeroed record and copies the descriptor into it, except for the frame-skipping
// value. For h263 that gives a bit rate of 384000, a granularity of 16 by 16 and the format mask
// 0x2. On failure out is untouched.
bool video_encoder_default_configuration(const char* codec_name,
                                         video_encoder_configure_record* out) {
    video_encoder_descriptor d{};
    if (!out || !video_encoder_descriptor_of(codec_name, &d)) return false;
    *out = video_encoder_configure_record{};
    out->codec_name = codec_name;
    out->bit_rate = d.bit_rate;
    out->use_cabac = d.use_cabac;
    out->use_discardable_frames = d.use_discardable_frames;
    out->restricted_media = d.restricted_media;
    out->width_granularity = d.width_granularity;
    out->height_granularity = d.height_granularity;
    out->accepted_formats = d.accepted_formats;
    return true;
}

// The lock covers the choice of the pointer, not its later use, so a module set as an override has
// to stay alive as long as a caller may still use it.
const video_encoder_module* video_encoder_find_module(const char* codec_name) {
    const int slot = video_codec_slot_of(codec_name);
    if (slot < 0 || slot >= VIDEO_CODEC_MODULE_SLOTS) return nullptr;
    VnStdLock guard(g_modules_mutex);
    const ModuleSlot& s = g_modules[slot];
    const video_encoder_module* m = s.override ? s.override : s.builtin;
    return moduleEmpty(m) ? nullptr : m;
}

// Null brings the builtin back. Names that are unknown or beyond the module slots are ignored, and
// the caller is not told.
void video_encoder_override_module(const char* codec_name, const video_encoder_module* module) {
    const int slot = video_codec_slot_of(codec_name);
    if (slot < 0 || slot >= VIDEO_CODEC_MODULE_SLOTS) return;
    VnStdLock guard(g_modules_mutex);
    g_modules[slot].override = module;
}

int video_encoder_list_codecs(char* buffer, size_t length) {
    if (!buffer || length == 0) return 0;
    // These five are listed without a lookup, while the names below need a module. h264hp and docv
    // have modules but are not in the list.
    std::string text = "h264 h264uc h264_tip h261 h263 ";
    if (video_encoder_find_module("h265")) text += "h265 ";
    if (video_encoder_find_module("webm")) text += "webm vp8 vp9 ";
    if (video_encoder_find_module("svc")) text += "svc ";
    if (video_encoder_find_module("rtv")) text += "rtv ";
    // One byte is kept for the terminator, and a short buffer cuts the text wherever it ends: a
    // length of 10 gives "h264 h264" and returns 9.
    const size_t n = std::min(text.size(), length - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
