/*
 * Passes audio frames from a producer to a consumer in time order and keeps the buffered length in
 * milliseconds next to the queue. A put measures the frame, updates the noise floor and the
 * non-real share, applies the optional ramp and links the result at the back. A get cuts or joins
 * frames at the front to the exact sample count under the lock, then converts or levels them
 * outside it. Shrink and stretch rework audio at either end without changing the order. The queue
 * holds one sample type and rate at a time, so a put with another type or rate empties it first.
 */
#include "media/audio/audiofifo/audiofifo.h"

#include <cmath>
#include <deque>
#include <memory>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/records/audio_util/audio_util.h"
#include "media/records/audioframe/audio_sola.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Frames at or below this level leave the noise floor alone, so digital silence cannot drag it
// down.
const float NOISE_FLOOR_MIN_ENERGY = -42.0f;
const float WINDOW_MS = 2500.0f;
const float RAMP_FLOOR_DB = -30.0f;
// Margin above the nominal size: a 100 ms fifo accepts frames until it holds 120 ms.
const float OVERFILL_MS = 20.0f;
const int MAX_TAKE_FRAMES = 1000;

}  // namespace

struct audiofifo {
    media_block_allocator* allocator = nullptr;  // kept for the owner; not used
    audioframe_context* afc = nullptr;           // owner's
    uint32_t marker = 0;
    const audio_clock* clock = nullptr;  // owner's; null reads the media clock
    audio_input_connection input;

    VnStdMutex lock;
    int sample_type VN_GUARDED_BY(lock) = AS_S16;
    // Written only in audiofifo_create, so it carries no guard; the same holds for ramp_enabled.
    float fifo_size_ms = 0;
    // Counts only the energies that updateNoiseFloor accepted, and picks how fast the floor may
    // rise.
    uint32_t noise_floor_count VN_GUARDED_BY(lock) = 0;
    std::deque<audioframe*> queue VN_GUARDED_BY(lock);  // oldest at the front; one ref each
    audiofifo_stats stats VN_GUARDED_BY(lock) = {};
    // Sum of the durations in queue. Each link and unlink must go through the helpers below to
    // keep the two in step.
    float fill_ms VN_GUARDED_BY(lock) = 0;
    float noise_floor VN_GUARDED_BY(lock) = AUDIO_LEVEL_SILENCE;
    float nonreal_fraction VN_GUARDED_BY(lock) = 0;
    float last_window_fraction VN_GUARDED_BY(lock) = 0;
    // Starting at the floor makes the first real audio fade in when the ramp is enabled.
    float ramp_gain_db VN_GUARDED_BY(lock) = RAMP_FLOOR_DB;
    float leveller_gain VN_GUARDED_BY(lock) = 1.0f;
    float leveller_limit VN_GUARDED_BY(lock) = 0.85f;
    // Gets whose levelled peak stayed at or below 85 % of the limit; the gain recovers only after
    // more than 100 of them.
    uint32_t leveller_quiet_count VN_GUARDED_BY(lock) = 0;
    float window_ms VN_GUARDED_BY(lock) = 0;
    float window_real_ms VN_GUARDED_BY(lock) = 0;
    // Audio received since creation or the last reset; unlike window_ms it does not restart with
    // each window.
    float total_ms VN_GUARDED_BY(lock) = 0;
    bool ramp_enabled = false;
    bool leveller_enabled VN_GUARDED_BY(lock) = false;
    bool own_headers VN_GUARDED_BY(lock) = false;
    // Runs from 0 to 3: 0 lowers the gain, 3 raises it, 1 and 2 hold it.
    int ramp_state VN_GUARDED_BY(lock) = 0;
    uint32_t sample_rate VN_GUARDED_BY(lock) = 0;
    int preferred_rate VN_GUARDED_BY(lock) = 0;
    uint64_t last_input_ms VN_GUARDED_BY(lock) = 0;
    uint64_t last_real_input_ms VN_GUARDED_BY(lock) = 0;
    audiofifo_lipsync_source lipsync_source VN_GUARDED_BY(lock) = nullptr;
    void* lipsync_user VN_GUARDED_BY(lock) = nullptr;
    int num_late VN_GUARDED_BY(lock) = 0;
    // The first num_late entries are valid, oldest first.
    audiofifo_late_notification late[AUDIOFIFO_LATE_NOTIFICATIONS] VN_GUARDED_BY(lock) = {};
};

