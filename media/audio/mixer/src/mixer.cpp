// Mixer records, entries, settings and reports; the run is in mixer_run.cpp.
#include "media/audio/mixer/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/audio/mixer/src/mixer_internal.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"

namespace {

// Shared by every mixer in the process. They are atomics because any thread may set them while
// mixers read them on their own threads.
std::atomic<int> g_min_min{4};
std::atomic<int> g_max_min{8};
std::atomic<bool> g_subtract_self{true};
std::atomic<bool> g_rolling_loudest{false};

// Places 0 to 4 are the rates of ordinary listeners and 5 to 7 those of peers, so 8000, 16000 and
// 48000 appear twice. rateIndex and isPeerIndex have this split written into them and must change
// together with the table.
const uint32_t INDEX_RATES[MIXER_NUM_INDICES] = {8000,  16000, 32000, 44100,
                                                 48000, 8000,  16000, 48000};

int clampLoudest(int value) {
    return std::min(std::max(value, 1), MIXER_MAX_LOUDEST);
}

// The marker tells a live mixer from other memory; mixer_destroy overwrites it just before the
// delete.
void checkMixer(const audio_mixer* m) {
    vn_media_assert(m != nullptr, "m!=0");
    vn_media_assert(media_marker_is(&m->marker, MIXER_MARKER), "m->marker==MIXER_MARKER");
}

// The mixer answers no producer requests: it runs on its own period.
void ignoreRequest(void*, uint32_t) {}

// Null when the index is unknown. The list node is a base of mixer_entry, so the cast holds only
// while nothing but mixer entries is added to this list.
mixer_entry* findEntry(audio_mixer* m, int index) {
    connection_list_node* node = connection_list_find(&m->entries, index);
    if (!node) return nullptr;
    mixer_entry* e = static_cast<mixer_entry*>(node);
    MixerInternal::checkEntry(e);
    return e;
}

// Creates the entry at the first mention of its index, so a mute or a minimum delay can be set
// before anything is connected. Null means that the entry or its FIFO could not be made, and
// callers have to check for it.
mixer_entry* findOrMakeEntry(audio_mixer* m, int index) {
    checkMixer(m);
    mixer_entry* e = findEntry(m, index);
    if (e) return e;
    e = new (std::nothrow) mixer_entry();
    if (!e) return nullptr;
    char fifo_name[96];
    // Fits uncut: at most 63 characters of mixer name, 7 of "_input_" and 11 of index make 81, or
    // 82 with the terminator.
    snprintf(fifo_name, sizeof fifo_name, "%s_input_%d", m->name, index);
    e->input_fifo = audio_resync_fifo_create(m->allocator, m->afc, 0, fifo_name);
    if (!e->input_fifo) {
        delete e;
        return nullptr;
    }
    if (m->clock) audio_resync_fifo_set_clock(e->input_fifo, m->clock);
    e->mixer = m;
    audio_output_connection_init(&e->output);
    e->output.producer_context = e;
    e->output.request = ignoreRequest;
    // Linked last, so the failure paths above have no list node to take out again.
    connection_list_add(&m->entries, e, index);
    return e;
}

// The entry at *iterator (advanced), or null after the last.
mixer_entry* entryAt(audio_mixer* m, int* iterator) {
    checkMixer(m);
    if (!iterator || *iterator < 0) return nullptr;
    // Positions are counted from the head on each call, so the list should stay unchanged during a
    // listing. With *iterator at 2, removing the first entry moves the third to position 1, and
    // the next call passes over it.
    int position = 0;
    mixer_entry* found = nullptr;
    MixerInternal::forEachEntry(m, [&](mixer_entry* e) {
        if (position++ == *iterator) found = e;
        return found == nullptr;
    });
    if (found) ++*iterator;
    return found;
}

}  // namespace

namespace MixerInternal {

uint32_t indexRate(int index) {
    return index >= 0 && index < MIXER_NUM_INDICES ? INDEX_RATES[index] : 0;
}

// Peers know three rates, and any other than 8000 or 16000 goes to index 7, which is 48000. For
// the rest, 44100 and every unlisted rate share index 3, so 24000 is also mixed at 44100.
int rateIndex(uint32_t rate, bool peer) {
    if (peer) return rate == 8000 ? 5 : rate == 16000 ? 6 : 7;
    switch (rate) {
        case 8000:
            return 0;
        case 16000:
            return 1;
        case 32000:
            return 2;
        case 48000:
            return 4;
        default:
            return 3;
    }
}

bool isPeerIndex(int index) {
    return index >= 5;
}

// Lines are cut at 255 characters. The sink is called only while trace is on, so setting a sink
// alone shows nothing.
void traceLine(audio_mixer* m, const char* format, ...) {
    if (!m->trace) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    media_trace_write(line);
    if (m->trace_sink) m->trace_sink(m->trace_user, line);
}

// The caller must unlink the entry from m->entries first, as mixer_destroy does, because this
// frees the node without touching the list.
void deleteEntry(audio_mixer* m, mixer_entry* e) {
    checkEntry(e);
    traceLine(m, "mixer entry delete\n");
    // A switching category may still hold this entry as its current speaker; without the reset it
    // would keep a pointer to freed memory.
    for (mixer_switch_category& c : m->categories) {
        if (c.current == e) c.current = nullptr;
    }
    media_marker_destroy_to(&e->marker, MIXER_ENTRY_DELETED);
    audio_resync_fifo_destroy(e->input_fifo);
    audioframe_release_ref(&e->frame);
    audioframe_resampler_destroy(e->resampler);
    audioframe_resampler_destroy(e->input_resampler);
    audio_output_connection_destroy(&e->output);
    delete e;
}

}  // namespace MixerInternal

