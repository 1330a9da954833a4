/*
 * Turns strings into positioned bitmaps for panes, with one font size shared by the texts of a
 * group. On each decide call a group moves through a state machine: it has a font service measure
 * its texts, shrinks the size until they fit, requests glyph bitmaps and puts them on background
 * plaques kept in a cache. Results may come later, so a call goes as far as finished jobs allow
 * and has to be repeated until the group is done. Adding a text, changing a pane or switching the
 * service sends the group back to the start.
 */
#include "media/video/video_compose/video_compose_text_decider.h"

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/generic_cache.h"
#include "media/media_common/media_debug.h"
#include "media/records/video/video_rect.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCacheTypePostProcessed = 1;
constexpr uint32_t kCacheMarkerGood = 0x12563478;
constexpr int kMaxCodePoints = 64;

vn_font_job* stub_new_job(void*) {
    return nullptr;
}
bool stub_request(void*, int, int, const uint32_t*, int, int, int, vn_font_job*) {
    return true;
}
bool stub_ready(void*, vn_font_job*, int) {
    return false;
}
void stub_free(void*, vn_font_job*) {}

// Accepts requests but never reports data as ready, so groups using it wait in the deciding state
// and the null job from stub_new_job is never dereferenced.
const vn_font_service kStub{nullptr,    stub_new_job, stub_request,
                            stub_ready, stub_request, stub_free};

struct font_cache_entry {
    uint32_t type;
    uint32_t marker;
    videosurface* bitmap;
    int16_t x_offset;
    int16_t y_offset;
};

// The cache gives the bitmap reference back when the entry goes.
void release_entry(void* data) {
    auto* e = static_cast<font_cache_entry*>(data);
    if (e && e->bitmap) videosurface_destroy(e->bitmap);
}

#pragma pack(push, 1)
// Hashed and looked up as raw bytes, hence the packing: compiler padding could hold stray values
// and make equal texts miss. The fields add up to 2 + 256 + 3 + 6 + 5 = 272.
struct font_cache_key {
    uint8_t type;
    uint8_t background;
    uint32_t code_points[kMaxCodePoints];
    uint8_t count;
    uint8_t font_index;
    uint8_t font_index2;
    uint16_t pane_width;
    uint16_t pane_height;
    uint16_t size_limit;
    uint8_t pad[5];
};
#pragma pack(pop)
static_assert(sizeof(font_cache_key) == 272, "font cache key is 272 bytes");

uint32_t key_hash(const font_cache_key& key) {
    const auto* p = reinterpret_cast<const uint8_t*>(&key);
    uint32_t h = 0;
    for (size_t i = 0; i < sizeof key; ++i) h = h * 33 + p[i];
    return h;
}

int even(int v) {
    return (v + 1) & ~1;
}

}  // namespace

struct text_group;

struct text_element {
    uint32_t marker = 0;  // media marker, armed by the creator
    uint32_t code_points[kMaxCodePoints] = {};
    uint8_t count = 0;
    uint8_t font_index = 0;
    uint8_t font_index2 = 255;
    int8_t vertical = 0;
    int8_t horizontal = 0;
    uint16_t pane_width = 0;
    uint16_t pane_height = 0;
    uint16_t size_limit = 0;
    vn_font_job* font_job = nullptr;
    // issue_jobs compares this with >=, so the job kinds have to rank none, extent, bitmap.
    int current_job = VN_FONT_JOB_DATA_NONE;
    // Set by decider_add_text and not cleared later; a group lives as long as it has elements, so
    // other functions follow this pointer unchecked.
    text_group* group = nullptr;
    videosurface* bitmap = nullptr;
    int16_t x_offset = 0;
    int16_t y_offset = 0;
    uint8_t background = 0;
};

// An id of 0 marks a private group with exactly one element. Other ids are shared by the texts
// added under the same number.
struct text_group {
    uint32_t marker = 0;  // media marker, armed by the creator
    uint32_t id = 0;
    // Size after pixel aspect correction. Fitting works on unscaled_size, and set_sizes derives
    // this one from it.
    int font_size = 0;
    int unscaled_size = 0;
    text_group_state state = TEXT_GROUP_IDLE;
    std::vector<text_element*> elements;  // head first
};

