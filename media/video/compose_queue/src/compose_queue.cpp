/*
 * Queues solids and surface copies for one frame as packed records in a byte buffer and turns them
 * into one output surface when the frame ends. Each operation is clipped to the frame and the clip
 * rectangle when it is queued, grows the bounding box and cancels the remembered passthrough
 * picture; a copy may then become the new one. At the end of the frame that picture is returned as
 * a view, or two passes run over the buffer: the first shifts, clips and disables records, the
 * second draws them. Queued surfaces are held by reference until the frame ends, and a queue may
 * only be destroyed between frames.
 */
#include "media/video/compose_queue/compose_queue.h"

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/records/video/video_rect.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Operation buffer: one code byte (low 7 bits the kind, bit 7 "disabled")
// at the current offset, its record at the next multiple of 8 strictly after
// it, the next operation right after the record.

namespace {

// check() accepts only the alive value; compose_queue_destroy() writes the dead one just before it
// frees the queue.
constexpr uint32_t kMarkerAlive = 0x3637FA5F;
constexpr uint32_t kMarkerDead = 0xB245217D;
constexpr uint8_t kSolid = 1;
constexpr uint8_t kCopy = 2;
constexpr uint8_t kDisabled = 0x80;
constexpr size_t kMaxSources = 1024 * 1024;
// One million copy records of 16 bytes, 16 MiB. append() asserts on it.
constexpr size_t kMaxBuffer = 1024 * 1024 * sizeof(compose_queue_op_surface_copy_t);

struct Rect {
    int x, y, w, h;
    // Negative sizes count as empty, because intersect() returns them for rectangles that do not
    // touch.
    bool empty() const { return w <= 0 || h <= 0; }
};

struct SolidRecord {
    int16_t x, y, w, h;
    uint32_t colour;
};
// for_each_op() steps over the records by these sizes, so they are pinned here.
static_assert(sizeof(SolidRecord) == 12, "solid record layout");
static_assert(sizeof(compose_queue_op_surface_copy_t) == 16, "copy record layout");

// Disjoint inputs give a negative size: x from 0 to 10 against x from 20 to 25 gives x 20 and w 10
// - 20 = -10. Callers have to test empty() or clamp the size.
Rect intersect(const Rect& a, const Rect& b) {
    const int x = std::max(a.x, b.x);
    const int y = std::max(a.y, b.y);
    return Rect{x, y, std::min(a.x + a.w, b.x + b.w) - x, std::min(a.y + a.h, b.y + b.h) - y};
}

// Clips a copy of (sx, sy, w, h) to (dx, dy): the destination to bounds, the
// source to src_w x src_h, both by the same amount.
void clip_copy(int* sx, int* sy, int* dx, int* dy, int* w, int* h, const Rect& bounds, int src_w,
               int src_h) {
    Rect d = intersect(Rect{*dx, *dy, *w, *h}, bounds);
    // Places the whole source in destination coordinates, so one more intersection clips to it.
    // With sx 10, dx 0 and a source 100 wide it covers -10 to 90, and a copy 200 wide shrinks to
    // 90. The source then moves by as much as the destination did: dx -5 clipped to 0 makes sx 5
    // larger. That shift needs the old *dx, so it comes before *dx is overwritten.
    d = intersect(d, Rect{*dx - *sx, *dy - *sy, src_w, src_h});
    *sx += d.x - *dx;
    *sy += d.y - *dy;
    *dx = d.x;
    *dy = d.y;
    *w = std::max(0, d.w);
    *h = std::max(0, d.h);
}

}  // namespace

// State of one queue. dst, parent and each entry of sources hold a reference that this queue must
// release; between frames all three are empty.
struct compose_queue {
    uint32_t marker = kMarkerAlive;
    videosurface* dst = nullptr;
    // Each surface is listed once, and copy records refer to it by its index.
    std::vector<videosurface*> sources;
    std::vector<uint8_t> buf;
    // Offset of the first operation that will be drawn. first_pass() moves it forward past
    // operations that are hidden.
    size_t start = 0;
    // Counts queued operations, including those disabled later; starts again at 0 when the queue
    // is emptied.
    int ops = 0;
    Rect clip{0, 0, 0, 0};
    // Bounding box of the drawn area in frame coordinates, used for cropping and to judge
    // passthrough.
    Rect box{0, 0, 0, 0};
    uint32_t format = 0;
    int width = 0;
    int height = 0;
    bool started = false;
    // The picture that could stand for the whole frame. It is null unless the most recent queued
    // operation was a copy that qualified.
    videosurface* parent = nullptr;
    int parent_x = 0;
    int parent_y = 0;
    uint32_t out_flags = 0;
    uint32_t frame_flags = 0;
};

