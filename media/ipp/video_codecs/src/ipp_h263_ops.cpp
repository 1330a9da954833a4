/*
 * Fits the H.263 encoder and decoder to the two operation tables at the end, whose functions take
 * untyped handles. Each wrapper casts the handle back to its codec type and passes the call on, so
 * a handle must come from the create function of the same table.
 */
#include "media/ipp/video_codecs/ipp_h263.h"

namespace {

void* encoderCreate(const ipp_encoder_create_record* record) {
    return ipp_h263_encoder_create(record);
}
void encoderDestroy(void* e) {
    ipp_h263_encoder_destroy(static_cast<ipp_h263_encoder*>(e));
}
void encode(void* e, videosurface** s) {
    ipp_h263_encode(static_cast<ipp_h263_encoder*>(e), s);
}
void setRate(void* e, const ipp_rate_record* r) {
    ipp_h263_set_rate(static_cast<ipp_h263_encoder*>(e), r);
}
void control(void* e, const ipp_control_record* c) {
    ipp_h263_control(static_cast<ipp_h263_encoder*>(e), c);
}
// Fills a slot of the encoder table that needs no work here, so that the entry can still be
// called.
void nothing(void*) {}

void* decoderCreate(const ipp_decoder_create_record* record) {
    return ipp_h263_decoder_create(record);
}
void decoderDestroy(void* d) {
    ipp_h263_decoder_destroy(static_cast<ipp_h263_decoder*>(d));
}
void decodePacket(void* d, const ipp_decode_input* input) {
    ipp_h263_decode_packet(static_cast<ipp_h263_decoder*>(d), input);
}

}  // namespace

const ipp_video_encoder_ops ipp_h263_encoder_ops = {
    encoderCreate, encoderDestroy, encode, setRate, control, nothing, {nullptr, nullptr}};
const ipp_video_decoder_ops ipp_h263_decoder_ops = {decoderCreate, decoderDestroy, decodePacket,
                                                    nullptr};
