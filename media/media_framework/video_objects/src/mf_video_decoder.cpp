// The video_decoder framework object: the receive end of one video stream.
// RTP packets reach the decoder stage through process_rtp; decoded surfaces
// leave through the stage's outputs; refresh requests, media-control
// blocks, layout information, application data, lip-sync links, loss masks,
// frame reports and the DecoderReport go to the client. Every entry runs on
// the object's worker; the stage's callbacks run there too, inside its run
// or its packet input.
#include "media/media_framework/video_objects/src/mf_video_decoder.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/lipsync/lipsync.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/mf_srtp_configure.h"
#include "media/media_framework/video_objects/src/mf_video_codec_table.h"
#include "media/media_framework/video_objects/src/mf_video_decoder_message.h"
#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "media/video/scale/scale.h"
#include "media/video/video_decoder/video_decoder.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

enum : uint32_t {
    vdo_context_marker = 0x11223344u,
    vdo_report_buffer_size = 16384,
    vdo_report_period = 135000,  // 90 kHz ticks: 1.5 s
    // The report entry raises its count before comparing it with this, so while no packet has come
    // calls 1 to 4 stay silent and the fifth sends a report.
    vdo_reports_before_first_packet = 4,
    vdo_snapshot_capacity = 0x60000,
    vdo_layout_capacity = 512,
    vdo_application_data_limit = 250,
    vdo_rtp_clock = 90000,
};

// Travels as values[3] of a snapshot request, from vdo_apply_snapshot to vdo_snapshot_done.
// Stretch is zero, the choice for a word that is neither "pad" nor "crop".
enum vdo_snapshot_aspect : uint32_t { vdo_snapshot_stretch, vdo_snapshot_pad, vdo_snapshot_crop };

// One per object, made by vdo_decoder_create and freed by vdo_decoder_destroy. The lock covers the
// settings only; the other fields are used without it and belong to the worker. Keep the lock for
// short copies and stores: the stage's callbacks take it themselves on the same thread, so calling
// into the stage with it held could lock it twice.
struct vdo_decoder_context {
    mf_context* framework = nullptr;
    mf_object* slot = nullptr;  // the object's slot, owned by the framework
    mf_object_handle_t handle = 0;
    video_decoder* decoder = nullptr;
    uint32_t marker = vdo_context_marker;
    // The stage is given this field's address while tracing is on, so the record has to live here
    // and not on a message handler's stack.
    media_event_trace trace{};
    // Fed by each accepted RTP packet in vdo_decoder_rtp and read by vdo_apply_rtcp_lipsync, which
    // stays quiet until an estimate can be had.
    rtp_clock_tracker clock{};
    // Written on the worker, read by mf_video_decoder_read_settings.
    VnStdMutex lock;
    mf_video_decoder_settings settings VN_GUARDED_BY(lock){};
};

vdo_decoder_context* vdo_context_of(mf_object* object) {
    return static_cast<vdo_decoder_context*>(mf_object_get_context(object));
}

void vdo_check_marker(const vdo_decoder_context* c) {
    vn_media_assert(c->marker == vdo_context_marker, "decoder_context->marker==0x11223344");
}

// --- the stage's callbacks -------------------------------------------------------

void vdo_send_refresh_request(void* user, uint8_t payload_type, uint32_t ssrc, uint32_t request_id,
                              bool id_present) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    // The flag, not the value, decides whether a Prid line is sent, so a request id of 0 is still
    // passed on.
    if (id_present)
        mf_send_pleaf(c->framework, c->handle, "Fir\nPayloadType %d\nSsrc %x\nPrid %d\n",
                      payload_type, ssrc, static_cast<int>(request_id));
    else
        mf_send_pleaf(c->framework, c->handle, "Fir\nPayloadType %d\nSsrc %x\n", payload_type,
                      ssrc);
}

int vdo_send_media_control(void* user, const uint8_t* message, size_t length) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    vdo_check_marker(c);
    uint32_t ssrc = 0;
    {
        // The lock is let go before the send, so the framework is not entered with it held. The
        // value is the SSRC of the latest valid RTP packet, or the settings' initial value when
        // none has come.
        VnStdLock guard(c->lock);
        ssrc = c->settings.last_ssrc;
    }
    mf_send_media_control(c->framework, c->handle, ssrc, message, static_cast<uint32_t>(length));
    return 0;
}

