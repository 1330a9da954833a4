// The codec names the decoder stage knows and the modules behind them:
// adapters from the codecs' own tables to the stage's four slots.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/docv.h"
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/ipp_h263.h"
#include "media/video/h261_h263/ipp_video_codec.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/video_decoder/video_decoder.h"
#include "media/video/video_passthrough/video_passthrough.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

struct Reporter {
    video_decoder_report_fn report = nullptr;
    void* stage = nullptr;
    video_decoder_message_fn message = nullptr;
    void* message_arg = nullptr;
};

// --- H.264 -------------------------------------------------------------------

struct H264Instance : Reporter {
    const h264_decoder_codec_table* table = nullptr;
    h264_decoder* dec = nullptr;
    video_decoder_send_fn send = nullptr;
    void* send_arg = nullptr;
    // Downstream passthrough: the stream's entry in the passthrough table
    // (0: none), the stage's name for it, the timestamp of the packet being
    // decoded, the capabilities the encoder reflected last and whether a
    // downstream encoder forwards the stream now.
    bool scalable = false;
    bool tip = false;
    std::string name;
    uint64_t passthrough_id = 0;
    uint64_t timestamp = 0;
    uint32_t reflected = 0;
    bool forwarded = false;
};

constexpr uint32_t kCapsOwn = 0x1FF7;
constexpr uint32_t kCapsForwarded = 0x1603;
constexpr uint32_t kCapRpr = 1u << 3;

// Each packet of a stream a downstream encoder may forward goes to the
// passthrough table too (kept only while an encoder has joined, and then
// the held last good picture is not shown: freeze mode 0).
void h264Passthrough(H264Instance* inst, rtp_packet* packet) {
    const bool on = h264_passthrough_enabled.load() && !inst->scalable && !inst->tip;
    if (!on) {
        if (inst->passthrough_id) {
            video_passthrough_reset(inst->passthrough_id);
            video_passthrough_release(inst->passthrough_id);
            inst->passthrough_id = 0;
        }
        return;
    }
    if (!inst->passthrough_id) inst->passthrough_id = video_passthrough_new_id(inst->name.c_str());
    if (!inst->passthrough_id) return;
    if (inst->reflected & kCapRpr) {
        video_passthrough_reset(inst->passthrough_id);
    } else if (video_passthrough_add_packet(inst->passthrough_id, packet, true)) {
        h264_decoder_settings s{};
        s.has_freeze_mode = true;
        s.freeze_mode = 0;
        inst->table->configure(inst->dec, &s);
    }
}

// A picture of a stream with a passthrough entry: the id on the surface
// (so that an encoder given it finds the stream), the entry's measures and
// frame, and the downstream encoder's wishes: a refresh it asks for is
// reported as a status, and while it forwards the receiver advertises the
// reduced capabilities.
uint32_t h264PassthroughPicture(H264Instance* inst, const h264_decoder_output* out) {
    if (!inst->passthrough_id || out->no_picture || !out->surface) return 0;
    videosurface* s = out->surface;
    videosurface_set_passthrough_id(s, inst->passthrough_id, inst->timestamp, 1, 0);
    // The entry's frame is stamped with the picture's time and its intra
    // mark: an intra picture that arrived whole is a key frame, the one a
    // joining encoder waits for and the answer to its refresh wish.
    const uint64_t saved = s->timestamp;
    const uint32_t saved_flags = s->mflags;
    s->timestamp = inst->timestamp;
    s->mflags = out->intra ? s->mflags | VIDEO_PASSTHROUGH_FRAME_REFRESH
                           : s->mflags & ~VIDEO_PASSTHROUGH_FRAME_REFRESH;
    const uint32_t codec_info[2] = {out->cabac ? 1u : 0u, 3};
    video_passthrough_update_stats(inst->passthrough_id, s, codec_info, 0);
    s->timestamp = saved;
    s->mflags = saved_flags;
    video_passthrough_info info{};
    video_passthrough_get_info(inst->passthrough_id, &info);
    const bool forwarded = info.joined > 0;
    if (forwarded != inst->forwarded) {
        inst->forwarded = forwarded;
        h264_decoder_settings settings{};
        settings.has_own_capabilities = true;
        settings.own_capabilities = forwarded ? kCapsForwarded : kCapsOwn;
        inst->table->configure(inst->dec, &settings);
    }
    if (!info.refresh_wanted) return 0;
    std::printf("%s H264DEC downstream passthrough requested FUR\n", inst->name.c_str());
    return H264_DEC_PASSTHROUGH_OUT_OF_SYNC;
}