struct text_decider {
    uint32_t marker = 0;                 // media marker, armed by the creator
    std::vector<text_group*> ungrouped;  // head first
    std::vector<text_group*> grouped;
    media_block_allocator* allocator = nullptr;
    // Never null, since the stub takes over when no service is given, so calls through it need no
    // check.
    const vn_font_service* service = &kStub;
    vn_generic_cache* cache = nullptr;
};

const vn_font_service* vn_font_service_stub() {
    return &kStub;
}

vn_generic_cache* vn_font_cache() {
    // Created on the first call and shared by the deciders that were given no cache of their own.
    static vn_generic_cache* cache = vn_generic_cache_create("font cache", 8, 2, 16u << 20, 30000);
    return cache;
}

text_decider* text_decider_create(media_block_allocator* allocator) {
    vn_media_assert(allocator != nullptr, "text decider allocator");
    if (!allocator) return nullptr;
    auto* d = new text_decider();
    media_marker_set(&d->marker);
    d->allocator = allocator;
    return d;
}

void text_decider_destroy(text_decider* d) {
    if (!d) return;
    media_marker_check(&d->marker, "text decider");
    // Texts have to be removed before the decider goes: the lists hold plain pointers, so leftover
    // groups and elements would not be freed with it.
    vn_media_assert(d->ungrouped.empty(), "text_decider->ungrouped == 0");
    vn_media_assert(d->grouped.empty(), "text_decider->grouped == 0");
    media_marker_destroy(&d->marker, "text decider");
    delete d;
}

void text_decider_set_font_cache(text_decider* d, vn_generic_cache* cache) {
    if (d) d->cache = cache;
}

text_element* decider_add_text(text_decider* d, const uint32_t* code_points, int count,
                               int font_index, int font_index2, int vertical, int horizontal,
                               uint32_t group_id, int background) {
    if (!d) return nullptr;
    vn_debugout_write("decider_add_text", group_id, static_cast<uint32_t>(count), 0, 0);
    auto* e = new text_element();
    media_marker_set(&e->marker);
    // Null code points make an empty text, and anything past 64 is cut off, which keeps the copy
    // inside the array.
    e->count = static_cast<uint8_t>(std::clamp(code_points ? count : 0, 0, kMaxCodePoints));
    if (e->count) std::memcpy(e->code_points, code_points, e->count * sizeof(uint32_t));
    e->font_index = static_cast<uint8_t>(font_index);
    e->font_index2 = static_cast<uint8_t>(font_index2);
    e->vertical = static_cast<int8_t>(std::clamp(vertical, -1, 1));
    e->horizontal = static_cast<int8_t>(std::clamp(horizontal, -1, 1));
    e->background = static_cast<uint8_t>(std::clamp(background, 0, 3));
    text_group* g = nullptr;
    // Id 0 skips the search, so each such text gets a group, and thereby a size, of its own.
    if (group_id) {
        auto it = std::find_if(d->grouped.begin(), d->grouped.end(),
                               [&](text_group* t) { return t->id == group_id; });
        if (it != d->grouped.end()) g = *it;
    }
    if (!g) {
        g = new text_group();
        media_marker_set(&g->marker);
        g->id = group_id;
        auto& list = group_id ? d->grouped : d->ungrouped;
        list.insert(list.begin(), g);
    }
    g->elements.insert(g->elements.begin(), e);
    // A newcomer can force a smaller common size, so even a finished group is decided again.
    g->state = TEXT_GROUP_IDLE;
    e->group = g;
    vn_debugout_write("decider_add_text done", 0, 0, 0, 0);
    return e;
}

namespace {

void free_job(text_decider* d, text_element* e) {
    if (e->font_job) d->service->free_job(d->service->context, e->font_job);
    e->font_job = nullptr;
    // Has to be reset along with the job, or issue_jobs would take the element as already served
    // and never request again.
    e->current_job = VN_FONT_JOB_DATA_NONE;
}

void release_bitmap(text_element* e) {
    if (e->bitmap) videosurface_destroy(e->bitmap);
    e->bitmap = nullptr;
}

void unlink(std::vector<text_group*>* list, text_group* g) {
    auto it = std::find(list->begin(), list->end(), g);
    vn_media_assert(it != list->end(), "*text_group_ptr");
    if (it != list->end()) list->erase(it);
}

}  // namespace