namespace {

bool isReal(const audioframe* frame) {
    return frame->metadata.fill == AUDIOFRAME_FILL_REAL;
}

uint64_t nowMs(const audiofifo* f) {
    return audio_clock_now_ms(f->clock);
}

void emptyQueue(audiofifo* f) VN_REQUIRES(f->lock) {
    for (audioframe* frame : f->queue) audioframe_release(frame);
    f->queue.clear();
    f->fill_ms = 0;
}

void linkNewest(audiofifo* f, audioframe* frame) VN_REQUIRES(f->lock) {
    f->queue.push_back(frame);
    f->fill_ms += frame->metadata.duration_ms;
}

void linkAtEnd(audiofifo* f, audioframe* frame, bool oldest) VN_REQUIRES(f->lock) {
    if (oldest) {
        f->queue.push_front(frame);
    } else {
        f->queue.push_back(frame);
    }
    f->fill_ms += frame->metadata.duration_ms;
}

// The queue must not be empty. Its reference to the frame passes to the caller, who has to release
// it or link it again.
audioframe* unlinkAtEnd(audiofifo* f, bool oldest) VN_REQUIRES(f->lock) {
    audioframe* frame;
    if (oldest) {
        frame = f->queue.front();
        f->queue.pop_front();
    } else {
        frame = f->queue.back();
        f->queue.pop_back();
    }
    // An empty queue gets exactly 0, so rounding errors from repeated float subtraction cannot
    // build up.
    f->fill_ms = f->queue.empty() ? 0.0f : f->fill_ms - frame->metadata.duration_ms;
    return frame;
}

// Follows a lower energy at once and a higher one slowly, so that speech hardly lifts the floor.
// The first four accepted energies are taken as they are, since there is nothing yet to smooth.
// Example: with floor -40, energy -30 and count 5 the factor is 0.2 and the floor rises to -38;
// from count 100 on the same frame would lift it by only 0.01.
void updateNoiseFloor(audiofifo* f, float energy) VN_REQUIRES(f->lock) {
    if (energy <= NOISE_FLOOR_MIN_ENERGY) return;
    if (energy < f->noise_floor || f->noise_floor_count < 4) {
        f->noise_floor = energy;
    } else {
        float k = f->noise_floor_count < 10 ? 0.2f : f->noise_floor_count < 100 ? 0.01f : 0.001f;
        f->noise_floor += (energy - f->noise_floor) * k;
    }
    f->noise_floor_count++;
}

// Received-audio statistics and the 2.5 s windows of the non-real fraction.
void countReceived(audiofifo* f, const audioframe* frame) VN_REQUIRES(f->lock) {
    float duration = frame->metadata.duration_ms;
    f->stats.frames_received++;
    if (!isReal(frame)) f->stats.nonreal_frames_received++;
    f->window_ms += duration;
    f->total_ms += duration;
    if (isReal(frame)) f->window_real_ms += duration;
    // A window ending before 3 s of audio in total counts as 0, which hides the start-up phase.
    // The published value is the mean of the last two windows: if 1000 of 2500 ms are non-real
    // after a clean window, the fraction is 0.4 and the result 0.2; a second such window brings it
    // to 0.4.
    if (f->window_ms >= WINDOW_MS) {
        float fraction =
            f->total_ms < 3000.0f ? 0.0f : (f->window_ms - f->window_real_ms) / f->window_ms;
        f->nonreal_fraction = (f->last_window_fraction + fraction) * 0.5f;
        f->last_window_fraction = fraction;
        f->window_ms = 0;
        f->window_real_ms = 0;
    }
}

// What the queue holds of a frame that is queued unchanged: the frame (one
// more reference) or, with own headers, a view of it with a header of its
// own, made here on the producer's thread, so that the consumer's get owns
// what it takes and writes its metadata without making that view on its own
// thread. The caller's reference means the producer always still holds it.
audioframe* queueUnchanged(audiofifo* f, audioframe* frame) VN_REQUIRES(f->lock) {
    if (f->own_headers) return audioframe_slice(frame, 0, frame->num_samples);
    return audioframe_addref(frame);
}

// The non-real ramp: holds, then lowers the gain 2 dB per non-real frame to
// -30 dB; after real audio returns, raises it 2 dB per frame to 0 dB. The
// answer is what the queue takes: a ramped copy (which is the queue's own)
// or the frame as queueUnchanged holds it.
audioframe* applyRamp(audiofifo* f, audioframe* frame) VN_REQUIRES(f->lock) {
    if (isReal(frame)) {
        // A real frame adds 2 and a non-real one takes away 1. From state 0, the first real frame
        // gives 2 and holds the gain, the second gives 3 and raises it. From 3, two non-real
        // frames hold (2, 1) and the third reaches 0 and lowers it.
        f->ramp_state = std::min(3, f->ramp_state + 2);
        // At full gain a real frame needs no copy. The exact comparison works because the gain
        // moves in whole steps of 2 and is clamped to 0.
        if (f->ramp_gain_db == 0.0f) return queueUnchanged(f, frame);
    } else if (f->ramp_state > 0) {
        f->ramp_state--;
    }
    float target = f->ramp_gain_db;
    if (f->ramp_state == 0) target -= 2.0f;
    if (f->ramp_state == 3) target += 2.0f;
    target = std::fmin(0.0f, std::fmax(RAMP_FLOOR_DB, target));
    // The ramp writes into the samples, and the producer may still hold the frame, so it works on
    // a copy.
    audioframe* ramped = audioframe_clone(frame);
    if (!ramped) return nullptr;
    // Starts at the gain where the previous frame ended, so there is no jump in level between
    // frames.
    audio_ramp(ramped->data, ramped->sample_type, ramped->num_samples,
               audio_db_to_amplitude(f->ramp_gain_db), audio_db_to_amplitude(target));
    f->ramp_gain_db = target;
    return ramped;
}

// Takes frames from one end, joined in time order, until they last ms. When
// the queue runs out first the joined frame goes back and the answer is null.
audioframe* takeFromEnd(audiofifo* f, float ms, bool oldest) VN_REQUIRES(f->lock) {
    audioframe* joined = nullptr;
    for (int count = 0; count < MAX_TAKE_FRAMES && !f->queue.empty(); ++count) {
        audioframe* next = unlinkAtEnd(f, oldest);
        // Taking from the newest end walks backwards in time, so there each further frame goes in
        // front of what is already joined.
        audioframe* combined =
            oldest ? audioframe_concat(joined, next) : audioframe_concat(next, joined);
        audioframe_release(next);
        audioframe_release(joined);
        joined = combined;
        if (!joined) return nullptr;
        audioframe_compute_metadata(joined, AUDIOFRAME_COMPUTE_DURATION);
        // Whole frames are taken, so the result can be longer than asked: 15 ms out of 10 ms
        // frames gives 20 ms.
        if (joined->metadata.duration_ms >= ms) return joined;
    }
    if (joined) linkNewest(f, joined);
    return nullptr;
}

// Links a SOLA result back where it came from and counts it as received
// non-real audio.
void linkAdjusted(audiofifo* f, audioframe* adjusted, bool oldest) VN_REQUIRES(f->lock) {
    f->stats.nonreal_frames_received++;
    // Adding to window_ms but not to window_real_ms raises the non-real share. The window itself
    // is closed by the next put, in countReceived.
    f->window_ms += adjusted->metadata.duration_ms;
    linkAtEnd(f, adjusted, oldest);
}

// Step 3 of a get: the oldest num_samples, split or joined as needed.
audioframe* takeSamples(audiofifo* f, uint32_t sample_rate, int num_samples) VN_REQUIRES(f->lock) {
    // Each pass either returns or replaces the two oldest frames by their join, so the loop ends.
    // Example with 80-sample frames and 120 asked: the first pass joins two into 160, the second
    // splits that into 120 for the caller and 40 that stay at the front. num_samples must be
    // positive, which the calling get checks.
    while (!f->queue.empty()) {
        audioframe* oldest = f->queue.front();
        if (oldest->metadata.sample_rate != sample_rate) {
            vn_debugout_write("af get frame bad SR", oldest->metadata.sample_rate, sample_rate, 0,
                              0);
            // Drops one frame per call, so a consumer that keeps asking at the wrong rate drains
            // the queue instead of blocking on the same frame.
            audioframe_release(unlinkAtEnd(f, true));
            return nullptr;
        }
        if (oldest->num_samples == num_samples) return unlinkAtEnd(f, true);
        if (oldest->num_samples > num_samples) {
            audioframe* whole = unlinkAtEnd(f, true);
            // Both parts are cut before the whole is released, because they are made from it.
            audioframe* head = audioframe_slice(whole, 0, num_samples);
            audioframe* rest =
                audioframe_slice(whole, num_samples, whole->num_samples - num_samples);
            audioframe_release(whole);
            if (rest) linkAtEnd(f, rest, true);
            f->stats.splits++;
            return head;
        }
        // A lone frame that is too short stays queued, so a later get can join it with what
        // arrives next.
        if (f->queue.size() < 2) {
            vn_debugout_write("audiofifo no lpframe", 0, 0, 0, 0);
            return nullptr;
        }
        audioframe* first = unlinkAtEnd(f, true);
        audioframe* second = unlinkAtEnd(f, true);
        audioframe* joined = audioframe_concat(first, second);
        audioframe_release(first);
        audioframe_release(second);
        f->stats.joins++;
        if (!joined) return nullptr;
        linkAtEnd(f, joined, true);
    }
    f->stats.underflow_samples += static_cast<uint32_t>(num_samples);
    return nullptr;
}

// The leveller's settings as the get's locked step read them.
struct LevellerView {
    bool enabled = false;
    float gain = 1.0f;
    float limit = 0.85f;
};

// Step 4 of a get, outside the lock: the leveller (float to 16-bit with a
// gain that falls at once above the limit and recovers slowly) or a plain
// type conversion. view holds the settings read with the samples. A frame
// of the asked type is answered itself, with the caller's reference.
audioframe* levelOrConvert(audiofifo* f, audioframe* taken, int sample_type,
                           const LevellerView& view) {
    bool level = view.enabled;
    float old_gain = view.gain;
    float limit = view.limit;
    if (taken->sample_type == sample_type) return taken;  // the leveller changes the type
    // Levelling applies only from float to 16-bit with the same channel count; other pairs get the
    // plain conversion and leave the leveller's state untouched.
    if (!level || !audio_sample_is_s16_type(sample_type) ||
        !audio_sample_is_float_type(taken->sample_type) ||
        audio_sample_num_channels(sample_type) != audio_sample_num_channels(taken->sample_type)) {
        return audioframe_convert_type(taken, sample_type);
    }
    // Measured before the lock is taken, so the scan over the samples does not hold up the
    // producer.
    float peak = audio_peak(taken->data, taken->sample_type, taken->num_samples);
    float new_gain = old_gain;
    {
        VnStdLock hold(f->lock);
        if (old_gain * peak > limit) {
            // Aims the peak at 80 % of the limit. With limit 0.5, gain 1 and peak 0.9 the new gain
            // is 0.5 * 0.8 / 0.9, about 0.444. A silent frame has peak 0 and does not get here
            // with a limit of 0 or more, so there is no division by zero.
            new_gain = limit * 0.8f / peak;
        } else if (old_gain * peak > 0.85f * limit) {
            // Close to the limit (0.425 to 0.5 for a limit of 0.5) the gain stays and the wait for
            // recovery starts again.
            f->leveller_quiet_count = 0;
        } else {
            f->leveller_quiet_count++;
        }
        f->leveller_gain = new_gain;
        // The raised gain is only stored, so it is heard from the next get on. It grows by 0.02 %
        // per get and stops at 1.
        if (f->leveller_quiet_count > 100) f->leveller_gain = std::fmin(1.0f, new_gain * 1.0002f);
    }
    // Moves from the old to the new gain within this frame, which avoids a step at its start.
    return audioframe_convert_float_to_s16(taken, sample_type, old_gain, new_gain);
}

// The getters' one-moment view.
audiofifo_view viewLocked(audiofifo* f) VN_REQUIRES(f->lock) {
    audiofifo_view v;
    v.fill_ms = f->fill_ms;
    v.noise_floor = f->noise_floor;
    v.next_energy = AUDIO_LEVEL_SILENCE;
    if (!f->queue.empty()) {
        // Measured here when the frame came without it (a view must not stop).
        const audioframe* oldest = f->queue.front();
        v.next_energy = (oldest->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET)
                            ? oldest->metadata.energy
                            : audio_level(oldest->data, oldest->sample_type, oldest->num_samples);
    }
    v.next_is_real = f->fill_ms > 0.0f && !f->queue.empty() && isReal(f->queue.front());
    v.ms_since_real_input = static_cast<int>(nowMs(f) - f->last_real_input_ms);
    v.late_notifications = f->num_late;
    v.nonreal_fraction = f->nonreal_fraction;
    return v;
}

// --- the input's operations ------------------------------------------------------

float inputSpaceMs(void* context) {
    audiofifo* f = static_cast<audiofifo*>(context);
    VnStdLock hold(f->lock);
    return f->fifo_size_ms - f->fill_ms;
}

bool inputPutFrame(void* context, audioframe* frame) {
    return audiofifo_put_frame(static_cast<audiofifo*>(context), frame);
}

bool inputGetTiming(void* context, audio_playout_timing* timing) {
    audiofifo* f = static_cast<audiofifo*>(context);
    audiofifo_lipsync_source source;
    void* user;
    {
        // The pair is copied under the lock and called after it is released, so the callback may
        // itself call into the fifo without deadlock.
        VnStdLock hold(f->lock);
        source = f->lipsync_source;
        user = f->lipsync_user;
    }
    return source ? source(user, timing) : false;
}

void inputMessage(void* context, audio_message message) {
    audiofifo* f = static_cast<audiofifo*>(context);
    if (message.kind != AUDIO_MESSAGE_TIMING) return;
    VnStdLock hold(f->lock);
    // When the array is full new notifications are dropped and the older ones kept, until
    // audiofifo_take_late_notifications makes room.
    if (f->num_late >= AUDIOFIFO_LATE_NOTIFICATIONS) return;
    f->late[f->num_late++] = {static_cast<uint16_t>(message.value[0]),
                              static_cast<uint16_t>(message.value[1])};
}

int inputPreferredRate(void* context) {
    audiofifo* f = static_cast<audiofifo*>(context);
    VnStdLock hold(f->lock);
    return f->preferred_rate;
}

void inputSpare(void*) {}

}  // namespace

