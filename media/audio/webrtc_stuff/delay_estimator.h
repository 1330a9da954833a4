// The echo-delay test: for 1.2 s the playout is replaced by five 40 ms tones
// (900, 1650, 700, 3000 and 430 Hz, starting 100, 150, 200, 300 and 500 ms
// into the test), and the microphone blocks are correlated with each tone to
// find when it came back. The median of the five delays is the test's
// result; minimum, maximum and average run over all tests.
//
// The measured delay is the acoustic one: the two 10 ms blocks a device
// adds around it (the render block is asked for one block before it plays,
// a capture block is handed over when its last sample is in) are taken off.
//
// Owner: the audio input/output object. render() on the render thread,
// capture() on the capture thread, start(), result() and report() on the
// framework's threads; the estimator serialises them with its own lock,
// held for one block's work.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct delay_estimator delay_estimator;

#define DELAY_ESTIMATOR_TONES 5

// Null when memory is short.
delay_estimator* delay_estimator_create();
void delay_estimator_destroy(delay_estimator* estimator);  // null is fine

// Starts a test; a test already running starts again.
void delay_estimator_start(delay_estimator* estimator);
// One playout block at 32000 Hz, in place: untouched while idle, the test
// tones (and nothing else) while a test runs.
void delay_estimator_render(delay_estimator* estimator, int16_t* block, int count);
// One microphone block at 32000 Hz.
void delay_estimator_capture(delay_estimator* estimator, const int16_t* block, int count);
// "DE: tests %d delay %f\n" and, after a test, "DE: min %f max %f avg %f\n";
// answers the characters written.
int delay_estimator_report(delay_estimator* estimator, char* text, size_t room);

struct delay_estimator_result {
    bool running;
    uint32_t tests;
    float last_ms;  // median of the last test
    float min_ms, max_ms, average_ms;
    // Per tone of the last test: heard (the loudest block stood out of the
    // background) and its delay.
    bool heard[DELAY_ESTIMATOR_TONES];
    float delay_ms[DELAY_ESTIMATOR_TONES];
};
delay_estimator_result delay_estimator_get(delay_estimator* estimator);
