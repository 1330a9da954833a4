/*
 * Brings a reference slot to a new coded size: the slot is left alone, emptied, or given a scaled
 * copy, and a failed scaling leaves it empty too.
 */
#include "media/video/h264/reference/h264_reference.h"

#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"

namespace {

// Chained into the history hash of every scaled reference.
constexpr uint32_t kScaledCopyValue = 0xC0FFEE;

}  // namespace

videosurface* h264_reference_scaled_copy(videosurface* surface, int width, int height) {
    videosurface* copy = videosurface_scale(surface, width, height);
    if (!copy) {
        return nullptr;
    }
    // Margins are made from the picture's edge samples, so all planes must be finished before they
    // are extended.
    videosurface_wait_rows(
        copy, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA | VIDEOSURFACE_PLANE_ALPHA);
    videosurface_extend_margins(copy);
    copy->history_hash =
        videosurface_history_hash(surface->history_hash, kScaledCopyValue, "h264 reference");
    return copy;
}

void h264_reference_resize(videosurface** slot, int width, int height, bool keep) {
    if (!slot || !*slot || ((*slot)->width == width && (*slot)->height == height)) {
        return;
    }
    if (!keep || !videosurface_validate_dimensions((*slot)->fmt, width, height)) {
        videosurface_safe_destroy(slot, false);
        return;
    }
    // The copy reads the old surface, so the slot's reference is released only afterwards.
    videosurface* copy = h264_reference_scaled_copy(*slot, width, height);
    videosurface_safe_destroy(slot, false);
    *slot = copy;
}
