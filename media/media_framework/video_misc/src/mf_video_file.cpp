// video_file: plays a raw YUV 4:2:0 file as a live source (a test and
// measurement object). The messages choose the file, the frame limit, the
// read-ahead and the back-and-forth play; the player does the rest.
#include <cstring>
#include <new>

#include "common/data_structures/vn_number_parse.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/media_framework/video_misc/src/mf_video_file_player.h"

namespace {

// The check in on_input refuses a length equal to this value, so the longest accepted path has
// 4095 characters and a buffer of this size still has room for the terminator.
enum : size_t { max_path_length = 4096 };

// State behind one video_file object. It is attached to the object only once the player exists, so
// code that gets a non-null pointer from state_of may use player without a further test. The
// context and handle are kept because trace_line receives nothing but the user pointer.
struct FileObject {
    mf_video_file_player* player = nullptr;
    mf_context* context = nullptr;
    mf_object_handle_t handle = 0;
};

FileObject* state_of(mf_object* object) {
    return static_cast<FileObject*>(mf_object_get_context(object));
}

// Sink given to the player by on_trace. The finished line goes through "%s", so a percent sign in
// an object name is not taken as a format.
void trace_line(void* user, const char* text) {
    FileObject* f = static_cast<FileObject*>(user);
    mf_object_tracef(f->context, f->handle, "%s", text);
}

void file_create(mf_context* context, mf_object* object) {
    FileObject* f = new (std::nothrow) FileObject;
    if (f) f->player = mf_video_file_player_create(mf_object_get_name(object));
    // Covers both failures at once: delete accepts null, and the object is left without a
    // FileObject, which is why the other callbacks test state_of for null.
    if (!f || !f->player) {
        delete f;
        mf_errorf(context, mf_object_get_handle(object), "video_file: out of memory");
        return;
    }
    f->context = context;
    f->handle = mf_object_get_handle(object);
    mf_object_set_context(object, f);
    mf_object_set_activity(object, "video file created");
}

void file_destroy(mf_context*, mf_object* object) {
    FileObject* f = state_of(object);
    if (!f) return;
    // Detached before the memory goes, so that state_of cannot return a freed pointer.
    mf_object_set_context(object, nullptr);
    mf_video_file_player_destroy(f->player);
    delete f;
}

mf_video_output_connection* file_output(mf_context*, mf_object* object, uint16_t index) {
    FileObject* f = state_of(object);
    return f ? mf_video_file_player_output(f->player, index) : nullptr;
}

uint64_t file_periodic(mf_context*, mf_object* object, uint64_t due_time) {
    FileObject* f = state_of(object);
    if (!f) return MF_VIDEO_FILE_IDLE_INTERVAL;
    mf_object_set_activity(object, "video file periodic");
    return mf_video_file_player_periodic(f->player, due_time);
}

// Decimal only. The null test must come first, because a parameter without a value word arrives as
// null and strlen would read through it.
bool parse_u32(const char* word, uint32_t* out) {
    return word && vn_parse_u32_radix(out, word, strlen(word), 10);
}

// Each further line: a parameter name, a blank and its first value word.
// Calls take(name, value) for each; answers false for a name it does not know.
template <typename Take>
void for_each_parameter(char* lines, Take take) {
    char* save = nullptr;
    // Two tokenizers are nested here, so each needs its own save pointer. The outer one has
    // already ended the line with a terminator, which keeps the inner one inside it. The words
    // handed to take point into the message text and live only as long as it does.
    for (char* line = strtok_r(lines, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char* word_save = nullptr;
        char* name = strtok_r(line, " ", &word_save);
        // A line of blanks alone has no name and is skipped; empty lines are already swallowed by
        // the outer strtok_r.
        if (!name) continue;
        take(name, strtok_r(nullptr, " ", &word_save));
    }
}

// Takes the remainder of the first line as the path, so "input my clip.yuv" opens "my clip.yuv".
// With no remainder the path is empty and still goes to open, which closes the current file first.
// A path that is too long returns before that, so the current file goes on playing.
void on_input(FileObject* f, const char* rest_of_line) {
    const char* path = rest_of_line ? rest_of_line : "";
    if (strlen(path) >= max_path_length) {
        mf_errorf(f->context, f->handle, "video_file: file name too long");
        return;
    }
    // The reader says itself when the file cannot be opened.
    mf_video_file_player_open(f->player, path);
}

// Tracing is on only for "enabled yes". A trace message with another value, without a value or
// without the parameter switches it off. The sink's user pointer is f, which owns the player and
// is freed after it.
void on_trace(FileObject* f, char* lines) {
    const char* enabled = nullptr;
    bool present = false;
    for_each_parameter(lines, [&](const char* name, const char* value) {
        if (strcmp(name, "enabled") == 0) {
            enabled = value;
            present = true;
        } else {
            mf_errorf(f->context, f->handle, "Unrecognised parameter %s in trace to video_file.",
                      name);
        }
    });
    const bool on = present && enabled && strcmp(enabled, "yes") == 0;
    mf_video_file_player_set_trace(
        f->player, on ? mf_video_file_trace{trace_line, f} : mf_video_file_trace{nullptr, nullptr});
}

// Gathers all lines first and applies them afterwards, so the order of the lines does not matter
// and a repeated name takes its last value. A parameter that is absent leaves its setting alone.
void on_configure(FileObject* f, char* lines) {
    // These flags tell an absent parameter from a zero. Zero has a meaning of its own for the
    // limit: the open file's frame count.
    bool prefetch_present = false, limit_present = false;
    uint32_t prefetch = 0, limit = 0;
    const char* reflection = nullptr;
    for_each_parameter(lines, [&](const char* name, const char* value) {
        if (strcmp(name, "prefetch_frames") == 0) {
            prefetch_present = true;
            if (!parse_u32(value, &prefetch)) prefetch = 0;
        } else if (strcmp(name, "limit_frames") == 0) {
            limit_present = true;
            // A missing or malformed number counts as 0, so "limit_frames abc" acts like
            // "limit_frames 0".
            if (!parse_u32(value, &limit)) limit = 0;
        } else if (strcmp(name, "reflection") == 0) {
            reflection = value ? value : "";
        } else {
            mf_errorf(f->context, f->handle,
                      "Unrecognised parameter %s in configure to video_file.", name);
        }
    });
    if (prefetch_present) mf_video_file_player_prefetch(f->player, prefetch);
    if (limit_present) mf_video_file_player_set_limit(f->player, limit);
    // Only "on" enables reflection; a different word, or none, disables it.
    if (reflection) mf_video_file_player_set_reflection(f->player, strcmp(reflection, "on") == 0);
}

// Splits the text in place: the first line gives the message kind, the later lines its parameters.
// The buffer must therefore be writable, and its contents are cut up afterwards.
void file_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    FileObject* f = state_of(object);
    const mf_object_handle_t handle = mf_object_get_handle(object);
    char* lines = strchr(text, '\n');
    if (lines) *lines++ = '\0';
    char* first_save = nullptr;
    char* name = strtok_r(text, " ", &first_save);
    const char* kind = name ? name : "";
    // Checked before f, so an unknown message is reported even for an object whose creation
    // failed; the handle comes from the object for the same reason.
    if (strcmp(kind, "input") != 0 && strcmp(kind, "trace") != 0 &&
        strcmp(kind, "configure") != 0) {
        mf_errorf(context, handle, "Unrecognised message %s to video_file.", kind);
        mf_errorf(context, handle, "Unrecognised video file message\n");
        return;
    }
    if (!f) return;
    // strtok_r needs a writable string, so a message of one line gets this empty one and the
    // parameter loop runs zero times.
    char empty[1] = {'\0'};
    if (!lines) lines = empty;
    if (strcmp(kind, "input") == 0) {
        // The rest of the first line, blanks included.
        on_input(f, first_save);
    } else if (strcmp(kind, "trace") == 0) {
        on_trace(f, lines);
    } else {
        on_configure(f, lines);
    }
}

}  // namespace

// The entries are matched by position, so their order must follow the declaration of
// mf_object_call_table. Frames are driven by the periodic entry; there is no run entry and no
// input.
const mf_object_call_table mf_video_file_call_table = {
    "video_file", 0x102,         1000,    file_message,  nullptr,      nullptr,
    nullptr,      file_periodic, nullptr, file_create,   file_destroy, nullptr,
    nullptr,      file_output,   nullptr, MF_KIND_VIDEO,
};
