// The video_encoder object's message table and the pure pieces its handlers
// build on: the hint record, the configure record and the features line.
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "media/media_framework/mf_srtp_configure.h"
#include "media/media_framework/video_objects/src/mf_video_codec_table.h"
#include "media/media_framework/video_objects/src/mf_video_encoder.h"

namespace video_encoder_messages {

// Expands to the two initialisers a table row needs, the array's address and its entry count, so
// adding a parameter to an array updates its row by itself. The argument must name an array of
// video_encoder_messages, because sizeof on a pointer would give a wrong count.
#define VE_PARAMETERS(table)                                                               \
    video_encoder_messages::table, static_cast<int>(sizeof video_encoder_messages::table / \
                                                    sizeof video_encoder_messages::table[0])

// A parameter's place here is the index handlers ask for, so the order must match the
// MF_VE_CONFIGURE_ constants. For example, m.has(MF_VE_CONFIGURE_BIT_RATE) asks for index 1, which
// is "bit_rate"; a row inserted in the middle would shift the later lookups.
const mf_msg_parameter configure_parameters[] = {
    {"payload_type", MF_MSG_U8},
    {"bit_rate", MF_MSG_U32},
    {"use_cabac", MF_MSG_U32},
    {"use_discardable_frames", MF_MSG_U32},
    {"packetization_mode", MF_MSG_U32},
    {"tip_video_refresh_byte", MF_MSG_YESNO},
    {"tip_restricted_media", MF_MSG_YESNO},
};
const mf_msg_parameter ratecontrol_parameters[] = {{"bit_rate", MF_MSG_U32},
                                                   {"fixed_qp", MF_MSG_U32}};
const mf_msg_parameter control_parameters[] = {
    {"iframe", MF_MSG_FLAG},         {"iframe_request_id", MF_MSG_U32},
    {"iframe_sfr", MF_MSG_HEX64},    {"gdr", MF_MSG_FLAG},
    {"periodic_gdr", MF_MSG_U32},    {"temporal_layers", MF_MSG_U32},
    {"periodic_iframe", MF_MSG_U32},
};
const mf_msg_parameter loss_mask_parameters[] = {{"ubase_seq", MF_MSG_U32}, {"mask", MF_MSG_U32}};
const mf_msg_parameter rtp_parameters[] = {{"ssrc", MF_MSG_HEX32},
                                           {"max_packet_size", MF_MSG_U32},
                                           {"num_csrc", MF_MSG_U32},
                                           {"sequence_number", MF_MSG_U32}};
const mf_msg_parameter retransmission_parameters[] = {{"header_extension_ID", MF_MSG_U32},
                                                      {"enabled", MF_MSG_YESNO}};
const mf_msg_parameter fec_parameters[] = {{"level", MF_MSG_U32}};
const mf_msg_parameter pacing_parameters[] = {
    {"bit_rate", MF_MSG_U32}, {"auto_tune", MF_MSG_YESNO}, {"max_bit_rate", MF_MSG_U32}};
// Shared by both header extension kinds below, so a change here alters what each of them accepts.
const mf_msg_parameter id_parameters[] = {{"ID", MF_MSG_U16}};
const mf_msg_parameter turn_parameters[] = {{"channel_number", MF_MSG_U16}};
const mf_msg_parameter snapshot_parameters[] = {{"width", MF_MSG_U32},
                                                {"height", MF_MSG_U32},
                                                {"preserve_aspect_ratio", MF_MSG_WORD},
                                                {"quality", MF_MSG_U32}};
const mf_msg_parameter hint_parameters[] = {{"packet_loss", MF_MSG_U32},
                                            {"far_end_has_good_lipsync", MF_MSG_YESNO},
                                            {"extra_inter_frame_spacing", MF_MSG_U32}};
const mf_msg_parameter trace_parameters[] = {{"enabled", MF_MSG_YESNO}, {"mask", MF_MSG_HEX32}};
const mf_msg_parameter throttle_parameters[] = {{"min_throttle_level", MF_MSG_S32},
                                                {"max_throttle_level", MF_MSG_S32}};

// Entry n names bit n of the feature masks: 0x5 means SPR (bit 0) and RPS (bit 2). Reordering the
// names would relabel the bits, while a name added at the end makes the features line longer
// without a change to the writer.
const char* const kFeatureNames[] = {"SPR",  "HLLO", "RPS",  "RPR",  "CABC", "DSCF", "FEC",
                                     "FRAG", "RETR", "LAYI", "USGE", "PART", "PANE"};

}  // namespace video_encoder_messages

