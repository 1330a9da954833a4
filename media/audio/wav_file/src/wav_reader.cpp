/*
 * Plays a 16-bit WAV image from memory in a loop, pushing 20 ms blocks to the connected outputs
 * from its own thread. Creation loads and parses the file and starts the thread only after a good
 * parse. A pass of the thread delivers a block, moves the position, runs the block callback and
 * then waits, in the pacing callback or on the clock. Destruction sets the stop flag and joins, or
 * leaves the freeing to the thread when a callback asked for it.
 */
#include "media/audio/wav_file/wav_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Per thread, so a caller reads the parse result of its own create calls.
thread_local int t_last_error = 0;

}  // namespace

struct wav_reader {
    audioframe_context* afc = nullptr;  // not owned
    void* image = nullptr;              // owned (vn_free)
    size_t image_length = 0;
    uint64_t position = 0;  // bytes into the data
    wav_info info = {};
    audio_output_connection outputs[WAV_READER_MAX_OUTPUTS];
    wav_reader_block_callback block = nullptr;
    void* block_user = nullptr;
    wav_reader_pacing_callback pacing = nullptr;
    void* pacing_user = nullptr;
    VnStdMutex lock;               // pairs stop requests with the waits
    std::condition_variable wake;  // a stop request ends a wait at once
    std::atomic<bool> stop{false};
    bool destroyed_by_callback = false;  // the thread frees the reader; its own thread only
    std::thread thread;
};

