// analysis: records two audio streams and analyses two video streams
// between start and stop, then runs the audio comparison program and sends
// one report.
#include "media/media_framework/video_misc/mf_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/data_structures/vn_number_parse.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/audio_resync_fifo/audio_resync_fifo.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/wav_file/wav_writer.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_misc/src/mf_analysis_report.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audioframe/audioframe.h"
#include "media/video/video_analysis/video_analysis.h"
#include "platform/annotations/annotated_mutex.h"

// Declared at global scope ahead of the unnamed namespace so that VideoInput's owner names the
// very type defined further down.
struct mf_analysis_context;

namespace {

// Both recordings are converted to this rate before they are written, and the FIFO is created with
// it. The report turns the program's latency from samples into milliseconds with its own 16000
// constant, so the two have to change together.
constexpr uint32_t kSampleRate = 16000;
constexpr uint32_t kVideoCapacity = 6000;
// A start is polled for at this interval, so it may take effect up to about 100 ms after its due
// time.
constexpr uint64_t kPeriodicTicks = 9000;  // 100 ms
constexpr size_t kNameLength = 512;

// Process-wide: each object's three files take the next three numbers.
std::atomic<int> file_counter{0};

// One per video input. The record's user pointer leads back here, so video_frame gets both the
// object and the stream number from the single pointer it is handed.
struct VideoInput {
    mf_video_input_connection record;
    mf_analysis_context* owner;
    int index;
};

}  // namespace

// State of one analysis object, built by placement new in memory from mf_malloc; analysis_destroy
// therefore runs the destructor itself before mf_free. Audio frames arrive on the producer's
// thread while starts and stops come through the framework's entries, so whatever they share sits
// behind lock.
struct mf_analysis_context {
    mf_context* framework = nullptr;
    mf_object* slot = nullptr;
    mf_object_handle_t handle = 0;
    bool program_configured = false;
    char program_message[kNameLength] = {};  // as the last audio_analysis_exe gave it
    audioframe_context* frames = nullptr;
    uint32_t sample_rate = 0;
    audio_input_connection audio_input;  // input 0, ours
    // What the framework is given for inputs 0 and 1; their context fields point at audio_input
    // and at the FIFO's own input.
    mf_audio_input_connection audio_records[2];
    VideoInput video[2];
    audio_resync_fifo* fifo = nullptr;  // input 1
    // Both used only in the audio entry, under the lock.
    audioframe_resampler* resampler = nullptr;        // FIFO output to 16000 Hz
    audioframe_resampler* input_resampler = nullptr;  // input 0 to 16000 Hz

    VnStdMutex lock;
    // Gates recording and video analysis together: set by the periodic call that takes up a start,
    // cleared by stop and destroy.
    bool running VN_GUARDED_BY(lock) = false;
    uint64_t start_ms VN_GUARDED_BY(lock) = 0;  // 0: no start pending
    // Stop reads the results but leaves the analyser in place; the next start replaces it, or
    // destroy frees it.
    video_analysis* analysis VN_GUARDED_BY(lock) = nullptr;
    // Opened at creation, taken away by stop and opened again under the same names by the next
    // start. Null means that stream is not recorded.
    wav_writer* writers[2] VN_GUARDED_BY(lock) = {nullptr, nullptr};
    bool write_failed VN_GUARDED_BY(lock) = false;  // logged once

    char wav_names[2][kNameLength] = {};  // empty when no file could be made
    char text_name[kNameLength] = {};
};