// Packs the layout into a stack buffer of 512 bytes. A serializer result of zero or less sends
// nothing. The const_cast is there because the serializer takes a non-const pointer.
void vdo_send_layout(void* user, const void* layout) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    uint8_t packed[vdo_layout_capacity];
    const int length =
        layout_info_serialize(const_cast<layout_info*>(static_cast<const layout_info*>(layout)),
                              packed, static_cast<int>(sizeof packed), nullptr, 0);
    if (length > 0)
        mf_send_layout_info(c->framework, c->handle, packed, static_cast<uint32_t>(length));
}

// Accepts 1 to 250 bytes. Null, empty or longer data is refused with -1 and nothing is sent; 0
// means the data was handed to the framework.
int vdo_send_application_data(void* user, const uint8_t* data, size_t length) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    if (!data || length == 0 || length > vdo_application_data_limit) return -1;
    mf_send_application_data(c->framework, c->handle, data, static_cast<uint32_t>(length));
    return 0;
}

// Reports only the low 16 bits of the mask, so 0x12345 goes out as 2345. Installed and removed by
// vdo_apply_loss_mask.
void vdo_send_loss_mask(void* user, uint16_t base, uint32_t mask) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    uint32_t ssrc = 0;
    {
        VnStdLock guard(c->lock);
        ssrc = c->settings.last_ssrc;
    }
    mf_send_reportf(c->framework, c->handle, "DecoderLossMask\nSsrc %x\nBaseSeq %x\nMask %x\n",
                    ssrc, base, mask & 0xFFFFu);
}

void vdo_send_frame_report(void* user, uint16_t sequence, uint32_t timestamp) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    uint32_t ssrc = 0;
    {
        VnStdLock guard(c->lock);
        ssrc = c->settings.last_ssrc;
    }
    mf_send_reportf(c->framework, c->handle, "DecoderFrameReport\nSsrc %x\nSeq %x\nTimeStamp %x\n",
                    ssrc, sequence, timestamp);
}

void vdo_trace_line(void* user, uint64_t handle, const char* format, ...) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    char line[512];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes through "%s" so that a percent sign in it is not taken as a format a
    // second time. The handle is the one the stage passes, which vdo_apply_trace put into the
    // trace record.
    mf_object_tracef(c->framework, handle, "%s", line);
}

// The answer to a snapshot request: the next decoded surface as a JPEG, at
// the asked size when it passes the dimension check, else at its own.
void vdo_snapshot_done(void* user, videosurface* surface, const uint32_t values[4]) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    // Without a surface an empty snapshot is sent, so the client still gets an answer to its
    // request.
    if (!surface) {
        mf_send_snapshot(c->framework, c->handle, nullptr, 0);
        return;
    }
    // The values are width, height, quality and aspect, as filled in by vdo_apply_snapshot.
    // Clearing the top bit keeps the conversion to int from giving a negative size.
    const int width = static_cast<int>(values[0] & 0x7FFFFFFF);
    const int height = static_cast<int>(values[1] & 0x7FFFFFFF);
    videosurface* picture = nullptr;
    // Both sides must be nonzero to scale: a request for 1280 x 0 leaves picture null and the
    // surface is encoded at its own size. A scaled picture belongs to this function and is
    // destroyed after encoding; the surface itself is left alone.
    if (values[0] && values[1] && videosurface_validate_dimensions(surface->fmt, width, height))
        picture =
            videosurface_scale_to_fit(surface, width, height, values[3] != vdo_snapshot_stretch,
                                      values[3] == vdo_snapshot_crop);
    // The buffer is 393216 bytes, so it is taken from the heap for the length of this call and not
    // from the worker's stack.
    std::unique_ptr<uint8_t[]> jpeg(new (std::nothrow) uint8_t[vdo_snapshot_capacity]);
    size_t length = 0;
    if (jpeg)
        length = videosurface_encode_jpeg(picture ? picture : surface, jpeg.get(),
                                          vdo_snapshot_capacity, static_cast<int>(values[2]));
    videosurface_destroy(picture);
    if (length)
        mf_send_snapshot(c->framework, c->handle, jpeg.get(), static_cast<uint32_t>(length));
}

