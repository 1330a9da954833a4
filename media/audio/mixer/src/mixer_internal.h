// The mixer's records, shared by its two source files (entries and reports;
// the run). Owner's thread only.
#pragma once

#include <cstdint>

#include "media/audio/audio_resync_fifo/audio_resync_fifo.h"
#include "media/audio/mixer/mixer.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/connection_list.h"
#include "media/media_common/media_debug.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_clock.h"
#include "media/records/audioframe/audioframe.h"

#define MIXER_ENTRY_DELETED 0xC8ABDEADu
#define MIXER_DESTROYED 0xDEADu
#define MIXER_MAX_LOUDEST 16

// The list node's key is the entry's index.
struct mixer_entry : connection_list_node {
    uint32_t marker = MIXER_MARKER;
    audio_mixer* mixer = nullptr;  // owns the entry
    audio_output_connection output;
    audio_resync_fifo* input_fifo = nullptr;          // owned
    audioframe_resampler* resampler = nullptr;        // own voice to the output rate; owned
    audioframe_resampler* input_resampler = nullptr;  // input to its index rate; owned
    int16_t output_position = -1;
    uint32_t input_rate = 0;
    uint32_t output_rate = 8000;
    uint32_t announced_rate = 0;  // the rate of the last format message
    uint8_t input_index = 0;
    uint8_t output_index = 0;
    uint16_t mixed_inputs = 0;
    uint32_t accepted_samples = 0;
    uint32_t unused_count = 0;  // reported, never counted
    uint32_t refused_samples = 0;
    uint32_t non_finite_runs = 0;
    uint32_t switched_on = 0;
    uint32_t switched_off = 0;
    uint32_t skipped_frames = 0;
    uint32_t quiet_count = 0;
    uint32_t behind_count = 0;
    float level = -44.0f;
    bool input_muted = false;
    bool output_muted = false;
    bool listed = false;
    bool mixed = false;
    bool was_mixed = false;
    bool is_muted = false;
    bool bad_audio = false;
    bool comfort_noise = false;
    bool active = false;
    bool is_peer = false;
    bool output_is_peer = false;
    bool exclude_from_loudest_speaker = false;
    int16_t speaking_score = 0;
    audioframe* frame = nullptr;  // this run's input, float mono at the input index rate
};

// One voice-switching category: 0 all, 1 local (not peers).
struct mixer_switch_category {
    mixer_entry* current = nullptr;
    uint64_t switch_time_us = 0;
    uint64_t refresh_time_us = 0;
    float level = -1000.0f;
};

struct audio_mixer {
    media_block_allocator* allocator = nullptr;  // not owned
    audioframe_context* afc = nullptr;           // not owned
    uint32_t marker = MIXER_MARKER;
    uint32_t run_count = 0;
    uint32_t min_switch_time_ms = 500;
    uint32_t sensitivity = 5;
    uint8_t bypass_mode = 0;
    mixer_switch_category categories[2];
    uint32_t output_ids[MIXER_NUM_INDICES] = {};
    audioframe_resampler* resamplers[MIXER_NUM_INDICES][MIXER_NUM_INDICES] = {};  // owned
    mixer_report_callback report = nullptr;
    void* report_user = nullptr;
    bool trace = false;
    mixer_trace_sink trace_sink = nullptr;
    void* trace_user = nullptr;
    const audio_clock* clock = nullptr;  // null: the default; outlives the mixer
    connection_list entries;
    char name[64] = {};
};

namespace MixerInternal {

uint32_t indexRate(int index);
int rateIndex(uint32_t rate, bool peer);
bool isPeerIndex(int index);
// Marker check, fatal on damage (our bug).
inline void checkEntry(const mixer_entry* e) {
    vn_media_assert(e->marker == MIXER_MARKER, "e->marker==MIXER_MARKER");
}
void deleteEntry(audio_mixer* mixer, mixer_entry* entry);
// One trace line, when tracing is on: to the media trace and the sink.
void traceLine(audio_mixer* mixer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A walk over the entries that stops a broken (cyclic) list.
inline void checkWalk(int& count) {
    vn_media_assert(count++ < 10000, "count++<10000");
}
// The process-wide switches of the run.
bool subtractSelf();
bool rollingLoudest();

// Walks the entries in list order; fn answers false to stop.
template <typename Fn>
void forEachEntry(audio_mixer* m, Fn fn) {
    int count = 0;
    for (connection_list_node* n = m->entries.head.next; n; n = n->next) {
        checkWalk(count);
        mixer_entry* e = static_cast<mixer_entry*>(n);
        checkEntry(e);
        if (!fn(e)) return;
    }
}

}  // namespace MixerInternal