namespace {

// Null until analysis_create has finished and again after analysis_destroy, which is why the
// entries test the answer.
mf_analysis_context* state_of(mf_object* object) {
    return static_cast<mf_analysis_context*>(mf_object_get_context(object));
}

// "<data folder>temp<n>_XXXXXX.<suffix>", made 0600; empty when it cannot be.
void make_temp_file(char (&name)[kNameLength], const char* suffix) {
    char base[64];
    snprintf(base, sizeof base, "temp%d_XXXXXX.%s", file_counter.fetch_add(1), suffix);
    const int length = media_app_folder_path(name, sizeof name, base);
    // A path that does not fit is refused, because a cut one would have lost the X's or the suffix
    // that mkstemps needs.
    int fd = length > 0 && static_cast<size_t>(length) < sizeof name - 1
                 ? mkstemps(name, static_cast<int>(strlen(suffix)) + 1)
                 : -1;
    if (fd < 0) {
        name[0] = '\0';
        return;
    }
    fchmod(fd, 0600);
    close(fd);
}

// An empty name gives a null writer, so an object whose file could not be made still runs; the
// report then says "AudioFail 2".
wav_writer* open_writer(const char* name) {
    return name[0] ? wav_writer_create(name) : nullptr;
}

// A constant, as nothing queues up on this input: audio_frame deals with each frame within the
// call.
float space_ms(void*) {
    return 100.0f;
}

// Audio input 0, on the producer's thread: pulls as much from the resync
// FIFO as arrived here, so the two recordings stay aligned frame by frame.
bool audio_frame(void* context, audioframe* frame) {
    auto* a = static_cast<mf_analysis_context*>(context);
    if (!frame || !a->fifo) return false;
    VnStdLock hold(a->lock);
    const uint32_t rate = frame->metadata.sample_rate;
    // 160 samples at 16000 Hz give 160 * 100 = 16000, so 10 ms are pulled; 320 samples give 32000
    // and 20 ms are pulled, as for every other length. A rate of 0 is ruled out first, since an
    // empty frame would otherwise match it. The product is 64-bit so that it cannot wrap.
    const bool ten_ms = rate != 0 && static_cast<uint64_t>(frame->num_samples) * 100 == rate;
    // Pulled whether or not a run is on, so the FIFO keeps moving with input 0 and does not fill
    // up with old audio before a start.
    audioframe* pulled = ten_ms ? audio_resync_fifo_get_10ms(a->fifo, AS_S16, false)
                                : audio_resync_fifo_get_20ms(a->fifo, AS_S16, false);
    audioframe* second = audioframe_resample(a->resampler, pulled, a->sample_rate);
    audioframe* first = audioframe_resample(a->input_resampler, frame, a->sample_rate);
    if (a->running) {
        // A frame without a rate cannot be converted: it is written as it is.
        bool written = true;
        if (a->writers[0]) written = wav_writer_input(a->writers[0], first ? first : frame);
        // The write stands to the left of && so that it happens even when the first writer has
        // just failed; the other order would skip it and shift the two recordings against each
        // other.
        if (a->writers[1] && (second || pulled))
            written = wav_writer_input(a->writers[1], second ? second : pulled) && written;
        if (!written && !a->write_failed) {
            // Nothing clears this flag, so one object logs the loss once at most, however many
            // runs it makes.
            a->write_failed = true;
            vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR,
                         "analysis: a WAV recording lost samples\n");
        }
    }
    audioframe_release(first);
    audioframe_release(second);
    audioframe_release(pulled);
    return true;
}

// Frames that come outside a run are dropped. The lock is held through the call, so neither stop
// nor a new start can swap the analyser while it is taking a frame.
void video_frame(void* consumer, void* surface) {
    auto* input = static_cast<VideoInput*>(consumer);
    mf_analysis_context* a = input->owner;
    VnStdLock hold(a->lock);
    if (a->running && a->analysis) {
        video_analysis_add_frame(a->analysis, input->index, static_cast<videosurface*>(surface));
    }
}