// --- reports -------------------------------------------------------------------------

void vdo_send_decoder_report(vdo_decoder_context* c) {
    std::unique_ptr<char[]> text(new (std::nothrow) char[vdo_report_buffer_size]);
    if (!text) return;
    size_t used =
        static_cast<size_t>(vn_snprintf(text.get(), vdo_report_buffer_size, "DecoderReport\n"));
    const int stats = video_decoder_write_stats(c->decoder, text.get() + used,
                                                vdo_report_buffer_size - used, true);
    if (stats > 0) used += static_cast<size_t>(stats);
    uint32_t average = 0, maximum = 0;
    video_decoder_take_frame_stats(c->decoder, &average, &maximum);
    // Dividing by 90 turns 90 kHz ticks into whole milliseconds, so 9000 prints as 100 and a
    // remainder is dropped. The lines are left out when the stage's text has already used up the
    // buffer.
    if (used < vdo_report_buffer_size)
        used += static_cast<size_t>(vn_snprintf(
            text.get() + used, vdo_report_buffer_size - used, "AvgLatency %d\nMaxLatency %d",
            static_cast<int>(average / 90), static_cast<int>(maximum / 90)));
    mf_report_overflow_check(c->framework, static_cast<uint32_t>(used), "DecoderReport");
    mf_send_report(c->framework, c->handle, text.get());
}

// --- messages ------------------------------------------------------------------------

void vdo_reply_error(void* user, const char* text) {
    auto* c = static_cast<vdo_decoder_context*>(user);
    mf_errorf(c->framework, c->handle, "%s", text);
}

// Binds a payload type to a codec, or with the codec word "none" unbinds it. A payload type of 255
// counts as not given and is refused before anything is changed.
void vdo_apply_configure(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    const uint64_t payload_type = mf_video_decoder_number(m, "payload_type");
    if (payload_type == 255) {
        mf_errorf(c->framework, c->handle, "Payload load type not set in video decoder configure.");
        return;
    }
    const uint8_t pt = static_cast<uint8_t>(payload_type);
    if (std::strcmp(m.text, "none") == 0) {
        // Removing a payload type is never refused once the decoder exists.
        (void)video_decoder_set_payload_type(c->decoder, pt, 255, nullptr);
        return;
    }
    const mf_video_codec* codec = mf_video_codec_find(m.text);
    if (!codec) {
        mf_errorf(c->framework, c->handle, "Unknown codec %s in video decoder.", m.text);
        return;
    }
    // The record takes the table's spelling of the codec name, not the message's. The refresh byte
    // starts from the codec's table entry, and the message overrides it only when it names the
    // parameter, so leaving it out differs from saying no.
    video_decoder_codec_record record{};
    vn_snprintf(record.codec_name, sizeof record.codec_name, "%s", codec->name);
    record.refresh_byte = codec->options[MF_VIDEO_CODEC_OPTION_REFRESH_BYTE];
    if (mf_video_decoder_given(m, "tip_video_refresh_byte"))
        record.refresh_byte = mf_video_decoder_yes(m, "tip_video_refresh_byte") ? 1 : 0;
    const uint8_t fec = static_cast<uint8_t>(mf_video_decoder_number(m, "fec_payload_type"));
    const int result = video_decoder_set_payload_type(c->decoder, pt, fec, &record);
    if (result != VIDEO_DECODER_OK)
        mf_errorf(c->framework, c->handle, "video_decoder: payload type %u refused: %s",
                  static_cast<unsigned>(pt), video_decoder_error_text(result));
}

