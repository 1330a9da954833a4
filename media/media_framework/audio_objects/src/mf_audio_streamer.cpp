// audio_streamer: a steady 10 ms source of comfort noise into which the
// audio of a blob is mixed while one plays.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/media_util.h"
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"
#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"
#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_message_table.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_util.h"
#include "media/records/audioframe/audioframe.h"

namespace {

// Samples in the noise loop, one second at 16000 Hz. It must hold at least one block: the highest
// rate, 192000, needs 1920 samples per 10 ms.
const uint32_t str_kNoiseLength = 16000;
// Rates above this are refused: the blocks of one run stay small.
const uint32_t str_kMaxRate = 192000;

// Shared by all streamers. noise_started picks the one thread that builds the table, and
// noise_done announces that noise_table and its contents may be read.
std::atomic<int32_t> noise_started{0};
std::atomic<bool> noise_done{false};
float* noise_table = nullptr;

// Builds the noise on first use and returns the same table from then on. The acquire load pairs
// with the builder's release store, so a thread that sees noise_done also sees the finished
// samples.
const float* comfort_noise_table() {
    if (noise_done.load(std::memory_order_acquire)) return noise_table;
    int32_t expected = 0;
    // Only the thread that changes 0 to 1 builds; others fall through to the wait below.
    if (noise_started.compare_exchange_strong(expected, 1)) {
        // Static, because noise_table keeps pointing at its storage after the return.
        static std::vector<float> table(str_kNoiseLength);
        for (uint32_t i = 0; i < str_kNoiseLength; ++i) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) {
                uint32_t r = media_rand() & 0xFFFF;
                // Maps 0..65535 to about -1..1. The sum of three such values lies within -3..3 and
                // gathers around zero, and the factor 0.6 brings the table to about -1.8..1.8.
                sum += (static_cast<float>(r) - 32767.0f) * (1.0f / 32768.0f);
            }
            table[i] = 0.6f * sum;
        }
        noise_table = table.data();
        noise_done.store(true, std::memory_order_release);
    }
    // The builder passes straight through; a thread that came second sleeps in 1 ms steps until
    // the table is ready.
    while (!noise_done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return noise_table;
}

// State of one streamer. A blob handle moves from requested, set by a message, to playing, set by
// the periodic run, and 0 in either means none. While playing is set the streamer holds a
// reference to the blob, and samples points into the blob's data without owning it.
struct streamer {
    mf_object* object = nullptr;
    // Starts at 16000 and only rises: start_blob lifts it to a faster blob's rate, and nothing
    // lowers it afterwards.
    uint32_t output_rate = 16000;
    uint64_t requested = 0;
    uint64_t playing = 0;
    const int16_t* samples = nullptr;
    int32_t count = 0;
    // Counts 16-bit values, not stereo pairs, so a stereo block moves it by two per pair.
    int64_t position = 0;
    int32_t channels = 0;
    uint32_t blob_rate = 0;
    const std::atomic<int32_t>* blob_references = nullptr;
    audioframe_resampler* resampler = nullptr;
    bool noise_on = true;
    // Divided by 64000 to give the gain: 128 yields 0.002.
    uint32_t noise_volume = 128;
    uint32_t noise_position = 0;
    audio_output_connection output;
    std::unique_ptr<mf_audio_output_bridge> bridge;
};

streamer* str_of(mf_object* object) {
    return static_cast<streamer*>(mf_object_get_context(object));
}

// Ends playback and may be called at any time, since it returns at once when nothing plays. The
// report is sent while the handle is still known, then the reference taken in start_blob is given
// back and the pointers into the blob are cleared.
void str_finish(mf_context* context, streamer* s) {
    if (!s->playing) return;
    mf_send_reportf(context, mf_object_get_handle(s->object),
                    "AudioStreamerFinishedReport\nBlobHandle %L64u", s->playing);
    audioframe_resampler_destroy(s->resampler);
    s->resampler = nullptr;
    mf_blob_destroy(s->playing);
    s->playing = 0;
    s->samples = nullptr;
    s->blob_references = nullptr;
}