// The context is handed to the object only at the end, so other entries find either nothing or a
// fully built state. If the memory cannot be had, the object stays without a context and the
// entries do nothing or only answer errors.
void analysis_create(mf_context* context, mf_object* object) {
    mf_object_set_activity(object, "analysiscreated 1");
    void* block = mf_malloc(context, sizeof(mf_analysis_context), "mf_analysis");
    if (!block) return;
    auto* a = new (block) mf_analysis_context();
    a->framework = context;
    a->slot = object;
    a->handle = mf_object_get_handle(object);
    a->frames = audioframe_default_context();
    make_temp_file(a->wav_names[0], "wav");
    make_temp_file(a->wav_names[1], "wav");
    make_temp_file(a->text_name, "txt");
    audio_input_connection_init(&a->audio_input, a);
    a->audio_input.ops.space_ms = space_ms;
    a->audio_input.ops.put_frame = audio_frame;
    for (int i = 0; i < 2; ++i) {
        // The records keep pointers into this very structure, so it must stay at the same address
        // until it is destroyed.
        a->video[i].owner = a;
        a->video[i].index = i;
        mf_video_input_connection_init(&a->video[i].record);
        a->video[i].record.user = &a->video[i];
        a->video[i].record.frame_entry = video_frame;
        mf_audio_input_connection_init(&a->audio_records[i]);
    }
    mf_object_set_activity(object, "analysis created 1b");
    a->sample_rate = kSampleRate;
    media_block_allocator* small = mf_get_small_block_allocator(context);
    a->fifo = audio_resync_fifo_create(small, a->frames, kSampleRate, "mf_analysis");
    a->resampler = audioframe_resampler_create(small, a->frames);
    a->input_resampler = audioframe_resampler_create(small, a->frames);
    // Input 0 ends in audio_frame, while input 1 goes straight into the FIFO and reaches the
    // recording only when audio_frame pulls it.
    a->audio_records[0].context = &a->audio_input;
    a->audio_records[1].context = audio_resync_fifo_get_input(a->fifo);
    {
        VnStdLock hold(a->lock);
        // Open from the beginning, though nothing is written until running is set; the periodic
        // entry opens only those that are null.
        a->writers[0] = open_writer(a->wav_names[0]);
        a->writers[1] = open_writer(a->wav_names[1]);
    }
    mf_object_set_context(object, a);
    mf_object_set_activity(object, "analysis created 2");
    vn_debugout_write("mf_analysis create", 0, 0, 0, 0);
}

// A producer the framework left connected is let go before the input goes.
void drop_engine_input(audio_input_connection* input) {
    audio_output_connection* output = nullptr;
    {
        VnStdLock hold(input->lock);
        output = input->connected_to;
    }
    if (output) audio_disconnect(output);
}

// Order matters: both producers are disconnected first, so that no audio_frame call pulls from the
// FIFO once it is destroyed. Then the writers and the analyser go, and the memory last.
void analysis_destroy(mf_context* context, mf_object* object) {
    mf_object_set_activity(object, "analysis destroy1");
    mf_analysis_context* a = state_of(object);
    if (!a) return;
    drop_engine_input(&a->audio_input);
    drop_engine_input(audio_resync_fifo_get_input(a->fifo));
    audio_resync_fifo_destroy(a->fifo);
    wav_writer* writers[2];
    video_analysis* analysis;
    {
        // Taken out under the lock, so a frame entry that gets the lock afterwards finds running
        // false and null pointers; the objects themselves are destroyed with the lock free.
        VnStdLock hold(a->lock);
        writers[0] = a->writers[0];
        writers[1] = a->writers[1];
        a->writers[0] = a->writers[1] = nullptr;
        analysis = a->analysis;
        a->analysis = nullptr;
        a->running = false;
    }
    wav_writer_destroy(writers[0]);
    wav_writer_destroy(writers[1]);
    video_analysis_destroy(analysis);
    audioframe_resampler_destroy(a->resampler);
    audioframe_resampler_destroy(a->input_resampler);
    audio_input_connection_destroy(&a->audio_input);
    for (int i = 0; i < 2; ++i) {
        mf_video_input_connection_release(&a->video[i].record);
        mf_audio_input_connection_release(&a->audio_records[i]);
    }
    // The recordings and the program's output last as long as the object; a name is empty when no
    // file was made for it.
    for (const char* name : {a->wav_names[0], a->wav_names[1], a->text_name}) {
        if (name[0]) unlink(name);
    }
    mf_object_set_context(object, nullptr);
    // The counterpart of the placement new in analysis_create; without it the members'
    // destructors, the lock's among them, would not run.
    a->~mf_analysis_context();
    mf_free(context, a);
    mf_object_set_activity(object, "analysis destroy2");
}

mf_audio_input_connection* analysis_audio_input(mf_context*, mf_object* object, uint16_t index) {
    mf_analysis_context* a = state_of(object);
    return a && index < 2 ? &a->audio_records[index] : nullptr;
}

