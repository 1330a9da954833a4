// audio_decoder: the receive end of one audio stream, and the codec table
// the decoder and the encoder share. RTP packets reach the engine's decoder
// through process_rtp; decoded audio leaves through the outputs.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"
#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"
#include "media/media_framework/audio_objects/src/mf_audio_srtp.h"
#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_message_table.h"
#include "media/records/audio_util/audio_util.h"

namespace {

// Entries are defaults and stay constant: both configure handlers copy one and overwrite fields of
// the copy. "none" is not a codec here; dec_configure handles that word before it searches the
// table.
const audio_codec_type dec_codec_table[] = {
    {"g711a", 8000, 8000, 64000, 10, 1, 4, 0, 0},
    {"g711u", 8000, 8000, 64000, 10, 1, 4, 0, 0},
    {"g722", 16000, 8000, 64000, 20, 1, 2, 0, 0},
    {"g7221", 16000, 16000, 24000, 20, 1, 1, 0, 0},
    {"g7221c", 32000, 32000, 32000, 20, 1, 1, 0, 0},
    {"g728", 8000, 16000, 16000, 10, 1, 4, 0, 0},
    {"g729a", 8000, 8000, 8000, 10, 1, 4, 0, 0},
    {"g7231", 8000, 8000, 6300, 30, 1, 1, 0, 0},
    {"speex_nb", 8000, 8000, 8000, 20, 1, 1, 0, 0},
    {"speex_wb", 16000, 16000, 16800, 20, 1, 1, 0, 0},
    {"speex_uwb", 32000, 32000, 18800, 20, 1, 1, 0, 0},
    {"isac_wb", 16000, 16000, 16000, 30, 1, 1, 0, 0},
    {"isac_swb", 32000, 32000, 32000, 30, 1, 1, 0, 0},
    {"aac_ld", 48000, 90000, 64000, 20, 1, 1, 0, 0},
    {"aac_eld", 48000, 48000, 64000, 20, 1, 1, 0, 0},
    {"aac_lc", 48000, 48000, 64000, 20, 1, 1, 0, 0},
    {"aac_tip", 48000, 48000, 64000, 20, 1, 1, 0, 0},
    {"opus", 48000, 48000, 64000, 20, 1, 1, 0, 0},
    {"cn", 8000, 8000, 1000, 20, 1, 1, 1, 0},
    {"rfc2833", 8000, 8000, 1000, 20, 1, 1, 2, 0},
};

// Recording bounds: a rate or a length from a message never makes more
// than 192 kHz x 60 s of buffer.
const uint64_t dec_kMaxRecordRate = 192000;
// At both bounds a recording holds 192000 * 60000 / 1000 = 11,520,000 samples, about 23 MB of
// 16-bit PCM.
const uint64_t dec_kMaxRecordMs = 60000;

// One recording from start to finish. While active is set, the resampler exists and written + rate
// / 100 <= capacity, so there is room for one more 10 ms block; the recording ends as soon as that
// stops being true. Between recordings the struct is back at these defaults.
struct dec_recording {
    uint64_t blob = 0;
    std::vector<int16_t> buffer;
    audioframe_resampler* resampler = nullptr;
    uint32_t rate = 0;
    // In samples at rate, like written; not bytes and not milliseconds.
    uint64_t capacity = 0;
    uint64_t written = 0;
    // True until the first block loud enough to keep; after that, quiet blocks are recorded too.
    bool skipping = true;
    bool remove_silence = true;
    bool active = false;
};

// State of one decoder object. It exists even when the engine decoder could not be made, so
// handlers must check decoder before using it. Apart from pending, nothing here is atomic or
// locked, so other threads must keep to output_request.
struct decoder_object {
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_object_handle_t handle = 0;
    audio_decoder* decoder = nullptr;
    // Bit 0 is set by the first RTP packet and never cleared; it lets decoder_report start.
    uint32_t flags = 0;
    uint32_t last_ssrc = 0;
    uint8_t last_payload_type = 0;
    // Request bits from consumers, gathered until decoder_run takes them all.
    std::atomic<uint32_t> pending{0};
    uint64_t last_report_ms = 0;
    dec_recording record;
    bool diagnostics = false;
    // By output index. An entry may hold null when the engine had no such output at the time it
    // was asked for.
    std::map<uint16_t, std::unique_ptr<mf_audio_output_bridge>> outputs;
};

decoder_object* decoder_of(mf_object* object) {
    return static_cast<decoder_object*>(mf_object_get_context(object));
}

// Copies the bytes into a record instead of casting the pointer, so the source needs no particular
// alignment.
void send_rfc2833(void* user, const uint8_t bytes[6]) {
    auto* d = static_cast<decoder_object*>(user);
    rfc2833_event_record record;
    std::memcpy(&record, bytes, sizeof record);
    mf_send_reportf(d->context, d->handle, "DecoderRFC2833\nEvent %d\nVolume %d\nDuration %d\n",
                    record.event, record.volume, record.duration);
}

void send_dtmf(void* user, int digit) {
    auto* d = static_cast<decoder_object*>(user);
    mf_send_reportf(d->context, d->handle, "DecoderDTMFDetected\nEvent %d\n", digit);
}

// The callback gives no SSRC, so the report uses that of the latest packet seen by decoder_rtp.
// Only the low 16 bits of the mask are sent: 0x30005 goes out as 5.
void send_loss_mask(void* user, uint16_t seq, uint32_t mask) {
    auto* d = static_cast<decoder_object*>(user);
    mf_send_reportf(d->context, d->handle, "DecoderLossMask\nSsrc %x\nBaseSeq %x\nMask %x\n",
                    d->last_ssrc, seq, mask & 0xFFFF);
}

void send_lipsync(void* user, int, const uint8_t result[32]) {
    auto* d = static_cast<decoder_object*>(user);
    mf_send_lip_sync_link(d->context, d->handle, result, 32);
}

// On the thread that called into the decoder (the object's worker).
void dec_trace_to_client(void* user, const char* line) {
    auto* d = static_cast<decoder_object*>(user);
    mf_object_tracef(d->context, d->handle, "%s", line);
}

// A consumer's request, on its thread: only the bits and a wake-up.
void output_request(void* producer_context, uint32_t request_flags) {
    auto* d = static_cast<decoder_object*>(producer_context);
    d->pending.fetch_or(request_flags);
    mf_object_wake(d->context, d->object);
}

// Ends a recording and writes what was captured to the blob; does nothing when none is active, so
// callers need not check. The callback is removed first, so that no samples arrive once the
// resampler and buffer are gone. It may be called from record_samples itself, whose loop then sees
// active false and stops.
void finish_recording(decoder_object* d) {
    dec_recording& r = d->record;
    if (!r.active) return;
    audio_decoder_set_callback(d->decoder, nullptr, nullptr);
    mf_blob_create_wav_from_pcm16(r.blob, r.rate, r.buffer.data(),
                                  static_cast<uint32_t>(r.written));
    audioframe_resampler_destroy(r.resampler);
    r = dec_recording{};
}

// Decoded samples at the decoder's rate, 10 ms at a time into the buffer.
void record_samples(void* user, const int16_t* samples, int count, int sample_rate) {
    auto* d = static_cast<decoder_object*>(user);
    dec_recording& r = d->record;
    int block = sample_rate / 100;
    if (block <= 0 || !r.active) return;
    uint64_t step = r.rate / 100;
    std::vector<int16_t> chunk(static_cast<size_t>(block), 0);
    for (int at = 0; at < count && r.active; at += block) {
        // The last piece may be short: with count 500 and block 480 it has 20 samples, and the
        // rest of chunk stays zero. It still takes up a full step in the recording.
        int n = count - at < block ? count - at : block;
        if (r.skipping && r.remove_silence) {
            // Leading blocks below -20 dB are dropped whole. The first block at or above that
            // level is kept and ends the skipping for good.
            if (audio_level_db(samples + at, n) < -20.0f) continue;
            r.skipping = false;
        }
        std::fill(chunk.begin(), chunk.end(), int16_t{0});
        std::memcpy(chunk.data(), samples + at, static_cast<size_t>(n) * 2);
        audioframe_resample_block(r.resampler, chunk.data(), static_cast<uint32_t>(sample_rate),
                                  r.buffer.data() + r.written, r.rate, 1);
        r.written += step;
        // Stops while the next block would still fit. With capacity 80000 and step 160, the 500th
        // block brings written to 80000, and as 80160 exceeds the capacity the recording finishes
        // by itself, without a stop message.
        if (r.capacity < r.written + step) finish_recording(d);
    }
}

// Any running recording is finished and written to its own blob first, even if the new request is
// then refused. Parameters left out mean 16000 Hz, 5000 ms and leading silence removed.
void start_recording(mf_context* context, decoder_object* d, const mf_msg& m) {
    finish_recording(d);
    uint64_t rate = m.number(1, 16000);
    uint64_t length_ms = m.number(2, 5000);
    // Checked before the multiplication and the allocation below, which rely on these bounds. A
    // length of 0 passes and is dealt with further down.
    if (rate == 0 || rate > dec_kMaxRecordRate || length_ms > dec_kMaxRecordMs) {
        mf_errorf(context, d->handle, "record_to_wav_blob_start: rate or length out of range");
        return;
    }
    dec_recording& r = d->record;
    r.capacity = rate * length_ms / 1000;
    // Capacity plus one block and 64 spare samples: at 16000 Hz for 5000 ms, 80000 + 64 + 160 =
    // 80224, all zero.
    r.buffer.assign(static_cast<size_t>(r.capacity + 64 + rate / 100), 0);
    r.resampler = audioframe_resampler_create(mf_get_small_block_allocator(context), nullptr);
    r.blob = m.number(0, 0);
    r.rate = static_cast<uint32_t>(rate);
    r.written = 0;
    r.skipping = true;
    r.remove_silence = !m.has(3) || m.yes(3);
    r.active = true;
    // Too short for even one 10 ms block, so it ends at once with no samples written.
    // record_samples tests for room only after storing a block and relies on the first one
    // fitting.
    if (r.capacity < rate / 100) {
        finish_recording(d);
        return;
    }
    // Attached last, when every field that record_samples reads has been set.
    audio_decoder_set_callback(d->decoder, record_samples, d);
}

// A failure to make the decoder is reported, but the object is still attached. Later calls then
// find a decoder_object with a null decoder and decline the work.
void decoder_create(mf_context* context, mf_object* object) {
    auto* d = new decoder_object;
    d->context = context;
    d->object = object;
    d->handle = mf_object_get_handle(object);
    d->decoder =
        audio_decoder_create(mf_get_small_block_allocator(context), mf_get_rtp_context(context),
                             nullptr, mf_object_get_name(object));
    d->last_report_ms = media_time_ms();
    if (d->decoder) {
        audio_decoder_set_lipsync_callback(d->decoder, d, send_lipsync);
        audio_decoder_set_rfc2833_callback(d->decoder, send_rfc2833, d);
        audio_decoder_set_diagnostics(d->decoder, false, d->handle);
    } else {
        mf_errorf(context, d->handle, "audio_decoder: the decoder could not be made");
    }
    mf_object_set_context(object, d);
}

void decoder_destroy(mf_context*, mf_object* object) {
    decoder_object* d = decoder_of(object);
    if (!d) return;
    vn_debugout_write("mf audio decoder destroy", 0, 0, 0, 0);
    // The recording and the outputs go before the decoder: finish_recording still calls into it,
    // and the bridges point at engine outputs that it owns.
    finish_recording(d);
    // Entries can be null here; the drop function accepts that.
    for (auto& output : d->outputs) mf_audio_output_bridge_drop(output.second.get());
    audio_decoder_destroy(d->decoder);
    delete d;
    mf_object_set_context(object, nullptr);
}

// Remembers the SSRC for loss reports, then queues the packet's arrival with the engine. Without a
// decoder the report flag stays clear as well.
void decoder_rtp(mf_context*, mf_object* object, rtp_packet* packet) {
    decoder_object* d = decoder_of(object);
    if (!d->decoder) return;
    d->last_ssrc = packet->ssrc;
    d->last_payload_type = packet->payload_type;
    audio_decoder_put_packet(d->decoder, packet);
    d->flags |= 1;
}

void decoder_run(mf_context*, mf_object* object) {
    decoder_object* d = decoder_of(object);
    // exchange takes the bits and clears them in one step. A request that comes in just after it
    // is kept for the run its own wake-up causes, where a separate read and store could lose it.
    if (d->decoder) audio_decoder_run(d->decoder, d->pending.exchange(0));
}

uint64_t decoder_report(mf_context* context, mf_object* object, uint64_t) {
    decoder_object* d = decoder_of(object);
    // Sends nothing until a packet has arrived. The bit is set only when a decoder exists, so it
    // also stands in for the null check that the other handlers make.
    if (!(d->flags & 1)) return 0;
    // The lip-sync state first: its figures belong to this report.
    audio_decoder_update_lipsync(d->decoder);
    vn_debugout_write("mf_audio_decoder send report", 0, 0, 0, 0);
    uint64_t now = media_time_ms();
    std::vector<char> text(16384);
    size_t used = static_cast<size_t>(vn_snprintf(text.data(), text.size(), "DecoderReport\n"));
    used += static_cast<size_t>(
        audio_decoder_report(d->decoder, text.data() + used, text.size() - used, true));
    mf_report_overflow_check(context, static_cast<uint32_t>(used), "DecoderReport");
    mf_send_report(context, d->handle, text.data());
    d->last_report_ms = now;
    if (d->diagnostics) {
        char lipsync[3840];
        // The lip-sync text is shown only with diagnostics on and when there is something to
        // print.
        if (audio_decoder_print_lipsync(d->decoder, lipsync, sizeof lipsync) > 0)
            media_debug_set_text(11, lipsync);
    }
    return 225000;
}

// Makes the bridge at the first request for an index and returns the same record afterwards. If
// the engine has no such output, the null entry stays in the map and the next request tries again.
mf_audio_output_connection* decoder_output(mf_context*, mf_object* object, uint16_t index) {
    decoder_object* d = decoder_of(object);
    if (!d->decoder) return nullptr;
    auto& bridge = d->outputs[index];
    if (!bridge) {
        audio_output_connection* output = audio_decoder_get_output(d->decoder, index);
        if (!output) return nullptr;
        // Both must be in place before the record is returned, since the framework may connect it
        // from then on and a consumer's request needs them.
        output->producer_context = d;
        output->request = output_request;
        bridge = mf_audio_output_bridge_make(output);
    }
    return bridge ? &bridge->record : nullptr;
}

// Positions in dec_messages, matched against the parsed kind. A message must be added at the same
// place in both lists, or the switch runs another message's case.
enum {
    dec_CONFIGURE,
    dec_SRTP,
    dec_RFC6464,
    dec_SRTP_RESET,
    dec_LOSS_MASK,
    dec_DTMF,
    dec_RECORD_START,
    dec_RECORD_STOP,
    dec_RECORD_RTP,
    dec_RECORD_AUDIO,
    dec_RTCP_LIPSYNC,
    dec_LIPSYNC_LINK,
    dec_DIAGNOSTICS,
    dec_TRACE,
    dec_DECODER_LINK
};
// The order in each parameter table fixes the index used with number(), yes() and has(): here
// bit_rate is 1 and the activity byte is 5. Inserting a parameter shifts those after it.
const mf_msg_parameter dec_configure_p[] = {
    {"payload_type", MF_MSG_U8},    {"bit_rate", MF_MSG_U32},
    {"frame_size_ms", MF_MSG_U16},  {"frames_per_rtp_packet", MF_MSG_U16},
    {"rtp_clock_rate", MF_MSG_U32}, {"tip_audio_activity_byte", MF_MSG_YESNO}};
const mf_msg_parameter dec_id_p[] = {{"ID", MF_MSG_U16}};
const mf_msg_parameter dec_enabled_p[] = {{"enabled", MF_MSG_YESNO}};
const mf_msg_parameter dec_dtmf_p[] = {{"detection_enabled", MF_MSG_YESNO},
                                       {"suppression_enabled", MF_MSG_YESNO},
                                       {"suppression_delay", MF_MSG_YESNO}};
const mf_msg_parameter dec_record_p[] = {{"blob_handle", MF_MSG_U64},
                                         {"sample_rate", MF_MSG_U32},
                                         {"max_length_milliseconds", MF_MSG_U32},
                                         {"remove_start_silence", MF_MSG_YESNO}};
const mf_msg_parameter dec_record_rtp_p[] = {{"post_decrypt", MF_MSG_YESNO}};
const mf_msg_parameter dec_lipsync_p[] = {{"ntp_time", MF_MSG_HEX64},
                                          {"rtp_time", MF_MSG_HEX32},
                                          {"uid", MF_MSG_HEX64},
                                          {"lipsync_enabled", MF_MSG_YESNO}};
const mf_msg_parameter dec_trace_p[] = {{"enabled", MF_MSG_YESNO}, {"mask", MF_MSG_HEX32}};
const mf_msg_parameter dec_link_p[] = {{"type", MF_MSG_WORD}, {"uid", MF_MSG_HEX64}};
// The last column is the number of entries in the parameter table and must follow its length.
const mf_msg_kind dec_messages[] = {
    {"configure", dec_configure_p, 6},
    {"srtp_configure", mf_srtp_parameters, 3},
    {"rfc6464", dec_id_p, 1},
    {"srtp_reset", nullptr, 0},
    {"report_rtp_loss_mask", dec_enabled_p, 1},
    {"dtmf_detection", dec_dtmf_p, 3},
    {"record_to_wav_blob_start", dec_record_p, 4},
    {"record_to_wav_blob_stop", nullptr, 0},
    {"record_rtp", dec_record_rtp_p, 1},
    {"record_output_audio", nullptr, 0},
    {"rtcp_lipsync", dec_lipsync_p, 4},
    {"lipsync_link", nullptr, 0},
    {"diagnostics", dec_enabled_p, 1},
    {"trace", dec_trace_p, 2},
    {"decoder_link", dec_link_p, 2},
};

// Points a payload type at a codec, at the table's settings or at those given in the message. 255
// doubles as "not given", so types 0 to 254 are accepted. "none" passes a null codec and returns
// early, leaving the activity byte setting alone; the error branches go on to it.
void dec_configure(mf_context* context, decoder_object* d, const mf_msg& m) {
    uint64_t payload_type = m.number(0, 255);
    if (payload_type >= 255) {
        mf_errorf(context, d->handle, "Payload load type not set in audio decoder configure.");
    } else if (std::strcmp(m.argument, "none") == 0) {
        if (audio_decoder_configure(d->decoder, static_cast<int>(payload_type), nullptr) != 0)
            mf_errorf(context, d->handle, "audio_decoder: payload type %u refused",
                      static_cast<unsigned>(payload_type));
        return;
    } else if (const audio_codec_type* entry = audio_codec_find(m.argument)) {
        audio_codec_type codec = *entry;
        // Zero counts as not given, here and in the next three. For "opus" with bit_rate 32000,
        // only the 64000 of the copy changes and the 20 ms frame stays.
        if (m.number(1, 0)) codec.bit_rate = static_cast<uint32_t>(m.number(1, 0));
        if (m.number(2, 0)) codec.frame_size_ms = static_cast<uint16_t>(m.number(2, 0));
        if (m.number(3, 0)) codec.frames_per_rtp_packet = static_cast<uint16_t>(m.number(3, 0));
        if (m.number(4, 0)) codec.rtp_clock_rate = static_cast<uint32_t>(m.number(4, 0));
        if (audio_decoder_configure(d->decoder, static_cast<int>(payload_type), &codec) != 0)
            mf_errorf(context, d->handle, "audio_decoder: payload type %u refused",
                      static_cast<unsigned>(payload_type));
    } else {
        mf_errorf(context, d->handle, "Unknown codec %s in audio decoder.", m.argument);
    }
    if (m.has(5)) audio_decoder_set_tip_activity_byte(d->decoder, m.yes(5));
}

void decoder_message(mf_context* context, mf_object* object, char* text, uint32_t,
                     mf_data_block* data) {
    decoder_object* d = decoder_of(object);
    mf_msg m;
    mf_msg_parse(context, d->handle, "audio_decoder", dec_messages,
                 static_cast<int>(sizeof dec_messages / sizeof dec_messages[0]), text, &m);
    // An unknown message has a negative kind and passes on to the default case, so it gets its own
    // error text even without a decoder. Below this point the cases may use d->decoder unchecked.
    if (m.kind >= 0 && !d->decoder) {
        mf_errorf(context, d->handle, "audio_decoder: no decoder");
        return;
    }
    switch (m.kind) {
        case dec_CONFIGURE:
            dec_configure(context, d, m);
            break;
        case dec_SRTP:
            mf_audio_srtp_configure_decoder(context, d->handle, d->decoder, m, data);
            break;
        case dec_RFC6464:
            audio_decoder_set_rfc6464_id(d->decoder, static_cast<int>(m.number(0, 0)));
            break;
        case dec_SRTP_RESET:
            audio_decoder_srtp_reset(d->decoder);
            break;
        case dec_LOSS_MASK:
            // A null function switches the reports off.
            audio_decoder_set_loss_mask_callback(d->decoder, m.yes(0) ? send_loss_mask : nullptr,
                                                 d);
            break;
        case dec_DTMF:
            audio_decoder_set_dtmf_detection(d->decoder, send_dtmf, d, m.yes(0), m.yes(1),
                                             m.yes(2));
            break;
        case dec_RECORD_START:
            start_recording(context, d, m);
            break;
        case dec_RECORD_STOP:
            std::printf("Stop recording\n");
            finish_recording(d);
            break;
        case dec_RECORD_RTP:
            // A false result counts as an error only when a file name was given.
            if (!audio_decoder_record_rtp(d->decoder, m.argument, m.yes(0)) && *m.argument)
                mf_errorf(context, d->handle, "record_rtp: the file cannot be written");
            break;
        case dec_RECORD_AUDIO:
            if (!audio_decoder_record_wav(d->decoder, m.argument) && *m.argument)
                mf_errorf(context, d->handle, "record_audio: the file cannot be written");
            break;
        case dec_RTCP_LIPSYNC:
            audio_decoder_rtcp_lipsync(
                d->decoder, m.number(0, 0), static_cast<uint32_t>(m.number(1, 0)),
                static_cast<uint32_t>(m.number(2, 0)), m.yes(3), media_time_ms());
            break;
        case dec_LIPSYNC_LINK:
            // Data is tested for null before its length is read. The 48 in the text repeats the
            // constant and must change with it.
            if (!data || data->length != AUDIO_DECODER_LIPSYNC_LINK_BYTES)
                mf_errorf(context, d->handle, "lipsync_link: the link record is 48 bytes");
            else if (audio_decoder_set_lipsync_link(d->decoder, data->data, data->length) != 0)
                mf_errorf(context, d->handle, "lipsync_link: the link record was refused");
            break;
        case dec_DIAGNOSTICS:
            vn_debugout_write("diagnostics", 0, 0, 0, 0);
            d->diagnostics = m.yes(0);
            audio_decoder_set_diagnostics(d->decoder, d->diagnostics, d->handle);
            break;
        case dec_TRACE:
            // The decoder's trace lines reach the client as debug texts.
            if (m.has(0))
                audio_decoder_set_trace(d->decoder, m.yes(0) ? dec_trace_to_client : nullptr, d,
                                        static_cast<uint32_t>(m.number(1, 0)));
            break;
        case dec_DECODER_LINK:
            // Any other word, or none, passes false, and a uid left out is 0.
            audio_decoder_set_decoder_link(
                d->decoder, m.has(0) && std::strcmp(m.values[0].word, "sync_master") == 0,
                m.number(1, 0));
            break;
        default:
            mf_errorf(context, d->handle, "Unrecognised audio decoder message.\n");
            break;
    }
}

}  // namespace

// The match is case-sensitive, so "Opus" finds nothing. The result points into the constant table:
// it stays valid for the life of the process and must be copied before changing it.
const audio_codec_type* audio_codec_find(const char* name) {
    if (!name) return nullptr;
    for (const audio_codec_type& entry : dec_codec_table) {
        if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

// The initialisers are positional. decoder_output sits in the slot that the encoder's table leaves
// null, and the null after it is where the encoder has its input.
const mf_object_call_table mf_audio_decoder_call_table = {
    "audio_decoder", 0x109,          900,     decoder_message, nullptr,
    decoder_rtp,     decoder_run,    nullptr, decoder_report,  decoder_create,
    decoder_destroy, decoder_output, nullptr, nullptr,         nullptr,
    MF_KIND_AUDIO,
};