namespace {

// Sleeps until deadline or a stop request; true when asked to stop.
bool waitUntil(wav_reader* r, std::chrono::steady_clock::time_point deadline) {
    VnStdUniqueLock hold(r->lock);
    r->wake.wait_until(hold.native(), deadline, [&] { return r->stop.load(); });
    return r->stop;
}

bool waitMs(wav_reader* r, int ms) {
    return waitUntil(r, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool anyConnected(wav_reader* r) {
    for (audio_output_connection& o : r->outputs) {
        if (audio_output_is_connected(&o)) return true;
    }
    return false;
}

// Takes one block and pushes it; answers the samples delivered.
uint32_t deliverBlock(wav_reader* r) {
    const uint32_t channels = r->info.channels;
    // At 8000 Hz a block is 160 samples per channel; a file of 400 samples gives 160, 160 and 80.
    const uint32_t block = r->info.sample_rate / 50;
    uint64_t remaining = (r->info.data_length - r->position) / (2u * channels);
    uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(block, remaining));
    if (samples == 0) return 0;
    audioframe* frame = audioframe_new_from_s16(
        r->afc, reinterpret_cast<const int16_t*>(r->info.data + r->position),
        static_cast<int>(samples), static_cast<int>(channels));
    if (!frame) return samples;  // skipped, as if played
    frame->metadata.sample_rate = r->info.sample_rate;
    audio_message format = {};
    format.kind = AUDIO_MESSAGE_FORMAT;
    format.value[0] = r->info.sample_rate;
    format.value[1] = 1;
    for (audio_output_connection& o : r->outputs) {
        audio_output_message(&o, format);
        // A short block gets the format message but no frame. Its samples still count as
        // delivered, so the position reaches the end of the data.
        if (samples != block) continue;
        frame->metadata.duration_ms = 20.0f;
        frame->metadata.flags |= AUDIOFRAME_METADATA_DURATION_SET;
        audio_output_put_frame(&o, frame);
    }
    audioframe_release(frame);
    return samples;
}

// One pass of the loop; false ends the thread.
bool readerStep(wav_reader* r, std::chrono::steady_clock::time_point start,
                uint64_t& delivered_us) {
    if (r->stop) return false;
    // With nothing connected the position stays put and no callback runs.
    if (!anyConnected(r)) return !waitMs(r, 10);
    uint32_t samples = deliverBlock(r);
    r->position += uint64_t{samples} * r->info.channels * 2;
    // Less than one sample for all channels counts as the end, so a stray trailing byte cannot
    // stall the loop. With 800 mono bytes, position 800 leaves 0 < 2 and the file starts over.
    bool end = r->info.data_length - r->position < 2u * r->info.channels;
    if (end) r->position = 0;
    if (r->block) r->block(r->block_user);
    if (r->stop) return false;  // the callback may have destroyed the reader
    if (r->pacing) {
        // The callback replaces the clock: its return lets the next block go, and false ends the
        // thread. The reader stays allocated until wave_reader_destroy.
        if (!r->pacing(r->pacing_user, end) || r->stop) return false;
    } else {
        // Due times count from the start, not from the previous block, so a late wake-up does not
        // push back later ones. 160 samples at 8000 Hz add 20000 us.
        delivered_us += uint64_t{samples} * 1000000 / r->info.sample_rate;
        auto due = start + std::chrono::microseconds(delivered_us);
        auto latest = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (waitUntil(r, std::min(due, latest))) return false;
    }
    // Without this wait, data too short for a single sample would make the loop spin.
    return samples != 0 || !waitMs(r, 5);
}

void freeReader(wav_reader* r);

void readerThread(wav_reader* r) {
    auto start = std::chrono::steady_clock::now();
    uint64_t delivered_us = 0;
    while (readerStep(r, start, delivered_us)) {
    }
    // Set by wave_reader_destroy on this same thread; once detached, nothing else frees the
    // reader.
    if (r->destroyed_by_callback) freeReader(r);
}

// Needs the reader thread ended, never started, or making this its last act.
void freeReader(wav_reader* r) {
    for (audio_output_connection& o : r->outputs) audio_output_connection_destroy(&o);
    vn_free_if_set(r->image);
    delete r;
}

// The whole file, unless it cannot be read or is too large to hold.
bool loadImage(wav_reader* r, const char* path) {
    struct stat s = {};
    if (!path || stat(path, &s) != 0 || !S_ISREG(s.st_mode) ||
        static_cast<uint64_t>(s.st_size) > WAV_READER_MAX_FILE_BYTES) {
        return false;
    }
    return vn_load_file(path, &r->image, &r->image_length);
}

}  // namespace

wav_reader* wave_reader_create(audioframe_context* afc, const char* path,
                               wav_reader_block_callback block, void* block_user,
                               wav_reader_pacing_callback pacing, void* pacing_user) {
    media_trace_printf("wave reader create\n");
    wav_reader* r = new (std::nothrow) wav_reader();
    if (!r) return nullptr;
    r->afc = afc ? afc : audioframe_default_context();
    r->block = block;
    r->block_user = block_user;
    r->pacing = pacing;
    r->pacing_user = pacing_user;
    // Done before loading, since freeReader destroys the outputs on the error paths too.
    for (audio_output_connection& o : r->outputs) audio_output_connection_init(&o);
    bool loaded = loadImage(r, path);
    // A failed load is parsed as an empty image, so an unreadable file also ends with a parse
    // code.
    int error = wav_file_parse(loaded ? r->image : nullptr, loaded ? r->image_length : 0, &r->info);
    t_last_error = error;
    if (error == WAV_PARSE_OK) {
        try {
            r->thread = std::thread(readerThread, r);
            return r;
        } catch (...) {
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                         "wav reader: no thread could be started\n");
            freeReader(r);
            return nullptr;
        }
    }
    vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING, "Bad WAV reader file: error %d\n",
                 error);
    vn_debugout_write("bad wav reader", static_cast<uint32_t>(error), 0, 0, 0);
    freeReader(r);
    return nullptr;
}

void wave_reader_destroy(wav_reader* r) {
    if (!r) return;
    {
        // Under the lock the flag cannot change between a waiter's test and its sleep, so the
        // wake-up cannot be missed.
        VnStdLock hold(r->lock);
        r->stop = true;
    }
    r->wake.notify_all();
    if (r->thread.get_id() == std::this_thread::get_id()) {
        // Inside a callback: the thread ends after it and frees the reader.
        r->destroyed_by_callback = true;
        // A thread cannot join itself, and destroying a joinable std::thread ends the process;
        // detached, the thread can delete the reader that holds it.
        r->thread.detach();
        return;
    }
    if (r->thread.joinable()) r->thread.join();
    freeReader(r);
}

audio_output_connection* wav_reader_get_output(wav_reader* r, int index) {
    media_trace_printf("wav reader get output\n");
    if (!r || index < 0 || index >= WAV_READER_MAX_OUTPUTS) return nullptr;
    return &r->outputs[index];
}

int wave_reader_last_error() {
    return t_last_error;
}
