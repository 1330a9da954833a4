// Packet output of the encoder object: the NAL units of a picture (and the
// SEI and type-30 units ahead of it) into RTP packets on the stage's packet
// builder (single units and FU-A or STAP-A packets, directly or through the
// packet buffer), or in Annex B form to the output callback.
#include "media/video/h264/encoder/src/h264_encoder_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "media/media_common/bitstream.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_packetizer.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/h264_syntax.h"

using namespace h264_encoder_detail;

namespace {

constexpr int kSliceBound = 61440;    // bytes of a slice
constexpr int kTipSliceBound = 3200;  // in the restricted mode

void emitAnnexB(h264_encoder* e, const uint8_t* data, size_t length, const videosurface* s) {
    if (!e->params.output || length == 0) return;
    h264_encoder_output out{data, length, s, e->own_caps, e->peer_caps, e->peer_reflected_caps};
    e->params.output(e->params.output_user, &out);
}

// Hands the cut payloads to the packet builder, one RTP packet each.
void sendPayloads(h264_encoder* e) {
    rtp_packet_builder* pb = e->params.packet_builder;
    for (const h264_rtp_payload& p : e->payloads) {
        rtp_packet_builder_set_timestamp(pb, e->rtp_timestamp, e->capture_time);
        int size = static_cast<int>(p.bytes.size());
        uint8_t* data = rtp_packet_data(pb, size);
        if (rtp_packet_bytes_left(pb) < size) {
            // Only a packet size changed under a running frame gets here.
            if (!std::exchange(e->packet_message_logged, true))
                std::fprintf(stderr, "h264_encoder: payload of %d bytes dropped\n", size);
            continue;
        }
        std::memcpy(data, p.bytes.data(), p.bytes.size());
        rtp_packet_bytes_written(pb, size);
        if (p.fec_tag) rtp_packet_set_tag(pb, p.fec_tag);
        uint8_t trailer = e->refresh_value;
        e->refresh_value = 0;
        rtp_packet_end(pb, p.marker, true, &trailer, e->params.refresh_byte ? 1 : 0);
    }
    e->payloads.clear();
    float fec_bits = static_cast<float>(std::exchange(e->fec.bits_spent, 0));
    if (fec_bits > 0) h264_ratecontrol_spend(&e->rc, fec_bits);
}

}  // namespace

namespace h264_encoder_detail {

// The packing rules of this frame, from the options and the peer's hello.
void startFramePacking(h264_encoder* e, const videosurface* s) {
    e->aggregation = e->params.packetization_mode || (e->peer_caps & kCapHello) || e->uc;
    e->pbuf_mode = e->params.packetization_mode || bothHave(e, kCapFrag);
    e->oversize = bothHave(e, kCapFrag);
    e->fec_level = 0;
    e->rtp_timestamp = static_cast<uint32_t>(s->timestamp);
    e->capture_time = s->ntp_time;
}

// Sends the NAL units of an Annex B buffer: through the packet builder when
// the stage gave one, else as they are to the output callback. ends_frame:
// the buffer's last unit is the frame's last.
void emit(h264_encoder* e, const uint8_t* data, size_t length, const videosurface* s,
          bool ends_frame) {
    rtp_packet_builder* pb = e->params.packet_builder;
    if (!pb) {
        emitAnnexB(e, data, length, s);
        return;
    }
    int max_payload = std::max(rtp_packet_builder_max_payload(pb), 64);
    size_t pos = 0;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    bool have = h264_next_annexb_unit(data, length, &pos, &unit, &bytes);
    while (have) {
        const uint8_t* next = nullptr;
        size_t next_bytes = 0;
        bool more = h264_next_annexb_unit(data, length, &pos, &next, &next_bytes);
        bool last = ends_frame && !more;
        if (e->pbuf_mode) {
            if (!h264_packet_buffer_add_escaped(&e->pbuf, unit, bytes) &&
                !std::exchange(e->packet_message_logged, true))
                std::fprintf(stderr, "h264_encoder: unit of %zu bytes dropped\n", bytes);
        } else {
            h264_direct_config k{max_payload, e->aggregation, e->fec_level, e->loss_level};
            h264_packetize_direct(&e->direct, &k, unit, bytes, last, &e->fec, &e->payloads);
        }
        unit = next;
        bytes = next_bytes;
        have = more;
    }
    if (e->pbuf_mode && ends_frame && !e->pbuf.bytes.empty()) {
        h264_packetizer_config k{max_payload,  e->oversize, e->fec_level > 0,
                                 e->fec_level, 1.0f,        (e->repair_history & 0xFF) == 0xFF};
        if (!h264_packetize_frame(&e->pbuf, &k, &e->fec, &e->payloads) &&
            !std::exchange(e->packet_message_logged, true))
            std::fprintf(stderr, "h264_encoder: frame cut short at a broken unit\n");
    }
    if (ends_frame) h264_direct_close(&e->direct, &e->payloads);
    sendPayloads(e);
}

// One SEI message as its own unit ahead of the picture.
void emitSei(h264_encoder* e, const videosurface* s, int type, const uint8_t* payload,
             size_t bytes) {
    uint8_t rbsp[1024];
    bitstream_writer w;
    bitstream_writer_init(&w, rbsp, sizeof(rbsp));
    h264_write_sei(&w, type, payload, bytes);
    size_t rbsp_bytes = h264_finish_rbsp(&w);
    uint8_t out[h264_annexb_capacity(sizeof(rbsp))];
    size_t n = w.overflow ? 0 : h264_write_annexb_nal(0x66, rbsp, rbsp_bytes, out, sizeof(out));
    emit(e, out, n, s, false);
}

// One NAL unit exactly as given (the type-30 unit keeps its zero runs):
// into the frame's packets, or escaped into the Annex B output.
void emitRawUnit(h264_encoder* e, const uint8_t* unit, size_t bytes, const videosurface* s) {
    rtp_packet_builder* pb = e->params.packet_builder;
    if (bytes == 0) return;
    if (!pb) {
        std::vector<uint8_t> out(h264_annexb_capacity(bytes));
        size_t n = h264_write_annexb_nal(unit[0], unit + 1, bytes - 1, out.data(), out.size());
        emitAnnexB(e, out.data(), n, s);
        return;
    }
    if (e->pbuf_mode) {
        if (!h264_packet_buffer_add_escaped(&e->pbuf, unit, bytes) &&
            !std::exchange(e->packet_message_logged, true))
            std::fprintf(stderr, "h264_encoder: unit of %zu bytes dropped\n", bytes);
        return;
    }
    h264_direct_config k{std::max(rtp_packet_builder_max_payload(pb), 64), e->aggregation,
                         e->fec_level, e->loss_level};
    h264_packetize_direct(&e->direct, &k, unit, bytes, false, &e->fec, &e->payloads);
    sendPayloads(e);
}

// Bytes one slice may take: its unit must fit the packet buffer, or a
// packet when units go out one per packet.
int sliceBound(const h264_encoder* e) {
    int bound = e->tip ? kTipSliceBound : kSliceBound;
    if (e->params.packet_builder && !e->pbuf_mode)
        bound = std::min(bound, rtp_packet_builder_max_payload(e->params.packet_builder));
    return std::max(bound, 64);
}

int countUnits(const uint8_t* data, size_t length) {
    size_t pos = 0;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    int n = 0;
    while (h264_next_annexb_unit(data, length, &pos, &unit, &bytes)) ++n;
    return n;
}

}  // namespace h264_encoder_detail
