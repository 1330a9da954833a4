/*
 * Codes pictures as JPEG and splits each into RTP packets, sending only as many pictures as the
 * bit rate allows. For each picture docv_encoder_encode adds the bits earned since the previous
 * one, asks frameDue whether the budget permits sending, codes the JPEG and takes its size off the
 * budget. The bytes then go to the packet builder through sendPackets, or to the frame callback
 * when there is no builder. Control calls change quality and rate between pictures and leave the
 * budget as it is.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/docv.h"
#include "media/video/docv/jpeg_surface.h"

struct docv_encoder {
    video_encoder_frame_fn frame_output = nullptr;
    void* frame_output_arg = nullptr;
    rtp_packet_builder* pb = nullptr;  // owned by the stage
    uint32_t rtp_timestamp = 0;
    uint32_t bit_rate = DOCV_DEFAULT_BIT_RATE;
    int quality = DOCV_DEFAULT_QUALITY;  // 0: the default
    // Pictures offered, with the held-back ones included.
    uint32_t frames = 0;
    uint64_t last_sample_time = 0;
    // In bits. With a rate set, pictures are held back while this is below zero.
    int32_t budget = 0;
    uint32_t frames_sent = 0;
    uint32_t frames_failed = 0;
    std::vector<uint8_t> jpeg;  // DOCV_JPEG_BUFFER_BYTES once the first frame is sent
};

namespace {

int effectiveQuality(int quality) {
    return quality == 0 ? DOCV_DEFAULT_QUALITY : quality;
}

// Adds the bits earned since the last frame; held within 32 bits either way
// so that a jump of the sample time cannot wrap the budget.
void earnBudget(docv_encoder* enc, uint64_t sample_time) {
    // The first picture has no earlier time to measure from; it meets the initial budget of 0,
    // which frameDue accepts.
    if (enc->frames == 0) return;
    const int64_t elapsed = static_cast<int64_t>(sample_time - enc->last_sample_time);
    // Whole seconds and leftover 90 kHz ticks are multiplied apart: 3000 ticks at 384,000 bit/s
    // earn 0 + 3000 x 384,000 / 90,000 = 12,800 bits. A sample time that steps back takes bits
    // away.
    const int64_t earned = elapsed / 90000 * enc->bit_rate +
                           elapsed % 90000 * static_cast<int64_t>(enc->bit_rate) / 90000;
    const int64_t budget =
        std::clamp<int64_t>(enc->budget + earned, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
    enc->budget = static_cast<int32_t>(budget);
}

bool frameDue(const docv_encoder* enc) {
    // Without a rate nothing is earned, so the picture count decides. The caller has already
    // counted this picture, which makes the 32nd the first one sent.
    if (enc->bit_rate == 0) return enc->frames % 32 == 0;
    return enc->budget >= 0;
}

void sendPackets(docv_encoder* enc, const uint8_t* bytes, size_t length) {
    rtp_packet_builder* pb = enc->pb;
    rtp_packet_builder_set_timestamp(pb, enc->rtp_timestamp, 0);
    const int max_payload = rtp_packet_builder_max_payload(pb);
    size_t sent = 0;
    while (sent < length) {
        uint8_t* d = rtp_packet_data(pb, 0);
        const int room = std::min(max_payload, rtp_packet_bytes_left(pb));
        if (room <= 0) {
            // Gives up the rest of the frame but still closes the packet, with the marker argument
            // set. The message is printed once per process, whichever encoder gets here first.
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true)) media_error_printf("docv: packet builder has no room\n");
            rtp_packet_end(pb, true, true, nullptr, 0);
            return;
        }
        // With room for 1188, a 2500-byte JPEG goes out as 1188, 1188 and 124 bytes; the marker
        // falls on the third, where sent reaches length.
        const size_t chunk = std::min(static_cast<size_t>(room), length - sent);
        memcpy(d, bytes + sent, chunk);
        rtp_packet_bytes_written(pb, static_cast<int>(chunk));
        sent += chunk;
        rtp_packet_end(pb, sent == length, true, nullptr, 0);
    }
}

}  // namespace

docv_encoder* docv_encoder_create(const video_encoder_codec_create* record) {
    auto* enc = new (std::nothrow) docv_encoder;
    if (!enc) return nullptr;
    if (record) {
        enc->frame_output = record->frame_output;
        enc->frame_output_arg = record->frame_output_arg;
        enc->pb = record->packet_builder;
    }
    return enc;
}

void docv_encoder_destroy(docv_encoder* enc) {
    delete enc;
}

void docv_encoder_control(docv_encoder* enc, const video_encoder_control_record* record) {
    if (!enc || !record) return;
    // Limited while still unsigned, so a huge word becomes 100 and not a negative quality. 0
    // passes through and selects the default.
    enc->quality = static_cast<int>(std::min<uint32_t>(record->word0, 100));
    enc->bit_rate = record->bit_rate;
}

void docv_encoder_encode(docv_encoder* enc, const video_encoder_encode_record* record) {
    if (!enc || !record || !record->surface) return;
    videosurface* input = record->surface;
    videosurface_wait_rows(input, 7);
    vn_debugout_write("docv encode", static_cast<uint32_t>(input->width),
                      static_cast<uint32_t>(input->height), 0, 0);
    // The order matters: bits are earned against the previous picture's time before that is
    // replaced, and the picture is counted before frameDue looks at the count. Held-back pictures
    // take these steps too.
    earnBudget(enc, input->timestamp);
    enc->last_sample_time = input->timestamp;
    ++enc->frames;
    if (!frameDue(enc)) return;
    // Allocates for the first picture that is due; later calls find the size unchanged and reuse
    // the memory.
    enc->jpeg.resize(DOCV_JPEG_BUFFER_BYTES);
    const size_t bytes = videosurface_encode_jpeg(input, enc->jpeg.data(), enc->jpeg.size(),
                                                  effectiveQuality(enc->quality));
    // A picture that cannot be coded costs no bits.
    if (bytes == 0) {
        ++enc->frames_failed;
        return;
    }
    // At rate 0 bits are still taken off though none come back, so the floor keeps a long run from
    // wrapping.
    enc->budget = static_cast<int32_t>(
        std::max<int64_t>(static_cast<int64_t>(enc->budget) - 8 * static_cast<int64_t>(bytes),
                          std::numeric_limits<int32_t>::min()));
    ++enc->frames_sent;
    // The low 32 bits of the sample time, shared by the packets of this picture; the decoder uses
    // a change of it to tell frames apart.
    enc->rtp_timestamp = static_cast<uint32_t>(input->timestamp);
    if (enc->pb) {
        sendPackets(enc, enc->jpeg.data(), bytes);
    } else if (enc->frame_output) {
        enc->frame_output(enc->frame_output_arg, enc->jpeg.data(), bytes);
    }
}

docv_encoder_counters docv_encoder_get_counters(const docv_encoder* enc) {
    docv_encoder_counters c{};
    if (!enc) return c;
    c.frames_offered = enc->frames;
    c.frames_sent = enc->frames_sent;
    c.frames_failed = enc->frames_failed;
    c.budget = enc->budget;
    c.quality = effectiveQuality(enc->quality);
    c.bit_rate = enc->bit_rate;
    return c;
}

namespace {

void* encoderModuleCreate(const video_encoder_codec_create* record) {
    return docv_encoder_create(record);
}
void encoderModuleDestroy(void* instance) {
    docv_encoder_destroy(static_cast<docv_encoder*>(instance));
}
void encoderModuleEncode(void* instance, const video_encoder_encode_record* record) {
    docv_encoder_encode(static_cast<docv_encoder*>(instance), record);
}
void encoderModuleControl(void* instance, const video_encoder_control_record* record) {
    docv_encoder_control(static_cast<docv_encoder*>(instance), record);
}
int encoderModuleHint(void*, const video_encoder_hint_record*) {
    return 0;
}
int encoderModuleFeedback(void*, const uint8_t*, size_t) {
    return 0;
}

}  // namespace

const video_encoder_module docv_encoder_module = {encoderModuleCreate,
                                                  encoderModuleDestroy,
                                                  encoderModuleEncode,
                                                  encoderModuleControl,
                                                  encoderModuleHint,
                                                  encoderModuleFeedback,
                                                  nullptr,
                                                  nullptr};
