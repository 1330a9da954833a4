/*
 * Creates, shares, hashes, compares and prints layout records. A layout and its panes live in one
 * pool block: it starts with one reference, and the last release gives the block back. Hashing
 * first writes the fields into a byte buffer and caches the result in the record; equality
 * compares those cached hashes. Passthrough conversion works on a copy and then forces a new hash,
 * because the copied one no longer matches.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_util.h"
#include "media/records/layout/layout.h"
#include "media/records/layout/src/layout_internal.h"

namespace {

std::once_flag g_allocatorOnce;
media_block_allocator* g_allocator = nullptr;  // set once, lives as long as the process
std::atomic<int> g_live{0};

// The first use fixes the provider: if a layout is created before layout_init_allocator gets a
// provider, the process-wide one stays in use.
media_block_allocator* allocator() {
    layout_init_allocator(nullptr);
    return g_allocator;
}

size_t blockSize(int max_panes) {
    return sizeof(layout_info) + sizeof(layout_pane) * static_cast<size_t>(max_panes);
}

void put16(uint8_t*& p, uint16_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t*& p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void layout_init_allocator(MemoryAllocatorProvider* provider) {
    std::call_once(g_allocatorOnce, [provider] {
        MemoryAllocatorProvider* p = provider ? provider : media_get_allocator_wrap();
        g_allocator = media_block_allocator_create(p, "layout_info", 8, 0);
    });
}

void layout_periodic() {
    media_block_allocator_trim(allocator());
}

int layout_info_live_count() {
    return g_live.load();
}

layout_info* layout_info_create(int max_panes) {
    if (max_panes < 0 || max_panes > LAYOUT_MAX_PANES) {
        printf("layout_info_create: bad max_panes %d\n", max_panes);
        return nullptr;
    }
    void* block = media_block_alloc(allocator(), blockSize(max_panes));
    if (!block) return nullptr;
    // Zeroing also sets hash to 0, which means not computed yet, and leaves num_panes at 0 for the
    // creator to fill.
    memset(block, 0, blockSize(max_panes));
    auto* li = static_cast<layout_info*>(block);
    li->reference_count = 1;
    li->preferred_tx_version = 4;
    li->max_panes = static_cast<uint8_t>(max_panes);
    li->panes = reinterpret_cast<layout_pane*>(li + 1);
    media_marker_set(&li->marker);
    g_live.fetch_add(1);
    return li;
}

layout_info* layout_info_copy(const layout_info* li) {
    if (!li) return nullptr;
    media_marker_check(&li->marker, "layout_info_copy");
    // The copy has room only for the panes in use: copying 3 panes from a capacity of 16 gives a
    // capacity of 3.
    layout_info* c = layout_info_create(li->num_panes);
    if (!c) return nullptr;
    layout_pane* panes = c->panes;
    const uint32_t marker = c->marker;
    const uint8_t capacity = c->max_panes;
    // This overwrites the whole header, so the copy's own pane pointer, marker, capacity and count
    // are put back afterwards. Without that, panes would point into the source's block. The cached
    // hash is carried over.
    memcpy(c, li, sizeof *c);
    c->panes = panes;
    c->marker = marker;
    c->max_panes = capacity;
    c->reference_count = 1;
    std::copy(li->panes, li->panes + li->num_panes, c->panes);
    return c;
}

layout_info* layout_info_reference(layout_info* li) {
    if (!li) return nullptr;
    media_marker_check(&li->marker, "layout_info_reference");
    const int32_t prev = __atomic_fetch_add(&li->reference_count, 1, __ATOMIC_ACQ_REL);
    vn_media_assert(prev > 0, "prev>0");
    return li;
}

void layout_info_release(layout_info* li) {
    if (!li) return;
    media_marker_check(&li->marker, "layout_info_release");
    // The old count tells who was last: only the caller that sees 1 frees the block.
    // Acquire-release ordering makes the other owners' earlier writes visible before that.
    const int32_t prev = __atomic_fetch_sub(&li->reference_count, 1, __ATOMIC_ACQ_REL);
    vn_media_assert(prev > 0, "prev>0");
    if (prev != 1) return;
    media_marker_destroy(&li->marker, "layout_info_release");
    g_live.fetch_sub(1);
    media_block_free(allocator(), li);
}

// The header takes 16 bytes, with a zero at the end as filler, and each pane 36, so 128 panes need
// 4624. Capacity, versions, marker and reference count stay out, so they do not affect equality.
uint32_t layout_compute_hash(const layout_info* li) {
    // The fields little-endian, whatever the record's memory looks like.
    alignas(4) uint8_t bytes[16 + 36 * LAYOUT_MAX_PANES];
    uint8_t* p = bytes;
    *p++ = li->flags;
    *p++ = li->num_panes;
    for (uint16_t v : {li->size_hint_w, li->size_hint_h, li->lgl_w, li->lgl_h, li->dock_min_y,
                       li->dock_max_y, uint16_t{0}}) {
        put16(p, v);
    }
    for (int i = 0; i < li->num_panes; ++i) {
        const layout_pane& q = li->panes[i];
        put32(p, q.uid);
        for (uint16_t v : {q.x, q.y, q.w, q.h}) put16(p, v);
        put32(p, q.flags);
        for (uint16_t v : {q.orig_w, q.orig_h, q.scale_w, q.scale_h, q.crop_l, q.crop_t, q.lgl_w,
                           q.lgl_h, q.lgl_x, q.lgl_y}) {
            put16(p, v);
        }
    }
    const uint32_t h = media_hash(bytes, static_cast<size_t>(p - bytes));
    // 0 is kept for not computed, so a real result of 0 becomes 1.
    return h ? h : 1;
}

void layout_info_hash(layout_info* li, bool force) {
    if (!li) return;
    media_marker_check(&li->marker, "layout_info_hash");
    if (li->hash == 0 || force) li->hash = layout_compute_hash(li);
}

bool layout_info_equal(layout_info* a, layout_info* b) {
    if (!a || !b) return a == b;
    layout_info_hash(a, false);
    layout_info_hash(b, false);
    return a->hash == b->hash;
}

layout_info* layout_info_passthrough_convert(const layout_info* li, int width, int height,
                                             bool client_encoder) {
    layout_info* c = layout_info_copy(li);
    if (!c) return nullptr;
    // A copy without panes has capacity 0, so there is no slot to write the single pane into.
    if (c->num_panes == 0) {
        printf("layout_info_passthrough_convert: no panes\n");
        return c;
    }
    const layout_pane old = li->panes[0];
    // 0x40 is the client encoder flag; 0x23 joins client-side compose, server encoder and
    // passthrough.
    c->flags = static_cast<uint8_t>((client_encoder ? 0x40 : 0x23) |
                                    (li->flags & LAYOUT_FLAG_PEER_LAYOUT_V4));
    // The new flags announce no logical size or dock: their values go.
    c->lgl_w = c->lgl_h = c->dock_min_y = c->dock_max_y = 0;
    layout_pane p{};
    p.w = static_cast<uint16_t>(width);
    p.h = static_cast<uint16_t>(height);
    p.flags = LAYOUT_PANE_FLAG_SIGNIFICANT;
    if (old.flags & LAYOUT_PANE_FLAG_CONTENT) {
        p.orig_w = p.scale_w = p.w;
        p.orig_h = p.scale_h = p.h;
        // 0x91 is significant, content and source info, matching the source sizes just filled in.
        p.flags = 0x91;
    }
    if (old.flags & LAYOUT_PANE_FLAG_HAS_UID) {
        p.flags |= LAYOUT_PANE_FLAG_HAS_UID;
        p.uid = old.uid;
    }
    // 0x38 carries over loudest speaker, content and focus; border and highlight are dropped.
    p.flags |= old.flags & 0x38;
    c->panes[0] = p;
    c->num_panes = 1;
    layout_info_hash(c, true);
    return c;
}

int layout_info_dump(char* out, int capacity, const layout_info* li) {
    if (!out || capacity <= 0) return 0;
    const size_t cap = static_cast<size_t>(capacity);
    size_t n = 0;
    auto add = [&](const char* format, auto... args) {
        // Once n reaches cap nothing more is written, which also keeps the unsigned cap - n from
        // wrapping.
        if (n < cap) n += static_cast<size_t>(media_snprintf(out + n, cap - n, format, args...));
    };
    out[0] = 0;
    if (!li) {
        add("Layout info NULL\n");
        return static_cast<int>(std::min(n, cap - 1));
    }
    add("Layout info %p\n", static_cast<const void*>(li));
    add("hash 0x%08x flags 0x%x num_panes %d\n", li->hash, li->flags, li->num_panes);
    add("incompatible_version %d preferred_tx_version %d\n", li->incompatible_version,
        li->preferred_tx_version);
    add("size_hint %dx%d logical %dx%d dock %d,%d\n", li->size_hint_w, li->size_hint_h, li->lgl_w,
        li->lgl_h, li->dock_min_y, li->dock_max_y);
    for (int i = 0; i < li->num_panes; ++i) {
        const layout_pane& p = li->panes[i];
        add("  pane %d: flags 0x%04x", i, p.flags);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_UID) {
            add(" uid 0x%08x\n", p.uid);
        } else {
            add("\n");
        }
        add("    physical %dx%d at %d,%d\n", p.w, p.h, p.x, p.y);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO)
            add("    logical %dx%d at %d,%d\n", p.lgl_w, p.lgl_h, p.lgl_x, p.lgl_y);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_SOURCE_INFO) {
            add("    source %dx%d->%dx%d crop %d,%d\n", p.orig_w, p.orig_h, p.scale_w, p.scale_h,
                p.crop_l, p.crop_t);
        }
    }
    add("Layout info %p end\n", static_cast<const void*>(li));
    return static_cast<int>(std::min(n, cap - 1));
}

void layout_info_print(const layout_info* li) {
    char text[8192];
    layout_info_dump(text, sizeof text, li);
    fputs(text, stdout);
}

// Hashes the size hint and, for each distinct pane y, how many panes of which kind start there.
// Pane x and size do not count. A null layout gives 0 and leaves both outputs unwritten.
uint32_t layout_info_classify(const layout_info* li, uint32_t* main_pane_uid,
                              bool* main_pane_uid_valid) {
    if (!li) return 0;
    uint16_t header[19] = {li->size_hint_w, li->size_hint_h};
    // count and counters are views into header, so the loop fills the hashed array directly.
    uint16_t& count = header[2];
    uint16_t* counters = header + 3;
    int32_t ys[16] = {};
    int significant = 0;
    for (int i = 0; i < li->num_panes; ++i) {
        const layout_pane& p = li->panes[i];
        const bool sig = p.flags & LAYOUT_PANE_FLAG_SIGNIFICANT;
        if (sig && (p.flags & LAYOUT_PANE_FLAG_HAS_UID)) {
            ++significant;
            *main_pane_uid = p.uid;
        }
        int row = 0;
        while (row < count && ys[row] < p.y) ++row;
        if (row == count || ys[row] != p.y) {
            // A 17th distinct y adds no row, but its pane has already been considered for the main
            // uid above.
            if (count == 16) continue;
            // Both arrays shift together so that an index means the same row in each: 180 put into
            // 0, 360 gives 0, 180, 360.
            std::copy_backward(ys + row, ys + count, ys + count + 1);
            std::copy_backward(counters + row, counters + count, counters + count + 1);
            ys[row] = p.y;
            counters[row] = 0;
            ++count;
        }
        // Three counts share one number: three panes, one significant and one content, give 3 + 32
        // + 1024 = 1059. They stay apart for up to 31 panes in a row.
        counters[row] = static_cast<uint16_t>(counters[row] + 1 + (sig ? 32 : 0) +
                                              ((p.flags & LAYOUT_PANE_FLAG_CONTENT) ? 1024 : 0));
    }
    *main_pane_uid_valid = significant == 1;
    alignas(4) uint8_t bytes[40] = {};
    uint8_t* q = bytes;
    for (uint16_t v : header) put16(q, v);
    const uint32_t h = media_hash(bytes, 38);
    return h ? h : 1;
}
