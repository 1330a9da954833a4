/*
 * Compares two pictures of the same size and gives one PSNR for each colour plane. Both are
 * converted to YUV420, then each plane is described by a Plane record, so the same code serves
 * full-size luma and half-size chroma. plane_psnr sums the squared differences over the plane and,
 * when asked, walks it again in blocks to dump those that differ. A plane whose output pointer is
 * null is neither measured nor dumped.
 */
#include "media/video/snr/snr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"

namespace {

struct Plane {
    const char* name;  // "Y:", "U:", "V:" in dumps
    const uint8_t* a;
    const uint8_t* b;
    int stride_a;
    int stride_b;
    int width;
    int height;
    // Side of a dump block: 16 for luma and 8 for chroma, so the same block index covers the same
    // area of the picture in each plane.
    int block;
};

// One n x n block (clipped at the plane's edges): differences a - b, then
// the samples of a and of b in hexadecimal, row by row.
void dump_block(const Plane& p, int bx, int by) {
    int w = p.width - bx < p.block ? p.width - bx : p.block;
    int h = p.height - by < p.block ? p.height - by : p.block;
    const uint8_t* a = p.a + by * p.stride_a + bx;
    const uint8_t* b = p.b + by * p.stride_b + bx;
    printf("[%s] mismatch @ %d %d\n", p.name, bx, by);
    printf("berr %p %p\n", static_cast<const void*>(a), static_cast<const void*>(b));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) printf("%3d ", a[r * p.stride_a + c] - b[r * p.stride_b + c]);
        printf("\n");
    }
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) printf("%2.2x ", a[r * p.stride_a + c]);
        printf("    ");
        for (int c = 0; c < w; ++c) printf("%2.2x ", b[r * p.stride_b + c]);
        printf("\n");
    }
    printf("\n");
}

bool block_differs(const Plane& p, int bx, int by) {
    for (int r = by; r < by + p.block && r < p.height; ++r) {
        for (int c = bx; c < bx + p.block && c < p.width; ++c) {
            if (p.a[r * p.stride_a + c] != p.b[r * p.stride_b + c]) return true;
        }
    }
    return false;
}

float plane_psnr(const Plane& p, int verbose) {
    // 64 bits are needed: one sample can add 255 * 255 = 65025, so 32 bits could overflow after
    // 66051 samples, fewer than a 352x288 luma plane has.
    uint64_t sum = 0;
    for (int r = 0; r < p.height; ++r) {
        const uint8_t* a = p.a + r * p.stride_a;
        const uint8_t* b = p.b + r * p.stride_b;
        for (int c = 0; c < p.width; ++c) {
            int d = a[c] - b[c];
            sum += static_cast<uint64_t>(d * d);
        }
    }
    if (verbose) {
        for (int by = 0; by < p.height; by += p.block) {
            for (int bx = 0; bx < p.width; bx += p.block) {
                if (block_differs(p, bx, by)) dump_block(p, bx, by);
            }
        }
    }
    // Equal planes would give a zero mse and a division by zero below; an empty plane also ends
    // here.
    if (sum == 0) return 1000.0f;
    float mse = static_cast<float>(sum) / (static_cast<float>(p.width) * p.height);
    // 65025 is the peak 255 squared; a mean squared error of 1 gives 48.13 dB.
    return 10.0f * std::log10(65025.0f / mse);
}

}  // namespace

void videosurface_psnr(videosurface* a, videosurface* b, float* psnr_y, float* psnr_u,
                       float* psnr_v, int verbose) {
    VN_MEDIA_CHECK(a != nullptr, "a!=0");
    VN_MEDIA_CHECK(b != nullptr, "b!=0");
    // Checked before converting, so this return has no copies to give up.
    if (a->width != b->width || a->height != b->height) {
        printf("videosurface_psnr: size error %dx%d and %dx%d\n", a->width, a->height, b->width,
               b->height);
        return;
    }
    videosurface* ya = videosurface_convert(a, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    videosurface* yb = videosurface_convert(b, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    // If either conversion yields null, the outputs keep their old values.
    if (ya && yb) {
        videosurface_wait_rows(ya, 7);
        videosurface_wait_rows(yb, 7);
        int w = a->width;
        int h = a->height;
        Plane y = {"Y:", ya->y, yb->y, ya->stride_y, yb->stride_y, w, h, 16};
        Plane u = {"U:", ya->u, yb->u, ya->stride_uv, yb->stride_uv, w / 2, h / 2, 8};
        Plane v = {"V:", ya->v, yb->v, ya->stride_uv, yb->stride_uv, w / 2, h / 2, 8};
        if (psnr_y) *psnr_y = plane_psnr(y, verbose);
        if (psnr_u) *psnr_u = plane_psnr(u, verbose);
        if (psnr_v) *psnr_v = plane_psnr(v, verbose);
    }
    videosurface_destroy(ya);
    videosurface_destroy(yb);
}
