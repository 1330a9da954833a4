/*
 * Checks a WAV image in memory and describes its samples without copying them. wav_file_parse
 * tests the RIFF and WAVE tags, then walkChunks fills wav_info from the chunks it meets, and the
 * collected fields are judged afterwards. The walk itself reports no error: it just stops early,
 * and the later checks turn what was or was not found into a code.
 */
#include "media/audio/wav_file/vn_wav_file.h"

#include <cstring>

#include "common/vn_media_log/vn_media_log.h"

namespace {

// Put together byte by byte, since WAV numbers are little-endian and may lie at any address.
uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool rateSupported(uint32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

// The "fmt " chunk; false ends the walk.
bool readFormat(const uint8_t* body, uint32_t length, wav_info* info) {
    // The last field read without a further check, the bits per sample, ends at byte 16, so a
    // shorter body cannot be read.
    if (length < 16 || length > 30) return false;
    info->format_type = readU16(body);
    info->channels = readU16(body + 2);
    info->sample_rate = readU32(body + 4);
    info->bits_per_sample = readU16(body + 14);
    // The fields are already stored at this point, so an 8-bit file still gets the bits-per-sample
    // code from wav_file_parse.
    if (info->bits_per_sample != 16) return false;
    if (length >= 18) {
        uint16_t extension = readU16(body + 16);
        if (extension != 0 && extension != 22) return false;
    }
    return true;
}

// Walks the chunks after the RIFF header. Positions and lengths are 64-bit,
// so a length near 4 GiB cannot wrap past the end of the image.
void walkChunks(const uint8_t* image, size_t length, wav_info* info) {
    // Skips the RIFF tag, the size field and the WAVE tag, four bytes each. The size field is not
    // consulted; the image's real length sets the limit.
    uint64_t position = 12;
    while (position + 8 <= length) {
        const uint8_t* header = image + position;
        uint32_t chunk_length = readU32(header + 4);
        uint64_t body = position + 8;
        if (body + chunk_length > length) {
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                         "wav_file_parse: Bad WAV chunk length %u (%u)\n", chunk_length,
                         static_cast<unsigned>(length - body));
            // Chunks found earlier are kept. In a 44-byte image whose data chunk starts at 36 and
            // claims 100 bytes, 44 + 100 passes the end, so no data is recorded.
            return;
        }
        if (memcmp(header, "fmt ", 4) == 0) {
            if (!readFormat(image + body, chunk_length, info)) return;
        } else if (memcmp(header, "data", 4) == 0) {
            // Points into the caller's image, which must outlive any use of the samples. A later
            // data chunk replaces an earlier one.
            info->data = image + body;
            info->data_length = chunk_length;
        } else {
            // The fifth byte ends the string, and unprintable characters become question marks to
            // keep the log readable.
            char id[5] = {};
            for (int i = 0; i < 4; ++i) {
                char c = static_cast<char>(header[i]);
                id[i] = c >= 0x20 && c < 0x7f ? c : '?';
            }
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                         "wav_reader: unsupported WAV chunk %s length %u\n", id, chunk_length);
        }
        // Chunks start at even offsets: a length of 5 is followed by one pad byte, so the walk
        // moves on by 6.
        position = body + chunk_length + (chunk_length & 1u);
    }
}

// Sets the stored error and the returned code together so they agree; fields read so far stay
// filled in.
int reject(wav_info* info, int code) {
    info->error = code;
    info->valid = false;
    return code;
}

}  // namespace

int wav_file_parse(const void* image, size_t length, wav_info* info) {
    if (!info) return WAV_PARSE_TOO_SHORT;
    *info = wav_info{};
    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    // 44 bytes is the smallest plain PCM file: 12 of RIFF header, 8 + 16 for the format chunk and
    // 8 for the data header.
    if (!bytes || length < 44) return reject(info, WAV_PARSE_TOO_SHORT);
    if (memcmp(bytes, "RIFF", 4) != 0) return reject(info, WAV_PARSE_NO_RIFF);
    if (memcmp(bytes + 8, "WAVE", 4) != 0) return reject(info, WAV_PARSE_NO_WAVE);
    walkChunks(bytes, length, info);
    const int log = VN_MEDIA_LOG_AUDIO;
    const int warning = VN_MEDIA_LOG_LEVEL_WARNING;
    // The order of these checks decides which code a file with several faults gets: the format
    // comes first and missing data last.
    if (info->format_type != 1) {
        vn_media_log(log, warning, "wav_file_parse: Bad WAV file compression type %d\n",
                     info->format_type);
        return reject(info, WAV_PARSE_NOT_PCM);
    }
    if (!rateSupported(info->sample_rate)) {
        vn_media_log(log, warning, "wav_file_parse: unsupported sample_rate %u\n",
                     info->sample_rate);
        return reject(info, WAV_PARSE_BAD_RATE);
    }
    if (info->channels != 1 && info->channels != 2) {
        vn_media_log(log, warning, "wav_file_parse: unsupported number of channels %d\n",
                     info->channels);
        return reject(info, WAV_PARSE_BAD_CHANNELS);
    }
    if (info->bits_per_sample != 16) {
        vn_media_log(log, warning, "wav_file_parse: unsupported bits per sample %d\n",
                     info->bits_per_sample);
        return reject(info, WAV_PARSE_BAD_BITS);
    }
    // Tests the pointer, not the length, so a data chunk of zero bytes still counts as valid.
    if (!info->data) {
        vn_media_log(log, warning, "wav_file_parse: Bad WAV did not find DATA chunk\n");
        return reject(info, WAV_PARSE_NO_DATA);
    }
    info->valid = true;
    info->error = WAV_PARSE_OK;
    return WAV_PARSE_OK;
}

const char* wav_parse_code_text(int code) {
    switch (code) {
        case WAV_PARSE_OK:
            return "valid";
        case WAV_PARSE_TOO_SHORT:
            return "fewer than 44 bytes";
        case WAV_PARSE_NO_RIFF:
            return "no RIFF tag";
        case WAV_PARSE_NO_WAVE:
            return "no WAVE tag";
        case WAV_PARSE_NOT_PCM:
            return "not PCM";
        case WAV_PARSE_BAD_RATE:
            return "unsupported sample rate";
        case WAV_PARSE_BAD_CHANNELS:
            return "unsupported channel count";
        case WAV_PARSE_BAD_BITS:
            return "not 16 bits per sample";
        case WAV_PARSE_NO_DATA:
            return "no data chunk";
        default:
            return "unknown WAV error";
    }
}