void decider_remove_text(text_decider* d, text_element* e) {
    if (!d || !e) return;
    media_marker_check(&e->marker, "text element");
    text_group* g = e->group;
    // A shared group disappears with its last text. The texts that stay keep the state and size
    // they had.
    if (g->id) {
        auto it = std::find(g->elements.begin(), g->elements.end(), e);
        vn_media_assert(it != g->elements.end(), "*text_element_ptr");
        g->elements.erase(it);
        if (g->elements.empty()) {
            unlink(&d->grouped, g);
            media_marker_destroy(&g->marker, "text group");
            delete g;
        }
    } else {
        vn_media_assert(g->elements.size() == 1 && g->elements[0] == e,
                        "text_group->elements == text_element");
        unlink(&d->ungrouped, g);
        media_marker_destroy(&g->marker, "text group");
        delete g;
    }
    // The current service is the right one to free the job, because switching services frees the
    // jobs of the old one first.
    free_job(d, e);
    release_bitmap(e);
    media_marker_destroy(&e->marker, "text element");
    delete e;
}

void decider_set_pane(text_element* e, int width, int height, int size_limit) {
    if (!e) return;
    const auto w = static_cast<uint16_t>(std::clamp(width, 0, 0xFFFF));
    const auto h = static_cast<uint16_t>(std::clamp(height, 0, 0xFFFF));
    const auto l = static_cast<uint16_t>(std::clamp(size_limit, 0, 0xFFFF));
    // Setting the same pane repeatedly is cheap: once a job has been requested, an unchanged pane
    // leaves the group alone, where a reset would make the next decide call drop its jobs and
    // bitmaps. The comparison uses the clamped values, as those are what is stored.
    if (e->current_job != VN_FONT_JOB_DATA_NONE && e->pane_width == w && e->pane_height == h &&
        e->size_limit == l)
        return;
    e->pane_width = w;
    e->pane_height = h;
    e->size_limit = l;
    // One changed pane restarts the whole group, because the size is common to its texts.
    e->group->state = TEXT_GROUP_IDLE;
}

