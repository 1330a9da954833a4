// One mixer run: entry upkeep, levels and the loudest list, one mix per rate
// index, the outputs (each without its own voice where it is in the mix)
// and the voice switching of the loudest speaker.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/audio/mixer/mixer.h"
#include "media/audio/mixer/src/mixer_internal.h"
#include "media/media_common/media_debug.h"
#include "media/records/audio_util/audio_sample.h"
#include "media/records/audio_util/audio_util.h"

using namespace MixerInternal;

namespace {

const float LEVEL_FLOOR = -44.0f;

struct Tracker {
    mixer_entry* entry = nullptr;
    float level = -1000.0f;
};

// What one run builds; every frame is released when the run ends.
struct RunState {
    uint64_t now_us = 0;
    uint64_t capture_time = 0;
    int min_min = 4;
    int max_min = 8;
    bool subtract_self = true;
    int rolling_position = -1;  // the entry position the test mode lifts; -1 none
    int active_count = 0;
    bool has_input[MIXER_NUM_INDICES] = {};
    bool needed[MIXER_NUM_INDICES] = {};
    audioframe* mix[MIXER_NUM_INDICES] = {};
    int mix_count[MIXER_NUM_INDICES] = {};
    audioframe* final_frame[MIXER_NUM_INDICES] = {};
    int final_count[MIXER_NUM_INDICES] = {};
    audioframe* shared[MIXER_NUM_INDICES] = {};  // the final frame in 16 bits, made once
    mixer_entry* loudest[MIXER_MAX_LOUDEST] = {};
    int loudest_count = 0;
    Tracker all;
    Tracker local;

