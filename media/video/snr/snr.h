// Peak signal-to-noise ratio of two pictures, plane by plane, for video
// analysis. The caller keeps its references; converted copies are made and
// given up inside. Any thread.
#pragma once

struct videosurface;

// PSNR in dB (peak 255) of each plane of a against b, both taken as YUV420:
// Y over width x height, U and V over half that each way; 1000 where a plane
// is equal. Outputs that are null are skipped. Pictures of different sizes
// print "videosurface_psnr: size error ..." and leave the outputs untouched.
// With verbose set, every block holding a difference (16 x 16 for Y, 8 x 8
// for U and V) is dumped to standard output. a and b must be given.
void videosurface_psnr(videosurface* a, videosurface* b, float* psnr_y, float* psnr_u,
                       float* psnr_v, int verbose);