namespace {

void check(const compose_queue* q) {
    vn_media_assert(q && q->marker == kMarkerAlive, "bad compose queue marker %x",
                    q ? q->marker : 0u);
}

// Called for each operation that is really queued: once something is drawn over the picture, a
// view of it would no longer show the frame.
void release_parent(compose_queue* q) {
    if (q->parent) videosurface_destroy(q->parent);
    q->parent = nullptr;
}

void release_sources(compose_queue* q) {
    for (videosurface* s : q->sources) videosurface_destroy(s);
    q->sources.clear();
}

// Keeps the bounding box and the output flags, which describe the frame and not the buffer. The
// vector also keeps its capacity for the operations that follow.
void discard_ops(compose_queue* q) {
    release_sources(q);
    q->buf.clear();
    q->start = 0;
    q->ops = 0;
}

template <typename Record>
void append(compose_queue* q, uint8_t kind, const Record& r) {
    const size_t at = q->buf.size();
    // The + 8 puts the record strictly after the code byte: offset 0 gives 8, 20 gives 24, 24
    // gives 32. A first solid takes bytes 8 to 19, so the next code byte is at 20 and its record
    // at 24. for_each_op() repeats this formula, and the two must stay the same.
    const size_t rec = (at + 8) & ~size_t{7};
    const size_t end = rec + sizeof(Record);
    vn_media_assert(end <= kMaxBuffer, "compose queue buffer full %d", static_cast<int>(end));
    // Grows in steps of 256 bytes.
    if (end > q->buf.capacity()) q->buf.reserve((end + 255) & ~size_t{255});
    // Zeroes the gap between code byte and record.
    q->buf.resize(end, 0);
    q->buf[at] = kind;
    // The buffer is plain bytes, so records go in and out by memcpy and not through a cast
    // pointer.
    std::memcpy(&q->buf[rec], &r, sizeof(Record));
    ++q->ops;
}

void grow_box(compose_queue* q, const Rect& r) {
    // An operation that was clipped away can have a position outside everything drawn and must not
    // stretch the box.
    if (r.empty()) return;
    Rect& b = q->box;
    const int x = std::min(b.x, r.x);
    const int y = std::min(b.y, r.y);
    // Both sizes are worked out from the old right and bottom edges, so b.x and b.y may change
    // only afterwards.
    b.w = std::max(r.x + r.w, b.x + b.w) - x;
    b.h = std::max(r.y + r.h, b.y + b.h) - y;
    b.x = x;
    b.y = y;
}

uint16_t source_index(compose_queue* q, videosurface* s) {
    // A surface used again gets its old index and no second reference, so release_sources()
    // releases each one once.
    auto it = std::find(q->sources.begin(), q->sources.end(), s);
    if (it != q->sources.end()) return static_cast<uint16_t>(it - q->sources.begin());
    vn_media_assert(q->sources.size() < kMaxSources, "compose queue sources full");
    q->sources.push_back(videosurface_reference(s));
    return static_cast<uint16_t>(q->sources.size() - 1);
}

Rect frame_rect(const compose_queue* q) {
    return Rect{0, 0, q->width, q->height};
}

}  // namespace

compose_queue* compose_queue_create() {
    vn_debugout_write("cq create", 0, 0, 0, 0);
    auto q = std::make_unique<compose_queue>();
    vn_debugout_write("cq create ok", 0, 0, 0, 0);
    return q.release();
}

void compose_queue_destroy(compose_queue* q) {
    if (!q) return;
    check(q);
    vn_media_assert(!q->started, "compose queue destroyed mid-frame");
    // Holds after compose_queue_end_frame(), which drops all sources and the parent on both of its
    // paths.
    vn_media_assert(q->sources.empty() && !q->parent, "compose queue destroyed holding surfaces");
    if (q->dst) videosurface_destroy(q->dst);
    q->marker = kMarkerDead;
    delete q;
}

