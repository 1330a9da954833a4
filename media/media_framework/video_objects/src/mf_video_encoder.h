// The video_encoder object type: the sending end of one video stream. Its
// input connection feeds the encoder stage, whose packet builder belongs to
// the object's RTP sender (SRTP, FEC, header extensions, TURN framing); each
// finished packet goes to the framework's pacer and leaves as "RTP\nSsrc %x"
// data. Control messages set the stage, the sender and its builder; reports
// ("EncoderReport") follow 0.1 s after the first packet and then every 2.5 s.
// Key material arrives only in the data block of "srtp_configure" and is
// never written to a text, a log or a report.
//
// The pieces below are the object's pure parts, for its handlers and tests.
// Every handler of one object runs on the worker that holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_framework/mf_message_table.h"
#include "media/records/video/video_codec_module.h"
#include "media/video/video_encoder/video_encoder.h"

struct mf_video_codec;

// Message kinds: indexes into mf_video_encoder_messages.
enum mf_video_encoder_kind : int {
    MF_VE_CONFIGURE,
    MF_VE_RATECONTROL,
    MF_VE_CONTROL,
    MF_VE_TUNE,
    MF_VE_RTP_LOSS_MASK,
    MF_VE_RTP_CONFIGURE,
    MF_VE_RTP_RETRANSMISSION,
    MF_VE_FEC_CONFIGURE,
    MF_VE_PACKET_PACING,
    MF_VE_RFC5285_HEADER_EXTENSION,
    MF_VE_ABSOLUTE_SENDER_TIME,
    MF_VE_SRTP_CONFIGURE,
    MF_VE_SRTP_RESET,
    MF_VE_VN_MEDIA_CONTROL,
    MF_VE_RECORD_RTP,
    MF_VE_RECORD_INPUT_VIDEO,
    MF_VE_TURN_DATA,
    MF_VE_SNAPSHOT,
    MF_VE_ENCODER_HINT,
    MF_VE_APPLICATION_DATA,
    MF_VE_TRACE,
    MF_VE_SET_THROTTLE_LEVEL,
    MF_VE_MESSAGE_COUNT,
};
extern const mf_msg_kind mf_video_encoder_messages[MF_VE_MESSAGE_COUNT];

// Parameter indexes of "configure" (the codec name is the argument).
enum : int {
    MF_VE_CONFIGURE_PAYLOAD_TYPE,
    MF_VE_CONFIGURE_BIT_RATE,
    MF_VE_CONFIGURE_USE_CABAC,
    MF_VE_CONFIGURE_USE_DISCARDABLE_FRAMES,
    MF_VE_CONFIGURE_PACKETIZATION_MODE,
    MF_VE_CONFIGURE_TIP_VIDEO_REFRESH_BYTE,
    MF_VE_CONFIGURE_TIP_RESTRICTED_MEDIA,
};

// The hint the object gives its encoder stage. The stage's record carries
// the I-frame request and the loss in its flags; every field rides in its
// codec bytes (mf_video_encoder_hint_fields) for codecs that read them.
struct mf_video_encoder_hint {
    uint8_t iframe;
    uint8_t gdr;
    uint8_t periodic_gdr_present;
    uint8_t temporal_layers_present;
    uint8_t temporal_layers;
    uint8_t periodic_iframe_present;
    uint8_t packet_loss_present;
    uint16_t packet_loss;
    uint32_t periodic_gdr;
    uint32_t periodic_iframe;
    const char* tune;  // valid during the hint call only
    uint8_t iframe_request_id_present;
    uint8_t iframe_sfr_present;
    uint32_t iframe_request_id;
    uint64_t iframe_sfr;
};
// The layout of the stage record's codec bytes (video_encoder_hint_record::rest).
typedef mf_video_encoder_hint mf_video_encoder_hint_fields;
static_assert(sizeof(mf_video_encoder_hint_fields) <= VIDEO_ENCODER_HINT_BYTES - 16,
              "hint fields fit the codec bytes");

video_encoder_hint_record mf_video_encoder_hint_pack(const mf_video_encoder_hint& hint);
mf_video_encoder_hint mf_video_encoder_hint_unpack(const video_encoder_hint_record& record);

// The stage's configure record of a codec row with a "configure" message's
// overrides (bit rate, option bytes 1, 2, 5, 6, 7); codec_name points at
// the row's name.
video_encoder_configure_record mf_video_encoder_configure_record(const mf_video_codec& row,
                                                                 const mf_msg& message);

// "VnMediaControlFeatures SPR B,HLLO R,...\n" for the two feature masks:
// "-" in neither, "L" first only, "R" second only, "B" both. Answers the
// characters written (as snprintf, cut to the buffer).
int mf_video_encoder_write_features(char* buffer, size_t size, uint32_t local, uint32_t remote);
