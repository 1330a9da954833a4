// Synchronised overlap-add on 16-bit mono buffers: removes or inserts audio
// where the signal best matches itself, so that the pitch stays. The frame
// forms (audio_sola_shrink, audio_sola_stretch) are built on these. Pure
// functions, any thread.
#pragma once

#include <cstdint>

// Sum over k of x[k] y[k] w(k) (1 - w(k)), w(k) = k / count.
float sola_window_correlation(const int16_t* x, const int16_t* y, int count);
// out[k] = fade_out[k] (1 - w(k)) + fade_in[k] w(k), truncated.
void sola_crossfade(int16_t* out, const int16_t* fade_out, const int16_t* fade_in, int count);
// n samples in, r (<= n) to remove; dst holds n - r + 1 at least. Answers the
// samples written: n - 2 (r / 2), or n - r when n < 2r (a plain cut).
int sola_remove_samples(const int16_t* src, int16_t* dst, int n, int r);
// n samples in, a (<= n) to add; dst holds n + a. Answers n + a.
int sola_insert_samples(const int16_t* src, int16_t* dst, int n, int a);
// Samples of ms milliseconds at rate: (ms x rate in unsigned 32 bits) x 0.001,
// truncated.
int sola_samples_for_ms(int ms, int rate);