void compose_queue_start_frame(compose_queue* q, videosurface* surface, uint32_t format, int width,
                               int height, uint32_t flags) {
    check(q);
    vn_debugout_write("cq frame 1", format, static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height), flags);
    // Frames do not nest: end_frame must come before the next start.
    vn_media_assert(!q->started, "compose queue frame started twice");
    if (q->dst) videosurface_destroy(q->dst);
    q->dst = nullptr;
    if (surface) {
        // A given destination sets the size and format itself and must really be drawn into.
        // Passthrough would return another surface, and cropping another size, so neither flag may
        // come with it.
        vn_media_assert(
            !(flags & (COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH | COMPOSE_QUEUE_FLAG_AUTO_CROP)) &&
                width == 0 && height == 0,
            "compose queue: bad flags %x with a destination", flags);
        q->dst = videosurface_reference(surface);
        format = surface->fmt;
        width = surface->width;
        height = surface->height;
    } else {
        vn_media_assert(videosurface_validate_dimensions(format, width, height),
                        "compose queue: bad frame %dx%d", width, height);
    }
    q->format = format;
    q->width = width;
    q->height = height;
    release_parent(q);
    q->out_flags = 0;
    q->frame_flags = flags;
    // Reads q->width and q->height, so it has to follow their assignment.
    q->clip = frame_rect(q);
    // An inside-out box whose right and bottom edges are 0, so the first rectangle replaces it
    // entirely. In a 640 x 360 frame it is (640, 360, -640, -360); adding (10, 20, 100, 50) gives
    // x min(640, 10) = 10 and w max(110, 0) - 10 = 100.
    q->box = Rect{width, height, -width, -height};
    q->started = true;
}

void compose_queue_start_frame_new(compose_queue* q, uint32_t format, int width, int height,
                                   uint32_t flags) {
    compose_queue_start_frame(q, nullptr, format, width, height, flags);
}

void compose_queue_start_frame_surface(compose_queue* q, videosurface* surface, uint32_t flags) {
    compose_queue_start_frame(q, surface, 0, 0, 0, flags);
}

