/*
 * Feeds H.263 RTP packets, or a bare buffer when the input has no packet, to the platform kit
 * decoder and reports the resulting surfaces to the callback. Payload fragments collect in one bit
 * buffer until the packet with the marker bit; the frame is then cut at its picture start codes
 * and decoded picture by picture. The kit decoder is rebuilt when the picture size changes.
 * Callbacks run inside the decode call, so a destroy requested there only sets a flag, and the
 * decoder is freed once that call has unwound.
 */
#include <cstring>
#include <memory>
#include <new>

#include "common/vn_media_log/vn_media_log.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/bitstream.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h261_h263/ipp_h263.h"
#include "media/video/h261_h263/src/ipp_video_internal.h"
#include "platform/codec_kit/video_kit.h"

namespace {

constexpr uint32_t kMarkerAlive = 0x1234567u;
constexpr uint32_t kMarkerDead = 0xDEADDEADu;
// Capacity for one reassembled frame, 393216 bytes; a frame that overflows the buffer is dropped
// whole.
constexpr size_t kH263ReassemblyBytes = 0x60000;

}  // namespace

struct ipp_h263_decoder {
    // freeDecoder overwrites this, and ipp_h263_decode_packet returns at once unless it holds the
    // alive value.
    uint32_t marker = kMarkerAlive;
    ipp_decoder_create_record record{};
    std::unique_ptr<bitbuffer, IppBitbufferFree> bits;
    std::unique_ptr<video_kit_decoder, IppKitDecoderFree> kit;
    uint64_t timestamp = 0;
    uint64_t captureTime = 0;
    // Size the current kit decoder was built for; pictures that carry no size of their own inherit
    // it.
    int width = 0;
    int height = 0;
    // Surfaces are withheld from reports until one intra picture has decoded, because inter
    // pictures before it have no valid reference.
    bool intraSeen = false;
    // Set while a packet is decoded; a destroy from inside the frame
    // callback is then carried out when the decode returns.
    bool busy = false;
    bool destroyRequested = false;
};

namespace {

// Accepts intra (0) and inter (1) pictures with sides in multiples of 8, from 32x32 to 1920x1280.
// A size of 0x0, left when the first picture inherits a size, fails the minimum.
bool decodable(const ipp_h263_picture_header& h) {
    return !h.optional_modes && h.width % 8 == 0 && h.height % 8 == 0 && h.width >= 32 &&
           h.width <= 1920 && h.height >= 32 && h.height <= 1280 &&
           (h.picture_type == 0 || h.picture_type == 1);
}

// Goes quiet once destroy has been requested, so the user is not called back after giving the
// decoder up.
void report(ipp_h263_decoder* d, ipp_frame_report* r) {
    if (d->record.callback && !d->destroyRequested) d->record.callback(d->record.user, r);
}

// A new kit decoder for a picture size; false (reported 97) on failure.
bool resize(ipp_h263_decoder* d, int width, int height) {
    // The old decoder goes first. After a failure kit stays empty, which makes decodeFrame try
    // again at the next picture even if the size is unchanged.
    d->kit.reset();
    const int mbWidth = width / 16;
    const int mbHeight = height / 16;
    if (mbWidth < 1 || mbWidth > 200 || mbHeight < 1 || mbHeight > 200) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "Bad H.263 decoder frame size %d x %d MBs\n", mbWidth, mbHeight);
        return false;
    }
    video_kit_decoder* kit = nullptr;
    if (video_kit_decoder_create(VIDEO_KIT_H263, &kit) != 0) return false;
    d->kit.reset(kit);
    d->width = width;
    d->height = height;
    return true;
}

// Decodes one picture's bytes and reports it; status carries over.
void decodePicture(ipp_h263_decoder* d, const uint8_t* data, size_t length, int* status) {
    ipp_frame_report r{};
    video_kit_decoded picture{};
    if (video_kit_decode(d->kit.get(), data, length, &picture) != 0) {
        *status = IPP_VIDEO_STATUS_NOT_DECODED;
        r.no_surface = 1;
        r.status = *status;
        report(d, &r);
        return;
    }
    videosurface* s = ipp_video_surface_from_planes(picture, d->timestamp, d->captureTime);
    // Without RTP timestamps the clock steps on by 3003 per decoded picture; a later packet
    // overwrites it with its own timestamp.
    if (!d->record.timestamps_from_rtp) d->timestamp += 3003;
    if (s && picture.intra) {
        s->mflags |= IPP_VIDEO_KEY_FRAME_FLAG;
        d->intraSeen = true;
    }
    r.status = *status;
    r.intra = picture.intra ? 1 : 0;
    r.inter = !picture.intra && *status == IPP_VIDEO_STATUS_OK ? 1 : 0;
    if (s && d->intraSeen) {
        r.surface = s;
    } else {
        r.no_surface = 1;
    }
    report(d, &r);
    // The reported surface is released here, right after the callback returns.
    if (s) videosurface_destroy(s);
}

