// What the audio_encoder object counts of the packets it sends, for its
// EncoderReport: the SSRC, timestamp and sequence number of the last plain
// RTP packet and, since the last report, the packets and octets sent. A
// plain packet counts its payload octets; any other (FEC) counts whole and
// leaves the plain packet's fields alone. Runs on the object's worker.
#pragma once

#include <cstdint>

#include "media/media_common/rtp/rtp_packet.h"

struct mf_audio_send_stats {
    uint32_t last_timestamp = 0;
    uint32_t packets_sent = 0;
    uint32_t octets_sent = 0;
    uint32_t last_ssrc = 0;
    uint32_t last_sequence = 0;
    bool plain_sent = false;  // a plain packet went out since the object was made
};

inline void mf_audio_send_stats_count(mf_audio_send_stats* s, const rtp_packet* packet) {
    uint32_t length = static_cast<uint32_t>(packet->length);
    if ((packet->flags & RTP_PACKET_NOT_RTP) == 0) {
        uint32_t header = static_cast<uint32_t>(packet->header_length);
        s->last_ssrc = packet->ssrc;
        s->last_timestamp = packet->timestamp;
        s->last_sequence = packet->sequence_number;
        s->octets_sent += length > header ? length - header : 0;
        s->plain_sent = true;
    } else {
        s->octets_sent += length;
    }
    ++s->packets_sent;
}

// After a report: the counts start again.
inline void mf_audio_send_stats_restart(mf_audio_send_stats* s) {
    s->packets_sent = 0;
    s->octets_sent = 0;
}