void compose_queue_set_clip(compose_queue* q, int x, int y, int width, int height) {
    check(q);
    vn_debugout_write("cq set clip 1", static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                      static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // Stored as given, even if it reaches outside the frame, since each operation also intersects
    // with the frame. It affects only operations queued afterwards; those already in the buffer
    // have been clipped.
    q->clip = Rect{x, y, width, height};
}

void compose_queue_reset_clip(compose_queue* q) {
    check(q);
    vn_debugout_write("cq reset clip", 0, 0, 0, 0);
    q->clip = frame_rect(q);
}

void compose_queue_solid(compose_queue* q, int x, int y, int width, int height, uint32_t colour,
                         uint32_t flags) {
    check(q);
    vn_debugout_write("cq solid 1", static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                      static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const Rect r = intersect(intersect(Rect{x, y, width, height}, frame_rect(q)), q->clip);
    // Uses the clipped rectangle, so only visible pixels count. A background passed with NO_EXTENT
    // is still drawn but does not keep the output from being cropped to the panes.
    if (!(flags & COMPOSE_QUEUE_OP_NO_EXTENT)) grow_box(q, r);
    if (r.empty()) return;
    append(q, kSolid,
           SolidRecord{static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                       static_cast<int16_t>(r.w), static_cast<int16_t>(r.h), colour});
    // Comes after the test for an empty rectangle: a solid that draws nothing leaves the
    // passthrough picture valid.
    release_parent(q);
}

namespace {

// Whether a copy that took whole, opaque surface qualifies as the frame's
// passthrough picture; sets the output flags either way.
void consider_passthrough(compose_queue* q, videosurface* s, int sx, int sy, int dx, int dy, int w,
                          int h, uint8_t alpha) {
    const bool alpha_plane = videosurface_has_alpha(s);
    // The values are those after clipping, so a picture that lost even one row or column fails
    // here. The flags add up over the frame; a later copy that qualifies does not clear them.
    if (sx || sy || w != s->width || h != s->height || alpha != 255 || alpha_plane) {
        q->out_flags |= COMPOSE_QUEUE_OUT_SCALED | COMPOSE_QUEUE_OUT_NOT_PASSTHROUGH;
        if (alpha_plane) q->out_flags |= COMPOSE_QUEUE_OUT_ALPHA;
        return;
    }
    bool candidate;
    if (!(q->frame_flags & COMPOSE_QUEUE_FLAG_AUTO_CROP)) {
        // Without cropping a difference of up to 2 pixels is accepted: a 1278 x 718 picture at (1,
        // 1) in a 1280 x 720 frame qualifies. The caller then gets the smaller picture together
        // with its offset.
        candidate = std::abs(dx) <= 2 && std::abs(dy) <= 2 && std::abs(w - q->width) <= 2 &&
                    std::abs(h - q->height) <= 2;
        if (candidate)
            vn_debugout_write("cq passthrough_parent no crop", static_cast<uint32_t>(dx),
                              static_cast<uint32_t>(dy), 0, 0);
    } else {
        // With cropping the picture may lie anywhere but must equal the bounding box, which
        // already includes this copy. An earlier operation that reached beyond the picture would
        // have made the box larger.
        candidate = dx == q->box.x && dy == q->box.y && w == q->box.w && h == q->box.h;
        if (candidate)
            vn_debugout_write("cq passthrough_parent crop", static_cast<uint32_t>(dx),
                              static_cast<uint32_t>(dy), 0, 0);
    }
    if (!candidate) {
        q->out_flags |= COMPOSE_QUEUE_OUT_NOT_PASSTHROUGH;
        return;
    }
    vn_debugout_write("cq copy set passthrough", static_cast<uint32_t>(dx),
                      static_cast<uint32_t>(dy), 0, 0);
    // Takes a reference without releasing an old one, so release_parent() must have run before.
    q->parent = videosurface_reference(s);
    q->parent_x = dx;
    q->parent_y = dy;
}

}  // namespace

void compose_queue_copy(compose_queue* q, int sx, int sy, int dx, int dy, int w, int h,
                        videosurface* s, uint8_t alpha, uint32_t flags) {
    check(q);
    vn_debugout_write("cq copy 1", static_cast<uint32_t>(dx), static_cast<uint32_t>(dy),
                      static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (!s) return;
    // Clips first, so that the box, the coverage test and the record all use the same visible
    // part.
    clip_copy(&sx, &sy, &dx, &dy, &w, &h, intersect(frame_rect(q), q->clip), s->width, s->height);
    if (!(flags & COMPOSE_QUEUE_OP_NO_EXTENT)) grow_box(q, Rect{dx, dy, w, h});
    // An opaque copy over the whole frame hides everything queued so far, so that is thrown away
    // here, with its surface references, instead of being drawn. This must precede source_index():
    // the discard empties the source list, and an index taken earlier would point to nothing.
    if (alpha == 255 && dx == 0 && dy == 0 && w == q->width && h == q->height &&
        !videosurface_has_alpha(s))
        discard_ops(q);
    if (w <= 0 || h <= 0) return;
    const uint16_t index = source_index(q, s);
    append(q, kCopy,
           compose_queue_op_surface_copy_t{static_cast<int16_t>(sx), static_cast<int16_t>(sy),
                                           static_cast<int16_t>(w), static_cast<int16_t>(h),
                                           static_cast<int16_t>(dx), static_cast<int16_t>(dy),
                                           index, alpha, 0});
    // The old picture goes first, then this copy is judged: only the last thing drawn can stand
    // for the whole frame.
    release_parent(q);
    consider_passthrough(q, s, sx, sy, dx, dy, w, h, alpha);
}

namespace {

// Walks the buffer in queue order and passes each code byte's offset, its kind without the
// disabled bit and its record. The callback may change records and flags but must not resize the
// buffer, because rec points into it.
template <typename Fn>
void for_each_op(compose_queue* q, size_t from, Fn fn) {
    size_t at = from;
    while (at < q->buf.size()) {
        const size_t rec = (at + 8) & ~size_t{7};
        const uint8_t kind = q->buf[at] & 0x7F;
        // The kind gives the length of the record, so after an unknown one the next operation
        // could not be found.
        vn_media_assert(kind == kSolid || kind == kCopy, "unknown compose_queue op %d", kind);
        const size_t end =
            rec + (kind == kSolid ? sizeof(SolidRecord) : sizeof(compose_queue_op_surface_copy_t));
        fn(at, kind, &q->buf[rec]);
        at = end;
    }
}

// Moves every operation by -origin and clips it to the destination; an
// opaque copy that covers the whole destination hides everything before it.
void first_pass(compose_queue* q, int ox, int oy) {
    const Rect bounds{0, 0, q->dst->width, q->dst->height};
    for_each_op(q, q->start, [&](size_t at, uint8_t kind, uint8_t* rec) {
        if (kind == kSolid) {
            SolidRecord r;
            std::memcpy(&r, rec, sizeof r);
            // Turns frame coordinates into output coordinates: with a crop starting at (100, 50),
            // a solid at (120, 60) lands at (20, 10).
            const Rect c = intersect(Rect{r.x - ox, r.y - oy, r.w, r.h}, bounds);
            r = SolidRecord{static_cast<int16_t>(c.x), static_cast<int16_t>(c.y),
                            static_cast<int16_t>(c.w), static_cast<int16_t>(c.h), r.colour};
            std::memcpy(rec, &r, sizeof r);
            // Disabled and not removed, since removing a record would shift the offsets of all
            // later ones.
            if (c.empty()) q->buf[at] |= kDisabled;
            return;
        }
        compose_queue_op_surface_copy_t r;
        std::memcpy(&r, rec, sizeof r);
        vn_media_assert(r.src_index < q->sources.size(), "compose queue: bad source %d",
                        r.src_index);
        videosurface* s = q->sources[r.src_index];
        int sx = r.src_x, sy = r.src_y, dx = r.dst_x - ox, dy = r.dst_y - oy, w = r.w, h = r.h;
        clip_copy(&sx, &sy, &dx, &dy, &w, &h, bounds, s->width, s->height);
        r = compose_queue_op_surface_copy_t{static_cast<int16_t>(sx),
                                            static_cast<int16_t>(sy),
                                            static_cast<int16_t>(w),
                                            static_cast<int16_t>(h),
                                            static_cast<int16_t>(dx),
                                            static_cast<int16_t>(dy),
                                            r.src_index,
                                            r.alpha,
                                            0};
        std::memcpy(rec, &r, sizeof r);
        // A covering copy moves q->start to itself, and the last such copy wins.
        // compose_queue_copy() tests against the whole frame; this finds copies that cover only a
        // cropped output, such as a 400 x 300 copy at (10, 10) when the box is exactly that. The
        // walk goes on unaffected, because it took its start offset by value.
        if (w <= 0 || h <= 0)
            q->buf[at] |= kDisabled;
        else if (r.alpha == 255 && dx == 0 && dy == 0 && w == bounds.w && h == bounds.h &&
                 !videosurface_has_alpha(s))
            q->start = at;
    });
}

// Draws in queue order, so later operations end up on top. It relies on first_pass() for
// coordinates that lie inside both destination and source.
void second_pass(compose_queue* q) {
    for_each_op(q, q->start, [&](size_t at, uint8_t kind, uint8_t* rec) {
        if (q->buf[at] & kDisabled) return;
        if (kind == kSolid) {
            SolidRecord r;
            std::memcpy(&r, rec, sizeof r);
            videosurface_set_rect(q->dst, video_rect{r.x, r.y, r.w, r.h}, r.colour, nullptr);
            return;
        }
        compose_queue_op_surface_copy_t r;
        std::memcpy(&r, rec, sizeof r);
        videosurface* s = q->sources[r.src_index];
        const video_rect src{r.src_x, r.src_y, r.w, r.h};
        const video_coords at_dst{r.dst_x, r.dst_y};
        if (r.alpha == 255)
            videosurface_clipped_copy(q->dst, at_dst, s, src, nullptr);
        else
            videosurface_clipped_copy_constant_alpha(q->dst, at_dst, s, src, nullptr, r.alpha);
    });
}

// Ends both paths of compose_queue_end_frame() and draws nothing itself. It has to run after the
// passes and the derived copy, which still need the sources and the parent.
void flush_reset(compose_queue* q) {
    vn_debugout_write("cq flush cleanup", static_cast<uint32_t>(q->ops), 0, 0, 0);
    discard_ops(q);
    release_parent(q);
    vn_debugout_write("cq flush done", 0, 0, 0, 0);
}

}  // namespace

videosurface* compose_queue_end_frame(compose_queue* q, int* x_out, int* y_out) {
    check(q);
    vn_debugout_write("cq end", static_cast<uint32_t>(q->ops), 0, 0, 0);
    vn_media_assert(q->started, "compose queue frame ended without start");
    int ox = 0;
    int oy = 0;
    videosurface* out = nullptr;
    // A destination given by the caller always gets the drawing, even if one picture would do.
    if ((q->frame_flags & COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH) && q->parent && !q->dst) {
        // If no view comes back, the operations are still in the buffer and the frame is drawn
        // below.
        out = videosurface_derived_copy(q->parent);
        // The view goes out without the layout of the input picture.
        if (out && out->layout) videosurface_layout_release(&out->layout);
        ox = q->parent_x;
        oy = q->parent_y;
    }
    if (!out) {
        vn_debugout_write("cq flush", static_cast<uint32_t>(q->ops), 0, 0, 0);
        if (!q->dst) {
            // A box narrower or lower than 64 gives the whole frame: 63 x 400 is not cropped. The
            // same happens when nothing grew the box, as its size is then still negative.
            const bool crop =
                (q->frame_flags & COMPOSE_QUEUE_FLAG_AUTO_CROP) && q->box.w >= 64 && q->box.h >= 64;
            vn_debugout_write("cq create dst surface", 0, 0, 0, 0);
            // If the cropped surface cannot be made, the code falls back to one of full frame
            // size.
            if (crop &&
                videosurface_create_checked(q->format, q->box.w, q->box.h, 0, &q->dst) == 0) {
                ox = q->box.x;
                oy = q->box.y;
            } else {
                q->dst = videosurface_create(q->format, q->width, q->height, 0);
            }
        }
        // Runs after the surface is chosen, because it clips to that surface's size and shifts by
        // its corner.
        first_pass(q, ox, oy);
        second_pass(q);
        out = q->dst;
        // The reference passes to the caller; left here, the next start_frame would release it a
        // second time.
        q->dst = nullptr;
    }
    flush_reset(q);
    q->started = false;
    if (x_out) *x_out = ox;
    if (y_out) *y_out = oy;
    return out;
}

uint32_t compose_queue_output_flags(const compose_queue* q) {
    return q ? q->out_flags : 0;
}

// Covers only what is in the buffer now: an opaque copy over the whole frame brings it back to 1,
// and the end of the frame to 0.
int compose_queue_op_count(const compose_queue* q) {
    return q ? q->ops : 0;
}

int compose_queue_source_count(const compose_queue* q) {
    return q ? static_cast<int>(q->sources.size()) : 0;
}

// Prints the marker without calling check(), so a queue with a wrong marker can still be looked
// at.
void compose_queue_dump(const compose_queue* q) {
    if (!q) return;
    std::printf("----------------------- compose_queue_dump -----------------------\n");
    std::printf("cq %p %dx%d fmt %s marker 0x%08x\n", static_cast<const void*>(q), q->width,
                q->height, videosurface_pixel_format_name(q->format), q->marker);
    std::printf("extent %dx%d at %d,%d\n", q->box.w, q->box.h, q->box.x, q->box.y);
    std::printf("passthrough %p offset %d,%d\n", static_cast<void*>(q->parent), q->parent_x,
                q->parent_y);
    std::printf("buf %p size %d used %d start %d\n", static_cast<const void*>(q->buf.data()),
                static_cast<int>(q->buf.capacity()), static_cast<int>(q->buf.size()),
                static_cast<int>(q->start));
    for (size_t i = 0; i < q->sources.size(); ++i) {
        const videosurface* s = q->sources[i];
        std::printf("src %d %p %4dx%4d fmt %s\n", static_cast<int>(i), static_cast<const void*>(s),
                    s->width, s->height, videosurface_pixel_format_name(s->fmt));
    }
    // for_each_op() takes a queue it may change, for first_pass(); the callback here only reads.
    auto* mq = const_cast<compose_queue*>(q);
    // Starts at 0 and not at q->start, so hidden and disabled operations are listed too.
    for_each_op(mq, 0, [&](size_t at, uint8_t kind, uint8_t* rec) {
        const int dis = (q->buf[at] & kDisabled) ? 1 : 0;
        if (kind == kSolid) {
            SolidRecord r;
            std::memcpy(&r, rec, sizeof r);
            std::printf("solid off %3d dis %d %4dx%4d at %4d,%4d col 0x%08x\n",
                        static_cast<int>(at), dis, r.w, r.h, r.x, r.y, r.colour);
            return;
        }
        compose_queue_op_surface_copy_t r;
        std::memcpy(&r, rec, sizeof r);
        std::printf("copy off %3d d %d src %2d alpha 0x%02x %4dx%4d %4d,%4d->%4d,%4d\n",
                    static_cast<int>(at), dis, r.src_index, r.alpha, r.w, r.h, r.src_x, r.src_y,
                    r.dst_x, r.dst_y);
    });
    std::printf("------------------------------------------------------------------\n");
}