// Rows stand in the order of mf_video_encoder_kind, which indexes them. The fixed size makes an
// extra row a compile error, but a forgotten one compiles and leaves a zeroed row at the end, with
// the rows after the gap under the wrong kind. The count of 3 for "srtp_configure" is written by
// hand because VE_PARAMETERS reaches only the arrays above; it must follow mf_srtp_parameters.
const mf_msg_kind mf_video_encoder_messages[MF_VE_MESSAGE_COUNT] = {
    {"configure", VE_PARAMETERS(configure_parameters)},
    {"ratecontrol", VE_PARAMETERS(ratecontrol_parameters)},
    {"control", VE_PARAMETERS(control_parameters)},
    {"tune", nullptr, 0},
    {"rtp_loss_mask", VE_PARAMETERS(loss_mask_parameters)},
    {"rtp_configure", VE_PARAMETERS(rtp_parameters)},
    {"rtp_retransmission", VE_PARAMETERS(retransmission_parameters)},
    {"fec_configure", VE_PARAMETERS(fec_parameters)},
    {"packet_pacing", VE_PARAMETERS(pacing_parameters)},
    {"rfc5285_header_extension", VE_PARAMETERS(id_parameters)},
    {"absolute_sender_time_header_extension", VE_PARAMETERS(id_parameters)},
    {"srtp_configure", mf_srtp_parameters, 3},
    {"srtp_reset", nullptr, 0},
    {"vn_media_control", nullptr, 0},
    {"record_rtp", nullptr, 0},
    {"record_input_video", nullptr, 0},
    {"turn_data", VE_PARAMETERS(turn_parameters)},
    {"snapshot", VE_PARAMETERS(snapshot_parameters)},
    {"encoder_hint", VE_PARAMETERS(hint_parameters)},
    {"application_data", nullptr, 0},
    {"trace", VE_PARAMETERS(trace_parameters)},
    {"set_throttle_level", VE_PARAMETERS(throttle_parameters)},
};

// Writes the hint twice: the I-frame request and the loss go to the record's own flags and field,
// and the whole struct goes to the codec bytes. The tune pointer is copied as a pointer, not as
// text, so the record must not be used after that string's life ends.
video_encoder_hint_record mf_video_encoder_hint_pack(const mf_video_encoder_hint& hint) {
    video_encoder_hint_record record{};
    if (hint.iframe) record.flags |= VIDEO_ENCODER_HINT_IFRAME;
    // The flag is what tells a reported loss of 0 from no report at all, as loss_percent is 0 in
    // both cases.
    if (hint.packet_loss_present) {
        record.flags |= VIDEO_ENCODER_HINT_LOSS;
        // The field holds one byte, so a loss of 300 is stored as 255 instead of wrapping to 44.
        // The copy in the codec bytes keeps the full 300.
        record.loss_percent = static_cast<uint8_t>(hint.packet_loss > 255 ? 255 : hint.packet_loss);
    }
    // A raw byte copy fits because the struct is trivially copyable; the static_assert in the
    // header guards the size when fields are added.
    std::memcpy(record.rest, &hint, sizeof hint);
    return record;
}

// Reads the codec bytes alone. A change made to the record's flags or loss_percent after packing
// is therefore not seen here.
mf_video_encoder_hint mf_video_encoder_hint_unpack(const video_encoder_hint_record& record) {
    mf_video_encoder_hint hint;
    std::memcpy(&hint, record.rest, sizeof hint);
    return hint;
}

