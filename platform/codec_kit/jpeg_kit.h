// JPEG baseline (ITU-T T.81) over libjpeg-turbo: decoding hands rows to a
// sink (4:2:0 YCbCr pictures as planes in groups of 16 luma rows, others as
// interleaved RGB rows); encoding takes YUV 4:2:0 planes or RGB24 rows.
// Library errors return codes, never end the process. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codec_kit/codec_kit_error.h"

#define JPEG_KIT_MAX_SIDE 4096

struct jpeg_kit_sink {
    void* context;
    // 4:2:0 pictures: luma rows first_row .. first_row + rows - 1 (rows <= 16)
    // and rows / 2 (rounded up) chroma rows; strides in bytes.
    void (*yuv_rows)(void* context, int width, int height, int first_row, int rows,
                     const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v,
                     int chroma_stride);
    // Other pictures: one row of width x 3 bytes (R, G, B).
    void (*rgb_row)(void* context, int width, int height, int row, const uint8_t* rgb);
};

// 0, or CODEC_KIT_E_INVALID (not a JPEG the library reads, corrupt data),
// CODEC_KIT_E_UNSUPPORTED (a side over JPEG_KIT_MAX_SIDE, refused before any
// picture memory is taken).
int jpeg_kit_decode(const uint8_t* data, size_t length, const jpeg_kit_sink* sink);

struct jpeg_kit_encode_params {
    int quality;            // 1..100; 0: the example tables unscaled
    int restart_interval;   // in MCUs; 0: none
    bool optimize_huffman;  // false: the example Huffman tables
};
// Appends the JPEG file to out. Width and height even for 4:2:0.
int jpeg_kit_encode_yuv420(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v,
                           int chroma_stride, int width, int height,
                           const jpeg_kit_encode_params* params, std::vector<uint8_t>* out);
int jpeg_kit_encode_rgb24(const uint8_t* rgb, int stride, int width, int height,
                          const jpeg_kit_encode_params* params, std::vector<uint8_t>* out);

// The example quantisation table of T.81 Annex K (luminance, or chrominance)
// scaled for quality as the glue does, in natural (row-major) order.
void jpeg_kit_quality_table(int quality, bool chrominance, unsigned out[64]);