void h264Output(void* user, const h264_decoder_output* out) {
    auto* inst = static_cast<H264Instance*>(user);
    inst->reflected = out->reflected_capabilities;
    const uint32_t passthrough_status = h264PassthroughPicture(inst, out);
    video_decoder_codec_report r{};
    r.surface = out->no_picture ? nullptr : out->surface;
    r.error_code = out->status ? out->status : passthrough_status;
    r.gained_sync = out->sync_point;
    r.iframe = out->intra;
    r.local_features = out->own_capabilities;
    r.remote_features = out->remote_capabilities;
    r.acknowledged_features = out->reflected_capabilities;
    inst->report(inst->stage, &r);
}

void h264Message(void* user, int type, const uint8_t* message, size_t total) {
    auto* inst = static_cast<H264Instance*>(user);
    if (inst->message) inst->message(inst->message_arg, type, message, total);
}

// The decoder's repair reports leave with the stage's media-control
// messages to the far encoder.
void h264Send(void* user, const uint8_t* message, size_t length, uint32_t) {
    auto* inst = static_cast<H264Instance*>(user);
    if (inst->send) inst->send(inst->send_arg, message, length);
}

void* h264DecoderCreate(const video_decoder_codec_create* c) {
    const h264_decoder_codec_table* table = h264_decoder_codec(c->codec_name);
    if (!table) return nullptr;
    auto* inst = new (std::nothrow) H264Instance;
    if (!inst) return nullptr;
    inst->report = c->report;
    inst->stage = c->report_arg;
    inst->message = c->message;
    inst->message_arg = c->message_arg;
    inst->send = c->send;
    inst->send_arg = c->send_arg;
    inst->table = table;
    inst->scalable = std::strcmp(c->codec_name, "h264uc") == 0;
    inst->tip = std::strcmp(c->codec_name, "h264_tip") == 0;
    inst->name = c->stage_name ? c->stage_name : "";
    h264_decoder_params p{};
    p.output = h264Output;
    p.output_user = inst;
    p.control_receive = h264Message;
    p.control_receive_user = inst;
    p.codec_name = c->codec_name;
    p.stream_name = c->stage_name;
    p.control_send = h264Send;
    p.control_send_user = inst;
    inst->dec = table->create(&p);
    if (!inst->dec) {
        delete inst;
        return nullptr;
    }
    return inst;
}

void h264DecoderDestroy(void* instance) {
    auto* inst = static_cast<H264Instance*>(instance);
    if (!inst) return;
    inst->table->destroy(inst->dec);
    if (inst->passthrough_id) {
        video_passthrough_reset(inst->passthrough_id);
        video_passthrough_release(inst->passthrough_id);
    }
    delete inst;
}

void h264Decode(void* instance, const video_decoder_decode_record* r) {
    auto* inst = static_cast<H264Instance*>(instance);
    inst->timestamp = r->packet->x_timestamp;
    h264Passthrough(inst, r->packet);
    const h264_decoder_input in{r->packet->data, static_cast<size_t>(r->packet->length), r->packet};
    inst->table->decode(inst->dec, &in);
}

const video_decoder_module kH264 = {h264DecoderCreate, h264DecoderDestroy, h264Decode, nullptr};

// --- H.263 and H.261 glue ------------------------------------------------------

struct GlueInstance : Reporter {
    const ipp_video_decoder_ops* ops = nullptr;
    void* dec = nullptr;
};

