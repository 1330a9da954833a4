// audio_encoder: the send end of one audio stream. Audio on the input is
// encoded and packetised; each finished packet goes to the framework's
// transmit hand-off. SRTP keys arrive only in data blocks and are handed to
// the sender, never written anywhere.
#include <cstring>
#include <memory>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/audio_encoder/audio_encoder.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"
#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"
#include "media/media_framework/audio_objects/src/mf_audio_send_stats.h"
#include "media/media_framework/mf_message_table.h"
#include "media/media_framework/mf_srtp_configure.h"

namespace {

// State of one encoder object. The encoder writes through the sender's packet builder and is made
// only if the sender was, so a non-null encoder means there is a sender too. Handlers that check
// the encoder rely on this.
struct encoder_object {
    mf_context* context = nullptr;
    mf_object_handle_t handle = 0;
    audio_encoder* encoder = nullptr;
    struct rtp_tx* sender = nullptr;
    mf_audio_send_stats sent;
    // When the last report was made, or the object created if there has been none; the next
    // ReportPeriod counts from here.
    uint64_t last_report_ms = 0;
    bool trace_on = false;
    uint32_t trace_mask = 0;
    // Null until the framework first asks for the input, then kept until the object is destroyed.
    std::unique_ptr<mf_audio_input_bridge> input;
};

encoder_object* encoder_of(mf_object* object) {
    return static_cast<encoder_object*>(mf_object_get_context(object));
}

// Every finished packet, on the object's worker.
void packet_sent(void* user, rtp_packet* packet) {
    auto* e = static_cast<encoder_object*>(user);
    mf_audio_send_stats_count(&e->sent, packet);
    mf_send_rtp(e->context, e->handle, rtp_packet_reference(packet));
}

// The sender comes first because the encoder needs its packet builder. On failure the object is
// still attached, with a null encoder, and an error is reported.
void encoder_create(mf_context* context, mf_object* object) {
    auto* e = new encoder_object;
    e->context = context;
    e->handle = mf_object_get_handle(object);
    e->sender = rtp_tx_create(mf_get_rtp_context(context));
    if (e->sender) {
        // The output is set before the encoder exists, so no finished packet can come without a
        // receiver.
        rtp_tx_set_output(e->sender, e, packet_sent);
        rtp_tx_set_audio_flag(e->sender, true);
        rtp_packet_builder* builder = rtp_tx_get_packet_builder(e->sender);
        e->encoder = audio_encoder_create(mf_get_small_block_allocator(context), builder, nullptr,
                                          mf_object_get_name(object));
        rtp_packet_builder_set_max_packet_size(builder, 512);
        // A starting value; a packet_pacing message replaces it.
        rtp_packet_builder_set_fixed_bitrate(builder, 96000);
        rtp_packet_builder_set_audio(builder, true);
    }
    if (!e->sender || !e->encoder)
        mf_errorf(context, e->handle, "audio_encoder: the encoder could not be made");
    e->last_report_ms = media_time_ms();
    mf_object_set_context(object, e);
}

void encoder_destroy(mf_context*, mf_object* object) {
    encoder_object* e = encoder_of(object);
    if (!e) return;
    vn_debugout_write("mf audio encoder destroy", 0, 0, 0, 0);
    // Taken apart in the reverse order of use. The input bridge points into the encoder, so it is
    // disconnected first; the encoder holds the sender's builder, so the sender goes last.
    mf_audio_input_bridge_drop(e->input.get());
    audio_encoder_destroy(e->encoder);
    rtp_tx_destroy(e->sender);
    delete e;
    mf_object_set_context(object, nullptr);
}

// The index is ignored: every request gets the one input's record. The bridge is made without
// forget, so the same record serves later connects.
mf_audio_input_connection* encoder_input(mf_context*, mf_object* object, uint16_t) {
    encoder_object* e = encoder_of(object);
    if (!e->encoder) return nullptr;
    if (!e->input) e->input = mf_audio_input_bridge_make(audio_encoder_get_input(e->encoder));
    return e->input ? &e->input->record : nullptr;
}

void encoder_run(mf_context*, mf_object* object) {
    encoder_object* e = encoder_of(object);
    if (e->encoder) audio_encoder_process(e->encoder);
}

// Sends the object's own counters, then the sender's and the encoder's statistics, as one text.
// Nothing is sent before the first counted packet or without an encoder.
uint64_t encoder_report(mf_context* context, mf_object* object, uint64_t) {
    encoder_object* e = encoder_of(object);
    if (!e->sent.plain_sent || !e->encoder) return 9000;
    vn_debugout_write("mf_audio_enc set throttle", 0, 0, 0, 0);
    // The throttle level is passed on only here, so a change reaches the encoder with the next
    // report and not at once.
    audio_encoder_set_throttle(e->encoder,
                               static_cast<uint16_t>(mf_object_get_throttle_level(object)));
    vn_debugout_write("mf_audio_enc send report", 0, 0, 0, 0);
    // Read once and used both for this period and as the start of the next, so periods join
    // without a gap: reports at 10000 and 12250 give a ReportPeriod of 2250.
    uint64_t now = media_time_ms();
    std::vector<char> text(16384);
    size_t used = static_cast<size_t>(
        vn_snprintf(text.data(), text.size(),
                    "EncoderReport\nReportPeriod %d\nSsrc %L32x\nRtpSeq %d\nRtpTimestamp %L32x\n"
                    "PacketsSent %L32u\nOctetsSent %L32u\n",
                    static_cast<int>(now - e->last_report_ms), e->sent.last_ssrc,
                    static_cast<int>(e->sent.last_sequence), e->sent.last_timestamp,
                    e->sent.packets_sent, e->sent.octets_sent));
    // Each further part is added only while there is room. Both sizes are unsigned, so with used
    // past 16384 the difference would wrap to a huge length.
    if (used < text.size())
        used += static_cast<size_t>(
            rtp_tx_write_stats(e->sender, text.data() + used, text.size() - used, true));
    if (used < text.size())
        used += static_cast<size_t>(
            audio_encoder_report(e->encoder, text.data() + used, text.size() - used, true));
    mf_report_overflow_check(context, static_cast<uint32_t>(used), "EncoderReport");
    mf_send_report(context, e->handle, text.data());
    e->last_report_ms = now;
    mf_audio_send_stats_restart(&e->sent);
    return 225000;
}

// Positions in enc_messages, matched against the parsed kind, so both lists must keep the same
// order.
enum {
    enc_CONFIGURE,
    enc_EXTENSION,
    enc_RFC6464,
    enc_RTP_CONFIGURE,
    enc_PACING,
    enc_SRTP,
    enc_SRTP_RESET,
    enc_RECORD,
    enc_TURN,
    enc_DTMF,
    enc_HINT,
    enc_TRACE,
    enc_TIP,
    enc_TIMESTAMP
};
const mf_msg_parameter enc_configure_p[] = {{"payload_type", MF_MSG_U8},
                                            {"bit_rate", MF_MSG_U32},
                                            {"frame_size_ms", MF_MSG_U16},
                                            {"frames_per_rtp_packet", MF_MSG_U16},
                                            {"vad_enabled", MF_MSG_YESNO},
                                            {"rfc2833_payload_type", MF_MSG_U8},
                                            {"rfc2833_rtp_clock_rate", MF_MSG_U32},
                                            {"tip_audio_activity_byte", MF_MSG_YESNO}};
const mf_msg_parameter enc_id_p[] = {{"ID", MF_MSG_U16}};
const mf_msg_parameter enc_rtp_p[] = {
    {"ssrc", MF_MSG_HEX32}, {"num_csrc", MF_MSG_U32}, {"sequence_number", MF_MSG_U32}};
const mf_msg_parameter enc_pacing_p[] = {{"bit_rate", MF_MSG_U32}};
const mf_msg_parameter enc_turn_p[] = {{"channel_number", MF_MSG_U16}};
const mf_msg_parameter enc_dtmf_p[] = {{"character_duration", MF_MSG_U32},
                                       {"character_gap", MF_MSG_U32},
                                       {"volume", MF_MSG_U32},
                                       {"repeats", MF_MSG_U32},
                                       {"method", MF_MSG_WORD},
                                       {"frequency_modifier", MF_MSG_U32}};
const mf_msg_parameter enc_hint_p[] = {{"packet_loss", MF_MSG_U32},
                                       {"far_end_has_good_lipsync", MF_MSG_YESNO}};
const mf_msg_parameter enc_trace_p[] = {{"enabled", MF_MSG_YESNO}, {"mask", MF_MSG_HEX32}};
const mf_msg_parameter enc_tip_p[] = {{"audio_activity_byte_value_override", MF_MSG_U32}};
const mf_msg_parameter enc_time_p[] = {{"time", MF_MSG_HEX32}};
// Two messages stand on each row, so the order runs left to right and then down. The number is the
// length of the parameter table.
const mf_msg_kind enc_messages[] = {
    {"configure", enc_configure_p, 8},  {"rfc5285_header_extension", enc_id_p, 1},
    {"rfc6464", enc_id_p, 1},           {"rtp_configure", enc_rtp_p, 3},
    {"packet_pacing", enc_pacing_p, 1}, {"srtp_configure", mf_srtp_parameters, 3},
    {"srtp_reset", nullptr, 0},         {"record_rtp", nullptr, 0},
    {"turn_data", enc_turn_p, 1},       {"dtmf_string", enc_dtmf_p, 6},
    {"encoder_hint", enc_hint_p, 2},    {"trace", enc_trace_p, 2},
    {"tip_configure", enc_tip_p, 1},    {"set_timestamp", enc_time_p, 1},
};

// Sets the codec, telephone events and the activity byte, each on its own terms. Without a valid
// payload type (0 to 254) the first two are skipped; an unknown codec name skips only the codec;
// the activity byte is applied in either case.
void enc_configure(mf_context* context, encoder_object* e, const mf_msg& m) {
    rtp_packet_builder* builder = rtp_tx_get_packet_builder(e->sender);
    uint64_t payload_type = m.number(0, 255);
    bool payload_set = payload_type < 255;
    if (!payload_set) {
        mf_errorf(context, e->handle, "Payload load type not set in audio encoder configure.");
    } else if (const audio_codec_type* entry = audio_codec_find(m.argument)) {
        // Works on a copy, as the table is shared with the decoder. Zero or missing numbers keep
        // the table's value.
        audio_codec_type codec = *entry;
        if (m.number(1, 0)) codec.bit_rate = static_cast<uint32_t>(m.number(1, 0));
        if (m.number(2, 0)) codec.frame_size_ms = static_cast<uint16_t>(m.number(2, 0));
        if (m.number(3, 0)) codec.frames_per_rtp_packet = static_cast<uint16_t>(m.number(3, 0));
        // Tested with has() and not for zero, because "no" is a real setting here.
        if (m.has(4)) codec.unused_byte = m.yes(4) ? 1 : 0;
        rtp_packet_builder_set_payload_type(builder, static_cast<uint8_t>(payload_type));
        audio_encoder_configure(e->encoder, &codec);
    } else {
        mf_errorf(context, e->handle, "Unknown codec %s in audio encoder.", m.argument);
    }
    if (payload_set && m.has(5)) {
        // 255 (or a value past 8 bits) switches telephone events off.
        uint64_t events = m.number(5, 255);
        // A clock rate left out is 8000.
        audio_encoder_set_rfc2833(e->encoder, static_cast<uint8_t>(events < 255 ? events : 255),
                                  static_cast<uint32_t>(m.number(6, 8000)));
    }
    if (m.has(7)) audio_encoder_set_activity_byte(e->encoder, m.yes(7), false, 0);
}

// Handles the three parameters independently. A refused CSRC list is reported and leaves the old
// one in place, but the SSRC and sequence number of the same message are still applied.
void enc_rtp_configure(mf_context* context, encoder_object* e, const mf_msg& m,
                       const mf_data_block* data) {
    rtp_packet_builder* builder = rtp_tx_get_packet_builder(e->sender);
    if (m.has(1)) {
        uint64_t count = m.number(1, 0);
        uint32_t length = data ? data->length : 0;
        // RTP's CSRC count is a 4-bit field, hence 15 at most. The data must hold exactly four
        // bytes for each, so 2 CSRCs need 8. A count of 0 needs no data and sets an empty list.
        if (count > 15 || (count && length != count * 4)) {
            mf_errorf(context, e->handle, "rtp_configure: %u CSRCs need %u data bytes",
                      static_cast<unsigned>(count), static_cast<unsigned>(count * 4));
        } else {
            uint32_t csrcs[15] = {};
            // With a count of 0 the loop never touches data, which may then be null.
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* b = data->data + 4 * i;
                // Network byte order: 12 34 56 78 in hex becomes 0x12345678. The bytes are widened
                // to unsigned first, so a top byte of 0x80 or more does not shift into the sign of
                // an int.
                csrcs[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
            }
            rtp_packet_builder_set_csrcs(builder, static_cast<int>(count), csrcs);
        }
    }
    if (m.has(0)) rtp_tx_set_ssrc(e->sender, static_cast<uint32_t>(m.number(0, 0)));
    // Cut to 16 bits, the width of RTP's sequence number: 65537 becomes 1.
    if (m.has(2))
        rtp_packet_builder_set_sequence_number(builder, static_cast<uint16_t>(m.number(2, 0)));
}

// The digits come in the data block and the text carries only how to send them. They are passed
// with a count, so they need no terminating zero.
void enc_dtmf_string(mf_context* context, encoder_object* e, const mf_msg& m,
                     const mf_data_block* data) {
    if (!data || data->length == 0) {
        mf_errorf(context, e->handle, "dtmf_string: no digits");
        return;
    }
    // Zero or missing gives the default, 150 here and 50 for the gap. For repeats and the modifier
    // below, only a missing value does, so an explicit 0 is kept. The mask keeps the result from
    // turning negative as an int.
    int duration = m.number(0, 0) ? static_cast<int>(m.number(0, 0) & 0x7FFFFFFF) : 150;
    int gap = m.number(1, 0) ? static_cast<int>(m.number(1, 0) & 0x7FFFFFFF) : 50;
    int repeats = static_cast<int>(m.number(3, 4) & 0x7FFFFFFF);
    int modifier = static_cast<int>(m.number(5, 1000) & 0x7FFFFFFF);
    const char* method = m.has(4) ? m.values[4].word : "";
    bool rfc2833_only = std::strcmp(method, "rfc2833") == 0;
    // "rfc2833" sends events only and "both" sends events and tones. Any other word, or none,
    // sends tones in the audio alone.
    bool in_band = !rfc2833_only;
    bool rfc2833 = rfc2833_only || std::strcmp(method, "both") == 0;
    // Digits past the 64th are dropped without an error.
    int count = data->length > 64 ? 64 : static_cast<int>(data->length);
    audio_encoder_send_dtmf_string(e->encoder, reinterpret_cast<const char*>(data->data), count,
                                   duration, gap, in_band, rfc2833, repeats, modifier);
}

void encoder_message(mf_context* context, mf_object* object, char* text, uint32_t,
                     mf_data_block* data) {
    encoder_object* e = encoder_of(object);
    mf_msg m;
    mf_msg_parse(context, e->handle, "audio_encoder", enc_messages,
                 static_cast<int>(sizeof enc_messages / sizeof enc_messages[0]), text, &m);
    // An unknown message has a negative kind and goes on to the default case. For known ones, this
    // check also proves the sender, so the cases use it and builder unchecked.
    if (m.kind >= 0 && !e->encoder) {
        mf_errorf(context, e->handle, "audio_encoder: no encoder");
        return;
    }
    // Null only without a sender, and then only the default case can be reached, which does not
    // use it.
    rtp_packet_builder* builder = e->sender ? rtp_tx_get_packet_builder(e->sender) : nullptr;
    switch (m.kind) {
        case enc_CONFIGURE:
            enc_configure(context, e, m);
            break;
        case enc_EXTENSION:
            // A missing ID reads as 15 and is refused by the same test as one out of range. The
            // limits of 14 for the ID and 1 to 16 bytes of data are those of RFC 5285's one-byte
            // header form.
            if (!data || data->length == 0 || data->length > 16 || m.number(0, 15) > 14)
                mf_errorf(context, e->handle, "rfc5285_header_extension: bad ID or data");
            else
                rtp_tx_set_header_extension(e->sender, static_cast<int>(m.number(0, 0)), data->data,
                                            static_cast<int>(data->length));
            break;
        case enc_RFC6464:
            audio_encoder_set_rfc6464_id(e->encoder, static_cast<int>(m.number(0, 0)));
            break;
        case enc_RTP_CONFIGURE:
            enc_rtp_configure(context, e, m, data);
            break;
        case enc_PACING:
            rtp_packet_builder_set_fixed_bitrate(builder, static_cast<uint32_t>(m.number(0, 0)));
            break;
        case enc_SRTP:
            mf_srtp_configure_sender(context, e->handle, e->sender, m, data);
            break;
        case enc_SRTP_RESET:
            rtp_tx_disable_srtp(e->sender);
            break;
        case enc_RECORD:
            // An empty argument is turned into a null file name.
            rtp_tx_record_to_file(e->sender, *m.argument ? m.argument : nullptr);
            break;
        case enc_TURN:
            rtp_tx_set_turn_channel(e->sender, static_cast<uint16_t>(m.number(0, 0)));
            break;
        case enc_DTMF:
            enc_dtmf_string(context, e, m, data);
            break;
        case enc_HINT:
            // Only the loss figure is acted on, and a hint without it leaves the encoder's setting
            // as it was.
            if (m.has(0))
                audio_encoder_set_packet_loss_hint(e->encoder,
                                                   static_cast<uint32_t>(m.number(0, 0)));
            break;
        case enc_TRACE:
            if (m.has(0)) {
                e->trace_on = m.yes(0);
                e->trace_mask = static_cast<uint32_t>(m.number(1, 0));
            }
            break;
        case enc_TIP:
            // Turns the activity byte on whether or not a value is given; has(0) tells the encoder
            // if the value is to be used. The same setting in "configure" never carries a value.
            audio_encoder_set_activity_byte(e->encoder, true, m.has(0),
                                            static_cast<uint8_t>(m.number(0, 0)));
            break;
        case enc_TIMESTAMP:
            audio_encoder_set_timestamp(e->encoder, static_cast<uint32_t>(m.number(0, 0)));
            break;
        default:
            mf_errorf(context, e->handle, "Unrecognised audio encoder message.");
            break;
    }
}

}  // namespace

// Positional, like the decoder's table. There is no RTP handler and no output, because finished
// packets leave through mf_send_rtp in packet_sent.
const mf_object_call_table mf_audio_encoder_call_table = {
    "audio_encoder", 0x107,       450,           encoder_message, nullptr,
    nullptr,         encoder_run, nullptr,       encoder_report,  encoder_create,
    encoder_destroy, nullptr,     encoder_input, nullptr,         nullptr,
    MF_KIND_AUDIO,
};
