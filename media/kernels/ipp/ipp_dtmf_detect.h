// In-band DTMF: a detector that measures the eight DTMF frequencies over a
// sliding window (Goertzel) and reports a digit once it has lasted 40 ms,
// and a suppressor that notches the current digit's two tones out of each
// frame and median-filters the frames where a tone starts or ends.
// Digits are RFC 4733 event codes (0-9, 10 '*', 11 '#', 12-15 A-D).
// Owner: the audio decoder that creates them; one thread at a time each.
#pragma once

#include <cstdint>

struct audioframe;

#define MAX_DTMF_FRAME_SIZE 1250

typedef struct dtmf_detector dtmf_detector;
typedef struct dtmf_suppressor dtmf_suppressor;

// Null when no memory (from ipp_calloc, "ipp dtmf detector").
dtmf_detector* dtmf_detector_create();
void dtmf_detector_destroy(dtmf_detector* detector);  // null is fine
// The digit newly reported by this frame, or -1; *tone gets this frame's
// detection (a digit or -1) for the suppressor. 16-bit mono frames only;
// a frame over MAX_DTMF_FRAME_SIZE samples is analysed in pieces.
[[nodiscard]] int dtmf_detect(dtmf_detector* detector, const audioframe* frame, int* tone);
// The analysis of one window of n samples at rate: a digit or -1.
int dtmf_detect_block(const int16_t* samples, int n, int rate);

// Null when no memory (from ipp_calloc, "ipp dtmf suppressor").
dtmf_suppressor* dtmf_suppressor_create();
// Releases the held frame; null is fine.
void dtmf_suppressor_destroy(dtmf_suppressor* suppressor);
// Filters the 16-bit mono frame in place given this frame's detection.
void dtmf_suppress(dtmf_suppressor* suppressor, audioframe* frame, int tone);

// The notch section of one frequency at one rate (8000, 16000, 32000,
// 48000): b0, b1, b2, a0, a1, a2. False for other rates.
bool dtmf_notch_coefficients(double frequency, int rate, float out[6]);
