/*
 * Turns due times into frames read from a file and passes them to the connected outputs. A
 * periodic call asks the schedule how many frames to produce; for each one the running counter is
 * mapped to a file index, the frame is read and marked, and it then travels along the output list,
 * shrinking where a consumer wants less. The counter, limit and reflection setting together decide
 * what is shown, and they outlast a change of file. Nothing here takes a lock, so calls on one
 * player must not overlap. Until a file is open, periodic does nothing but ask for a later run.
 */
#include "media/media_framework/video_misc/src/mf_video_file_player.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/media_framework/mf_connection.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "media/video/videofile/videofile.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Each one is allocated separately, because the address of its connection is handed out while the
// list may still grow and shift.
struct Output {
    uint16_t index = 0;
    mf_video_output_connection connection{};
};

struct FileCloser {
    void operator()(videofile* f) const { videofile_close(f); }
};

}  // namespace

struct mf_video_file_player {
    char name[64] = {};
    // Delivery order: the newest output first.
    std::vector<std::unique_ptr<Output>> outputs;
    std::unique_ptr<videofile, FileCloser> file;
    mf_video_file_trace trace{};
    // The last hints seen, kept once for the player rather than per output. They serve only to
    // trace a hint when it changes instead of on every frame.
    int32_t last_bit_rate = 0;
    uint16_t last_width = 0;
    uint16_t last_height = 0;
    // May be 0 while no file is open; the next successful open then puts the file's frame count
    // here.
    uint32_t limit = MF_VIDEO_FILE_DEFAULT_LIMIT;
    uint64_t next_frame_time = 0;
    bool reflection = false;
    // Not reset by open, so a new file starts wherever the counter points: at counter 250 with
    // limit 100 and no reflection, that is frame 50.
    uint32_t counter = 0;
};