// The profile part and the roc part are independent, and one message may carry both. The profile
// comes first because setting the roc fails when there is no SRTP stream for the SSRC, and the key
// in the same message may be what provides it. Without an ssrc the key applies to any SSRC, but a
// roc is refused.
void vdo_apply_srtp(vdo_decoder_context* c, const mf_video_decoder_message& m,
                    const mf_data_block* data) {
    const bool ssrc_given = mf_video_decoder_given(m, "ssrc");
    const uint32_t ssrc = static_cast<uint32_t>(mf_video_decoder_number(m, "ssrc"));
    if (mf_video_decoder_given(m, "profile")) {
        const int profile = mf_srtp_profile(mf_video_decoder_find(m, "profile")->word);
        if (!data || data->length == 0) {
            mf_errorf(c->framework, c->handle,
                      "srtp_configure: a profile needs the key material as data");
        } else {
            const int result = video_decoder_enable_srtp(
                c->decoder, ssrc, !ssrc_given, profile, data->data, static_cast<int>(data->length));
            if (result != VN_SRTP_OK)
                mf_errorf(c->framework, c->handle, "srtp_configure: the key was refused: %s",
                          vn_srtp_error_text(result));
            // The profile and SSRC are stored even when the key was refused; srtp_programmed tells
            // whether the latest attempt took. A profile without key data does not get here and
            // leaves the settings as they were.
            VnStdLock guard(c->lock);
            c->settings.srtp_programmed = result == VN_SRTP_OK;
            c->settings.srtp_profile = profile;
            c->settings.srtp_any_ssrc = !ssrc_given;
            c->settings.srtp_ssrc = ssrc;
        }
    }
    if (mf_video_decoder_given(m, "roc")) {
        if (!ssrc_given)
            mf_errorf(c->framework, c->handle, "srtp_configure: roc needs ssrc");
        else if (!video_decoder_set_srtp_roc(
                     c->decoder, ssrc, static_cast<uint32_t>(mf_video_decoder_number(m, "roc"))))
            mf_errorf(c->framework, c->handle, "srtp_configure: no SRTP stream for ssrc %x", ssrc);
    }
}

// Packs the request into the four values that vdo_snapshot_done gets back with the surface.
// Nothing is sent from here; the answer comes from that callback.
void vdo_apply_snapshot(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    video_snapshot_request request{};
    request.callback = vdo_snapshot_done;
    request.user = c;
    request.values[0] = static_cast<uint32_t>(mf_video_decoder_number(m, "width"));
    request.values[1] = static_cast<uint32_t>(mf_video_decoder_number(m, "height"));
    // The quality is capped while still 64 bits wide. Narrowing first would turn 4294967297 into 1
    // where the cap gives 100.
    uint64_t quality = mf_video_decoder_number(m, "quality");
    request.values[2] = static_cast<uint32_t>(quality > 100 ? 100 : quality);
    const char* aspect = mf_video_decoder_find(m, "preserve_aspect_ratio")->word;
    request.values[3] = std::strcmp(aspect, "pad") == 0    ? vdo_snapshot_pad
                        : std::strcmp(aspect, "crop") == 0 ? vdo_snapshot_crop
                                                           : vdo_snapshot_stretch;
    video_decoder_request_snapshot(c->decoder, &request);
}

// Sends the sender's mapping and the receiver's estimate of the stream's
// RTP clock now, when the tracker has one.
void vdo_apply_rtcp_lipsync(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    rtp_clock_estimate_result estimate{};
    if (!rtp_clock_estimate(&c->clock, media_ntp_time_now(), &estimate)) return;
    // The 64-bit NTP time is split with the low word first: 0x0000000500000001 gives 1 and then 5.
    // Both halves of the link carry the same now_ms, read once, so that sender and receiver are
    // tied to one local moment.
    const uint64_t ntp = mf_video_decoder_number(m, "ntp_time");
    const uint64_t now_ms = media_time_ms();
    mf_video_decoder_link link{};
    link.sender = {static_cast<uint32_t>(ntp), static_cast<uint32_t>(ntp >> 32),
                   static_cast<uint32_t>(mf_video_decoder_number(m, "rtp_time")), vdo_rtp_clock,
                   now_ms};
    link.receiver = {static_cast<uint32_t>(estimate.now_ntp),
                     static_cast<uint32_t>(estimate.now_ntp >> 32), estimate.rtp_now, vdo_rtp_clock,
                     now_ms};
    mf_send_lip_sync_link(c->framework, c->handle, &link, sizeof link);
}