// Turns the requested handle into the playing one. The request is cleared on each path, so a blob
// that cannot be played is not tried again at the next run.
void start_blob(mf_context* context, streamer* s) {
    uint64_t handle = s->requested;
    // The reference comes first, so that the blob stays alive during the lookups and the playback.
    if (!mf_blob_try_addref(handle)) {
        std::printf("audio_streamer: blob %d does not exist\n", static_cast<int>(handle));
        s->requested = 0;
        return;
    }
    // Set before the checks, so that str_finish can release the reference and send the finished
    // report for a refused blob as well.
    s->playing = handle;
    s->requested = 0;
    mf_blob* blob = mf_blob_find(handle);
    mf_blob* source = mf_blob_find_source(handle);
    bool audio =
        source && (source->fmt == BLOB_FORMAT_AUDIO_PCM16 || source->fmt == BLOB_FORMAT_AUDIO_WAV);
    if (!blob || !audio || !source->audio.samples || source->audio.sample_count <= 0 ||
        source->audio.sample_rate == 0 || source->audio.sample_rate > str_kMaxRate) {
        vn_media_log(6, VN_MEDIA_LOG_LEVEL_WARNING, "mf audio streamer cannot play blob\n");
        str_finish(context, s);
        return;
    }
    s->samples = source->audio.samples;
    s->count = source->audio.sample_count;
    s->channels = source->audio.channels;
    s->blob_rate = source->audio.sample_rate;
    s->position = 0;
    // Samples come from the source, but the count watched during playback is that of the blob
    // whose handle was given, the one referenced above.
    s->blob_references = &blob->reference_count;
    // The output follows a faster blob instead of reducing it: 48000 over 16000 turns blocks of
    // 160 samples into 480. A slower blob is resampled up.
    if (s->blob_rate > s->output_rate) {
        std::printf("mf_audio_streamer: change output sample rate to %dHz\n",
                    static_cast<int>(s->blob_rate));
        s->output_rate = s->blob_rate;
    }
    s->resampler = audioframe_resampler_create(mf_get_small_block_allocator(context), nullptr);
}

// Adds the blob's next 10 ms, resampled to the output rate, into the block.
void mix_blob(mf_context* context, streamer* s, float* block, int n) {
    int m = static_cast<int>(s->blob_rate / 100);
    // Zero-filled, so whatever the blob no longer covers is silence.
    std::vector<float> part(static_cast<size_t>(m), 0.0f);
    int64_t left = s->count - s->position;
    if (s->channels == 1) {
        int take = static_cast<int>(left < m ? (left > 0 ? left : 0) : m);
        audio_s16_to_float(s->samples + s->position, part.data(), take);
        // Moves by a full block even at the end, so position passes count and the stop test below
        // can trigger.
        s->position += m;
    } else {
        // Whole pairs only: 100 values left make 50 stereo frames.
        int64_t pairs = left / 2;
        int take = static_cast<int>(pairs < m ? (pairs > 0 ? pairs : 0) : m);
        audio_s16_stereo_to_float_mono(s->samples + s->position, part.data(), take);
        s->position += 2 * m;
    }
    audioframe_resample_block_to_float(s->resampler, part.data(), s->blob_rate, block,
                                       s->output_rate, 1);
    // Playback runs on for a little silence after the last sample. A mono blob of 1600 samples
    // with blob and output both at 16000 Hz stops once position passes 1600 + 320, after 13 blocks
    // of 160. It also stops when the count falls below 2, as then only the streamer's own
    // reference remains. This comes last because str_finish destroys the resampler.
    if (s->position > s->count + 2 * n || s->blob_references->load() < 2) str_finish(context, s);
}

// The output connection is initialised before the bridge is made on it.
void streamer_create(mf_context*, mf_object* object) {
    auto* s = new streamer;
    s->object = object;
    audio_output_connection_init(&s->output);
    s->output.producer_context = s;
    s->bridge = mf_audio_output_bridge_make(&s->output);
    mf_object_set_context(object, s);
}

// A blob still playing gets its finished report and is released first. The bridge then goes before
// the connection it was made on, and both before s, which contains them.
void streamer_destroy(mf_context* context, mf_object* object) {
    streamer* s = str_of(object);
    if (!s) return;
    str_finish(context, s);
    mf_audio_output_bridge_drop(s->bridge.get());
    audio_output_connection_destroy(&s->output);
    delete s;
    mf_object_set_context(object, nullptr);
}

