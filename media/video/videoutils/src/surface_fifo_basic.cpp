/*
 * Keeps a bounded first-in, first-out queue of surface references in a fixed array, oldest at
 * index 0, under one lock. Adding takes a new reference, getting hands that reference to the
 * caller, who then has to release it, and destroying the queue releases what is left. When the
 * queue is full, drop_old decides whether the oldest entry or the new surface is given up.
 */
#include "media/video/videoutils/surface_fifo_basic.h"

#include <cstdio>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"

struct surface_fifo_basic {
    media_block_allocator* allocator;  // the block this record lives in came from it
    VnStdMutex lock;
    videosurface* surfaces[SURFACE_FIFO_BASIC_MAX_SIZE] VN_GUARDED_BY(lock) = {};
    int count VN_GUARDED_BY(lock) = 0;
    int max_surf;
    bool drop_old;
    uint32_t marker;
};

namespace {

void check_marker(surface_fifo_basic* f) {
    // Each public call on an existing queue checks the marker before it uses the other fields.
    media_marker_check(&f->marker, "none");
}

// Removes the oldest entry and returns it.
videosurface* pop_oldest(surface_fifo_basic* f) VN_REQUIRES(f->lock) {
    // Needs count > 0. The queue's reference passes to the caller; no count changes here.
    videosurface* oldest = f->surfaces[0];
    for (int i = 1; i < f->count; ++i) f->surfaces[i - 1] = f->surfaces[i];
    f->surfaces[--f->count] = nullptr;
    return oldest;
}

}  // namespace

surface_fifo_basic* surface_fifo_basic_create(media_block_allocator* allocator, int max_surf,
                                              bool drop_old) {
    vn_debugout_write("surface_fifo_basic: create", 0, 0, 0, 0);
    vn_media_assert(allocator != nullptr, "block_allocator!=0");
    vn_media_assert(max_surf > 0 && max_surf <= SURFACE_FIFO_BASIC_MAX_SIZE,
                    "max_surf>0 && max_surf<=SURFACE_FIFO_BASIC_MAX_SIZE");
    void* block = media_block_alloc(allocator, sizeof(surface_fifo_basic));
    if (!block) return nullptr;
    // The block is raw memory, so placement new is needed to construct the lock and clear the
    // array. The fields without initialisers are filled in just below.
    auto* f = new (block) surface_fifo_basic;
    f->allocator = allocator;
    f->max_surf = max_surf;
    f->drop_old = drop_old;
    media_marker_set(&f->marker);
    return f;
}

void surface_fifo_basic_destroy(surface_fifo_basic* f) {
    if (!f) return;
    vn_debugout_write("surface_fifo_basic: destroy", 0, 0, 0, 0);
    check_marker(f);
    videosurface* held[SURFACE_FIFO_BASIC_MAX_SIZE] = {};
    int n = 0;
    {
        // The inner scope ends the hold before the surfaces are released and before the record,
        // with its lock, is destroyed.
        VnStdLock hold(f->lock);
        while (f->count > 0) held[n++] = pop_oldest(f);
    }
    for (int i = 0; i < n; ++i) videosurface_destroy(held[i]);
    media_marker_destroy(&f->marker, "none");
    // Read out first, because the field is gone once the destructor has run.
    media_block_allocator* allocator = f->allocator;
    f->~surface_fifo_basic();
    media_block_free(allocator, f);
}

int surface_fifo_basic_add(surface_fifo_basic* f, videosurface* s, int* dropped) {
    vn_debugout_write("surface_fifo_basic: add", 0, 0, 0, 0);
    check_marker(f);
    // Cleared up front so that every return path leaves a defined value, the null add included.
    if (dropped) *dropped = 0;
    videosurface* released[SURFACE_FIFO_BASIC_MAX_SIZE] = {};
    int numReleased = 0;
    int count = 0;
    {
        VnStdLock hold(f->lock);
        if (!s) {
            printf("surface_fifo_basic: null add\n");
            return f->count;
        }
        // The new surface is refused without taking a reference, so the caller's own is
        // unaffected.
        if (f->count >= f->max_surf && !f->drop_old) {
            printf("surface_fifo_basic: dropped new surface %p as fifo full\n",
                   static_cast<void*>(s));
            if (dropped) *dropped = 1;
            return f->count;
        }
        // count never exceeds max_surf, so this runs at most once: with a limit of 3 and 3 held,
        // the oldest leaves, the new one enters and 3 is returned.
        while (f->count >= f->max_surf) {
            printf("surface_fifo_basic: dropped old surface %p as fifo full\n",
                   static_cast<void*>(f->surfaces[0]));
            if (dropped) *dropped = 1;
            released[numReleased++] = pop_oldest(f);
        }
        f->surfaces[f->count++] = videosurface_reference(s);
        count = f->count;
    }
    // Released outside the lock, so other threads need not wait for surface destruction.
    for (int i = 0; i < numReleased; ++i) videosurface_destroy(released[i]);
    return count;
}

// Does not wait for a surface: an empty queue gives null at once.
videosurface* surface_fifo_basic_get(surface_fifo_basic* f) {
    vn_debugout_write("surface_fifo_basic: get", 0, 0, 0, 0);
    check_marker(f);
    VnStdLock hold(f->lock);
    return f->count > 0 ? pop_oldest(f) : nullptr;
}

int surface_fifo_basic_count(surface_fifo_basic* f) {
    check_marker(f);
    VnStdLock hold(f->lock);
    // A snapshot; another thread may change the count as soon as the lock is released.
    return f->count;
}
