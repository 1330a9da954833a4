/*
 * Allocates, counts and draws motion-hint maps. A map is two blocks from one shared allocator: the
 * header and the entries, with a marker right behind the last entry. The marker is set at
 * creation, checked when references are taken or the map is used for drawing, and destroyed by
 * whoever drops the last reference, just before both blocks are freed. Drawing first copies the
 * surface, then goes through the entries block by block and picks the shapes by mode.
 */
#include "media/video/mhint/mhint.h"

#include <cstring>
#include <mutex>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

constexpr size_t kSpare = 1024;  // room for the marker after the entries

// Created on first use; call_once lets threads race to the first map and still share one
// allocator.
media_block_allocator* hintAllocator() {
    static std::once_flag once;
    static media_block_allocator* allocator = nullptr;
    std::call_once(once, [] {
        allocator =
            media_block_allocator_create(media_get_allocator_wrap(), "mhint block allocator", 4, 0);
    });
    return allocator;
}

// The position follows from num_mbs, so that field must be set before the marker is used and must
// not change afterwards.
uint32_t* markerOf(const mhint* m) {
    return reinterpret_cast<uint32_t*>(m->mb + m->num_mbs);
}

// The entries go first, because their pointer is read from the header.
void freeMap(mhint* m) {
    media_block_free(hintAllocator(), m->mb);
    media_block_free(hintAllocator(), m);
}

// Returns the count before the change: a release that gets 1 was the last one.
int32_t addCount(mhint* m, int32_t delta) {
    return __atomic_fetch_add(&m->reference_count, delta, __ATOMIC_ACQ_REL);
}

}  // namespace

mhint* mhint_create(int width, int height, bool clear) {
    if (width <= 0 || height <= 0 || width > VIDEOSURFACE_MAX_DIMENSION ||
        height > VIDEOSURFACE_MAX_DIMENSION) {
        return nullptr;
    }
    auto* m = static_cast<mhint*>(media_block_alloc(hintAllocator(), sizeof(mhint)));
    memset(m, 0, sizeof *m);
    m->width = static_cast<uint16_t>(width);
    m->height = static_cast<uint16_t>(height);
    // Rounds up, so a partly covered block at the right or bottom edge has an entry too: width 100
    // gives 115 >> 4 = 7 columns.
    m->mb_cols = static_cast<uint16_t>((width + 15) >> 4);
    m->mb_rows = static_cast<uint16_t>((height + 15) >> 4);
    m->stride = m->mb_cols;
    m->num_mbs = m->mb_cols * m->mb_rows;
    const size_t bytes = sizeof(mhint_entry) * static_cast<size_t>(m->num_mbs);
    m->mb = static_cast<mhint_entry*>(media_block_alloc(hintAllocator(), bytes + kSpare));
    // Without clear the entries hold whatever the memory held, and the producer has to write all
    // of them.
    if (clear) memset(m->mb, 0, bytes);
    media_marker_set(markerOf(m));
    m->reference_count = 1;
    return m;
}

mhint* mhint_reference(mhint* m) {
    if (!m) return nullptr;
    const int32_t prev = addCount(m, 1);
    media_marker_check(markerOf(m), "mhint reference");
    vn_media_assert(prev > 0, "mhint reference count %d", prev);
    return m;
}

void mhint_release(mhint* m) {
    if (!m) return;
    const int32_t prev = addCount(m, -1);
    vn_media_assert(prev > 0, "mhint release count %d", prev);
    // Only the thread that saw 1 goes on to free. After its own decrement any other caller must
    // not touch the map, which may already be gone.
    if (prev != 1) return;
    media_marker_destroy(markerOf(m), "mhint destroy");
    freeMap(m);
}

void mhint_safe_destroy(mhint** holder) {
    if (!holder || !*holder) return;
    mhint* m = *holder;
    // Checked while this holder's reference still keeps the map alive; after the decrement another
    // thread could free it.
    media_marker_check(markerOf(m), "mhint safe destroy deref");
    *holder = nullptr;
    const int32_t prev = addCount(m, -1);
    vn_media_assert(prev > 0, "mhint release count %d", prev);
    if (prev != 1) return;
    media_marker_destroy(markerOf(m), "mhint safe destroy");
    freeMap(m);
}

void mhint_check(const mhint* m) {
    vn_media_assert(m && __atomic_load_n(&m->reference_count, __ATOMIC_ACQUIRE) > 0,
                    "mhint check count");
    media_marker_check(markerOf(m), "mhint check");
}

mhint_entry* mhint_entry_at(mhint* m, int column, int row) {
    const int index = column + row * m->stride;
    vn_media_assert(column >= 0 && row >= 0 && index < m->num_mbs, "mhint index %d of %d", index,
                    m->num_mbs);
    return &m->mb[index];
}

namespace {

void drawQuarters(videosurface* d, int x, int y, int colour) {
    for (int q = 0; q < 4; ++q)
        videosurface_draw_rect(d, x + 8 * (q & 1), y + 8 * (q >> 1), 7, 7, colour);
}

void drawBlock(videosurface* d, const mhint_entry& e, int x, int y) {
    // Starts near the block's middle and rounds quarter pixels to whole ones: 5 becomes 7 >> 2 = 1
    // and -5 becomes -3 >> 2 = -1.
    auto vector = [&](int colour) {
        videosurface_draw_line(d, x + 7, y + 7, (e.mv_x + 2) >> 2, (e.mv_y + 2) >> 2, colour);
    };
    // Modes without a case, such as the 0 of a cleared map, draw nothing.
    switch (e.mode) {
        case 2:
        case 3:
            vector(e.mode);
            break;
        case 4:
            drawQuarters(d, x, y, 1);
            break;
        case 5:
            videosurface_draw_rect(d, x, y, 15, 15, 6);
            break;
        case 6:
            vector(3);
            videosurface_draw_rect(d, x, y, 7, 15, 3);
            videosurface_draw_rect(d, x + 8, y, 7, 15, 3);
            break;
        case 7:
            vector(3);
            videosurface_draw_rect(d, x, y, 15, 7, 3);
            videosurface_draw_rect(d, x, y + 8, 15, 7, 3);
            break;
        case 8:
            vector(3);
            drawQuarters(d, x, y, 3);
            break;
        default:
            break;
    }
}

}  // namespace

videosurface* videosurface_draw_mhint(videosurface* s, mhint* m) {
    // Equal sizes keep the block grid in step with the picture. The result is a new surface the
    // caller has to destroy.
    if (!s || !m || m->width != s->width || m->height != s->height) return nullptr;
    mhint_check(m);
    videosurface* d = videosurface_copy(s);
    if (!d) return nullptr;
    for (int r = 0; r < m->mb_rows; ++r) {
        for (int c = 0; c < m->mb_cols; ++c) drawBlock(d, *mhint_entry_at(m, c, r), 16 * c, 16 * r);
    }
    return d;
}
