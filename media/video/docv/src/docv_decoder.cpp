/*
 * Reassembles JPEG frames from RTP packets and hands each decoded picture to a report callback. A
 * packet that passes the header and size check goes through noteSequence, which compares it with
 * what earlier packets left and may close an unfinished frame; then its payload joins the shared
 * buffer. The marker bit or a changed timestamp ends a frame, and endFrame counts it, decodes it
 * if it is whole and clears the collecting state.
 */
#include <cstring>
#include <new>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/docv.h"
#include "media/video/docv/jpeg_surface.h"

// The frame being collected lives in one heap buffer that grows with the
// data up to DOCV_MAX_FRAME_PACKETS x DOCV_MAX_PACKET_BYTES; payloads are
// copied in as they arrive, so no packet is held between calls.
struct docv_decoder {
    video_decoder_report_fn report = nullptr;
    void* report_arg = nullptr;
    std::vector<uint8_t> frame;
    uint32_t packets = 0;
    bool oversized = false;
    // Loss shows as a sequence gap since the previous packet, or as a new
    // timestamp before the frame's marker; either way the frame is damaged.
    bool damaged = false;
    bool seen = false;
    // Kept across frames, unlike the fields endFrame resets, so a packet lost between two frames
    // is noticed as well.
    uint16_t expected_seq = 0;
    uint32_t frame_timestamp = 0;
    docv_decoder_counters counters{};
};

namespace {

// The record sits on the stack and endFrame gives up the surface right after the call, so a
// listener that keeps the picture must take its own reference.
void reportFrame(docv_decoder* dec, videosurface* surface) {
    if (!dec->report) return;
    video_decoder_codec_report r{};
    r.kind = 0;
    r.surface = surface;
    r.gained_sync = 1;
    dec->report(dec->report_arg, &r);
}

void endFrame(docv_decoder* dec) {
    // Tested first because an oversized frame has lost its buffered bytes; one that is also
    // damaged counts here alone, and no report is made.
    if (dec->oversized) {
        ++dec->counters.frames_oversized;
    } else if (dec->damaged) {
        ++dec->counters.frames_damaged;
        reportFrame(dec, nullptr);
    } else {
        videosurface* s = videosurface_decode_jpeg(dec->frame.data(), dec->frame.size());
        if (s) {
            ++dec->counters.frames_decoded;
        } else {
            ++dec->counters.frames_corrupt;
        }
        reportFrame(dec, s);
        videosurface_safe_destroy(&s, false);
    }
    dec->frame.clear();
    dec->packets = 0;
    dec->oversized = false;
    dec->damaged = false;
}

void noteSequence(docv_decoder* dec, const rtp_packet* p) {
    if (dec->seen && dec->packets > 0 && p->timestamp != dec->frame_timestamp) {
        dec->damaged = true;  // the previous frame's marker was lost
        endFrame(dec);
    }
    // Must follow endFrame, which clears the damaged flag: a gap found together with a new
    // timestamp then marks the new frame as well as the old one.
    if (dec->seen && p->sequence_number != dec->expected_seq) dec->damaged = true;
    dec->seen = true;
    // The cast wraps as RTP numbers do: after 65535 comes 0.
    dec->expected_seq = static_cast<uint16_t>(p->sequence_number + 1);
    if (dec->packets == 0) dec->frame_timestamp = p->timestamp;
}

}  // namespace

docv_decoder* docv_decoder_create(const video_decoder_codec_create* record) {
    auto* dec = new (std::nothrow) docv_decoder;
    if (!dec) return nullptr;
    if (record) {
        dec->report = record->report;
        dec->report_arg = record->report_arg;
    }
    return dec;
}

void docv_decoder_destroy(docv_decoder* dec) {
    delete dec;
}

void docv_decoder_decode(docv_decoder* dec, const video_decoder_decode_record* record) {
    if (!dec || !record || !record->packet) return;
    const rtp_packet* p = record->packet;
    const bool parsed = (p->flags & RTP_PACKET_VALID) && !(p->flags & RTP_PACKET_NOT_RTP) &&
                        p->data && p->header_length >= 12 && p->length >= p->header_length;
    if (!parsed || p->length > DOCV_MAX_PACKET_BYTES) {
        // The sequence state is left alone, so once packets have been accepted, the number of a
        // refused one counts as missing when the next arrives.
        ++dec->counters.packets_refused;
        return;
    }
    vn_debugout_write("docv packet", static_cast<uint32_t>(p->length), dec->packets, 0, 0);
    noteSequence(dec, p);
    if (dec->packets >= DOCV_MAX_FRAME_PACKETS) {
        // The count stays at the limit, so further packets of the frame land here too and nothing
        // is buffered until a marker or a new timestamp ends it.
        dec->oversized = true;
        dec->frame.clear();
    } else {
        dec->frame.insert(dec->frame.end(), p->data + p->header_length, p->data + p->length);
        ++dec->packets;
    }
    if (p->flags & RTP_PACKET_MARKER) endFrame(dec);
}

docv_decoder_counters docv_decoder_get_counters(const docv_decoder* dec) {
    docv_decoder_counters c{};
    if (!dec) return c;
    c = dec->counters;
    c.packets_held = dec->packets;
    return c;
}

namespace {

void* decoderModuleCreate(const video_decoder_codec_create* record) {
    return docv_decoder_create(record);
}
void decoderModuleDestroy(void* instance) {
    docv_decoder_destroy(static_cast<docv_decoder*>(instance));
}
void decoderModuleDecode(void* instance, const video_decoder_decode_record* record) {
    docv_decoder_decode(static_cast<docv_decoder*>(instance), record);
}

}  // namespace

const video_decoder_module docv_decoder_module = {decoderModuleCreate, decoderModuleDestroy,
                                                  decoderModuleDecode, nullptr};
