// JPEG pictures to and from video surfaces. Decoding gives a YUV 4:2:0
// surface for 4:2:0 pictures and a 32-bit RGB surface otherwise, both of
// the size rounded down to even numbers; encoding takes a 24-bit RGB
// surface as interleaved RGB and any other (YUV 4:2:0) as planes.
// Any thread; several may decode at once (the decode's target travels with
// the call, not in shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct videosurface;

// A new surface with one reference, or null (corrupt data, a side over
// 4096, a size no surface can have); nothing is left behind on failure.
videosurface* ipp_jpeg_decode_to_surface(const uint8_t* data, size_t length);

struct ipp_jpeg_params {
    int quality;           // 1..100; 0: the example tables unscaled
    int restart_interval;  // 0: none
    int huffman_optimise;  // 0: the example Huffman tables
    int mode;              // 1: baseline, the only mode taken
    int colour;            // written: 3 RGB, 10 YCbCr
    int sampling;          // passed through (0 for 24-bit RGB surfaces, 1 otherwise)
    int comment_length;    // at most 65533; 0: no comment
    const char* comment;
};

// Appends the JPEG file to out. 0, or -10 for a mode other than baseline or
// a comment over 65533 bytes, -7 for a surface that cannot be described,
// -4 when the library fails writing.
[[nodiscard]] int ipp_jpeg_encode_surface(videosurface* surface, ipp_jpeg_params* params,
                                          std::vector<uint8_t>* out);
