// In-band DTMF generation: adds the dual tones (ITU-T Q.23 frequencies) of a
// digit string into outgoing 16-bit mono audio, one frame at a time, for the
// audio encoder's in-band method. Each digit takes one slot of tone_samples
// of tone followed by gap_samples of pause; ',' is a silent slot, and so is
// any character outside '0'..'9', 'A'..'D', 'a'..'d', '*', '#'.
// The tone is added on top of what the buffer holds; sums beyond the 16-bit
// range saturate. Pure functions on caller buffers, any thread.
#pragma once

#include <cstdint>

// Amplitude of each of the two components (the tone alone peaks at 11600).
#define DTMF_TONE_AMPLITUDE 5800

// '0'..'9' -> 0..9, 'A'..'D' and 'a'..'d' -> 10..13, '*' -> 14, '#' -> 15;
// -1 for ',' and every other character.
int dtmf_digit_index(char character);

// Low and high frequency in Hz of a digit index; false (outputs untouched)
// for an index outside 0..15.
bool dtmf_digit_frequencies(int index, int* low_hz, int* high_hz);

// Adds the tones due in the window [position, position + num_samples) of
// the sequence of digit_count digits into samples (num_samples long).
// position counts the samples of this sequence already generated;
// frequency_modifier scales both frequencies in thousandths (1000 is
// nominal). True when the whole sequence has been generated (the caller
// drops the digits), false while digits remain for later frames. Arguments
// that describe no playable sequence (no digits, a non-positive rate or slot,
// negative lengths, a null buffer with samples to fill) add nothing and
// return true so that the caller drops the request.
bool dtmf_generate(const char* digits, int digit_count, int sample_rate, int tone_samples,
                   int gap_samples, int16_t* samples, int num_samples, int64_t position,
                   int frequency_modifier);

// Adds n samples of one character's tone into out, starting offset samples
// into the tone (so a tone split across frames keeps its phase). Characters
// without a tone add nothing.
void dtmf_tone_add(char character, int offset, int16_t* out, int n, int sample_rate,
                   int frequency_modifier);
