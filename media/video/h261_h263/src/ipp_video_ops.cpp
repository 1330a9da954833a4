// The operation tables of the H.263 and H.261 codecs.
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/ipp_h263.h"

namespace {

// The typed codec functions are template arguments, so each set of them yields its own static
// wrappers with the untyped signatures an operation table holds. The binding is done at compile
// time.
template <typename Encoder, Encoder* (*Create)(const ipp_encoder_create_record*),
          void (*Destroy)(Encoder*), void (*Encode)(Encoder*, videosurface**),
          void (*SetRate)(Encoder*, const ipp_rate_record*),
          void (*Control)(Encoder*, const ipp_control_record*)>
struct EncoderTable {
    static void* create(const ipp_encoder_create_record* r) { return Create(r); }
    // The cast is unchecked: the handle must come from create of the same table, or one codec's
    // functions would work on the other's object.
    static void destroy(void* e) { Destroy(static_cast<Encoder*>(e)); }
    static void encode(void* e, videosurface** s) { Encode(static_cast<Encoder*>(e), s); }
    static void setRate(void* e, const ipp_rate_record* r) { SetRate(static_cast<Encoder*>(e), r); }
    static void control(void* e, const ipp_control_record* c) {
        Control(static_cast<Encoder*>(e), c);
    }
    // Gives its slot a callable address, unlike the two null entries that follow it in the table.
    static void nothing(void*) {}
    // Filled by position, so the order here must match the member order of ipp_video_encoder_ops.
    static constexpr ipp_video_encoder_ops ops = {
        create, destroy, encode, setRate, control, nothing, {nullptr, nullptr}};
};

template <typename Decoder, Decoder* (*Create)(const ipp_decoder_create_record*),
          void (*Destroy)(Decoder*), void (*Decode)(Decoder*, const ipp_decode_input*)>
struct DecoderTable {
    static void* create(const ipp_decoder_create_record* r) { return Create(r); }
    static void destroy(void* d) { Destroy(static_cast<Decoder*>(d)); }
    static void decode(void* d, const ipp_decode_input* i) { Decode(static_cast<Decoder*>(d), i); }
    // The last entry is null, so code that uses it has to test it before a call.
    static constexpr ipp_video_decoder_ops ops = {create, destroy, decode, nullptr};
};

using H263Encoder =
    EncoderTable<ipp_h263_encoder, ipp_h263_encoder_create, ipp_h263_encoder_destroy,
                 ipp_h263_encode, ipp_h263_set_rate, ipp_h263_control>;
using H261Encoder =
    EncoderTable<ipp_h261_encoder, ipp_h261_encoder_create, ipp_h261_encoder_destroy,
                 ipp_h261_encode, ipp_h261_set_rate, ipp_h261_control>;
using H263Decoder = DecoderTable<ipp_h263_decoder, ipp_h263_decoder_create,
                                 ipp_h263_decoder_destroy, ipp_h263_decode_packet>;
using H261Decoder = DecoderTable<ipp_h261_decoder, ipp_h261_decoder_create,
                                 ipp_h261_decoder_destroy, ipp_h261_decode_packet>;

}  // namespace

// A const at namespace scope has internal linkage unless an earlier declaration makes it extern,
// so these four definitions rely on such declarations to be reachable from other files.
const ipp_video_encoder_ops ipp_h263_encoder_ops = H263Encoder::ops;
const ipp_video_decoder_ops ipp_h263_decoder_ops = H263Decoder::ops;
const ipp_video_encoder_ops ipp_h261_encoder_ops = H261Encoder::ops;
const ipp_video_decoder_ops ipp_h261_decoder_ops = H261Decoder::ops;
