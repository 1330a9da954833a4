// WAV images: wav_file_parse checks a RIFF/WAVE image held in memory and
// finds its 16-bit PCM samples, for the WAV reader and the framework's audio
// blobs. A pure function over the caller's bytes; any thread. Rejections are
// answered with a code and one media-log warning, never a stop.
//
// Layout read (little-endian): "RIFF", 32-bit size, "WAVE", then chunks of a
// 4-byte id, a 32-bit length and that many bytes (padded to an even length):
//   "fmt " (16..30 bytes): format (1 = PCM), channels, sample rate, byte
//          rate, block align, bits per sample, [extension size: 0 or 22]
//   "data": the samples, interleaved
// Other chunks are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

// Codes of wav_info.error; the framework's reports carry these values.
enum wav_parse_code {
    WAV_PARSE_OK = 0,
    WAV_PARSE_TOO_SHORT = 1,       // fewer than 44 bytes
    WAV_PARSE_NO_RIFF = 2,         // no "RIFF" at offset 0
    WAV_PARSE_NO_WAVE = 3,         // no "WAVE" at offset 8
    WAV_PARSE_NOT_PCM = 100,       // format type not 1
    WAV_PARSE_BAD_RATE = 101,      // not 8000, 16000, 32000, 44100 or 48000
    WAV_PARSE_BAD_CHANNELS = 102,  // not 1 or 2
    WAV_PARSE_BAD_BITS = 103,      // not 16 bits per sample
    WAV_PARSE_NO_DATA = 104,       // no data chunk
};

struct wav_info {
    uint16_t format_type;
    uint16_t channels;
    uint16_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t data_length;  // bytes
    bool valid;
    int32_t error;        // wav_parse_code
    const uint8_t* data;  // the first sample, inside the image; null when none
};

// Fills info (cleared first); answers info->error. A null image reads as empty.
[[nodiscard]] int wav_file_parse(const void* image, size_t length, wav_info* info);
// A fixed text per code ("unknown WAV error" for others).
const char* wav_parse_code_text(int code);