// The caller owns the result and ends it with audiofifo_destroy. sample_rate stays 0 here, so the
// first put always takes the reset path on an empty queue, and a stretch can tell that no format
// is known yet.
audiofifo* audiofifo_create(media_block_allocator* allocator, audioframe_context* afc,
                            float fifo_size_ms, int sample_type, bool ramp_enabled) {
    vn_media_assert(audio_sample_type_valid(sample_type), "audio_sample_type_valid(sample_type)");
    vn_media_assert(fifo_size_ms <= AUDIOFIFO_MAX_SIZE_MS, "fifo_size_ms<=2000");
    auto f = std::make_unique<audiofifo>();
    f->allocator = allocator;
    f->afc = afc;
    f->fifo_size_ms = fifo_size_ms;
    f->ramp_enabled = ramp_enabled;
    media_marker_set(&f->marker);
    {
        VnStdLock hold(f->lock);
        f->sample_type = sample_type;
        f->last_input_ms = f->last_real_input_ms = nowMs(f.get());
    }
    audio_input_connection_init(&f->input, f.get());
    f->input.ops = {inputSpaceMs, inputPutFrame,      inputGetTiming,
                    inputMessage, inputPreferredRate, inputSpare};
    return f.release();
}

// The input must be disconnected first, so that no producer can still call in through it. Null is
// ignored.
void audiofifo_destroy(audiofifo* fifo) {
    if (!fifo) return;
    media_marker_check(&fifo->marker, "audiofifo");
    vn_media_assert(!audio_input_is_connected(&fifo->input),
                    "destroy of audiofifo with connected input");
    {
        // The inner block releases the lock before delete; destroying a mutex that is still held
        // is undefined.
        VnStdLock hold(fifo->lock);
        emptyQueue(fifo);
    }
    audio_input_connection_destroy(&fifo->input);
    media_marker_destroy(&fifo->marker, "audiofifo");
    delete fifo;
}