void decodeFrame(ipp_h263_decoder* d, const uint8_t* data, size_t length) {
    int status = IPP_VIDEO_STATUS_OK;
    size_t position = 0;
    // position never passes length, so the unsigned subtraction cannot wrap. Four bytes or fewer
    // are too short for a picture header.
    while (!d->destroyRequested && length - position > 4) {
        ipp_frame_report r{};
        r.no_surface = 1;
        const long start = ipp_h263_find_picture(data, length, position);
        if (start < 0) {
            r.status = IPP_VIDEO_STATUS_NO_PICTURE;
            report(d, &r);
            return;
        }
        const size_t first = static_cast<size_t>(start);
        ipp_h263_picture_header header{};
        if (!ipp_h263_read_picture_header(data + first, length - first, &header)) {
            r.status = IPP_VIDEO_STATUS_BAD_HEADER;
            report(d, &r);
            return;
        }
        // The search resumes after the three start code bytes, otherwise it would find the same
        // picture again.
        const long next = ipp_h263_find_picture(data, length, first + 3);
        const size_t end = next < 0 ? length : static_cast<size_t>(next);
        position = end;
        if (header.width == 0) {  // the size of the previous picture
            header.width = d->width;
            header.height = d->height;
        }
        if (!decodable(header)) {
            // The picture is skipped, and its status shows up in the report of the next picture
            // decoded from this frame.
            status = IPP_VIDEO_STATUS_NOT_DECODED;
            continue;
        }
        if (!d->kit || header.width != d->width || header.height != d->height) {
            if (!resize(d, header.width, header.height)) {
                r.status = IPP_VIDEO_STATUS_SETUP_FAILED;
                report(d, &r);
                return;
            }
        }
        decodePicture(d, data + first, end - first, &status);
    }
}

}  // namespace

ipp_h263_decoder* ipp_h263_decoder_create(const ipp_decoder_create_record* record) {
    void* block = ipp_calloc(sizeof(ipp_h263_decoder), "ipp h263");
    if (!block) return nullptr;
    auto* d = new (block) ipp_h263_decoder;
    // Without a record the zeroed default stays, so there is no callback.
    if (record) d->record = *record;
    d->bits.reset(bitbuffer_create(kH263ReassemblyBytes));
    return d;
}

namespace {

void freeDecoder(ipp_h263_decoder* d) {
    // The object was built by placement new in an ipp_calloc block, so the destructor is run by
    // hand before ipp_free.
    d->marker = kMarkerDead;
    d->~ipp_h263_decoder();
    ipp_free(d);
}

void decodePacket(ipp_h263_decoder* d, const ipp_decode_input* input) {
    rtp_packet* packet = input->packet;
    if (!packet) {
        if (input->data && input->length > 0)
            decodeFrame(d, input->data, static_cast<size_t>(input->length));
        return;
    }
    d->timestamp = packet->timestamp;
    d->captureTime = packet->capture_time;
    if (!packet->data || packet->header_length < 0 || packet->length < packet->header_length)
        return;
    const uint8_t* payload = packet->data + packet->header_length;
    const size_t length = static_cast<size_t>(packet->length - packet->header_length);
    ipp_h263_payload_bits range{};
    if (ipp_h263_read_payload(payload, length, packet->payload_type == IPP_H263_PAYLOAD_TYPE,
                              &range)) {
        static const uint8_t kZeros[2] = {0, 0};
        // The sender left out the two zero bytes of a start code; without them decodeFrame could
        // not find the picture.
        if (range.zero_prefix) bitbuffer_append_bits(d->bits.get(), kZeros, 0, 16);
        // Appending by bits lets a packet that ends inside a byte join the next one, which carries
        // the rest of that byte.
        bitbuffer_append_bits(d->bits.get(), payload, range.start_bit, range.end_bit);
    }
    if (!(packet->flags & RTP_PACKET_MARKER)) return;
    if (!bitbuffer_overflowed(d->bits.get()))
        decodeFrame(d, bitbuffer_get_data(d->bits.get()), bitbuffer_num_bytes(d->bits.get()));
    // Reset after an overflow too, so the next frame starts with an empty buffer.
    bitbuffer_reset(d->bits.get());
}

}  // namespace

void ipp_h263_decoder_destroy(ipp_h263_decoder* d) {
    if (!d) return;
    if (d->busy) {
        d->destroyRequested = true;
        return;
    }
    freeDecoder(d);
}

void ipp_h263_decode_packet(ipp_h263_decoder* d, const ipp_decode_input* input) {
    // The busy test also turns away a nested decode from the frame callback, which would disturb
    // the buffer being read.
    if (!d || !input || d->marker != kMarkerAlive || d->busy) return;
    d->busy = true;
    decodePacket(d, input);
    d->busy = false;
    // Must stay last, since d is gone afterwards.
    if (d->destroyRequested) freeDecoder(d);
}
