// The decoder stage's intake: received datagrams (each a 16-bit big-endian
// length and that many bytes) through the receiver into the H.264 (payload
// type 96) and docv (101) decoders, with a whole-picture consumer connected.
// Payload type 102 reaches a stand-in codec that hands the far encoder's
// media-control messages to the stage as a codec does: the payload's first
// byte is the kind, the rest the message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/video_decoder/video_decoder.h"

namespace {
int sendNothing(void*, const uint8_t*, size_t) {
    return 0;
}
void take(void*, void*) {}
int takeData(void*, const uint8_t*, size_t) {
    return 0;
}

struct Forwarder {
    video_decoder_codec_create created;
};
void* forwarderCreate(const video_decoder_codec_create* c) {
    return new Forwarder{*c};
}
void forwarderDestroy(void* instance) {
    delete static_cast<Forwarder*>(instance);
}
void forwarderDecode(void* instance, const video_decoder_decode_record* r) {
    const auto* f = static_cast<Forwarder*>(instance);
    const rtp_packet* p = r->packet;
    if (!f->created.message || !p->data || p->length <= p->header_length) return;
    const uint8_t* payload = p->data + p->header_length;
    const size_t length = static_cast<size_t>(p->length - p->header_length);
    f->created.message(f->created.message_arg, payload[0], payload + 1, length - 1);
}
const video_decoder_module kForwarder = {forwarderCreate, forwarderDestroy, forwarderDecode,
                                         nullptr};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    video_decoder_callbacks callbacks{};
    callbacks.send = sendNothing;
    video_decoder* dec =
        video_decoder_create(get_default_block_allocator(), nullptr, &callbacks, "fuzz");
    video_decoder_codec_record h264{};
    strcpy(h264.codec_name, "h264");
    video_decoder_codec_record docv{};
    strcpy(docv.codec_name, "docv");
    if (video_decoder_set_payload_type(dec, 96, 0, &h264) != 0) __builtin_trap();
    if (video_decoder_set_payload_type(dec, 101, 0, &docv) != 0) __builtin_trap();
    video_decoder_override_module("h265", &kForwarder);  // a name without a codec here
    video_decoder_codec_record forwarder{};
    strcpy(forwarder.codec_name, "h265");
    if (video_decoder_set_payload_type(dec, 102, 0, &forwarder) != 0) __builtin_trap();
    video_decoder_set_output_callbacks(dec, nullptr, takeData);
    video_decoder_set_option(dec, 1);
    mf_video_input_connection input;
    mf_video_input_connection_init(&input);
    input.frame_entry = take;
    mf_video_output_connection* out = video_decoder_get_output(dec, 0);
    video_connection_connect(out, &input);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at) break;
        rtp_packet* p = rtp_packet_create_from_data(nullptr, data + at, length, "fuzz", false);
        at += length;
        if (!p) continue;
        video_decoder_packet_rx(dec, p);
        rtp_packet_release(p);
        video_decoder_run(dec);
    }
    char report[2048];
    video_decoder_write_stats(dec, report, sizeof report, true);
    video_connection_disconnect(out);
    mf_video_input_connection_release(&input);
    video_decoder_destroy(dec);
    return 0;
}