// The record must have exactly the expected length; missing data is reported as 0 bytes. The count
// in the settings goes up only for records the stage accepted.
void vdo_apply_lipsync_link(vdo_decoder_context* c, const mf_data_block* data) {
    if (!data || data->length != MF_VIDEO_DECODER_LINK_IN_BYTES) {
        mf_errorf(c->framework, c->handle, "lipsync_link: the link record is %d bytes, not %u",
                  MF_VIDEO_DECODER_LINK_IN_BYTES, data ? data->length : 0u);
        return;
    }
    if (video_decoder_set_lipsync_link(c->decoder, data->data, data->length) == VIDEO_DECODER_OK) {
        VnStdLock guard(c->lock);
        ++c->settings.link_records;
    }
}

// The two parameters are handled separately, and one that is not given leaves its setting as it
// is. When tracing goes on, the record is filled before the stage gets its address; when it goes
// off, the stage gets null.
void vdo_apply_trace(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    if (mf_video_decoder_given(m, "enabled")) {
        const bool on = mf_video_decoder_yes(m, "enabled");
        c->trace = on ? media_event_trace{vdo_trace_line, c, c->handle} : media_event_trace{};
        video_decoder_set_event_trace(c->decoder, on ? &c->trace : nullptr);
        VnStdLock guard(c->lock);
        c->settings.trace_on = on;
    }
    if (mf_video_decoder_given(m, "overlay_mvs")) {
        // The rest of the record stays zero, and overlay_present marks the overlay value as meant,
        // so that a 0 there can ask for the overlay to be turned off.
        video_decoder_control_record hint{};
        hint.overlay_present = 1;
        hint.overlay = mf_video_decoder_yes(m, "overlay_mvs") ? 1 : 0;
        video_decoder_send_hint(c->decoder, &hint);
    }
}

// Manual mode goes to the stage with a first SSRC and a count. Both numbers are passed on and
// stored in the other mode too, as the parse gave them.
void vdo_apply_ssrc_filter(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    const bool manual = std::strcmp(mf_video_decoder_find(m, "mode")->word, "manual") == 0;
    const uint32_t first = static_cast<uint32_t>(mf_video_decoder_number(m, "ssrc"));
    const uint32_t count = static_cast<uint32_t>(mf_video_decoder_number(m, "num_ssrc"));
    video_decoder_set_multistream(c->decoder, manual, first, count);
    VnStdLock guard(c->lock);
    c->settings.ssrc_filter_manual = manual;
    c->settings.ssrc_filter_first = first;
    c->settings.ssrc_filter_count = count;
}

void vdo_apply_loss_mask(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    const bool loss = mf_video_decoder_yes(m, "enabled");
    const bool frames = mf_video_decoder_yes(m, "per_frame_report");
    // A null callback turns a report off. Both callbacks are set on each of these messages, so a
    // parameter left out does not keep its earlier state but takes what mf_video_decoder_yes gives
    // for it.
    video_decoder_set_nack_callback(c->decoder, c, loss ? vdo_send_loss_mask : nullptr);
    video_decoder_set_marker_callback(c->decoder, c, frames ? vdo_send_frame_report : nullptr);
    VnStdLock guard(c->lock);
    c->settings.loss_mask_reports = loss;
    c->settings.frame_reports = frames;
}

// The estimator needs the header extension's id, so "enabled" alone is not enough: without an id
// the stage gets off and 0, with id 3 it gets on and 3. The settings hold this result and not the
// request.
void vdo_apply_estimator(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    const bool on =
        mf_video_decoder_yes(m, "enabled") && mf_video_decoder_given(m, "absolute_sender_time_id");
    const int id = on ? static_cast<int>(mf_video_decoder_number(m, "absolute_sender_time_id")) : 0;
    video_decoder_enable_bitrate_estimator(c->decoder, on, id);
    VnStdLock guard(c->lock);
    c->settings.estimator_on = on;
    c->settings.estimator_id = id;
}

