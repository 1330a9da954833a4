// The pixel kernels of the scalers, one 8-bit plane at a time: exact half,
// exact two thirds, the fast fixed-point bicubic and bilinear. The surface
// scalers run them plane by plane; tests and benchmarks call them directly.
// Factors are 16.16 fixed point (source size * 65536 / destination size).
// Reentrant, any thread; the caller owns both planes for the call. Reads stay
// inside the source plane given (width x height bytes of stride).
#pragma once

#include <cstdint>

struct scale_plane {
    const uint8_t* data;
    int stride;
    int width;
    int height;
};

struct scale_plane_out {
    uint8_t* data;
    int stride;
    int width;
    int height;
};

// Each output byte averages a 2x2 group: avg(avg(a, c), avg(b, d)) with
// avg(p, q) = (p + q + 1) >> 1. The output must be at most half the source.
void scale_plane_half(const scale_plane& src, const scale_plane_out& dst);
// Every 3x3 source block gives a 2x2 output block, weights 57, 28, 28, 14
// out of 128 (a flat 255 becomes 253).
void scale_plane_two_thirds(const scale_plane& src, const scale_plane_out& dst);

// The fast scaler's table for one horizontal factor: 64 shuffle vectors of
// 16 bytes (per starting phase), then 64 x 64 weight vectors of 16 signed
// bytes (per starting phase and vertical level: 4 pixels x 4 taps).
struct scale_fast_table {
    uint32_t fx;  // the factor it was built for
    uint8_t shuffle[64][16];
    int8_t weights[64][64][16];
};

// The cached table of the factor class (fx >> 10) & 0xFF when it was built
// for exactly fx, else builds and publishes it; none when the cached entry
// belongs to another factor of the class (then build a private one with
// scale_fast_table_build) or memory ran out. Cached tables live as long as
// the process.
const scale_fast_table* scale_fast_table_get(uint32_t fx);
// A table the caller owns (delete); none when memory ran out.
scale_fast_table* scale_fast_table_build(uint32_t fx);

// Cubic (Keys, a = -0.5) horizontally, linear between two rows vertically;
// fx and fy in 0x4000..0x1FFFF. The table must be the one for fx.
void scale_plane_fast(const scale_plane& src, const scale_plane_out& dst, uint32_t fx, uint32_t fy,
                      const scale_fast_table* table);
// Samples at j * fx, i * fy (no centring), weights out of 0xFFFF.
void scale_plane_bilinear(const scale_plane& src, const scale_plane_out& dst, uint32_t fx,
                          uint32_t fy);

// The CPU flags the scalers decide by (cpu_info_flags() until overridden).
uint32_t scale_cpu_flags();
// Tests and benchmarks: decide as if the CPU had these flags; ~0u undoes it.
void scale_override_cpu_flags(uint32_t flags);