namespace {

// Drops jobs and bitmaps, which belong to the old size, and returns upper lowered to the smallest
// pane height or size limit in the group: panes 40 and 30 high with limits of 36 give 30.
int clear_group(text_decider* d, text_group* g, int upper) {
    int s = upper;
    for (text_element* e : g->elements) {
        free_job(d, e);
        release_bitmap(e);
        s = std::min(s, std::min<int>(e->pane_height, e->size_limit));
    }
    return s;
}

void set_sizes(text_group* g, int unscaled, int par_x, int par_y) {
    g->unscaled_size = unscaled;
    // At a pixel aspect of 12:11 an unscaled 36 becomes 36 * 11 / 12 = 33. A zero aspect term
    // leaves the size unchanged.
    g->font_size = (par_y && par_x) ? unscaled * par_y / par_x : unscaled;
}

// Issues jobs of one kind for the elements that have no job of it yet; false
// when the service refused (the rest is asked on a later run).
bool issue_jobs(text_decider* d, text_group* g, int kind) {
    const vn_font_service* s = d->service;
    for (text_element* e : g->elements) {
        // Elements already at this stage or a later one are skipped, so a retry after a refusal
        // resumes with those still missing. One job object serves both the extent and the bitmap
        // request.
        if (e->current_job >= kind) continue;
        if (!e->font_job) e->font_job = s->new_job(s->context);
        auto request = kind == VN_FONT_JOB_DATA_EXTENT ? s->request_extent : s->request_bitmap;
        if (!request(s->context, e->font_index, e->font_index2, e->code_points, e->count,
                     g->font_size, g->unscaled_size, e->font_job))
            return false;
        e->current_job = kind;
    }
    return true;
}

// Shrinks the size until every text fits; true once decided.
bool decide_sizes(text_decider* d, text_group* g, int par_x, int par_y) {
    int u = g->unscaled_size;
    bool pending = false;
    bool incomplete = false;
    for (text_element* e : g->elements) {
        // An earlier request for this element was refused, so there is nothing to poll yet.
        if (e->current_job == VN_FONT_JOB_DATA_NONE) {
            incomplete = true;
            continue;
        }
        if (!d->service->data_ready(d->service->context, e->font_job, VN_FONT_JOB_DATA_EXTENT)) {
            pending = true;
            continue;
        }
        const int extent = e->font_job->extent_width;
        // Assumes that width grows in proportion to size: a text 400 wide at size 40 in a pane of
        // 300 asks for 300 * 40 / 400 = 30. The smallest such value in the group wins.
        if (extent > 0 && e->pane_width < extent)
            u = std::min(u, static_cast<int>(static_cast<int64_t>(e->pane_width) *
                                             g->unscaled_size / extent));
    }
    // One text that is too wide triggers the shrink without waiting for the others, whose
    // measurements at the old size are of no more use. The new size is an estimate, so the extents
    // are requested again and checked on a later call. Each round is strictly smaller, so the
    // shrinking comes to an end.
    if (u < g->unscaled_size) {
        vn_debugout_write("resize", static_cast<uint32_t>(u), 0, 0, 0);
        set_sizes(g, clear_group(d, g, u), par_x, par_y);
        issue_jobs(d, g, VN_FONT_JOB_DATA_EXTENT);
        return false;
    }
    if (incomplete) {
        issue_jobs(d, g, VN_FONT_JOB_DATA_EXTENT);
        return false;
    }
    // Even when the answers so far fit, the size is not final while one is outstanding, as that
    // text may still need a smaller one.
    return !pending;
}

// Bitmaps ready for every element; issues the missing bitmap jobs.
bool bitmaps_ready(text_decider* d, text_group* g) {
    for (text_element* e : g->elements) {
        // Picks up bitmap jobs that were refused before. Even if they are accepted now, polling
        // waits for the next call.
        if (e->current_job != VN_FONT_JOB_DATA_BITMAP) {
            issue_jobs(d, g, VN_FONT_JOB_DATA_BITMAP);
            return false;
        }
    }
    for (text_element* e : g->elements) {
        if (!d->service->data_ready(d->service->context, e->font_job, VN_FONT_JOB_DATA_BITMAP))
            return false;
    }
    return true;
}

font_cache_key make_key(const text_element* e) {
    font_cache_key k;
    // The pad bytes are part of the hash, so they have to be zeroed for equal texts to match. Code
    // points past the count are already zero in the element.
    std::memset(&k, 0, sizeof k);
    k.type = kCacheTypePostProcessed;
    k.background = e->background;
    std::memcpy(k.code_points, e->code_points, sizeof k.code_points);
    k.count = e->count;
    k.font_index = e->font_index;
    k.font_index2 = e->font_index2;
    k.pane_width = e->pane_width;
    k.pane_height = e->pane_height;
    k.size_limit = e->size_limit;
    return k;
}

int scaled(int v, int par_x, int par_y) {
    return (par_y && par_x) ? v * par_y / par_x : v;
}

// Puts the glyphs on their background plaque.
font_cache_entry decorate(const text_element* e, const vn_font_job* job, int par_x, int par_y) {
    const int L = job->line_height;
    const uint32_t black_half = (VIDEOUTILS_BLACK_YUV & 0x00FFFFFFu) | (128u << 24);
    font_cache_entry entry{kCacheTypePostProcessed, kCacheMarkerGood, nullptr, 0, 0};
    int tx = 0;
    int ty = 0;
    if (e->background == 1) {
        // A line height of 31 gives r = 16. Horizontal measures go through scaled and vertical
        // ones do not, so both margins look alike on non-square pixels; at 12:11 the x offset is
        // 30 * 11 / 12 = 27, made even as 28.
        const int r = even(L / 2);
        entry.bitmap = videosurface_plaque(
            job->glyph_w, job->glyph_h, 1, static_cast<uint32_t>(scaled(r, par_x, par_y)),
            static_cast<uint32_t>(r), black_half, scaled(2 * r, par_x, par_y), 2 * r, &tx, &ty);
        entry.x_offset = static_cast<int16_t>(even(scaled(2 * (L / 2), par_x, par_y)));
        entry.y_offset = static_cast<int16_t>(r);
    } else if (e->background == 2 || e->background == 3) {
        // Backgrounds 2 and 3 span the pane's width, so their x_offset stays 0. They differ in
        // colour and in the top byte, 128 against 52.
        const uint32_t colour =
            e->background == 2
                ? black_half
                : (videoutils_colour_value(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 7) & 0x00FFFFFFu) |
                      (52u << 24);
        entry.bitmap =
            videosurface_plaque(job->glyph_w, job->glyph_h, 2, std::max<uint32_t>(2, e->pane_width),
                                colour, 0, 0, 0, &tx, &ty);
        entry.y_offset = static_cast<int16_t>(even(L / 2));
    } else {
        entry.bitmap = videosurface_plaque(job->glyph_w, job->glyph_h, 0, 0, 0, 0, 0, 0, &tx, &ty);
        entry.x_offset = static_cast<int16_t>(even(scaled(L / 2, par_x, par_y)));
        entry.y_offset = static_cast<int16_t>(even(L / 2));
    }
    // Without glyphs the plaque goes out bare. Without a plaque the entry keeps a null bitmap,
    // which render_group accepts and leaves the element without one.
    if (entry.bitmap && job->glyphs) {
        const video_rect box{static_cast<int16_t>(job->glyph_x), static_cast<int16_t>(job->glyph_y),
                             static_cast<int16_t>(job->glyph_w),
                             static_cast<int16_t>(job->glyph_h)};
        // Even coordinates keep the half-resolution chroma of 4:2:0 pictures aligned with the
        // luma.
        const video_coords at{static_cast<int16_t>(tx & ~1), static_cast<int16_t>(ty & ~1)};
        videosurface_clipped_copy(entry.bitmap, at, job->glyphs, box, nullptr);
    }
    return entry;
}

void render_group(text_decider* d, text_group* g, int par_x, int par_y) {
    vn_generic_cache* cache = d->cache ? d->cache : vn_font_cache();
    vn_media_assert(cache != nullptr, "vn_font_cache");
    for (text_element* e : g->elements) {
        const font_cache_key key = make_key(e);
        const uint32_t hash = key_hash(key);
        vn_generic_cache_block* block = vn_generic_cache_lookup(cache, hash, &key, sizeof key);
        if (!block) {
            const font_cache_entry entry = decorate(e, e->font_job, par_x, par_y);
            // Charged at one and a half bytes a pixel, the size of a 4:2:0 picture: 320x48 costs
            // 23040.
            const int cost = entry.bitmap ? entry.bitmap->width * entry.bitmap->height * 3 / 2 : 0;
            block = vn_generic_cache_block_create(&key, sizeof key, &entry, sizeof entry,
                                                  release_entry, static_cast<uint32_t>(cost));
            vn_generic_cache_insert(cache, block, hash);
        }
        // Points into the block, so it must not be used after the release at the end of the loop.
        const auto* entry = static_cast<font_cache_entry*>(vn_generic_cache_block_data(block));
        release_bitmap(e);
        if (entry->marker == kCacheMarkerGood && entry->bitmap) {
            // The element takes a reference of its own, so its bitmap stays valid after the cache
            // drops the entry.
            e->bitmap = videosurface_reference(entry->bitmap);
            e->x_offset = entry->x_offset;
            e->y_offset = entry->y_offset;
        }
        vn_generic_cache_block_release(block);
    }
}

void process_group(text_decider* d, text_group* g, int par_x, int par_y) {
    // With results at hand, a single call can carry a group from idle to done; otherwise it
    // returns at the first step that has to wait.
    switch (g->state) {
        case TEXT_GROUP_IDLE:
            // INT_MAX sets no upper bound, so fitting starts from the smallest pane height or size
            // limit and goes down from there.
            set_sizes(g, clear_group(d, g, INT_MAX), par_x, par_y);
            [[fallthrough]];
        case TEXT_GROUP_PRECHARGING_EXTENT:
            // The state moves on before the requests are made. After a refusal the next call then
            // enters decide_sizes, which asks for the missing extents without clearing those
            // already under way.
            g->state = TEXT_GROUP_DECIDING;
            if (!issue_jobs(d, g, VN_FONT_JOB_DATA_EXTENT)) return;
            [[fallthrough]];
        case TEXT_GROUP_DECIDING:
            if (!decide_sizes(d, g, par_x, par_y)) return;
            [[fallthrough]];
        case TEXT_GROUP_PRECHARGING_BITMAP:
            // Set ahead of the requests for the same reason: bitmaps_ready retries the refused
            // ones.
            g->state = TEXT_GROUP_DECIDED;
            if (!issue_jobs(d, g, VN_FONT_JOB_DATA_BITMAP)) return;
            [[fallthrough]];
        case TEXT_GROUP_DECIDED:
            if (!bitmaps_ready(d, g)) return;
            g->state = TEXT_GROUP_RENDERED_TEXT;
            [[fallthrough]];
        case TEXT_GROUP_RENDERED_TEXT:
            render_group(d, g, par_x, par_y);
            g->state = TEXT_GROUP_DONE;
            return;
        // Stays here, even if another pixel aspect is passed in, until a new text, pane or service
        // makes the group idle.
        case TEXT_GROUP_DONE:
            return;
    }
    vn_media_assert(false, "text group state %d", static_cast<int>(g->state));
}

bool has_pane(const text_group* g) {
    // One pane with a real area is enough to start the group; before that it is left untouched.
    return std::any_of(g->elements.begin(), g->elements.end(), [](const text_element* e) {
        return e->pane_width > 0 && e->pane_height > 0;
    });
}

}  // namespace

