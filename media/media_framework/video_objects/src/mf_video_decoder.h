// The video_decoder object's own record of what its messages set, for the
// object type's tests and the debug dump: the stage keeps the settings
// themselves, this is what the object handed it. Read on any thread through
// the framework's direct object call (a copy taken under the slot lock).
#pragma once

#include <cstdint>

#include "media/media_framework/media_framework.h"

// The lip-sync link record the object sends as "LipSyncLink": two reference
// points of the stream, the sender's (NTP and RTP time of its report) and
// the receiver's estimate of now. The audio decoder object takes this record
// as its "lipsync_link" data.
struct mf_video_decoder_link_mapping {
    uint32_t ntp_low;
    uint32_t ntp_high;
    uint32_t rtp_timestamp;
    uint32_t clock_rate;
    uint64_t local_time;  // media time in ms when the mapping was made
};
struct mf_video_decoder_link {
    mf_video_decoder_link_mapping sender;
    mf_video_decoder_link_mapping receiver;
};
static_assert(sizeof(mf_video_decoder_link) == 48, "the 48-byte lip-sync link record");

// The stage takes a 32-byte link record from the audio side.
#define MF_VIDEO_DECODER_LINK_IN_BYTES 32
#define MF_VIDEO_DECODER_MAX_RTP_BYTES 1600

struct mf_video_decoder_settings {
    uint32_t report_flags;  // bit 0 a packet came, bit 1 the attention report went
    uint32_t report_count;
    uint32_t last_ssrc;
    uint8_t last_payload_type;
    uint32_t last_timestamp;
    bool loss_mask_reports;
    bool frame_reports;
    bool srtp_programmed;  // the last srtp_configure with a profile reached the stage
    int srtp_profile;
    bool srtp_any_ssrc;
    uint32_t srtp_ssrc;
    bool estimator_on;
    int estimator_id;
    bool fec_on;
    int repair_mode;
    int decode_option;
    bool ssrc_filter_manual;
    uint32_t ssrc_filter_first;
    uint32_t ssrc_filter_count;
    bool diagnostics_on;
    bool trace_on;
    uint32_t packets;       // through the RTP entry
    uint32_t long_packets;  // refused for their length
    uint32_t link_records;  // 32-byte link records the stage took
};

// False when the handle names no live video_decoder of the instance.
bool mf_video_decoder_read_settings(mf_framework_handle_t framework, mf_object_handle_t object,
                                    mf_video_decoder_settings* out);