void glueReport(void* user, const ipp_frame_report* f) {
    auto* inst = static_cast<GlueInstance*>(user);
    video_decoder_codec_report r{};
    r.surface = f->no_surface ? nullptr : f->surface;
    r.error_code = static_cast<uint32_t>(f->status);
    r.gained_sync = f->status == 0 && !f->no_surface;
    r.iframe = static_cast<uint8_t>(f->intra != 0);
    inst->report(inst->stage, &r);
}

template <const ipp_video_decoder_ops* Ops>
void* glueDecoderCreate(const video_decoder_codec_create* c) {
    auto* inst = new (std::nothrow) GlueInstance;
    if (!inst) return nullptr;
    inst->report = c->report;
    inst->stage = c->report_arg;
    inst->ops = Ops;
    ipp_decoder_create_record r{};
    r.callback = glueReport;
    r.user = inst;
    r.timestamps_from_rtp = 1;
    inst->dec = Ops->create(&r);
    if (!inst->dec) {
        delete inst;
        return nullptr;
    }
    return inst;
}

void glueDecoderDestroy(void* instance) {
    auto* inst = static_cast<GlueInstance*>(instance);
    if (!inst) return;
    inst->ops->destroy(inst->dec);
    delete inst;
}

void glueDecode(void* instance, const video_decoder_decode_record* r) {
    auto* inst = static_cast<GlueInstance*>(instance);
    ipp_decode_input in{};
    in.packet = r->packet;
    inst->ops->decode_packet(inst->dec, &in);
}

const video_decoder_module kH263 = {glueDecoderCreate<&ipp_h263_decoder_ops>, glueDecoderDestroy,
                                    glueDecode, nullptr};
const video_decoder_module kH261 = {glueDecoderCreate<&ipp_h261_decoder_ops>, glueDecoderDestroy,
                                    glueDecode, nullptr};

// --- the table -----------------------------------------------------------------

// One slot per codec name of video_codec_names before VIDEO_CODEC_VC1.
struct ModuleSlot {
    const video_decoder_module* builtin;
    const video_decoder_module* override;
};

VnStdMutex g_decoder_modules_mutex;
ModuleSlot g_decoder_modules[VIDEO_CODEC_MODULE_SLOTS] VN_GUARDED_BY(g_decoder_modules_mutex) = {
    {&kH264, nullptr},  // h264
    {&kH264, nullptr},  // h264hp
    {&kH264, nullptr},  // h264uc
    {&kH264, nullptr},  // h264_tip
    {&kH263, nullptr}, {&kH261, nullptr}, {&docv_decoder_module, nullptr},
};

}  // namespace

const video_decoder_module* video_decoder_find_module(const char* codec_name) {
    const int slot = video_codec_slot_of(codec_name);
    if (slot < 0 || slot >= VIDEO_CODEC_MODULE_SLOTS) return nullptr;
    VnStdLock guard(g_decoder_modules_mutex);
    const ModuleSlot& s = g_decoder_modules[slot];
    const video_decoder_module* m = s.override ? s.override : s.builtin;
    const bool empty = !m || (!m->create && !m->destroy && !m->decode && !m->control);
    return empty ? nullptr : m;
}

void video_decoder_override_module(const char* codec_name, const video_decoder_module* module) {
    const int slot = video_codec_slot_of(codec_name);
    if (slot < 0 || slot >= VIDEO_CODEC_MODULE_SLOTS) return;
    VnStdLock guard(g_decoder_modules_mutex);
    g_decoder_modules[slot].override = module;
}

int video_decoder_list_codecs(char* buffer, size_t length) {
    if (!buffer || length == 0) return 0;
    std::string text = "h264 h264uc h264_tip h261 h263 ";
    if (video_decoder_find_module("h265")) text += "h265 ";
    if (video_decoder_find_module("webm")) text += "webm vp8 vp9 ";
    if (video_decoder_find_module("svc")) text += "svc ";
    const size_t n = std::min(text.size(), length - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