// Jobs belong to the service that made them: they are freed through it
// before the service changes, and every group is decided again.
void text_decider_set_font_service(text_decider* d, const vn_font_service* service) {
    if (!d) return;
    for (auto* list : {&d->ungrouped, &d->grouped}) {
        for (text_group* g : *list) {
            clear_group(d, g, INT_MAX);
            g->state = TEXT_GROUP_IDLE;
        }
    }
    d->service = service ? service : &kStub;
}

void text_decider_decide(text_decider* d, int par_x, int par_y) {
    if (!d) return;
    vn_debugout_write("text_decider_decide", 0, 0, 0, 0);
    for (auto* list : {&d->ungrouped, &d->grouped}) {
        for (text_group* g : *list) {
            if (has_pane(g)) process_group(d, g, par_x, par_y);
        }
    }
}

videosurface* text_decider_get_bitmap(text_element* e, int* x_out, int* y_out) {
    // Nothing is returned until the whole group is done, and x_out and y_out are then left
    // unwritten.
    if (!e || e->group->state != TEXT_GROUP_DONE || !e->bitmap) return nullptr;
    const int bw = e->bitmap->width;
    const int bh = e->bitmap->height;
    // In a pane 400 wide, a bitmap 300 wide with an offset of 16 lands at 16 on the left, 50 in
    // the centre and 84 on the right. A bitmap larger than the pane can give a negative position.
    const int x = e->horizontal < 0   ? e->x_offset
                  : e->horizontal > 0 ? e->pane_width - bw - e->x_offset
                                      : (e->pane_width - bw) / 2;
    const int y = e->vertical < 0   ? e->y_offset
                  : e->vertical > 0 ? e->pane_height - bh - e->y_offset
                                    : (e->pane_height - bh) / 2;
    if (x_out) *x_out = x;
    if (y_out) *y_out = y;
    // The caller gets a reference of its own and has to give it back.
    return videosurface_reference(e->bitmap);
}

text_group_state text_decider_group_state(const text_element* e) {
    return e ? e->group->state : TEXT_GROUP_IDLE;
}

// 0 also stands for a group that has not been through its first decide run.
int text_decider_unscaled_size(const text_element* e) {
    return e ? e->group->unscaled_size : 0;
}
