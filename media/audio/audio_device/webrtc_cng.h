// The comfort-noise codec (RFC 3389), in 16-bit fixed point. The decoder
// turns silence insertion descriptors (SID: a level byte, then up to 12
// reflection-coefficient bytes) into a target energy and filter shape, moves its
// working parameters towards them block by block and shapes Gaussian noise
// with the all-pole filter they describe; the encoder measures speech blocks
// and emits a SID at its interval. Instances are plain records (callers and
// tests read them); each is used by one thread at a time. Functions answer
// 0 (the encoder: the SID length) or -1 with the instance's error code set.
#pragma once

#include <cstdint>

#define CNG_MAX_LPC_ORDER 12
#define CNG_MAX_OUTSIZE_ORDER 640  // samples per call (40 ms at 16 kHz)
#define CNG_MAX_LEVEL 93           // SID level bytes above it count as 93

// Error codes kept in the instances.
#define CNG_ENCODER_NOT_INITIATED 6120
#define CNG_DISALLOWED_LPC_ORDER 6130
#define CNG_DISALLOWED_FRAME_SIZE 6140
#define CNG_DECODER_NOT_INITIATED 6220

struct CngDecInst {
    uint32_t seed;  // the noise generator's state, 7777 after initialisation
    int32_t target_energy;
    int32_t used_energy;
    int16_t target_reflection[CNG_MAX_LPC_ORDER + 1];  // Q15
    int16_t used_reflection[CNG_MAX_LPC_ORDER + 1];
    int16_t filter_state[CNG_MAX_LPC_ORDER + 1];
    int16_t filter_state_low[CNG_MAX_LPC_ORDER + 1];
    int16_t order;  // coefficients in the last SID; 5 after initialisation
    int16_t used_scale_factor;
    int16_t error_code;
    int16_t initialised;
};

struct CngEncInst {
    int16_t order;  // 1..12
    int16_t sample_rate;
    int16_t sid_interval_ms;
    int16_t ms_since_sid;
    int32_t energy;
    int16_t reflection[CNG_MAX_LPC_ORDER + 1];
    int32_t correlation[CNG_MAX_LPC_ORDER + 1];
    uint32_t seed;
    int16_t error_code;
    int16_t initialised;
};

// The level table: 1081109975 x 10^(-i/10) for level i in -dBov (94 values).
extern const int32_t cng_level_energy[CNG_MAX_LEVEL + 1];

int WebRtcCng_CreateDec(CngDecInst** instance);
int WebRtcCng_CreateEnc(CngEncInst** instance);
int WebRtcCng_InitDec(CngDecInst* instance);
// order outside 1..12 gives CNG_DISALLOWED_LPC_ORDER.
int WebRtcCng_InitEnc(CngEncInst* instance, int sample_rate, int sid_interval_ms, int order);
int WebRtcCng_FreeDec(CngDecInst* instance);  // null is fine
int WebRtcCng_FreeEnc(CngEncInst* instance);  // null is fine

// Takes a received SID of `length` bytes (at least 1; the payload itself is
// never changed: a level above 93 counts as 93).
int WebRtcCng_UpdateSid(CngDecInst* instance, const uint8_t* sid, int length);
// Writes `samples` (at most 640) samples of noise; new_period blends the
// last SID in faster (first block after it).
int WebRtcCng_Generate(CngDecInst* instance, int16_t* output, int samples, int new_period);
// Measures `samples` (at most 640) samples of speech; *sid_length is the
// SID written into sid_out (13 bytes at most), 0 while the interval runs.
int WebRtcCng_Encode(CngEncInst* instance, const int16_t* speech, int samples, uint8_t* sid_out,
                     int* sid_length, int force_sid);

int WebRtcCng_GetErrorCodeDec(const CngDecInst* instance);
int WebRtcCng_GetErrorCodeEnc(const CngEncInst* instance);