// The four messages whose effect is one word's choice.
void vdo_apply_word_setting(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    if (m.kind == MF_VD_FEC_CONFIGURE) {
        const bool on = mf_video_decoder_yes(m, "enabled");
        video_decoder_enable_retransmission(c->decoder, on, false);
        VnStdLock guard(c->lock);
        c->settings.fec_on = on;
    } else if (m.kind == MF_VD_ERROR_BEHAVIOUR) {
        const char* word = mf_video_decoder_find(m, "concealment")->word;
        // "blend" gives 1, "freeze" 2 and other words 0. The decode choice below has a different
        // default: "yes" gives 1, "no" 0 and other words 2.
        const int mode = std::strcmp(word, "blend") == 0    ? 1
                         : std::strcmp(word, "freeze") == 0 ? 2
                                                            : 0;
        video_decoder_set_error_behaviour(c->decoder, static_cast<uint32_t>(mode));
        VnStdLock guard(c->lock);
        c->settings.repair_mode = mode;
    } else if (m.kind == MF_VD_BEHAVIOUR) {
        const char* word = mf_video_decoder_find(m, "decode")->word;
        const int option = std::strcmp(word, "yes") == 0 ? 1 : std::strcmp(word, "no") == 0 ? 0 : 2;
        video_decoder_set_option(c->decoder, option);
        VnStdLock guard(c->lock);
        c->settings.decode_option = option;
    } else if (m.kind == MF_VD_DIAGNOSTICS) {
        vn_debugout_write("diagnostics", 0, 0, 0, 0);
        const bool on = mf_video_decoder_yes(m, "enabled");
        video_decoder_set_diagnostics(c->decoder, on, c->handle);
        VnStdLock guard(c->lock);
        c->settings.diagnostics_on = on;
    }
}

// Only the framework's limits are set here. The level that results reaches the stage later, when
// vdo_decoder_report reads it back. Both lookups are used without a null test, so the names must
// stay parameters of this message kind.
void vdo_apply_throttle(vdo_decoder_context* c, const mf_video_decoder_message& m) {
    const mf_video_decoder_value* low = mf_video_decoder_find(m, "min_throttle_level");
    const mf_video_decoder_value* high = mf_video_decoder_find(m, "max_throttle_level");
    mf_object_set_throttle_limits(c->slot, low->present, static_cast<int>(low->number),
                                  high->present, static_cast<int>(high->number));
}

// Routes a parsed message to its handler. A new kind needs a case here or a branch in
// vdo_apply_word_setting; without one it falls through to that function and is dropped with no
// error.
void vdo_apply_message(vdo_decoder_context* c, const mf_video_decoder_message& m,
                       const mf_data_block* data) {
    switch (m.kind) {
        case MF_VD_CONFIGURE:
            vdo_apply_configure(c, m);
            break;
        case MF_VD_SSRC_FILTER:
            vdo_apply_ssrc_filter(c, m);
            break;
        case MF_VD_SRTP_CONFIGURE:
            vdo_apply_srtp(c, m, data);
            break;
        case MF_VD_SRTP_RESET:
            video_decoder_disable_srtp(c->decoder);
            break;
        case MF_VD_TUNE:
            // The stage's hint record carries no tuning text, and no codec
            // module defines tuning words: the text is accepted and dropped.
            break;
        case MF_VD_REPORT_RTP_LOSS_MASK:
            vdo_apply_loss_mask(c, m);
            break;
        case MF_VD_SNAPSHOT:
            vdo_apply_snapshot(c, m);
            break;
        case MF_VD_OUTPUT_PANE:
            // Whether a uid was given is passed beside its value, so a uid of 0 can be told from
            // none.
            video_decoder_set_output_pane(
                c->decoder, static_cast<uint16_t>(mf_video_decoder_number(m, "producer_index")),
                mf_video_decoder_given(m, "uid"),
                static_cast<uint32_t>(mf_video_decoder_number(m, "uid")));
            break;
        case MF_VD_RTCP_LIPSYNC:
            vdo_apply_rtcp_lipsync(c, m);
            break;
        case MF_VD_LIPSYNC_LINK:
            vdo_apply_lipsync_link(c, data);
            break;
        case MF_VD_TRACE:
            vdo_apply_trace(c, m);
            break;
        case MF_VD_FORCE_CODEC:
            video_decoder_select_payload_type(
                c->decoder, static_cast<uint8_t>(mf_video_decoder_number(m, "payload_type")));
            break;
        case MF_VD_WEBRTC_BANDWIDTH_ESTIMATION:
            vdo_apply_estimator(c, m);
            break;
        case MF_VD_SET_THROTTLE_LEVEL:
            vdo_apply_throttle(c, m);
            break;
        default:
            vdo_apply_word_setting(c, m);
            break;
    }
}

