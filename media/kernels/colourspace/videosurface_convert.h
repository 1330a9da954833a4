// Colour conversion of video surfaces. A conversion is cached on its source
// as a derivation, so that a second consumer asking for the same format of
// the same picture gets the first result. Also makes surfaces from planes
// and rows held by the caller. Any thread; every function answers a new
// strong reference (videosurface_destroy gives it up) or none.
#pragma once

#include <cstdint>

struct videosurface;

// The source keeps its reference. None when the pair is not supported, the
// size does not suit the target format or the target cannot be made.
videosurface* videosurface_convert(videosurface* s, uint32_t target_format);

// Copies of caller planes (width bytes of height luma rows, width / 2 bytes
// of height / 2 rows per chroma plane); sizes from outside are checked and
// give none when they do not suit YUV420. timestamp and source_id are set
// when given.
videosurface* videosurface_create_yuv420_from_planes(int width, int height, const uint8_t* y,
                                                     const uint8_t* u, const uint8_t* v,
                                                     int y_stride, int u_stride, int v_stride,
                                                     const uint64_t* timestamp,
                                                     const uint32_t* source_id);
// Copies of width RGB32 words per row (stride in pixels).
videosurface* videosurface_create_rgb32_from_data(int width, int height, const uint32_t* rows,
                                                  int stride, bool with_alpha,
                                                  const uint64_t* timestamp,
                                                  const uint32_t* source_id);

// The single conversions (no cache): each answers a new surface of the
// target format and the source's size, or none.
videosurface* convert_yuv420_to_rgb32(videosurface* s);
videosurface* convert_yuv420_to_rgb24(videosurface* s);
videosurface* convert_yuv420_to_nv(videosurface* s, uint32_t target_format);
videosurface* convert_yuv420_to_yuv422(videosurface* s);
videosurface* convert_nv_to_rgb32(videosurface* s);
videosurface* convert_nv_to_yuv420(videosurface* s);
videosurface* convert_nvxy_to_nvyx(videosurface* s, uint32_t target_format);
videosurface* convert_rgb32_to_yuv420(videosurface* s);
videosurface* convert_rgb32_to_nv(videosurface* s, uint32_t target_format);
videosurface* convert_rgb24_to_rgb32(videosurface* s);
videosurface* convert_yuv422_to_yuv420(videosurface* s);
videosurface* convert_uyvy_to_yuv420(videosurface* s);
videosurface* convert_yuv422_to_nv(videosurface* s, uint32_t target_format);
videosurface* convert_yuv422_to_rgb32(videosurface* s);