mf_video_input_connection* analysis_video_input(mf_context*, mf_object* object, uint16_t index) {
    mf_analysis_context* a = state_of(object);
    return a && index < 2 ? &a->video[index].record : nullptr;
}

// Takes up a pending start once its time has passed. A start that comes during a run stays pending
// in start_ms and begins a new run after stop has cleared running.
uint64_t analysis_periodic(mf_context* context, mf_object* object, uint64_t) {
    mf_object_set_activity(object, "analysis periodic run1");
    mf_analysis_context* a = state_of(object);
    if (!a) return kPeriodicTicks;
    bool started = false;
    video_analysis* old = nullptr;
    {
        VnStdLock hold(a->lock);
        // The comparison is strict: a start at 5000 ms with delay 250 sets start_ms to 5250, and
        // the first periodic call at 5251 or later begins the run.
        if (a->start_ms != 0 && !a->running && media_time_ms() > a->start_ms) {
            for (int i = 0; i < 2; ++i) {
                // After a stop both writers are null and are opened again here; one that could not
                // be opened earlier gets another try.
                if (!a->writers[i]) a->writers[i] = open_writer(a->wav_names[i]);
            }
            // The previous run's analyser is only set aside here and is destroyed after the lock
            // is released, so frame entries do not wait for it.
            old = a->analysis;
            a->analysis = video_analysis_create(kVideoCapacity);
            a->running = true;
            a->start_ms = 0;
            // Reset with the start, so that the status line in the report counts from this run on.
            audio_resync_fifo_reset_stats(a->fifo);
            started = true;
        }
    }
    video_analysis_destroy(old);
    if (started) mf_send_report(context, a->handle, "AnalysisStartReport\n");
    mf_object_set_activity(object, "analysis periodic run ok");
    return kPeriodicTicks;
}

// Stop: the video results and the writers are taken under the lock; the
// files are closed, compared and reported after it.
void analysis_stop(mf_analysis_context* a) {
    // Zeroed, so a stop with no analyser reports zeros for the video.
    video_analysis_result results{};
    wav_writer* writers[2];
    char fifo_status[512] = {};
    {
        VnStdLock hold(a->lock);
        if (a->analysis) video_analysis_results(a->analysis, &results);
        // The FIFO's gets run under this lock too (the audio entry).
        audio_resync_fifo_status(a->fifo, fifo_status, sizeof fifo_status);
        // Cleared in the same locked step that takes the writers, so no frame can reach a writer
        // that is about to be destroyed.
        a->running = false;
        writers[0] = a->writers[0];
        writers[1] = a->writers[1];
        a->writers[0] = a->writers[1] = nullptr;
    }
    // Has to come before mf_analysis_report, because the program it starts opens the two WAV files
    // by name and needs them complete.
    wav_writer_destroy(writers[0]);
    wav_writer_destroy(writers[1]);

    mf_analysis_files files{{a->wav_names[0], a->wav_names[1]}, a->text_name};
    std::unique_ptr<char[]> report(new (std::nothrow) char[MF_ANALYSIS_REPORT_SIZE]);
    // Without memory the run is still stopped and its files are closed, but no report goes out.
    if (!report) return;
    const size_t length =
        mf_analysis_report(report.get(), MF_ANALYSIS_REPORT_SIZE, results, fifo_status, files);
    // The length is that of the whole text, even when the buffer cut it, which lets the check see
    // an overflow.
    mf_report_overflow_check(a->framework, static_cast<uint32_t>(length), "AnalysisReport");
    mf_send_report(a->framework, a->handle, report.get());
}

// One parameter line of a message: its name and first value word.
struct Parameter {
    char* name;
    char* value;
};

// Carries on the strtok_r walk that analysis_message began on the first line, so save must come
// from there. Blank lines are skipped, and words after the second are ignored: "delay 500 x" gives
// "delay" and "500". The value is null when the line has only a name.
Parameter next_parameter(char** save) {
    for (char* line = strtok_r(nullptr, "\n", save); line; line = strtok_r(nullptr, "\n", save)) {
        char* word_save = nullptr;
        char* name = strtok_r(line, " ", &word_save);
        if (name) return {name, strtok_r(nullptr, " ", &word_save)};
    }
    return {nullptr, nullptr};
}