// --- call table --------------------------------------------------------------------

void vdo_decoder_create(mf_context* framework, mf_object* object) {
    mf_object_set_activity(object, "video decoder created1");
    auto* c = new (std::nothrow) vdo_decoder_context;
    if (!c) {
        mf_errorf(framework, mf_object_get_handle(object), "video_decoder: no memory");
        return;
    }
    // These fields are filled before the stage is made, because its callbacks get this context and
    // use the framework and the handle.
    c->framework = framework;
    c->slot = object;
    c->handle = mf_object_get_handle(object);
    rtp_clock_reset(&c->clock);
    const video_decoder_callbacks callbacks{vdo_send_refresh_request, c, vdo_send_media_control, c,
                                            vdo_send_layout,          c};
    c->decoder = video_decoder_create(mf_get_small_block_allocator(framework), framework,
                                      &callbacks, mf_object_get_name(object));
    if (!c->decoder) {
        mf_errorf(framework, c->handle, "video_decoder: the decoder stage could not be made");
        delete c;
        return;
    }
    video_decoder_set_output_callbacks(c->decoder, c, vdo_send_application_data);
    video_decoder_set_diagnostics(c->decoder, false, c->handle);
    mf_object_set_context(object, c);
    mf_object_set_activity(object, "video decoder created2");
}

void vdo_decoder_destroy(mf_context*, mf_object* object) {
    vdo_decoder_context* c = vdo_context_of(object);
    if (!c) return;
    vn_debugout_write("mf video decoder destroy", 0, 0, 0, 0);
    vdo_check_marker(c);
    // The stage goes first, while the marker, lock and settings that its callbacks use are still
    // intact. The object's context pointer is then cleared before the delete, so a later entry
    // finds null and not freed memory.
    video_decoder_destroy(c->decoder);
    c->marker = 0;
    mf_object_set_context(object, nullptr);
    delete c;
}

void vdo_decoder_message(mf_context*, mf_object* object, char* text, uint32_t,
                         mf_data_block* data) {
    vdo_decoder_context* c = vdo_context_of(object);
    if (!c) return;
    mf_video_decoder_message m;
    mf_video_decoder_parse(text, mf_video_decoder_reply{c, vdo_reply_error}, &m);
    if (m.kind != MF_VD_UNRECOGNISED) vdo_apply_message(c, m, data);
}

// Notes the packet in the settings, feeds the clock tracker and hands the packet to the stage.
// Packets that are not valid RTP still go to the stage, but they leave the SSRC, the payload type
// and the clock alone.
void vdo_decoder_rtp(mf_context*, mf_object* object, rtp_packet* packet) {
    vdo_decoder_context* c = vdo_context_of(object);
    if (!c || !packet) return;
    if (!(packet->flags & RTP_PACKET_PARSED)) rtp_packet_parse_header(packet, false);
    const bool rtp = (packet->flags & RTP_PACKET_VALID) && !(packet->flags & RTP_PACKET_NOT_RTP);
    bool first = false;
    // Starts as the plain length test and is narrowed under the lock to "the first long packet":
    // the count before the increment is 0 once, so the second long packet gives false. That is why
    // the length is tested again below.
    bool too_long = packet->length > MF_VIDEO_DECODER_MAX_RTP_BYTES;
    {
        VnStdLock guard(c->lock);
        mf_video_decoder_settings& s = c->settings;
        // Stored before the stage sees the packet, because its callbacks may run inside the packet
        // input and read last_ssrc for their messages.
        if (rtp) {
            s.last_ssrc = packet->ssrc;
            s.last_payload_type = packet->payload_type;
        }
        s.last_timestamp = packet->timestamp;
        ++s.packets;
        // Bit 0 of report_flags means a packet has arrived and is not cleared again. It triggers
        // one report at once and lets the periodic reports through from then on.
        first = !(s.report_flags & 1);
        s.report_flags |= 1;
        if (too_long) too_long = s.long_packets++ == 0;
    }
    if (packet->length > MF_VIDEO_DECODER_MAX_RTP_BYTES) {
        // Refused whole; the first one of the object's life is told.
        if (too_long)
            mf_errorf(c->framework, c->handle,
                      "video_decoder: unexpected long RTP packet (%d bytes)", packet->length);
    } else {
        if (rtp)
            rtp_clock_update(&c->clock, packet->timestamp, vdo_rtp_clock, packet->ssrc,
                             media_ntp_time_now());
        video_decoder_packet_rx(c->decoder, packet);
    }
    // Sent after the packet was handed in, so the stage has already handled it, and outside the
    // lock, which the stage's callbacks may need.
    if (first) vdo_send_decoder_report(c);
}