audio_mixer* mixer_create(media_block_allocator* allocator, audioframe_context* afc,
                          const char* name) {
    audio_mixer* m = new (std::nothrow) audio_mixer();
    if (!m) return nullptr;
    m->allocator = allocator;
    m->afc = afc ? afc : audioframe_default_context();
    snprintf(m->name, sizeof m->name, "%s", name ? name : "");
    connection_list_init(&m->entries);
    for (uint32_t& id : m->output_ids) id = audioframe_next_id();
    uint64_t now = audio_clock_now_us(m->clock);
    // Both times start at the present, not at 0, so that intervals are counted from the mixer's
    // creation.
    for (mixer_switch_category& c : m->categories) c.switch_time_us = c.refresh_time_us = now;
    return m;
}

void mixer_destroy(audio_mixer* m) {
    if (!m) return;
    checkMixer(m);
    int count = 0;
    // Reads the head afresh on each pass, because the node just handled has been freed together
    // with its link.
    while (m->entries.head.next) {
        MixerInternal::checkWalk(count);
        mixer_entry* e = static_cast<mixer_entry*>(m->entries.head.next);
        connection_list_remove(&m->entries, e);
        MixerInternal::deleteEntry(m, e);
    }
    // These resamplers belong to the mixer and not to an entry, so deleting the entries leaves
    // them to be freed here.
    for (auto& row : m->resamplers) {
        for (audioframe_resampler*& r : row) {
            audioframe_resampler_destroy(r);
            r = nullptr;
        }
    }
    media_marker_destroy_to(&m->marker, MIXER_DESTROYED);
    delete m;
}

void mixer_set_clock(audio_mixer* m, const audio_clock* clock) {
    checkMixer(m);
    m->clock = clock;
    uint64_t now = audio_clock_now_us(clock);
    // Another clock may count from a different origin, so times taken from the old one cannot be
    // compared with it; both restart at the new clock's present.
    for (mixer_switch_category& c : m->categories) c.switch_time_us = c.refresh_time_us = now;
    // Entries that exist already get the clock here, and later ones get it in findOrMakeEntry.
    MixerInternal::forEachEntry(m, [&](mixer_entry* e) {
        audio_resync_fifo_set_clock(e->input_fifo, clock);
        return true;
    });
}

audio_input_connection* mixer_get_input(audio_mixer* m, int index) {
    mixer_entry* e = findOrMakeEntry(m, index);
    return e ? audio_resync_fifo_get_input(e->input_fifo) : nullptr;
}

audio_output_connection* mixer_get_output(audio_mixer* m, int index) {
    mixer_entry* e = findOrMakeEntry(m, index);
    // Points into the entry itself, so it is valid only until the entry is deleted.
    return e ? &e->output : nullptr;
}

void mixer_set_input_muted(audio_mixer* m, int index, bool muted) {
    if (mixer_entry* e = findOrMakeEntry(m, index)) e->input_muted = muted;
}

void mixer_set_output_muted(audio_mixer* m, int index, bool muted) {
    if (mixer_entry* e = findOrMakeEntry(m, index)) e->output_muted = muted;
}

void mixer_set_min_delay(audio_mixer* m, int index, float delay_ms) {
    if (mixer_entry* e = findOrMakeEntry(m, index))
        audio_resync_fifo_set_min_delay(e->input_fifo, delay_ms);
}

void mixer_set_voice_switching(audio_mixer* m, uint32_t min_switch_time_ms, uint32_t sensitivity) {
    checkMixer(m);
    m->min_switch_time_ms = min_switch_time_ms;
    m->sensitivity = sensitivity;
}

void mixer_set_usage_hint(audio_mixer* m, bool is_input, int index, bool comfort_noise,
                          bool is_peer, bool exclude_from_loudest_speaker) {
    mixer_entry* e = findOrMakeEntry(m, index);
    if (!e) return;
    // Input and output keep separate peer flags, so a hint for one side leaves the other as it
    // was.
    if (!is_input) {
        e->output_is_peer = is_peer;
        return;
    }
    e->comfort_noise = comfort_noise;
    e->is_peer = is_peer;
    e->exclude_from_loudest_speaker = exclude_from_loudest_speaker;
}

void mixer_set_report_callback(audio_mixer* m, void* user, mixer_report_callback callback) {
    checkMixer(m);
    m->report = callback;
    m->report_user = user;
}

void mixer_set_trace(audio_mixer* m, bool on) {
    checkMixer(m);
    m->trace = on;
}

