// video_scaler: the framework face of the scaler core.
#include <cstdlib>
#include <cstring>

#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/media_framework/video_misc/video_scaler.h"

namespace {

video_scaler* scaler_of(mf_object* object) {
    return static_cast<video_scaler*>(mf_object_get_context(object));
}

void scaler_create(mf_context* context, mf_object* object) {
    // The result is stored without a test, so the callbacks that use the scaler check for null
    // themselves.
    mf_object_set_context(object, video_scaler_create(mf_get_small_block_allocator(context)));
}

void scaler_destroy(mf_context*, mf_object* object) {
    video_scaler_destroy(scaler_of(object));
    mf_object_set_context(object, nullptr);
}

// The index is ignored: whichever input is asked for, the scaler's single input connection is the
// answer. The output callback works the same way.
mf_video_input_connection* scaler_input(mf_context*, mf_object* object, uint16_t) {
    video_scaler* scaler = scaler_of(object);
    return scaler ? video_scaler_input(scaler) : nullptr;
}

mf_video_output_connection* scaler_output(mf_context*, mf_object* object, uint16_t) {
    video_scaler* scaler = scaler_of(object);
    return scaler ? video_scaler_output(scaler) : nullptr;
}

void scaler_run(mf_context*, mf_object* object) {
    if (video_scaler* scaler = scaler_of(object)) video_scaler_run(scaler);
}

// What one configure message asks for.
struct Configure {
    // Kept wide so that an oversized number can be compared with the limit before it is narrowed
    // to int. Zero means not given.
    unsigned long width = 0;
    unsigned long height = 0;
    // Points into the message text, so it must not be kept after the message is handled. Null
    // means the parameter was absent, an empty string that it had no value.
    const char* aspect = nullptr;
    bool min_frame_period = false;
};

// Lines after the first: a parameter name, a blank and its first value word.
void parse_configure(mf_context* context, mf_object_handle_t handle, char* lines, Configure* out) {
    char* save = nullptr;
    for (char* line = strtok_r(lines, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char* word_save = nullptr;
        char* name = strtok_r(line, " ", &word_save);
        if (!name) continue;
        char* value = strtok_r(nullptr, " ", &word_save);
        if (strcmp(name, "width") == 0 || strcmp(name, "height") == 0) {
            // Keeps the low 32 bits where unsigned long is wider. "-1" becomes 4294967295 and is
            // refused as too large, while 4294967296 becomes 0 and counts as not set. A word that
            // is not a number also gives 0.
            unsigned long number = value ? strtoul(value, nullptr, 10) & 0xffffffffUL : 0;
            (name[0] == 'w' ? out->width : out->height) = number;
        } else if (strcmp(name, "preserve_aspect_ratio") == 0) {
            out->aspect = value ? value : "";
        } else if (strcmp(name, "min_frame_period") == 0) {
            out->min_frame_period = true;
        } else {
            // The unknown name is reported and the loop goes on, so the remaining parameters still
            // apply.
            mf_errorf(context, handle, "Unrecognised parameter %s in configure to video_scaler.",
                      name);
        }
    }
}

// Handles configure, the only message known here. Each one describes the whole setup: leaving out
// the aspect or the frame period resets it instead of keeping the earlier value.
void scaler_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    video_scaler* scaler = scaler_of(object);
    const mf_object_handle_t handle = mf_object_get_handle(object);
    char* rest = strchr(text, '\n');
    if (rest) *rest++ = '\0';
    char* first_save = nullptr;
    char* name = strtok_r(text, " ", &first_save);
    if (!name || strcmp(name, "configure") != 0) {
        mf_errorf(context, handle, "Unrecognised message %s to video_scaler.", name ? name : "");
        mf_errorf(context, handle, "Unrecognised video I/O message\n");
        return;
    }
    Configure c;
    // Parsed before the scaler test, so unknown parameters are reported even when there is no
    // scaler. A message without further lines leaves both sides at 0 and ends in the error for a
    // missing size.
    if (rest) parse_configure(context, handle, rest, &c);
    if (!scaler) return;
    // A missing or refused size is reported but does not end the message; the mode and interval
    // below are still applied.
    if (c.width == 0 || c.height == 0) {
        mf_errorf(context, handle, "Width and height not set in scaler configure");
    } else if (c.width > 4096 || c.height > 4096 ||
               !video_scaler_set_size(scaler, static_cast<int>(c.width),
                                      static_cast<int>(c.height))) {
        mf_errorf(context, handle, "video_scaler: size %ux%u refused",
                  static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
    }
    // No aspect parameter clears both flags, "pad" sets the first and "crop" sets both. An unknown
    // word matches no branch and leaves the mode as it was.
    if (!c.aspect) {
        video_scaler_set_mode(scaler, false, false);
    } else if (strcmp(c.aspect, "pad") == 0) {
        video_scaler_set_mode(scaler, true, false);
    } else if (strcmp(c.aspect, "crop") == 0) {
        video_scaler_set_mode(scaler, true, true);
    }
    video_scaler_set_interval(scaler, c.min_frame_period ? 1 : 0);
}

}  // namespace

// Matched by position like the other call tables. This type works from the run entry, not the
// periodic one, and has both an input and an output.
const mf_object_call_table mf_video_scaler_call_table = {
    "video_scaler", 0x102,         1500,         scaler_message, nullptr,        nullptr,
    scaler_run,     nullptr,       nullptr,      scaler_create,  scaler_destroy, nullptr,
    nullptr,        scaler_output, scaler_input, MF_KIND_VIDEO,
};

void mf_video_misc_register() {
    // Static, so that repeated calls pass the same registration record and the types are
    // registered once. A new object type of this directory must be added to the table list below
    // to become known to the framework.
    static mf_type_registration registration;
    static const mf_object_call_table* const tables[] = {
        &mf_video_scaler_call_table, &mf_video_file_call_table, &mf_video_canvas_call_table,
        &mf_video_screen_grab_call_table};
    mf_register_types_once(&registration, tables, sizeof tables / sizeof tables[0]);
}
