// The records through which the video encoder and decoder stages drive the
// H.263 and H.261 codecs, and their operation tables. A codec object is
// used by one framework worker at a time; its callbacks run on that thread,
// inside the call that produced the frame.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;
struct rtp_packet;
struct rtp_packet_builder;

// What an encoder produced when it has no packet builder.
struct ipp_encoded_frame {
    const uint8_t* data;  // valid during the callback
    int length;
    int flags;
    uint32_t reserved[5];
};

// What a decoder reports for a picture (zero-filled before use).
struct ipp_frame_report {
    int no_surface;         // 1 when no surface is delivered
    videosurface* surface;  // the callback takes its own reference if it keeps it
    int status;             // IPP_VIDEO_STATUS_*
    int inter;              // a successfully decoded inter picture
    int intra;              // an intra picture
};

enum {
    IPP_VIDEO_STATUS_OK = 0,
    IPP_VIDEO_STATUS_NO_BITS = 20,       // a packet carried no bits
    IPP_VIDEO_STATUS_BAD_SIZE = 21,      // a picture size the decoder does not take
    IPP_VIDEO_STATUS_SETUP_FAILED = 97,  // the decoder could not be set up
    IPP_VIDEO_STATUS_BAD_HEADER = 98,    // picture header rejected
    IPP_VIDEO_STATUS_NO_PICTURE = 99,    // no picture start found
    IPP_VIDEO_STATUS_NOT_DECODED = 100,  // picture not decoded
};

// Encoders: (user, frame); decoders: (user, report).
typedef void (*ipp_encoded_callback)(void* user, const ipp_encoded_frame* frame);
typedef void (*ipp_decoded_callback)(void* user, const ipp_frame_report* report);

struct ipp_encoder_create_record {
    ipp_encoded_callback callback;
    void* user;
    uint32_t flags[2];
    rtp_packet_builder* builder;  // or none: whole frames go to the callback
    uint32_t words[2];
};

struct ipp_decoder_create_record {
    ipp_decoded_callback callback;
    void* user;
    int timestamps_from_rtp;  // 0: each picture's timestamp advances by 3003
    uint32_t words[3];
};

struct ipp_rate_record {
    int fixed_qp;  // used when bit_rate is 0
    uint32_t bit_rate;
};

struct ipp_control_record {
    uint32_t intra_request;  // non-zero: code the next picture intra
    uint32_t words[3];
};

// Without a packet the data is one whole coded frame.
struct ipp_decode_input {
    const uint8_t* data;
    int length;
    uint32_t words[2];
    rtp_packet* packet;
};

struct ipp_video_encoder_ops {
    void* (*create)(const ipp_encoder_create_record* record);
    void (*destroy)(void* encoder);
    void (*encode)(void* encoder, videosurface** surface);
    void (*set_rate)(void* encoder, const ipp_rate_record* rate);
    void (*control)(void* encoder, const ipp_control_record* control);
    void (*nothing)(void* encoder);
    void* unused[2];
};

struct ipp_video_decoder_ops {
    void* (*create)(const ipp_decoder_create_record* record);
    void (*destroy)(void* decoder);
    void (*decode_packet)(void* decoder, const ipp_decode_input* input);
    void* unused;
};
