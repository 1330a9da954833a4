// Sample arithmetic on caller buffers: conversions between the sample types
// (audio_sample.h) with channel maps and pan, the level scale every audio
// object uses to tell loud from quiet, peaks, gains, ramps, the peak
// limiter, sums and differences, the capture-signal monitor, decibel helpers
// and the codec preference table. Counts are samples per channel unless
// said otherwise. Nothing here keeps state except the caller's monitor
// record and limiter gain; any thread.
//
// Level scale: 5 x log10 of the mean square of the samples normalised to
// full scale (16-bit divided by 32768), floored at AUDIO_LEVEL_SILENCE. One
// level unit is two decibels.
#pragma once

#include <cstdint>

#define AUDIO_LEVEL_SILENCE (-44.0f)

// --- conversions -------------------------------------------------------------

// Converts count samples between any two valid types: same channel count
// copies or converts the values; otherwise the channels are mapped (after the
// float/16-bit conversion). An invalid type is fatal. Byte data converts only
// to bytes; towards another type it gives silence.
void audio_convert_samples(const void* source, int source_type, void* destination,
                           int destination_type, int count);
// Float to 16-bit: x 32768 truncated toward zero, limited to -32768..32767.
int16_t audio_float_to_s16(float value);
void audio_float_to_s16_buffer(const float* source, int16_t* destination, int values);
// The same with a gain ramping linearly from start_gain at the first value to
// end_gain (value i x (start + (end - start) / values x i)).
void audio_float_to_s16_ramp(const float* source, int16_t* destination, int values,
                             float start_gain, float end_gain);
void audio_s16_to_float(const int16_t* source, float* destination, int values);
// Interleaved 16-bit stereo to float mono: (L + R) / 2, then x 2^-15.
void audio_s16_stereo_to_float_mono(const int16_t* source, float* destination, int count);
void audio_float_clear(float* buffer, int values);
// 16-bit mono to interleaved stereo in place: buffer holds count samples and
// room for 2 x count. pan -100 (left) .. 100 (right); 0 duplicates.
void audio_s16_mono_to_stereo_pan(int16_t* buffer, int count, int pan);

// --- measures ----------------------------------------------------------------

// Level of count samples (all channels) of a type; fatal for an invalid type.
float audio_level(const void* samples, int type, int count);
// 16-bit level over the largest multiple of 8 values; fewer than 8 values
// measure silence. Sums are 64-bit.
float audio_level_db(const int16_t* samples, int values);
// Float level: the mean square in double (four running sums, so the last
// bits may differ from a single running sum).
float audio_level_float(const float* samples, int values);
// Largest absolute value as a float (16-bit: over the largest multiple of 8
// values, 0 for fewer than 8).
float audio_peak(const void* samples, int type, int count);

// --- gains and arithmetic ----------------------------------------------------

// In place; a gain of exactly 1 changes nothing. 16-bit multiplies by
// (int)(gain x 1024) >> 10, saturated.
void audio_scale(void* samples, int type, int count, float gain);
// Limits the block's peak x *gain to limit by lowering *gain (never raising
// it), then scales the block by *gain. True when the gain was lowered.
bool audio_peak_limit(void* samples, int type, int count, float* gain, float limit);
// A gain moving linearly from start to end across the values (16-bit in 16.16
// fixed point).
void audio_ramp(void* samples, int type, int count, float start_gain, float end_gain);
// destination += source, for equal types (16-bit saturates) and for 16-bit
// source into float destination.
void audio_add(void* destination, int destination_type, const void* source, int source_type,
               int count);
// destination = sources[0] + sources[1] + ... + sources[count - 1], float,
// added in that order for every value (the sums of copying the first and
// audio_add'ing the others one by one, in one pass). count >= 1; the
// destination may be one of the sources only when it is sources[0].
void audio_sum_float(float* destination, const float* const* sources, int count, int values);
// destination -= source, equal types; 16-bit wraps around.
void audio_subtract(void* destination, const void* source, int type, int count);

// --- signal monitor ----------------------------------------------------------

struct audio_signal_monitor {
    const char* name;  // not owned
    int silent_blocks;
    int period_blocks;
    int period_samples;
    float last_rms;  // in 16-bit sample units
    float period_sum_squares;
    float threshold_low;   // 7.5, for the owner
    float threshold_high;  // 50.0, for the owner
    float period_max_block;
    bool dead;  // more than 20 silent blocks in a row
    bool alive;
};
void audio_signal_monitor_init(audio_signal_monitor* monitor, const char* name);
// A block whose samples are all -1, 0 or 1 is silent.
void audio_signal_monitor_update(audio_signal_monitor* monitor, const int16_t* samples, int count,
                                 int period_samples);

// --- decibels ----------------------------------------------------------------

float audio_db_to_amplitude(float db);  // 10^(db / 20)
float audio_db_to_power(float db);      // 10^(db / 10)
float audio_power_to_db(float power);   // 10 log10(power)

// --- codec preference --------------------------------------------------------

// Score of a codec at a bit rate: the first table row of that name whose rate
// is "any" or equal; +5 when class_limit < 2 or the row's class is 2; 0 when
// no row matches (null name included).
float audio_codec_required_bandwidth(const char* name, int bit_rate, int class_limit);
// True when new_score exceeds current_score by more than 1.5.
bool audio_codec_bandwidth_exceeds(float current_score, float new_score);