// Runs the stage once, wakes the framework when there is output, and sends a report the first time
// the stage asks for attention.
void vdo_decoder_run(mf_context* framework, mf_object* object) {
    vdo_decoder_context* c = vdo_context_of(object);
    if (!c) return;
    video_decoder_run(c->decoder);
    if (video_decoder_has_output(c->decoder)) {
        mf_notify_wake(framework, object);
        // The stage hands out a few pictures per run; a backlog (a burst
        // after a stall) drains at decoding speed instead of one run per
        // arriving packet. A run that delivers nothing ends the chain.
        mf_object_wake(framework, object);
    }
    if (!video_decoder_needs_attention(c->decoder)) return;
    bool send = false;
    {
        VnStdLock guard(c->lock);
        // Bit 1 records that the attention report went out. It is not cleared, so this path sends
        // at most one in the object's life; later states show up in the periodic reports.
        send = !(c->settings.report_flags & 2);
        c->settings.report_flags |= 2;
    }
    if (send) vdo_send_decoder_report(c);
}

uint64_t vdo_decoder_periodic(mf_context*, mf_object* object, uint64_t) {
    vdo_decoder_context* c = vdo_context_of(object);
    return c ? video_decoder_periodic(c->decoder) : 180000;
}

// Besides reporting, this is where the framework's current throttle level is passed to the stage,
// so a change can take up to one period to arrive. The level is set even when no report is sent.
uint64_t vdo_decoder_report(mf_context*, mf_object* object, uint64_t) {
    vdo_decoder_context* c = vdo_context_of(object);
    if (!c) return vdo_report_period;
    video_decoder_set_throttle_level(c->decoder, mf_object_get_throttle_level(object));
    bool send = false;
    {
        VnStdLock guard(c->lock);
        ++c->settings.report_count;
        send = (c->settings.report_flags & 1) ||
               c->settings.report_count > vdo_reports_before_first_packet;
    }
    if (send) vdo_send_decoder_report(c);
    return vdo_report_period;
}

mf_video_output_connection* vdo_decoder_output(mf_context*, mf_object* object, uint16_t index) {
    vdo_decoder_context* c = vdo_context_of(object);
    return c ? video_decoder_get_output(c->decoder, index) : nullptr;
}

// Runs through mf_call_object with the object's context, which is null when creation failed; the
// caller's record then keeps its defaults. The copy is made under the lock, so the fields belong
// together.
void vdo_copy_settings(void* object_context, void* user) {
    auto* c = static_cast<vdo_decoder_context*>(object_context);
    if (!c) return;
    VnStdLock guard(c->lock);
    *static_cast<mf_video_decoder_settings*>(user) = c->settings;
}

}  // namespace

bool mf_video_decoder_read_settings(mf_framework_handle_t framework, mf_object_handle_t object,
                                    mf_video_decoder_settings* out) {
    // The record is reset before the call, so the caller finds defaults and no stale values when
    // false comes back. A null out is refused without calling the framework.
    if (!out) return false;
    *out = mf_video_decoder_settings{};
    return mf_call_object(framework, object, "video_decoder", vdo_copy_settings, out);
}

// The entries are matched by position, so their order must follow mf_object_call_table, and a null
// fills a place for which this object has no function. The name is the same string that
// mf_video_decoder_read_settings passes; change both together.
const mf_object_call_table mf_video_decoder_call_table = {
    "video_decoder",
    0x005,
    3000,
    vdo_decoder_message,
    nullptr,
    vdo_decoder_rtp,
    vdo_decoder_run,
    vdo_decoder_periodic,
    vdo_decoder_report,
    vdo_decoder_create,
    vdo_decoder_destroy,
    nullptr,
    nullptr,
    vdo_decoder_output,
    nullptr,
    MF_KIND_VIDEO,
};