enum Message { kProgram = 1, kStart = 2, kStop = 3, kUnknown = 4 };

// Cuts text up in place. Unknown messages and parameters are answered even when the object has no
// state; an unknown parameter does not stop the message from being carried out.
void analysis_message(mf_context* context, mf_object* object, char* text, uint32_t,
                      mf_data_block*) {
    mf_object_set_activity(object, "analysis process message");
    vn_debugout_write("mf analysis msg", 0, 0, 0, 0);
    mf_analysis_context* a = state_of(object);
    const mf_object_handle_t handle = mf_object_get_handle(object);
    char* save = nullptr;
    char* first = strtok_r(text, "\n", &save);
    // Only the first space splits the line, so the text after the message name keeps its own
    // spaces.
    char* rest_of_line = first ? strchr(first, ' ') : nullptr;
    if (rest_of_line) *rest_of_line++ = '\0';
    const char* name = first ? first : "";
    const Message kind = strcmp(name, "audio_analysis_exe") == 0 ? kProgram
                         : strcmp(name, "start") == 0            ? kStart
                         : strcmp(name, "stop") == 0             ? kStop
                                                                 : kUnknown;
    vn_debugout_write("mf analysis code", kind, 0, 0, 0);
    if (kind == kUnknown) {
        mf_errorf(context, handle, "Unrecognised message %s to analysis.", name);
        mf_errorf(context, handle, "Unrecognised analysis message.");
        return;
    }
    uint32_t delay = 0;
    for (Parameter p = next_parameter(&save); p.name; p = next_parameter(&save)) {
        if (kind == kStart && strcmp(p.name, "delay") == 0) {
            // A missing or unreadable delay counts as 0, which means a start at the next periodic
            // call whose clock reading has moved on.
            if (!p.value || !vn_parse_u32_radix(&delay, p.value, strlen(p.value), 10)) delay = 0;
        } else {
            mf_errorf(context, handle, "Unrecognised parameter %s in %s to analysis.", p.name,
                      name);
        }
    }
    if (!a) return;
    if (kind == kProgram) {
        // Kept for diagnostics only: the program that runs is the media
        // configuration's, never one a message names.
        snprintf(a->program_message, sizeof a->program_message, "%s",
                 rest_of_line ? rest_of_line : "");
        a->program_configured = true;
        vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_INFO,
                     "analysis: audio_analysis_exe %s noted; the program run is the media "
                     "configuration's audio_analysis_exe",
                     a->program_message);
    } else if (kind == kStart) {
        VnStdLock hold(a->lock);
        // Only notes the due time; the periodic entry does the rest. A second start before then
        // replaces the first. The sum is 64-bit, so a large delay does not wrap.
        a->start_ms = media_time_ms() + delay;
    } else {
        // The comparison runs within this call, so the message is finished only when the program
        // has ended or run into its time limit.
        analysis_stop(a);
    }
    vn_debugout_write("mf analysis msg ok", 0, 0, 0, 0);
    mf_object_set_activity(object, "analysis process message done");
}

}  // namespace

// Takes the object's context, not the object, and answers the audio inputs themselves where the
// call table's entry answers the framework's records. Valid until the object is destroyed.
audio_input_connection* mf_analysis_audio_input(void* object_context, int index) {
    auto* a = static_cast<mf_analysis_context*>(object_context);
    if (!a || index < 0 || index > 1) return nullptr;
    return index == 0 ? &a->audio_input : audio_resync_fifo_get_input(a->fifo);
}

mf_video_input_connection* mf_analysis_video_input(void* object_context, int index) {
    auto* a = static_cast<mf_analysis_context*>(object_context);
    if (!a || index < 0 || index > 1) return nullptr;
    return &a->video[index].record;
}

// Filled by position, so the entries must keep the order of the structure's fields; nullptr marks
// the entries this object does not provide.
const mf_object_call_table mf_analysis_call_table = {
    "analysis",
    0x108,
    900,
    analysis_message,
    nullptr,
    nullptr,
    nullptr,
    analysis_periodic,
    nullptr,
    analysis_create,
    analysis_destroy,
    nullptr,
    analysis_audio_input,
    nullptr,
    analysis_video_input,
    MF_KIND_AUDIO,
};
