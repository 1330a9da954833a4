/*
 * Records audio frames into a mono 16-bit WAV file that is complete after each successful input.
 * Frames arrive directly or through the input connection and share one path: the rate is settled,
 * the samples are converted, and the append rewrites both size fields. A change of rate or channel
 * count only sets a flag; the next samples then empty the file and start it again. A failed write
 * closes the file for good, while the writer itself lives on until destroyed.
 */
#include "media/audio/wav_file/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/records/audio_util/audio_sample.h"
#include "media/records/audio_util/audio_util.h"

namespace {

const uint32_t HEADER_BYTES = 44;
// The RIFF size field (data + 36) is 32 bits: the data stops short of it.
const uint64_t MAX_DATA_BYTES = UINT32_MAX - 36u;

}  // namespace

struct wav_writer {
    FILE* file = nullptr;  // owned; null without a path or after a failure
    audio_input_connection input;
    bool header_written = false;
    bool restart = false;
    uint64_t data_bytes = 0;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;         // of the format messages; the file is mono
    std::vector<int16_t> samples;  // conversion buffer
};

namespace {

// Low byte first, as WAV fields are stored: 8000 becomes 40 1F in hex.
void putU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

void closeAfterFailure(wav_writer* w, const char* what) {
    // errno is read here, before fclose can change it. The null file makes later inputs return
    // false.
    vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                 "wav_writer: %s failed (%s), recording stopped\n", what, strerror(errno));
    fclose(w->file);
    w->file = nullptr;
}

bool writeAt(FILE* file, long offset, const void* bytes, size_t length) {
    return fseek(file, offset, SEEK_SET) == 0 && fwrite(bytes, 1, length, file) == length;
}

bool writeHeader(wav_writer* w) {
    uint8_t h[HEADER_BYTES] = {};
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 with no data yet.
    putU32(h + 4, 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    putU32(h + 16, 16);
    putU16(h + 20, 1);  // PCM
    putU16(h + 22, 1);  // mono
    putU32(h + 24, w->sample_rate);
    putU32(h + 28, w->sample_rate * 2);
    putU16(h + 32, 2);
    putU16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    putU32(h + 40, 0);
    // Truncation cuts what an earlier recording left beyond the header. Header bytes still in the
    // stream's buffer lie below 44 and are not affected.
    return writeAt(w->file, 0, h, sizeof h) && ftruncate(fileno(w->file), HEADER_BYTES) == 0;
}

// Appends the samples and rewrites both sizes; false on any failure.
bool appendSamples(wav_writer* w, const int16_t* samples, uint32_t bytes) {
    uint8_t size[4];
    long end = static_cast<long>(HEADER_BYTES + w->data_bytes);
    // Samples go first, so the size fields do not claim data that is yet to be written. After 160
    // samples they hold 356 and 320, in a file of 364 bytes.
    if (!writeAt(w->file, end, samples, bytes)) return false;
    w->data_bytes += bytes;
    putU32(size, static_cast<uint32_t>(w->data_bytes + 36));
    if (!writeAt(w->file, 4, size, 4)) return false;
    putU32(size, static_cast<uint32_t>(w->data_bytes));
    if (!writeAt(w->file, 40, size, 4)) return false;
    return fseek(w->file, 0, SEEK_END) == 0 && fflush(w->file) == 0;
}

void startOver(wav_writer* w, uint32_t rate) {
    // A stored rate of 0 means none was known, so the first rate restarts nothing.
    if (w->sample_rate != 0 && rate != w->sample_rate) w->restart = true;
    w->sample_rate = rate;
}

bool write(wav_writer* w, const int16_t* samples, int count) {
    if (!w->file || count <= 0) return false;
    // The restart waits for samples, so a format change with no audio after it leaves the old
    // recording intact.
    if (w->restart) {
        w->restart = false;
        w->header_written = false;
        w->data_bytes = 0;
    }
    if (!w->header_written) {
        if (!writeHeader(w)) {
            closeAfterFailure(w, "header write");
            return false;
        }
        w->header_written = true;
    }
    uint64_t bytes = static_cast<uint64_t>(count) * 2;
    // Checked before writing, so a file at the limit keeps its last complete state. The sum is
    // 64-bit and cannot wrap here.
    if (w->data_bytes + bytes > MAX_DATA_BYTES) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "wav_writer: file reached the WAV size limit, recording stopped\n");
        fclose(w->file);
        w->file = nullptr;
        return false;
    }
    if (!appendSamples(w, samples, static_cast<uint32_t>(bytes))) {
        closeAfterFailure(w, "write");
        return false;
    }
    return true;
}

float spaceMs(void*) {
    return 10.0f;
}

bool putFrame(void* writer, audioframe* frame) {
    return wav_writer_input(static_cast<wav_writer*>(writer), frame);
}

void onMessage(void* writer, audio_message message) {
    wav_writer* w = static_cast<wav_writer*>(writer);
    // A format without a rate is ignored whole, its channel count included.
    if (message.kind != AUDIO_MESSAGE_FORMAT || message.value[0] == 0) return;
    if (w->channels != 0 && message.value[1] != w->channels) w->restart = true;
    w->channels = message.value[1];
    startOver(w, message.value[0]);
}

FILE* openPrivate(const char* path) {
    // Empties an existing file, creates a new one for its owner alone and keeps the descriptor out
    // of executed programs.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

}  // namespace

wav_writer* wav_writer_create(const char* path) {
    wav_writer* w = new (std::nothrow) wav_writer();
    if (!w) return nullptr;
    audio_input_connection_init(&w->input, w);
    w->input.ops.space_ms = spaceMs;
    w->input.ops.put_frame = putFrame;
    w->input.ops.message = onMessage;
    if (path && *path) {
        w->file = openPrivate(path);
        // A failed open still yields a writer; wav_writer_is_recording tells the difference.
        if (!w->file) {
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                         "wav_writer: cannot open %s (%s), no recording\n", path, strerror(errno));
        }
    }
    return w;
}

void wav_writer_destroy(wav_writer* w) {
    if (!w) return;
    if (w->file && fclose(w->file) != 0) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "wav_writer: closing the file failed (%s)\n", strerror(errno));
    }
    audio_input_connection_destroy(&w->input);
    delete w;
}

audio_input_connection* wav_writer_get_input(wav_writer* w) {
    return w ? &w->input : nullptr;
}

bool wav_writer_is_recording(wav_writer* w) {
    return w && w->file;
}

bool wav_writer_input(wav_writer* w, audioframe* frame) {
    if (!w || !frame || frame->num_samples <= 0) return false;
    audioframe_validate(frame, "wav writer");
    // Coded bytes are no audio: nothing to record.
    if (frame->sample_type == AS_BYTES) return false;
    // The frame's own rate wins over the last format message, which serves frames that carry none.
    if (frame->metadata.sample_rate != 0) startOver(w, frame->metadata.sample_rate);
    if (w->sample_rate == 0) return false;  // no rate known: no valid header
    int count = frame->num_samples;
    // num_samples counts per channel, so a stereo frame becomes that many mono samples.
    w->samples.resize(static_cast<size_t>(count));
    audio_convert_samples(frame->data, frame->sample_type, w->samples.data(), AS_S16, count);
    return write(w, w->samples.data(), count);
}
