// Fixed-point signal-processing helpers of the comfort-noise codec: Gaussian
// noise, integer square root, reflection coefficients to an all-pole
// polynomial, a split-precision all-pole filter, energy and autocorrelation
// with overflow-avoiding shifts, Levinson-Durbin, a Hann half window,
// vector scaling and a 32-by-16 division. Pure functions on caller buffers,
// any thread. Q-formats are named per function; "16-bit" results wrap as
// the fixed-point arithmetic of this codec expects.
#pragma once

#include <cstdint>

#define CNG_SPL_MAX_ORDER 12

// The next Gaussian value (mean 0, standard deviation 8192: Q13) of the
// generator whose state is *seed; advances *seed.
int16_t cng_spl_rand_n(uint32_t* seed);

// The integer square root (floor) of value; 0 for value <= 0.
int32_t cng_spl_sqrt(int32_t value);

// numerator / denominator truncated toward zero; 0x7FFFFFFF for a zero
// denominator.
int32_t cng_spl_div_32_16(int32_t numerator, int16_t denominator);

// order reflection coefficients (Q15) to the order + 1 coefficients of the
// all-pole polynomial (Q12, a[0] = 4096). order 0..12.
void cng_spl_refl_to_poly(const int16_t* k, int order, int16_t* a);

// All-pole filter 1 / A(z) in split precision: a (a_length Q12
// coefficients, a[0] ignored, at most 13) over x (x_length Q0 samples, at
// most 640) into filtered and filtered_low (the output's fraction, Q12
// remainder), both x_length long. state and state_low hold the last
// state_length outputs (high and low, oldest first) before the call and
// after it; state_length must be at least a_length - 1. Answers x_length
// (0, nothing written, for lengths beyond those limits).
int cng_spl_filter_ar(const int16_t* a, int a_length, const int16_t* x, int x_length,
                      int16_t* state, int16_t* state_low, int state_length, int16_t* filtered,
                      int16_t* filtered_low);

// Sum of squares of the n samples, each square shifted right by *scale,
// the smallest shift that keeps the sum within 31 bits.
int32_t cng_spl_energy(const int16_t* samples, int n, int* scale);

// order + 1 autocorrelation values r[0..order] of the n samples, each
// product shifted right by *scale (chosen as for the energy). Answers
// order + 1 (0 when order < 0 or n < 1).
int cng_spl_autocorrelation(const int16_t* samples, int n, int order, int32_t* r, int* scale);

// Levinson-Durbin recursion over r[0..order]: the order reflection
// coefficients k (Q15) and the order + 1 polynomial coefficients a (Q12,
// a[0] = 4096). False (k and a zero) when r[0] <= 0 or the recursion meets
// an unstable step.
bool cng_spl_levinson_durbin(const int32_t* r, int16_t* a, int16_t* k, int order);

// The rising half of a Hann window of `size` values (Q14): w[j] =
// 16384 x sin^2(pi/2 x (j + 1) / size), ending at 1.0; mirrored it makes a full window of
// 2 x size.
void cng_spl_hann_half(int16_t* window, int size);

// out[i] = (in[i] x gain) >> right_shift, kept as 16 bits.
void cng_spl_scale_vector(const int16_t* in, int16_t* out, int16_t gain, int n, int right_shift);
