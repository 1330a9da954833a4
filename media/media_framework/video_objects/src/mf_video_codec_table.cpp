/*
 * Holds the constant codec rows and looks them up by name or by position. Both lookups return
 * pointers into the static table, so callers never free a row and may keep the pointer for the
 * life of the program.
 */
#include "media/media_framework/video_objects/src/mf_video_codec_table.h"

#include <cstring>

namespace {

// clang-format off
const mf_video_codec kCodecs[MF_VIDEO_CODEC_COUNT] = {
    {"h264",     1000000, {0, 1, 1, 0, 0, 0, 0, 0x02},  2, 306},
    {"h264hp",   1000000, {0, 1, 1, 0, 0, 0, 0, 0x02},  2, 306},
    {"h264uc",   1000000, {0, 0, 1, 0, 1, 0, 0, 0x02},  2, 306},
    {"h263",      384000, {0, 0, 1, 0, 0, 0, 0, 0x10}, 16,   2},
    {"h261",      384000, {0, 0, 1, 0, 0, 0, 0, 0x10}, 16,  34},
    {"webm",      384000, {0, 0, 1, 1, 0, 0, 0, 0x04},  4,   2},
    {"h265",      384000, {0, 0, 1, 0, 0, 0, 0, 0x02},  2,   2},
    {"docv",      384000, {0, 0, 1, 0, 0, 0, 0, 0x10}, 16,  10},
    {"svc",       384000, {0, 0, 1, 0, 0, 0, 0, 0x02},  2,   2},
    {"rtv",       384000, {0, 0, 1, 0, 0, 0, 0, 0x10},  8, 306},
    {"vc1",       384000, {0, 0, 1, 0, 0, 0, 0, 0x10},  8, 306},
    {"h264_tip", 1000000, {0, 0, 1, 0, 0, 0, 0, 0x02},  2, 306},
    {"vp8",       384000, {0, 0, 1, 1, 0, 0, 0, 0x04},  4,   2},
    {"vp9",       384000, {0, 0, 1, 1, 0, 0, 0, 0x04},  4,   2},
};
// clang-format on

}  // namespace

const mf_video_codec* mf_video_codec_find(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    // The scan compares every row's name until one matches, so no row may lack one: if the count
    // were raised without adding a row, the new entry would have a null name, which strcmp can't
    // take.
    for (const mf_video_codec& codec : kCodecs) {
        if (std::strcmp(codec.name, name) == 0) {
            return &codec;
        }
    }
    return nullptr;
}

const mf_video_codec* mf_video_codec_at(size_t index) {
    return index < MF_VIDEO_CODEC_COUNT ? &kCodecs[index] : nullptr;
}
