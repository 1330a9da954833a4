/*
 * Turns a control message in a writable buffer into a plain record, and maps format words and
 * report counts to values. The parser cuts the buffer into lines, takes the kind from the first
 * one and hands each later line to a reader that accepts just the parameters of that kind, so the
 * kind must be settled before a parameter is read. Cutting writes NULs into the buffer, which
 * makes a text good for one parse. Results go to the caller's record and errors to the reply sink.
 */
#include "media/media_framework/video_objects/src/mf_video_bitmapifier_message.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "media/records/videosurface/videosurface.h"

namespace bitmapifier_message {

struct kind_name {
    const char* name;
    int kind;
};

const kind_name kinds[] = {
    {"configure", MF_VB_CONFIGURE},
    {"reset", MF_VB_RESET},
    {"diagnostics", MF_VB_DIAGNOSTICS},
    {"automatic_scaling", MF_VB_AUTOMATIC_SCALING},
    {"force_size_hint", MF_VB_FORCE_SIZE_HINT},
};

// Carriage return counts as a separator, so lines ending in CR LF give the same words as lines
// ending in LF.
const char* const separators = " \t\r";

void reply_text(const mf_video_bitmapifier_reply& reply, const char* format, const char* word,
                const char* message) {
    char text[256];
    vn_snprintf(text, sizeof text, format, word, message);
    // The text is a local buffer, so a sink that needs it after returning must copy it.
    if (reply.text) reply.text(reply.user, text);
}

// An unsigned 32-bit decimal word; false for anything else.
bool read_u32(const char* word, uint32_t* out) {
    // The first character must be a digit because strtoull itself skips blanks and accepts a sign,
    // which would turn "-1" into a huge value.
    if (!word || *word < '0' || *word > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word, &end, 10);
    // Failure leaves *out untouched: "4294967295" is accepted, while "4294967296" and "12px" are
    // refused.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// A repeated formats line starts again at entry 0, and one without words still counts as present,
// with zero formats. Words after the fourth are ignored.
void read_formats(char* values, mf_video_bitmapifier_message* out) {
    out->formats_present = true;
    out->format_count = 0;
    if (!values) return;
    char* save = nullptr;
    for (char* word = strtok_r(values, separators, &save);
         word && out->format_count < MF_VB_MAX_FORMATS;
         word = strtok_r(nullptr, separators, &save)) {
        const uint32_t format = mf_video_bitmapifier_format_of(word);
        if (format == 0)
            std::printf("Unspecified surface format in bitmapifier configure message\n");
        out->formats[out->format_count++] = format;
    }
}

// One parameter line of the message; false when the message has no such
// parameter.
bool read_parameter(char* name, char* values, mf_video_bitmapifier_message* out) {
    if (out->kind == MF_VB_CONFIGURE) {
        if (std::strcmp(name, "formats") != 0) return false;
        read_formats(values, out);
        return true;
    }
    char* save = nullptr;
    const char* first = values ? strtok_r(values, separators, &save) : nullptr;
    switch (out->kind) {
        case MF_VB_DIAGNOSTICS:
        case MF_VB_AUTOMATIC_SCALING:
        case MF_VB_FORCE_SIZE_HINT:
            if (std::strcmp(name, "enabled") == 0) {
                out->enabled_present = true;
                // A missing value or another spelling, such as "Yes", reads as false, yet the
                // parameter still counts as present.
                out->enabled = first && std::strcmp(first, "yes") == 0;
                return true;
            }
            if (out->kind != MF_VB_FORCE_SIZE_HINT) return false;
            if (std::strcmp(name, "width") == 0) {
                // True here means the name was known. A bad number clears width_present without
                // any error text, so callers must test the flag before using width.
                out->width_present = read_u32(first, &out->width);
                return true;
            }
            if (std::strcmp(name, "height") == 0) {
                out->height_present = read_u32(first, &out->height);
                return true;
            }
            return false;
        // A reset message takes no parameters, so each of its parameter lines ends here and is
        // reported.
        default:
            return false;
    }
}

}  // namespace bitmapifier_message

uint32_t mf_video_bitmapifier_format_of(const char* word) {
    if (!word) return 0;
    if (std::strcmp(word, "rgb32") == 0) return VIDEOSURFACE_PIXEL_FORMAT_RGB32;
    if (std::strcmp(word, "yuv420") == 0) return VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    if (std::strcmp(word, "yuv422") == 0) return VIDEOSURFACE_PIXEL_FORMAT_YUV422;
    if (std::strcmp(word, "nv12") == 0) return VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
    return 0;
}

void mf_video_bitmapifier_parse(char* text, const mf_video_bitmapifier_reply& reply,
                                mf_video_bitmapifier_message* out) {
    *out = mf_video_bitmapifier_message{};
    if (!text) return;
    char* line_save = nullptr;
    char* line = strtok_r(text, "\n", &line_save);
    char* name_save = nullptr;
    const char* name = line ? strtok_r(line, bitmapifier_message::separators, &name_save) : nullptr;
    if (!name) name = "";
    for (const bitmapifier_message::kind_name& k : bitmapifier_message::kinds) {
        if (std::strcmp(name, k.name) == 0) out->kind = k.kind;
    }
    if (out->kind == MF_VB_UNKNOWN) {
        bitmapifier_message::reply_text(reply, "Unrecognised message %s to video_bitmapifier.",
                                        name, "");
        return;
    }
    while ((line = strtok_r(nullptr, "\n", &line_save)) != nullptr) {
        char* save = nullptr;
        char* parameter = strtok_r(line, bitmapifier_message::separators, &save);
        if (!parameter) continue;
        // An empty separator set makes strtok_r return the whole rest of the line, or null if
        // nothing is left. From "formats nv12 rgb32" the values are "nv12 rgb32", which
        // read_parameter splits further with its own save pointer, leaving the line scan
        // undisturbed.
        char* values = strtok_r(nullptr, "", &save);
        if (!bitmapifier_message::read_parameter(parameter, values, out))
            bitmapifier_message::reply_text(
                reply, "Unrecognised parameter %s in %s to video_bitmapifier.", parameter, name);
    }
}

// Both bounds are exclusive: 0 to 3 reports give level 0 for 100 ms, 4 to 10 give level 2, and 11
// or more give level 3, both for 5000 ms.
mf_video_loss_condition mf_video_bitmapifier_loss(uint32_t reports_since_change) {
    if (reports_since_change > 10) return {3, 5000};
    if (reports_since_change < 4) return {0, 100};
    return {2, 5000};
}