void mixer_set_trace_sink(audio_mixer* m, mixer_trace_sink sink, void* user) {
    checkMixer(m);
    m->trace_sink = sink;
    m->trace_user = user;
}

void mixer_stats_reset(audio_mixer* m) {
    checkMixer(m);
    MixerInternal::forEachEntry(m, [](mixer_entry* e) {
        audio_resync_fifo_reset_stats(e->input_fifo);
        return true;
    });
}

uint8_t mixer_bypass_mode(audio_mixer* m) {
    checkMixer(m);
    return m->bypass_mode;
}

int mixer_print_inputs(audio_mixer* m, int* iterator, char* buffer, size_t size) {
    mixer_entry* e = entryAt(m, iterator);
    if (!e) return -1;
    // 0 does not mean the end: the iterator has already moved past this entry, so callers go on
    // until -1.
    if (!buffer || size == 0 || !audio_resync_fifo_input_connected(e->input_fifo)) return 0;
    int n = media_snprintf(buffer, size, "Index %d\n", e->key);
    if (static_cast<size_t>(n) + 1 < size)
        n += audio_resync_fifo_status(e->input_fifo, buffer + n, size - static_cast<size_t>(n));
    // With room left for the terminator at most, the last part is dropped and the answer is size -
    // 1, such as 99 for a buffer of 100.
    if (static_cast<size_t>(n) + 1 >= size) return static_cast<int>(size) - 1;
    n += media_snprintf(buffer + n, size - static_cast<size_t>(n),
                        " Mix %u/%u/%u %d OR=%d sw %u/%u NF %u\n", e->accepted_samples,
                        e->unused_count, e->refused_samples, e->mixed_inputs, e->output_rate,
                        e->switched_on, e->switched_off, e->non_finite_runs);
    return std::min(n, static_cast<int>(size) - 1);
}

int mixer_print_input_status(audio_mixer* m, int* iterator, char* buffer, size_t size) {
    mixer_entry* e = entryAt(m, iterator);
    if (!e) return -1;
    if (!buffer || size == 0 || !audio_resync_fifo_input_connected(e->input_fifo)) return 0;
    // Quiet entries are left out: one is printed only if it is muted, listed, has bad audio or has
    // a positive speaking score.
    if (!e->is_muted && !e->listed && !e->bad_audio && e->speaking_score <= 0) return 0;
    int n = media_snprintf(buffer, size, "Index %d\n%s%s%s%s\n", e->key,
                           e->is_muted ? "IsMuted " : "", e->mixed ? "IsMixed " : "",
                           e->speaking_score > 0 && !e->is_muted ? "IsSpeaking " : "",
                           e->bad_audio ? "BadAudio " : "");
    // Printing uses up the score. Until a run raises it again, the next print shows no IsSpeaking
    // and mixer_get_entry_status reports 0.
    e->speaking_score = 0;
    return std::min(n, static_cast<int>(size) - 1);
}

bool mixer_get_entry_status(audio_mixer* m, int index, mixer_entry_status* status) {
    checkMixer(m);
    // Looks up without creating, so asking about an unknown index adds no entry.
    mixer_entry* e = findEntry(m, index);
    if (!e || !status) return false;
    status->listed = e->listed;
    status->mixed = e->mixed;
    status->is_muted = e->is_muted;
    status->bad_audio = e->bad_audio;
    status->speaking_score = e->speaking_score;
    status->mixed_inputs = e->mixed_inputs;
    status->level = e->level;
    status->input_rate = e->input_rate;
    status->output_rate = e->output_rate;
    status->accepted_samples = e->accepted_samples;
    status->refused_samples = e->refused_samples;
    status->skipped_frames = e->skipped_frames;
    return true;
}

int mixer_entry_count(audio_mixer* m) {
    checkMixer(m);
    int count = 0;
    MixerInternal::forEachEntry(m, [&](mixer_entry*) {
        ++count;
        return true;
    });
    return count;
}

// The value is clamped first, then the maximum is raised if it is now too low. From 4 and 8,
// setting 12 gives 12 and 12, while setting 6 leaves the maximum at 8.
void mixer_settings_set_min_min(int value) {
    value = clampLoudest(value);
    g_min_min = value;
    if (g_max_min < value) g_max_min = value;
}

// The mirror case lowers the minimum: from 4 and 8, setting 3 gives 3 and 3.
void mixer_settings_set_max_min(int value) {
    value = clampLoudest(value);
    g_max_min = value;
    if (g_min_min > value) g_min_min = value;
}

int mixer_settings_min_min() {
    return g_min_min;
}

int mixer_settings_max_min() {
    return g_max_min;
}

void mixer_settings_set_subtract_self(bool on) {
    g_subtract_self = on;
}

void mixer_settings_set_rolling_loudest(bool on) {
    g_rolling_loudest = on;
}

namespace MixerInternal {

// Gives the mixer's other sources a way to read a setting that is private to this one.
bool subtractSelf() {
    return g_subtract_self;
}

bool rollingLoudest() {
    return g_rolling_loudest;
}

}  // namespace MixerInternal