// The index is ignored; the streamer has a single output.
mf_audio_output_connection* streamer_output(mf_context*, mf_object* object, uint16_t) {
    return &str_of(object)->bridge->record;
}

// Produces one 10 ms block: noise first, then the blob added on top. While the output is
// unconnected nothing advances, so a playing blob pauses and a request waits. The return of 900
// ticks is 10 ms at 90 per millisecond.
uint64_t streamer_periodic(mf_context* context, mf_object* object, uint64_t) {
    streamer* s = str_of(object);
    if (!audio_output_is_connected(&s->output)) return 900;
    const float* noise = comfort_noise_table();
    // Must precede the block size below, because starting a blob can raise the output rate.
    if (s->requested && !s->playing) start_blob(context, s);
    int n = static_cast<int>(s->output_rate / 100);
    std::vector<float> block(static_cast<size_t>(n));
    float gain = s->noise_on ? static_cast<float>(s->noise_volume) / 64000.0f : 0.0f;
    // Goes back to the start when a whole block no longer fits, instead of joining end and start.
    // At 44100 Hz a block is 441 samples, so 36 blocks use 15876 and the last 124 are skipped.
    if (s->noise_position + static_cast<uint32_t>(n) > str_kNoiseLength) s->noise_position = 0;
    for (int i = 0; i < n; ++i) block[static_cast<size_t>(i)] = noise[s->noise_position + i] * gain;
    s->noise_position += static_cast<uint32_t>(n);
    if (s->playing) mix_blob(context, s, block.data(), n);
    audioframe* frame = audioframe_new_from_float(nullptr, block.data(), n);
    if (frame) {
        // The rate is filled in before the metadata is computed, as the duration depends on it.
        frame->metadata.sample_rate = s->output_rate;
        audioframe_compute_metadata(
            frame, AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
        audio_output_put_frame(&s->output, frame);
        // Gives up the reference held here since the frame was made.
        audioframe_release(frame);
    }
    mf_notify_wake(context, object);
    return 900;
}

const mf_msg_parameter str_noise_parameters[] = {{"enabled", MF_MSG_YESNO}, {"volume", MF_MSG_U32}};
const mf_msg_parameter str_play_parameters[] = {{"handle", MF_MSG_U64}};
const mf_msg_parameter str_trace_parameters[] = {{"enabled", MF_MSG_YESNO}};
// Row order gives the case numbers 0 to 2 in streamer_message, and the row count 3 is passed to
// the parser there.
const mf_msg_kind str_messages[] = {
    {"comfort_noise", str_noise_parameters, 2},
    {"blob_play", str_play_parameters, 1},
    {"trace", str_trace_parameters, 1},
};

// Only stores settings; the periodic run picks them up at its next block.
void streamer_message(mf_context* context, mf_object* object, char* text, uint32_t,
                      mf_data_block*) {
    streamer* s = str_of(object);
    mf_object_handle_t handle = mf_object_get_handle(object);
    mf_msg m;
    mf_msg_parse(context, handle, "audio_streamer", str_messages, 3, text, &m);
    switch (m.kind) {
        case 0:
            s->noise_on = m.yes(0);
            // A volume left out counts as 0, which silences the noise.
            s->noise_volume = static_cast<uint32_t>(m.number(1, 0));
            break;
        case 1:
            // A later request replaces one still waiting. A blob already playing is not cut short;
            // the new one starts after it ends.
            s->requested = m.number(0, 0);
            break;
        // Accepted without effect, so that trace does not draw the error text below.
        case 2:
            break;
        default:
            mf_errorf(context, handle, "Unrecognised audio streamer message.");
            break;
    }
}

}  // namespace

// Has an output getter but neither an input getter nor a report function, as the streamer only
// produces audio.
const mf_object_call_table mf_audio_streamer_call_table = {
    "audio_streamer",
    0x108,
    900,
    streamer_message,
    nullptr,
    nullptr,
    nullptr,
    streamer_periodic,
    nullptr,
    streamer_create,
    streamer_destroy,
    streamer_output,
    nullptr,
    nullptr,
    nullptr,
    MF_KIND_AUDIO,
};