// Fills the record from the codec row first and then lets each parameter that is present replace
// its value. The order matters: the row's assignments would otherwise undo the overrides.
video_encoder_configure_record mf_video_encoder_configure_record(const mf_video_codec& row,
                                                                 const mf_msg& m) {
    video_encoder_configure_record record{};
    record.codec_name = row.name;
    // Presence decides, not the value, so an explicit bit_rate of 0 is kept as 0 and does not fall
    // back to the row's rate.
    record.bit_rate = m.has(MF_VE_CONFIGURE_BIT_RATE)
                          ? static_cast<uint32_t>(m.number(MF_VE_CONFIGURE_BIT_RATE, 0))
                          : row.bit_rate;
    record.use_cabac = row.options[MF_VIDEO_CODEC_OPTION_USE_CABAC];
    record.use_discardable_frames = row.options[MF_VIDEO_CODEC_OPTION_USE_DISCARDABLE_FRAMES];
    record.restricted_media = row.options[MF_VIDEO_CODEC_OPTION_RESTRICTED_MEDIA];
    record.refresh_byte = row.options[MF_VIDEO_CODEC_OPTION_REFRESH_BYTE];
    record.packetization_mode = row.options[MF_VIDEO_CODEC_OPTION_PACKETIZATION_MODE];
    record.width_granularity = row.options[MF_VIDEO_CODEC_OPTION_WIDTH_GRANULARITY];
    record.height_granularity = static_cast<uint8_t>(row.height_granularity);
    record.accepted_formats = row.accepted_formats;
    // A nonzero number counts as on, and a given 0 turns off an option that the row turns on.
    // Without the parameter the row's byte stays as it is.
    if (m.has(MF_VE_CONFIGURE_USE_CABAC))
        record.use_cabac = m.number(MF_VE_CONFIGURE_USE_CABAC, 0) != 0;
    if (m.has(MF_VE_CONFIGURE_USE_DISCARDABLE_FRAMES))
        record.use_discardable_frames = m.number(MF_VE_CONFIGURE_USE_DISCARDABLE_FRAMES, 0) != 0;
    if (m.has(MF_VE_CONFIGURE_PACKETIZATION_MODE))
        record.packetization_mode =
            static_cast<uint8_t>(m.number(MF_VE_CONFIGURE_PACKETIZATION_MODE, 0));
    if (m.has(MF_VE_CONFIGURE_TIP_VIDEO_REFRESH_BYTE))
        record.refresh_byte = m.yes(MF_VE_CONFIGURE_TIP_VIDEO_REFRESH_BYTE);
    if (m.has(MF_VE_CONFIGURE_TIP_RESTRICTED_MEDIA))
        record.restricted_media = m.yes(MF_VE_CONFIGURE_TIP_RESTRICTED_MEDIA);
    return record;
}

int mf_video_encoder_write_features(char* buffer, size_t size, uint32_t local, uint32_t remote) {
    size_t used = static_cast<size_t>(vn_snprintf(buffer, size, "VnMediaControlFeatures "));
    for (size_t bit = 0; bit < sizeof video_encoder_messages::kFeatureNames /
                                   sizeof video_encoder_messages::kFeatureNames[0];
         ++bit) {
        const bool in_local = (local >> bit) & 1u;
        const bool in_remote = (remote >> bit) & 1u;
        // With local 0x3 and remote 0x2, bit 0 is local only and gives "SPR L,", bit 1 is in both
        // and gives "HLLO B,", and the other names get "-".
        const char* state = in_local ? (in_remote ? "B" : "L") : (in_remote ? "R" : "-");
        // Once the text has filled the buffer, the write position stays at its end and the room is
        // 0, so later calls store nothing. Without the clamp, size - used would wrap to a huge
        // size_t.
        used += static_cast<size_t>(vn_snprintf(buffer + (used < size ? used : size),
                                                used < size ? size - used : 0, "%s %s,",
                                                video_encoder_messages::kFeatureNames[bit], state));
    }
    used += static_cast<size_t>(
        vn_snprintf(buffer + (used < size ? used : size), used < size ? size - used : 0, "\n"));
    return static_cast<int>(used);
}
