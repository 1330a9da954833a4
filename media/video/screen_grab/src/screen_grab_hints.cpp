#include "media/video/screen_grab/src/screen_grab_hints.h"

#include <algorithm>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/mhint/mhint.h"

screen_grab_hint_keeper::~screen_grab_hint_keeper() {
    mhint_release(map);
}

void screen_grab_attach_hints(videosurface* surface, const uint8_t* hints, int blocks_x,
                              int blocks_y, screen_grab_hint_keeper* keeper,
                              const uint8_t* rows_changed) {
    if (!surface || !hints || blocks_x <= 0 || blocks_y <= 0) return;
    // Whatever happens below, the keeper holds this attach's hints in full
    // only where it says so at the end.
    const bool was_synced = keeper && keeper->synced;
    if (keeper) keeper->synced = false;
    videosurface_mhint_release(&surface->mh);
    mhint* map = keeper ? keeper->map : nullptr;
    // Another holder may read it still: its entries stay as they are.
    if (map && (map->width != surface->width || map->height != surface->height ||
                __atomic_load_n(&map->reference_count, __ATOMIC_ACQUIRE) != 1)) {
        mhint_release(map);
        map = nullptr;
    }
    const bool fresh = !map;
    if (fresh) map = mhint_create(surface->width, surface->height, true);
    if (keeper) {
        keeper->map = map;
        if (fresh) keeper->flags.assign(map ? static_cast<size_t>(map->num_mbs) : 0, 0);
    }
    if (!map) return;
    // Without the hooks the surface takes no reference: nothing to fill.
    surface->mh = videosurface_mhint_reference(map);
    if (surface->mh) {
        const int columns = std::min<int>(blocks_x, map->mb_cols);
        const int rows = std::min<int>(blocks_y, map->mb_rows);
        const bool skip_same = rows_changed && was_synced && !fresh;
        for (int r = 0; r < rows; ++r) {
            if (skip_same && !rows_changed[r]) continue;
            const uint8_t* value = hints + static_cast<ptrdiff_t>(r) * blocks_x;
            uint8_t* held =
                keeper ? &keeper->flags[static_cast<size_t>(r) * map->mb_cols] : nullptr;
            // A still screen's rows mostly hold what they held.
            if (held && std::memcmp(held, value, static_cast<size_t>(columns)) == 0) continue;
            mhint_entry* entry = map->mb + static_cast<ptrdiff_t>(r) * map->stride;
            for (int c = 0; c < columns; ++c) entry[c].flags = value[c];
            if (held) std::memcpy(held, value, static_cast<size_t>(columns));
        }
        if (keeper) keeper->synced = true;
    }
    if (!keeper) mhint_release(map);
}