namespace {

void tracef(mf_video_file_player* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tracef(mf_video_file_player* p, const char* format, ...) {
    // Leaves before any formatting, so tracing costs next to nothing when it is off.
    if (!p->trace.write) return;
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    p->trace.write(p->trace.user, text);
}

// What the consumer on this output wants; zeroed when it has no query.
video_backchannel ask(const mf_video_output_connection& c) {
    video_backchannel asked;
    mf_video_ask_requirements(c.requirements, c.input_user, &asked);
    return asked;
}

// Follows the consumer's hints and shrinks *frame for it (by halving while
// both halves still cover the wish). The scaled frame replaces *frame.
void fit_to_hint(mf_video_file_player* p, const video_backchannel& want, uint16_t source_width,
                 uint16_t source_height, videosurface** frame) {
    // The bit rate hint is only traced; it has no effect on the frame.
    if (want.bit_rate_given && static_cast<int32_t>(want.bit_rate) != p->last_bit_rate) {
        p->last_bit_rate = static_cast<int32_t>(want.bit_rate);
        tracef(p, "[%s] bitrate hint %d", p->name, p->last_bit_rate);
    }
    if (!want.size_given) return;
    if (want.width != p->last_width || want.height != p->last_height) {
        p->last_width = want.width;
        p->last_height = want.height;
        tracef(p, "[%s] size hint %dx%d", p->name, want.width, want.height);
    }
    // A size with a zero side is traced but asks for no scaling.
    if (want.width == 0 || want.height == 0) return;
    // The record carries no scaling value, so the halving rule always applies.
    videosurface* s = *frame;
    // With a 1920x1080 frame and a wish of 640x360, 960x540 still covers the wish and 480x270
    // would not, so by the halving rule 960x540 is the result.
    const scale_size size =
        scale_halving_size(s->fmt, s->width, s->height, want.width, want.height);
    if (size.width == s->width && size.height == s->height) return;
    videosurface* scaled = videosurface_scale(s, size.width, size.height);
    // If scaling fails, the consumer gets the frame at its present size rather than none.
    if (!scaled) return;
    // The scaled surface has the smaller dimensions, so the size read from the file is recorded
    // separately. The caller takes it before the first shrink, which keeps it right when a frame
    // is shrunk more than once.
    scaled->source_width = source_width;
    scaled->source_height = source_height;
    videosurface_destroy(s);
    *frame = scaled;
}

void produce_frame(mf_video_file_player* p) {
    const uint32_t index = mf_video_file_frame_index(p->counter, p->limit, p->reflection);
    videosurface* frame = videofile_read_frame(p->file.get(), index);
    // Advanced before the null test, so a failed read uses up its number and playback moves on
    // instead of retrying the same frame. The number painted in is this counter, not the file
    // index, so it keeps rising when the file repeats.
    const uint32_t counter = p->counter++;
    if (!frame) return;
    videosurface_write_frame_code(frame, counter);
    const uint16_t source_width = static_cast<uint16_t>(frame->width);
    const uint16_t source_height = static_cast<uint16_t>(frame->height);
    // One frame serves all outputs in turn. Once shrunk for one output it stays shrunk for those
    // after it.
    for (const std::unique_ptr<Output>& o : p->outputs) {
        const mf_video_output_connection& c = o->connection;
        if (!c.connected_to) continue;
        // Requirements are asked for anew with each frame, so a changed wish takes effect on the
        // next one.
        fit_to_hint(p, ask(c), source_width, source_height, &frame);
        if (c.frame_entry) c.frame_entry(c.input_user, frame);
    }
    videosurface_destroy(frame);
}

}  // namespace

// Limit 0 returns the counter itself, which also avoids a division by zero. With limit 4 and
// reflection the period is 7 and the sequence is 0 1 2 3 2 1 0: at i = 4 the formula gives 8 - 4 -
// 2 = 2. The last frame shows once per turn, while frame 0 ends one period and begins the next.
// The sums use 64 bits because twice a large limit does not fit in 32.
uint32_t mf_video_file_frame_index(uint32_t counter, uint32_t limit, bool reflection) {
    if (limit == 0) return counter;
    if (!reflection) return counter % limit;
    const uint64_t period = 2 * uint64_t{limit} - 1;
    const uint64_t i = counter % period;
    return static_cast<uint32_t>(i >= limit ? 2 * uint64_t{limit} - i - 2 : i);
}

// With interval 3000 and a next time of 90000, a run at 96000 is 6000 late and yields two frames.
// A run at 101000 is 11000 late, so the time is set to 98000 and one frame brings it to 101000.
uint32_t mf_video_file_schedule(uint64_t* next_frame_time, uint64_t due_time, uint64_t interval) {
    const int32_t late = static_cast<int32_t>(static_cast<uint32_t>(due_time - *next_frame_time));
    if (due_time < *next_frame_time || late > static_cast<int32_t>(MF_VIDEO_FILE_RESTART_AFTER)) {
        *next_frame_time = due_time - interval;
    }
    uint32_t frames = 0;
    // Frames beyond the burst cap are not dropped: next_frame_time stays behind due_time and later
    // runs catch up, unless the delay grows enough to restart the schedule.
    while (*next_frame_time < due_time && frames < MF_VIDEO_FILE_MAX_BURST) {
        *next_frame_time += interval;
        ++frames;
    }
    return frames;
}

mf_video_file_player* mf_video_file_player_create(const char* name) {
    mf_video_file_player* p = new (std::nothrow) mf_video_file_player;
    if (p && name) snprintf(p->name, sizeof p->name, "%s", name);
    return p;
}

void mf_video_file_player_destroy(mf_video_file_player* player) {
    if (!player) return;
    // The connections are released while their memory still exists; deleting the player then frees
    // the outputs and closes the file.
    for (const std::unique_ptr<Output>& o : player->outputs) {
        mf_video_output_connection_release(&o->connection);
    }
    delete player;
}

mf_video_output_connection* mf_video_file_player_output(mf_video_file_player* player,
                                                        uint16_t index) {
    for (const std::unique_ptr<Output>& o : player->outputs) {
        if (o->index == index) return &o->connection;
    }
    std::unique_ptr<Output> made(new (std::nothrow) Output);
    if (!made) return nullptr;
    made->index = index;
    mf_video_output_connection_init(&made->connection);
    // Taken before the move. Moving the unique_ptr leaves the Output where it is, so the pointer
    // stays valid for the caller.
    mf_video_output_connection* connection = &made->connection;
    player->outputs.insert(player->outputs.begin(), std::move(made));
    return connection;
}

bool mf_video_file_player_open(mf_video_file_player* player, const char* path) {
    // Closes the old file before the new one is opened, so the two are never open together and a
    // failed open leaves no file.
    player->file.reset();
    player->file.reset(videofile_open(path, 0));
    if (!player->file) return false;
    const uint32_t count = videofile_get_frame_count(player->file.get());
    // Opening can lower a non-zero limit but not raise it. After a file of 50 frames, one of 300
    // still plays only 50 until set_limit is called.
    if (player->limit == 0 || count < player->limit) player->limit = count;
    return true;
}

bool mf_video_file_player_has_file(const mf_video_file_player* player) {
    return player->file != nullptr;
}

void mf_video_file_player_set_limit(mf_video_file_player* player, uint32_t limit) {
    // Without a file, 0 is stored and resolved by the next open. A non-zero limit is stored as
    // given, without comparing it to the file's length.
    if (limit == 0 && player->file) limit = videofile_get_frame_count(player->file.get());
    player->limit = limit;
}

uint32_t mf_video_file_player_limit(const mf_video_file_player* player) {
    return player->limit;
}

void mf_video_file_player_set_reflection(mf_video_file_player* player, bool on) {
    player->reflection = on;
}

void mf_video_file_player_prefetch(mf_video_file_player* player, uint32_t frames) {
    if (frames != 0 && player->file) videofile_skip_frames(player->file.get(), frames);
}

void mf_video_file_player_set_trace(mf_video_file_player* player, mf_video_file_trace trace) {
    player->trace = trace;
}

uint32_t mf_video_file_player_counter(const mf_video_file_player* player) {
    return player->counter;
}

uint64_t mf_video_file_player_periodic(mf_video_file_player* player, uint64_t due_time) {
    if (!player->file) return MF_VIDEO_FILE_IDLE_INTERVAL;
    // Whole ticks of the 90 kHz clock: 30 frames a second give 3000.
    uint64_t interval = 90000 / videofile_get_frame_rate(player->file.get());
    // A rate above 90000 divides to 0, which would never move the schedule forward.
    if (interval == 0) interval = 1;
    uint32_t frames = mf_video_file_schedule(&player->next_frame_time, due_time, interval);
    while (frames-- > 0) produce_frame(player);
    return interval;
}
