/*
 * Turns the results of one run into the text that is sent to the client. The video figures and the
 * FIFO's status are printed first, then the comparison program is run on the two recordings and
 * its verdict, or a failure line, is added at the end. Every line goes through one append helper
 * that is passed the length so far and returns the new one, so a text that is too long is cut but
 * still measured in full. The caller must have closed both recordings beforehand and must be able
 * to wait while the program runs.
 */
#include "media/media_framework/video_misc/src/mf_analysis_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/media_common/media_config.h"
#include "media/video/video_analysis/video_analysis.h"
#include "platform/ipc/process_run.h"

namespace {

// Used when the media configuration has no audio_analysis_exe or an empty one.
const char kDefaultProgram[] = "c:\\bin\\audio_compare.exe";
constexpr int kMaximumRunMs = 60000;
// Must equal the rate the recordings are written at, or the latency comes out scaled.
constexpr float kSampleRate = 16000.0f;

// Appends to a fixed buffer; length counts what would have been written.
size_t append(char* buffer, size_t size, size_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// With size 10 and length 8, adding "abcd" writes "a" and the terminator and answers 12; the next
// call is held at position 9 and writes only a terminator. With size 0 nothing is written at all.
size_t append(char* buffer, size_t size, size_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t at = std::min(length, size > 0 ? size - 1 : 0);
    const int written = vsnprintf(buffer + at, size - at, format, args);
    va_end(args);
    return written > 0 ? length + static_cast<size_t>(written) : length;
}

// The configuration can shorten the limit but not lengthen it: 5000 stays 5000, 90000 becomes
// 60000, and 0 or less means 60000. The answer is thus positive, as the cast to unsigned at the
// call needs.
int run_limit_ms() {
    int limit = 0;
    if (!config_file_read_int("audio_analysis_timeout_ms", &limit) || limit <= 0) {
        return kMaximumRunMs;
    }
    return std::min(limit, kMaximumRunMs);
}

// The program's two numbers; false when the file is missing or holds fewer.
bool read_verdict(const char* path, float* mos, float* latency_samples) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    char text[1024];
    const size_t got = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[got] = '\0';
    return sscanf(text, "%f %f", mos, latency_samples) == 2;
}

}  // namespace

size_t mf_analysis_compare(char* buffer, size_t size, size_t length,
                           const mf_analysis_files& files) {
    char program[512];
    if (!config_file_read_string("audio_analysis_exe", program, sizeof program) || !program[0]) {
        snprintf(program, sizeof program, "%s", kDefaultProgram);
    }
    // All three files are needed, so nothing is started when one could not be made.
    if (!files.wav[0][0] || !files.wav[1][0] || !files.text[0]) {
        return append(buffer, size, length, "AudioFail 2\n");
    }
    const char* args[] = {files.wav[0], files.wav[1]};
    int status = -1;
    const int outcome = ipc_process_run(program, args, 2, files.text,
                                        static_cast<uint32_t>(run_limit_ms()), &status);
    // "AudioFail 2" means the program did not run to a good end; "AudioFail 1" below means it did,
    // but its output held no verdict.
    if (outcome != IPC_RUN_OK || status != 0) return append(buffer, size, length, "AudioFail 2\n");
    float mos = 0;
    float latency_samples = 0;
    if (!read_verdict(files.text, &mos, &latency_samples)) {
        return append(buffer, size, length, "AudioFail 1\n");
    }
    length = append(buffer, size, length, "AudioMOS %f\n", static_cast<double>(mos));
    // Samples to milliseconds: 320 / 16000 * 1000 = 20.
    return append(buffer, size, length, "AudioLatency %f\n",
                  static_cast<double>(latency_samples / kSampleRate * 1000.0f));
}

size_t mf_analysis_report(char* buffer, size_t size, const video_analysis_result& r,
                          const char* fifo_status, const mf_analysis_files& files) {
    if (size > 0) buffer[0] = '\0';
    size_t n = append(buffer, size, 0, "AnalysisReport\n");
    const double elapsed = static_cast<double>(r.elapsed_ms);
    // Frames per second over the run: 300 frames in 10000 ms give 30. An empty run gives 0 instead
    // of a division by zero.
    const double rate = r.elapsed_ms > 0 ? r.frames_all * 1000.0 / elapsed : 0.0;
    n = append(buffer, size, n, "VideoLatency %f\n", static_cast<double>(r.latency_ms.mean));
    n = append(buffer, size, n, "VideoEncodedFrameRate %f\n", rate);
    n = append(buffer, size, n, "VideoTimeMs %f\n", elapsed);
    n = append(buffer, size, n, "VideoFrames %u\n", r.frames_all);
    n = append(buffer, size, n, "VideoNonSkippedFrames %u\n", r.frames_non_skipped);
    n = append(buffer, size, n, "VideoDiscardableFrames %u\n", r.discardable_frames);
    n = append(buffer, size, n, "VideoIntraFrames %u\n", r.intra_frames);
    n = append(buffer, size, n, "VideoSkippedFrames %u\n", r.frames_skipped);
    n = append(buffer, size, n, "VideoLtrFrames %u\n", r.ltr_frames);
    n = append(buffer, size, n, "VideoSuperPFrames %u\n", r.super_p_frames);
    n = append(buffer, size, n, "VideoReadErrors %u\n", r.read_errors);
    n = append(buffer, size, n, "VideoPsnrY %f\n", static_cast<double>(r.psnr_y.mean));
    n = append(buffer, size, n, "VideoPsnrU %f\n", static_cast<double>(r.psnr_u.mean));
    n = append(buffer, size, n, "VideoPsnrV %f\n", static_cast<double>(r.psnr_v.mean));
    n = append(buffer, size, n, "%s\n", fifo_status ? fifo_status : "");
    // Last, since it waits for the program; its lines follow at n.
    return mf_analysis_compare(buffer, size, n, files);
}