void audiofifo_set_clock(audiofifo* fifo, const audio_clock* clock) {
    fifo->clock = clock;
    VnStdLock hold(fifo->lock);
    // Both times are restarted on the new clock; otherwise the ages would be differences between
    // two unrelated clocks.
    fifo->last_input_ms = fifo->last_real_input_ms = nowMs(fifo);
}

audio_input_connection* audiofifo_get_input(audiofifo* fifo) {
    return &fifo->input;
}

// The caller keeps its own reference whatever the answer. A frame refused for lack of room has
// still been counted as received, moved the noise floor and refreshed the input times, because the
// producer did deliver it.
bool audiofifo_put_frame(audiofifo* f, audioframe* frame) {
    if (!frame) return false;
    audioframe_check(frame, "audiofifo put");
    if (frame->metadata.sample_rate == 0) {
        vn_debugout_write("audiofifo frame without rate", 0, 0, 0, 0);
        return false;
    }
    // Done before the lock, so measuring the samples does not delay the consumer. The results are
    // written into the caller's frame.
    audioframe_compute_metadata(frame, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    VnStdLock hold(f->lock);
    // Frames of different type or rate cannot be joined, so the old content is thrown away rather
    // than mixed with the new.
    if (frame->sample_type != f->sample_type || frame->metadata.sample_rate != f->sample_rate) {
        vn_debugout_write("audiofifo reset", f->sample_rate, frame->metadata.sample_rate, 0, 0);
        f->sample_type = frame->sample_type;
        f->sample_rate = frame->metadata.sample_rate;
        emptyQueue(f);
    }
    float energy = frame->metadata.energy;
    vn_media_assert(std::isfinite(energy), "isfinite(energy)");
    updateNoiseFloor(f, energy);
    vn_media_assert(std::isfinite(f->noise_floor), "isfinite(f->noise_floor)");
    countReceived(f, frame);
    f->last_input_ms = nowMs(f);
    if (isReal(frame)) f->last_real_input_ms = f->last_input_ms;
    float duration = frame->metadata.duration_ms;
    uint32_t samples = static_cast<uint32_t>(frame->num_samples);
    audioframe* queued = f->ramp_enabled ? applyRamp(f, frame) : queueUnchanged(f, frame);
    // With size 100 and 20 ms frames, the sixth fits exactly (120 < 120 is false) and the seventh
    // is refused (120 < 140).
    if (!queued || f->fifo_size_ms + OVERFILL_MS < f->fill_ms + duration) {
        audioframe_release(queued);
        f->stats.overflow_samples += samples;
        return false;
    }
    linkNewest(f, queued);
    f->stats.input_samples += samples;
    return true;
}

audioframe* audiofifo_get_frame(audiofifo* f, int sample_type, uint32_t sample_rate,
                                int num_samples) {
    return audiofifo_get_frame_view(f, sample_type, sample_rate, num_samples, nullptr);
}

audioframe* audiofifo_get_frame_view(audiofifo* f, int sample_type, uint32_t sample_rate,
                                     int num_samples, audiofifo_view* after) {
    audioframe* taken = nullptr;
    LevellerView leveller;
    {
        VnStdLock hold(f->lock);
        // Comparing products avoids a division: 15 ms at 8000 gives 120000, just enough for 120
        // samples. A zero rate or a count of zero or less is turned away here and is not booked as
        // underflow.
        bool enough = sample_rate != 0 && num_samples > 0 &&
                      static_cast<float>(sample_rate) * f->fill_ms >=
                          static_cast<float>(num_samples) * 1000.0f;
        if (enough) {
            taken = takeSamples(f, sample_rate, num_samples);
            if (taken) f->stats.output_samples += static_cast<uint32_t>(num_samples);
            // Read in the same hold as the samples, so the conversion below can run without the
            // lock on settings that belong to them.
            leveller = {f->leveller_enabled, f->leveller_gain, f->leveller_limit};
        } else if (sample_rate != 0 && num_samples > 0) {
            f->stats.underflow_samples += static_cast<uint32_t>(num_samples);
        }
        // Taken in the same hold, so no put can slip in between the get and its view. It is filled
        // in even when there is no frame to return.
        if (after) *after = viewLocked(f);
    }
    if (!taken) return nullptr;
    audioframe* converted = levelOrConvert(f, taken, sample_type, leveller);
    // When the type already matched, the answer is taken itself and its reference goes to the
    // caller. Otherwise, also after a failed conversion, that reference ends here.
    if (converted != taken) audioframe_release(taken);
    if (!converted) return nullptr;
    audioframe_compute_metadata(converted, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    vn_media_assert(converted->num_samples == num_samples,
                    "converted->num_samples==(int)num_samples");
    return converted;
}

bool audiofifo_shrink(audiofifo* f, float ms, bool from_oldest) {
    vn_debugout_write("audiofifo shrink", static_cast<uint32_t>(ms), 0, 0, 0);
    VnStdLock hold(f->lock);
    // The overlap needs twice the length to be removed: cutting 10 ms uses at least 20 ms and
    // leaves 10 ms less.
    if (f->fill_ms < 2.0f * ms) return false;
    audioframe* taken = takeFromEnd(f, 2.0f * ms, from_oldest);
    if (!taken) return false;
    audioframe* shrunk = audio_sola_shrink(taken, static_cast<int>(ms));
    if (!shrunk) {
        // On failure the audio goes back to the end it came from, as one joined frame, so nothing
        // is lost or reordered.
        linkAtEnd(f, taken, from_oldest);
        return false;
    }
    audioframe_release(taken);
    linkAdjusted(f, shrunk, from_oldest);
    f->stats.shrinks++;
    return true;
}

// With at least ms buffered, lengthens existing audio by overlap; with less, appends ms of silence
// at the back, whatever from_oldest says. That silence is an ordinary put: it can be refused for
// lack of room and is not counted in stretches.
bool audiofifo_stretch(audiofifo* f, float ms, bool from_oldest) {
    vn_debugout_write("audiofifo stretch", static_cast<uint32_t>(ms), 0, 0, 0);
    int type;
    uint32_t rate;
    {
        VnStdLock hold(f->lock);
        if (ms <= f->fill_ms) {
            // Prefers twice the length as material for the overlap and settles for ms when less is
            // buffered: 30 ms queued and 10 asked takes 20, 15 queued takes 10.
            audioframe* taken =
                takeFromEnd(f, f->fill_ms >= 2.0f * ms ? 2.0f * ms : ms, from_oldest);
            if (!taken) return false;
            audioframe* stretched = audio_sola_stretch(taken, static_cast<int>(ms));
            if (!stretched) {
                linkAtEnd(f, taken, from_oldest);
                return false;
            }
            audioframe_release(taken);
            linkAdjusted(f, stretched, from_oldest);
            f->stats.stretches++;
            return true;
        }
        // Copied out so that the lock can be released first; audiofifo_put_frame takes it again
        // itself.
        type = f->sample_type;
        rate = f->sample_rate;
    }
    if (rate == 0) return false;
    vn_debugout_write("audiofifo: add zero data", static_cast<uint32_t>(ms), 0, 0, 0);
    // For example, 50 ms at 8000 gives 400 samples.
    int samples = static_cast<int>(static_cast<float>(rate) * ms * 0.001f);
    audioframe* silence = audioframe_new_silence(f->afc, type, samples, rate);
    // Stretched content, not input: a producer that stalls must not look
    // alive (ms since real input) because its consumer bridges the gap.
    if (silence) silence->metadata.fill = AUDIOFRAME_FILL_STRETCHED;
    bool put = silence && audiofifo_put_frame(f, silence);
    audioframe_release(silence);
    return put;
}

// Empties the queue and clears the statistics but keeps the format, ramp, leveller and late
// notifications. Clearing noise_floor_count lets the next accepted energy replace the -34
// outright.
void audiofifo_reset(audiofifo* f) {
    if (!f) return;
    vn_debugout_write("audiofifo reset", 0, 0, 0, 0);
    VnStdLock hold(f->lock);
    f->noise_floor = -34.0f;
    f->noise_floor_count = 0;
    f->total_ms = 0;
    f->last_input_ms = f->last_real_input_ms = nowMs(f);
    emptyQueue(f);
    f->stats = audiofifo_stats{};
    vn_debugout_write("audiofifo reset ok", 0, 0, 0, 0);
}

float audiofifo_get_fill_ms(audiofifo* f) {
    VnStdLock hold(f->lock);
    return f->fill_ms;
}

float audiofifo_get_nonreal_fraction(audiofifo* f) {
    VnStdLock hold(f->lock);
    return f->nonreal_fraction;
}

float audiofifo_get_noise_floor(audiofifo* f) {
    VnStdLock hold(f->lock);
    return f->noise_floor;
}

float audiofifo_get_next_energy(audiofifo* f) {
    VnStdLock hold(f->lock);
    if (f->queue.empty()) return AUDIO_LEVEL_SILENCE;
    audioframe* oldest = f->queue.front();
    // Needs a measured energy on the oldest frame; the view measures one that lacks it.
    vn_media_assert((oldest->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) != 0,
                    "(l->frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET)!=0");
    return oldest->metadata.energy;
}

bool audiofifo_next_is_real(audiofifo* f) {
    VnStdLock hold(f->lock);
    // The fill test makes a queue of only zero-length frames answer false.
    return f->fill_ms > 0.0f && !f->queue.empty() && isReal(f->queue.front());
}

// Counts from any accepted format of input, so concealed frames and the silence a stretch appends
// restart it too.
int audiofifo_ms_since_input(audiofifo* f) {
    VnStdLock hold(f->lock);
    return static_cast<int>(nowMs(f) - f->last_input_ms);
}

int audiofifo_ms_since_real_input(audiofifo* f) {
    VnStdLock hold(f->lock);
    return static_cast<int>(nowMs(f) - f->last_real_input_ms);
}

audiofifo_view audiofifo_get_view(audiofifo* f) {
    VnStdLock hold(f->lock);
    return viewLocked(f);
}

audiofifo_stats audiofifo_get_stats(audiofifo* f) {
    VnStdLock hold(f->lock);
    return f->stats;
}

void audiofifo_reset_stats(audiofifo* f) {
    VnStdLock hold(f->lock);
    f->stats = audiofifo_stats{};
}

int audiofifo_take_late_notifications(audiofifo* f, audiofifo_late_notification* destination,
                                      int capacity) {
    media_marker_check(&f->marker, "audiofifo");
    VnStdLock hold(f->lock);
    // Takes the oldest first and treats a negative capacity as 0. With 16 waiting and room for 10,
    // entries 0 to 9 are copied, 10 to 15 move down to 0 to 5, and num_late becomes 6.
    int n = std::min(std::max(capacity, 0), f->num_late);
    for (int i = 0; i < n; ++i) destination[i] = f->late[i];
    for (int i = n; i < f->num_late; ++i) f->late[i - n] = f->late[i];
    f->num_late -= n;
    return n;
}

// Affects only frames put from now on; those already queued stay as they are.
void audiofifo_set_own_headers(audiofifo* f, bool on) {
    VnStdLock hold(f->lock);
    f->own_headers = on;
}

// The gain reached so far is kept, so switching off and on resumes at the same level.
void audiofifo_set_leveller(audiofifo* f, bool enabled, float limit) {
    VnStdLock hold(f->lock);
    f->leveller_enabled = enabled;
    f->leveller_limit = limit;
}

// Only reported to the producer through the input; nothing here resamples to it.
void audiofifo_set_preferred_rate(audiofifo* f, int rate) {
    VnStdLock hold(f->lock);
    f->preferred_rate = rate;
}

// A timing request already under way may still call the old source after this returns, so the old
// user data must outlive it.
void audiofifo_set_lipsync_source(audiofifo* f, audiofifo_lipsync_source source, void* user) {
    VnStdLock hold(f->lock);
    f->lipsync_source = source;
    f->lipsync_user = user;
}