    RunState() = default;
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
    ~RunState() {
        for (int i = 0; i < MIXER_NUM_INDICES; ++i) {
            audioframe_release(mix[i]);
            audioframe_release(final_frame[i]);
            audioframe_release(shared[i]);
        }
    }
};

int samplesOfIndex(int index) {
    return static_cast<int>(indexRate(index) / 50);
}

// The wanted output rate rounded up to a rate the mixer makes; a peer
// output takes the rate of its peer index so that its frames and its format
// message agree.
void updateOutputRate(mixer_entry* e) {
    int preferred = audio_output_preferred_rate(&e->output);
    uint32_t wanted = preferred > 0   ? static_cast<uint32_t>(preferred)
                      : e->input_rate ? e->input_rate
                                      : 16000;
    wanted = wanted <= 8000 ? 8000 : wanted <= 16000 ? 16000 : wanted <= 32000 ? 32000 : 48000;
    int index = rateIndex(wanted, e->output_is_peer);
    if (e->output_is_peer) wanted = indexRate(index);
    e->output_rate = wanted;
    e->output_index = static_cast<uint8_t>(index);
    if (e->announced_rate == wanted) return;
    audio_message message = {};
    message.kind = AUDIO_MESSAGE_FORMAT;
    message.value[0] = wanted;
    message.value[1] = 1;
    audio_output_message(&e->output, message);
    e->announced_rate = wanted;
}

// Step 1 of the run: activity, bad audio, rates, switch counts, outputs;
// entries with neither side connected are deleted.
void prepareEntries(audio_mixer* m, RunState& rs) {
    int count = 0;
    int16_t position = 0;
    connection_list_node* n = m->entries.head.next;
    while (n) {
        checkWalk(count);
        mixer_entry* e = static_cast<mixer_entry*>(n);
        checkEntry(e);
        n = n->next;
        e->mixed_inputs = 0;
        bool input_connected = audio_resync_fifo_input_connected(e->input_fifo);
        e->active = input_connected && !e->comfort_noise && !e->input_muted;
        if (e->active) ++rs.active_count;
        float nonreal = audio_resync_fifo_last_nonreal_fraction(e->input_fifo);
        if (nonreal > 0.2f) e->bad_audio = true;
        if (nonreal < 0.05f) e->bad_audio = false;
        // Without a producer the FIFO's rate means nothing: no input rate.
        uint32_t rate = 0;
        if (input_connected) {
            audio_resync_fifo_follow_input_rate(e->input_fifo);
            rate = audio_resync_fifo_get_output_rate(e->input_fifo);
        }
        if (rate != e->input_rate) {
            e->input_rate = rate;
            audioframe_release_ref(&e->frame);
        }
        e->input_index = static_cast<uint8_t>(rateIndex(rate, e->is_peer));
        if (e->mixed && !e->was_mixed) ++e->switched_on;
        if (!e->mixed && e->was_mixed) ++e->switched_off;
        e->was_mixed = e->mixed;
        if (audio_output_is_connected(&e->output)) {
            e->output_position = position++;
            updateOutputRate(e);
            continue;
        }
        e->output_rate = 0;
        e->output_position = -1;
        e->announced_rate = 0;
        if (input_connected) continue;
        traceLine(m, "mixer entry dead\n");
        connection_list_remove(&m->entries, e);
        deleteEntry(m, e);
    }
}

// The FIFO's 20 ms as float mono at the rate of the entry's index; a FIFO
// that follows a rate without an index of its own (22050) is converted, and
// a frame of another size is skipped, as the mix takes only whole periods.
audioframe* takeInput(audio_mixer* m, mixer_entry* e) {
    audioframe* frame = audio_resync_fifo_get_20ms(e->input_fifo, AS_FLOAT, false);
    if (!frame || e->input_rate == 0) {
        audioframe_release(frame);
        return nullptr;
    }
    if (frame->metadata.sample_rate == 0) frame->metadata.sample_rate = e->input_rate;
    uint32_t rate = indexRate(e->input_index);
    if (frame->metadata.sample_rate != rate) {
        if (!e->input_resampler)
            e->input_resampler = audioframe_resampler_create(m->allocator, m->afc);
        audioframe* converted = audioframe_resample(e->input_resampler, frame, rate);
        audioframe_release(frame);
        frame = converted;
    }
    if (frame && frame->sample_type == AS_FLOAT &&
        frame->num_samples == samplesOfIndex(e->input_index))
        return frame;
    audioframe_release(frame);
    ++e->skipped_frames;
    return nullptr;
}

// Inserts e before the first member it is louder than; a full list takes it
// only when it is louder than the last member, which then drops out.
void insertLoudest(RunState& rs, mixer_entry* e) {
    int position = rs.loudest_count;
    for (int k = 0; k < rs.loudest_count; ++k) {
        if (e->level > rs.loudest[k]->level) {
            position = k;
            break;
        }
    }
    if (position >= rs.max_min) return;
    int last = std::min(rs.loudest_count, rs.max_min - 1);
    for (int k = last; k > position; --k) rs.loudest[k] = rs.loudest[k - 1];
    rs.loudest[position] = e;
    rs.loudest_count = std::min(rs.loudest_count + 1, rs.max_min);
}

void levelEntry(audio_mixer* m, mixer_entry* e, int position, RunState& rs) {
    e->listed = false;
    e->mixed = false;
    audioframe_release_ref(&e->frame);
    // Also without a rate: the get is what lets the FIFO learn its producer's
    // rate, which the next run follows.
    e->frame = takeInput(m, e);
    float energy, floor;  // of what plays next, as the get left the FIFO
    audio_resync_fifo_last_levels(e->input_fifo, &energy, &floor);
    energy = std::max(energy, LEVEL_FLOOR);
    e->level += (energy - e->level) * (energy > e->level ? 0.5f : 0.1f);
    if (position == rs.rolling_position) e->level = -0.5f;
    if (!std::isfinite(energy) || !std::isfinite(floor) || !std::isfinite(e->level)) {
        ++e->non_finite_runs;
        e->level = energy = floor = LEVEL_FLOOR;
    }
    if (e->output_position >= 0 && !e->output_muted) rs.needed[e->output_index] = true;
    uint32_t flags = e->frame ? e->frame->metadata.flags : 0;
    bool quiet = (flags & AUDIOFRAME_METADATA_ACTIVITY_KNOWN)
                     ? (flags & AUDIOFRAME_METADATA_SILENT) != 0
                     : e->level <= -42.0f;
    e->quiet_count = quiet ? e->quiet_count + 1 : e->quiet_count / 2;
    e->is_muted = e->quiet_count >= 40;
    if (e->input_muted || e->input_rate == 0 || (e->comfort_noise && rs.active_count >= 2)) {
        e->speaking_score = 0;
        e->is_muted = true;
        return;
    }
    if (energy - floor > 4.0f) {
        if (e->speaking_score < INT16_MAX) ++e->speaking_score;
    } else if (e->speaking_score > INT16_MIN) {
        --e->speaking_score;
    }
    if (!e->exclude_from_loudest_speaker) {
        if (e->level > rs.all.level) rs.all = {e, e->level};
        if (!e->is_peer && e->level > rs.local.level) rs.local = {e, e->level};
    }
    insertLoudest(rs, e);
}

// The float mix of an index's mixed frames (all 20 ms float at the index's
// rate, as takeInput makes them): the first one's metadata without flags
// and the samples summed in list order, in one pass.
audioframe* sumFrames(audioframe* const* frames, int count) {
    audioframe* first = frames[0];
    audioframe* sum = audioframe_new(first->context, AS_FLOAT, first->num_samples);
    if (!sum) return nullptr;
    sum->metadata = first->metadata;
    sum->metadata.flags = 0;
    const float* sources[MIXER_MAX_LOUDEST];
    for (int k = 0; k < count; ++k) {
        vn_media_assert(
            frames[k]->num_samples == first->num_samples && frames[k]->sample_type == AS_FLOAT,
            "mixed frames of one index alike");
        sources[k] = static_cast<const float*>(frames[k]->data);
    }
    audio_sum_float(static_cast<float*>(sum->data), sources, count, sum->num_samples);
    return sum;
}

// Steps 2 to 4 of the mix: the loudest list qualifies its members and the
// mixed ones go into the float mix of their index.
void qualifyLoudest(RunState& rs) {
    if (rs.loudest_count == 0) return;
    if (rs.loudest_count == rs.max_min && rs.local.entry) {
        bool only_peers = true;
        for (int k = 0; k < rs.loudest_count; ++k)
            only_peers = only_peers && rs.loudest[k]->is_peer;
        if (only_peers) rs.loudest[rs.loudest_count - 1] = rs.local.entry;
    }
    float d = rs.loudest[rs.loudest_count > 1 ? 1 : 0]->level;
    audioframe* members[MIXER_NUM_INDICES][MIXER_MAX_LOUDEST];
    int counts[MIXER_NUM_INDICES] = {};
    for (int k = 0; k < rs.loudest_count; ++k) {
        mixer_entry* e = rs.loudest[k];
        e->listed = true;
        rs.has_input[e->input_index] = true;
        bool behind = d > e->level + 12.0f || e->level < -41.0f;
        e->behind_count = behind ? e->behind_count + 1 : 0;
        e->mixed = k < rs.min_min || e->behind_count <= 25;
        if (!e->mixed || !e->frame) continue;
        int i = e->input_index;
        members[i][counts[i]++] = e->frame;
    }
    for (int i = 0; i < MIXER_NUM_INDICES; ++i) {
        if (counts[i] == 0) continue;
        rs.mix[i] = sumFrames(members[i], counts[i]);
        if (rs.mix[i]) rs.mix_count[i] = counts[i];
    }
}

audioframe* silence(audio_mixer* m, int type, int index) {
    return audioframe_new_silence(m->afc, type, samplesOfIndex(index), indexRate(index));
}

audioframe_resampler* crossResampler(audio_mixer* m, int from, int to) {
    audioframe_resampler*& r = m->resamplers[from][to];
    if (!r) r = audioframe_resampler_create(m->allocator, m->afc);
    return r;
}

// Steps 5 and 6: the final frame of every needed index, its own mix plus
// the other indices' mixes converted to its rate (peer indices hear only
// non-peer ones).
void buildFinalFrames(audio_mixer* m, RunState& rs) {
    int mixes = 0;
    for (int i = 0; i < MIXER_NUM_INDICES; ++i) {
        if (rs.has_input[i] && !rs.mix[i]) rs.mix[i] = silence(m, AS_FLOAT, i);
        if (rs.mix[i]) ++mixes;
    }
    for (int i = 0; i < MIXER_NUM_INDICES; ++i) {
        if (!rs.needed[i]) continue;
        if (!isPeerIndex(i) && rs.has_input[i] && rs.mix[i]) {
            // The mix itself when no other index has one to read or to add.
            rs.final_frame[i] =
                mixes == 1 ? audioframe_addref(rs.mix[i]) : audioframe_clone(rs.mix[i]);
            rs.final_count[i] = rs.mix_count[i];
        }
        if (!rs.final_frame[i]) rs.final_frame[i] = silence(m, AS_FLOAT, i);
        audioframe* f = rs.final_frame[i];
        if (!f) continue;
        for (int from = 0; from < MIXER_NUM_INDICES; ++from) {
            if (from == i || !rs.mix[from] || (isPeerIndex(from) && isPeerIndex(i))) continue;
            audioframe_resampler* r = crossResampler(m, from, i);
            if (r) audioframe_resample_mix_into(r, rs.mix[from], indexRate(i), f);
            rs.final_count[i] += rs.mix_count[from];
        }
        f->metadata.flags = AUDIOFRAME_METADATA_SHAREABLE;
        f->metadata.fill = rs.final_count[i] ? AUDIOFRAME_FILL_REAL : AUDIOFRAME_FILL_MIXER_SILENCE;
        f->metadata.source_id = m->output_ids[i];
        // No energy here: every frame that leaves is made by finishOutput,
        // which measures its own 16-bit samples.
        audioframe_compute_metadata(f, AUDIOFRAME_COMPUTE_DURATION);
    }
}

// A frame about to leave: 16-bit mono with energy, duration and the time
// of the mix. Answers a reference of its own (null when none can be made).
audioframe* finishOutput(audioframe* frame, const RunState& rs) {
    if (!frame) return nullptr;
    // Always a new frame: the caller's may be shared.
    audioframe* out = frame->sample_type == AS_S16 ? audioframe_clone(frame)
                                                   : audioframe_convert_type(frame, AS_S16);
    if (!out) return nullptr;
    out->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
    audioframe_compute_metadata(out, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    out->metadata.flags |= AUDIOFRAME_METADATA_CAPTURE_TIME;
    out->metadata.capture_time = rs.capture_time;
    return out;
}

// The final frame of index i in 16 bits, one object for every listener
// that hears the whole mix.
audioframe* sharedOutput(RunState& rs, int i) {
    if (!rs.shared[i] && rs.final_frame[i]) rs.shared[i] = finishOutput(rs.final_frame[i], rs);
    return audioframe_addref(rs.shared[i]);
}

// The mix of the entry's index without its own voice (converted to that
// index's rate on the entry's resampler); null when the voice cannot be
// matched to the mix.
audioframe* withoutOwnVoice(audio_mixer* m, mixer_entry* e, audioframe* final_frame) {
    if (!e->resampler) e->resampler = audioframe_resampler_create(m->allocator, m->afc);
    if (!e->resampler) return nullptr;
    audioframe* own =
        audioframe_resample(e->resampler, e->frame, final_frame->metadata.sample_rate);
    audioframe* result = nullptr;
    if (own && own->num_samples == final_frame->num_samples &&
        own->metadata.sample_rate == final_frame->metadata.sample_rate) {
        result = audioframe_subtract(final_frame, own);
    }
    audioframe_release(own);
    if (result) result->metadata.flags &= ~AUDIOFRAME_METADATA_SHAREABLE;
    return result;
}

// What the entry hears this run (one reference), with its mixed_inputs.
audioframe* outputFrame(audio_mixer* m, mixer_entry* e, RunState& rs) {
    int i = e->output_index;
    audioframe* final_frame = rs.final_frame[i];
    bool own_voice_in_mix =
        e->listed && e->mixed && e->frame && !(isPeerIndex(e->input_index) && isPeerIndex(i));
    if (!final_frame) return nullptr;
    if (!own_voice_in_mix) {
        e->mixed_inputs = static_cast<uint16_t>(rs.final_count[i]);
        return sharedOutput(rs, i);
    }
    e->mixed_inputs = static_cast<uint16_t>(std::max(rs.final_count[i] - 1, 0));
    audioframe* own_removed =
        rs.subtract_self ? withoutOwnVoice(m, e, final_frame) : audioframe_clone(final_frame);
    if (!own_removed) return sharedOutput(rs, i);
    own_removed->metadata.flags &= ~AUDIOFRAME_METADATA_SHAREABLE;
    audioframe* out = finishOutput(own_removed, rs);
    audioframe_release(own_removed);
    return out;
}

// Step 7 for one entry with a connected output.
void deliverOutput(audio_mixer* m, mixer_entry* e, RunState& rs) {
    e->mixed_inputs = 0;
    if (!e->listed) {
        audioframe_resampler_destroy(e->resampler);
        e->resampler = nullptr;
    }
    audioframe* out = e->output_muted ? nullptr : outputFrame(m, e, rs);
    if (!out) {
        audioframe* quiet = silence(m, AS_FLOAT, e->output_index);
        if (quiet) {
            quiet->metadata.fill =
                e->output_muted ? AUDIOFRAME_FILL_REAL : AUDIOFRAME_FILL_MIXER_SILENCE;
            out = finishOutput(quiet, rs);
            audioframe_release(quiet);
        }
    }
    if (!out) return;  // nothing could be allocated: skipped this run
    uint32_t samples = static_cast<uint32_t>(out->num_samples);
    if (audio_output_put_frame(&e->output, out)) {
        e->accepted_samples += samples;
    } else {
        e->refused_samples += samples;
    }
    audioframe_release(out);
}

void mix(audio_mixer* m, RunState& rs) {
    traceLine(m, "mixer: energy\n");
    int position = 0;
    forEachEntry(m, [&](mixer_entry* e) {
        levelEntry(m, e, position++, rs);
        return true;
    });
    qualifyLoudest(rs);
    traceLine(m, "mixer: mix\n");
    buildFinalFrames(m, rs);
    traceLine(m, "mixer: output\n");
    forEachEntry(m, [&](mixer_entry* e) {
        if (e->output_position >= 0) deliverOutput(m, e, rs);
        return true;
    });
}

// One category's loudest speaker; true when it changed.
bool switchCategory(audio_mixer* m, mixer_switch_category& c, const Tracker& candidate,
                    uint64_t now) {
    if (!candidate.entry) return false;
    if (!c.current) {
        c.current = candidate.entry;
        c.level = candidate.level;
        c.switch_time_us = c.refresh_time_us = now;
        return true;
    }
    // The held level decays from its last refresh; the stored value stays
    // the refreshed one, so that the decay is not applied twice.
    float seconds =
        now > c.refresh_time_us ? static_cast<float>(now - c.refresh_time_us) / 1e6f : 0.0f;
    float current = std::min(c.level - 2.5f * seconds, -5.0f);
    if (c.current->level > current) {
        current = c.level = c.current->level;
        c.refresh_time_us = now;
    }
    float margin = static_cast<float>(m->sensitivity) * 0.5f;
    bool waited =
        now > c.switch_time_us && now - c.switch_time_us > uint64_t{m->min_switch_time_ms} * 1000;
    if (!waited || candidate.entry == c.current || candidate.level <= current + margin ||
        candidate.level <= -24.0f) {
        return false;
    }
    c.current = candidate.entry;
    c.level = candidate.level;
    c.switch_time_us = c.refresh_time_us = now;
    return true;
}

void switchVoices(audio_mixer* m, const RunState& rs) {
    traceLine(m, "mixer: loudest speaker\n");
    bool changed = switchCategory(m, m->categories[0], rs.all, rs.now_us);
    changed = switchCategory(m, m->categories[1], rs.local, rs.now_us) || changed;
    const mixer_switch_category& all = m->categories[0];
    const mixer_switch_category& local = m->categories[1];
    if (!changed || !m->report || all.level <= -500.0f) return;
    if (all.current)
        traceLine(m, "%s new loudest index %d vol %f\n", m->name, all.current->key,
                  static_cast<double>(all.level));
    m->report(m->report_user, all.current ? all.current->key : -1, all.level,
              local.current ? local.current->key : -1, local.level);
}

}  // namespace

void audio_mixer_run(audio_mixer* m) {
    vn_media_assert(m != nullptr, "m!=0");
    vn_media_assert(m->marker == MIXER_MARKER, "m->marker==MIXER_MARKER");
    traceLine(m, "Audio mixer run\n");
    ++m->run_count;
    RunState rs;
    rs.now_us = audio_clock_now_us(m->clock);
    rs.capture_time = audio_clock_ntp_now(m->clock);
    rs.min_min = mixer_settings_min_min();
    rs.max_min = std::max(mixer_settings_max_min(), rs.min_min);
    rs.subtract_self = subtractSelf();
    prepareEntries(m, rs);
    if (rollingLoudest()) {
        int entries = mixer_entry_count(m);
        if (entries > 0)
            rs.rolling_position = static_cast<int>((rs.now_us / 3000000) % entries) + 1;
    }
    mix(m, rs);
    m->bypass_mode = 0;
    switchVoices(m, rs);  // last: its report callback may destroy the mixer
}
