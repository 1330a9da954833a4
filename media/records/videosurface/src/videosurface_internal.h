// Internal state and helpers of the surface module, shared by its sources.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/records/videosurface/videosurface.h"

struct media_block_allocator;

namespace VideoSurface {

struct ModuleState {
    std::atomic<int> guard{0};
    std::atomic<bool> ready{false};
    media_block_allocator* pixels = nullptr;
    media_block_allocator* records = nullptr;
    std::atomic<int32_t> live{0};
    std::atomic<int32_t> max_live{0};
    videosurface_column_fill column_fill = nullptr;
    VnStdMutex dump_lock;
};

ModuleState& module();

inline int align16(int n) {
    return (n + 15) & ~15;
}

// Takes a zeroed record from the structure allocator and counts it; null
// when none can be had.
videosurface* new_record();
// Counts the live surfaces up (raising the maximum).
void count_created();

// Work list helpers (surface lock held).
void strong_release(videosurface* s, videosurface_release_list* list)
    VN_REQUIRES(videosurface_surface_lock);
void release_derivations(videosurface* s, videosurface_release_list* list)
    VN_REQUIRES(videosurface_surface_lock);
// After the lock: memory releases, then final destructions.
void run_release_list(videosurface_release_list* list) VN_EXCLUDES(videosurface_surface_lock);

// The surface that owns the planes s views (s itself when it owns them).
videosurface* plane_owner(videosurface* s) VN_EXCLUDES(videosurface_surface_lock);

inline int32_t load_rows(const int32_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}
inline bool is_asynchronous(const videosurface* s) {
    return __atomic_load_n(&s->asynchronous, __ATOMIC_ACQUIRE) != 0;
}

void check_markers(const videosurface* s, const char* where);

}  // namespace VideoSurface

bool videosurface_layout_find_pane(layout_info* layout, uint32_t uid, int* x, int* y, int* w,
                                   int* h, uint32_t* flags, uint16_t* original_width,
                                   uint16_t* original_height);
