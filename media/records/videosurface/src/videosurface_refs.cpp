// Strong and weak references, the release list, derivations (cached
// converted and scaled copies), memory release and final destruction.
#include <cstdio>
#include <cstring>

#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/src/videosurface_internal.h"
#include "media/records/videosurface/videosurface.h"

namespace VideoSurface {

namespace {

// A final destruction that waits this long for another thread's memory
// release says so once and keeps waiting.
const uint64_t RELEASE_WAIT_REPORT_MS = 500;

void op_enter(videosurface* s) VN_REQUIRES(videosurface_surface_lock) {
    ++s->op_count;
}

// entered is op_count as the caller read it before op_enter, within the same hold of the lock. A
// smaller value here means the counter was reset in between, as final_destroy does with -1000.
void op_exit(videosurface* s, int32_t entered) VN_REQUIRES(videosurface_surface_lock) {
    VN_MEDIA_CHECK(s->op_count >= entered, "videosurface op_count went backwards");
    ++s->op_count;
}

// Marks s invalid in the same hold of the lock that queues it, so videosurface_find_derived cannot
// hand it out between the decision and the release. The flag turns a second call into a no-op, so
// a surface is queued for release once even when its two counts reach zero at different times.
void schedule_release(videosurface* s, videosurface_release_list* list)
    VN_REQUIRES(videosurface_surface_lock) {
    if (s->surface_flags & SURFACE_FLAG_MEMORY_RELEASE_SCHEDULED) {
        return;
    }
    s->surface_flags |= SURFACE_FLAG_MEMORY_RELEASE_SCHEDULED | SURFACE_FLAG_INVALID_FOR_USE;
    VN_MEDIA_CHECK(list->num_release < MAX_DESTROY_SIZE, "videosurface release list full");
    list->release[list->num_release++] = s;
}

// Queues the memory release first, because final_destroy insists that one was scheduled. If an
// earlier call, perhaps on another thread, already scheduled it, just the destroy entry is added
// and release_wait bridges the gap.
void schedule_destroy(videosurface* s, videosurface_release_list* list)
    VN_REQUIRES(videosurface_surface_lock) {
    schedule_release(s, list);
    if (s->surface_flags & SURFACE_FLAG_DESTROY_SCHEDULED) {
        return;
    }
    s->surface_flags |= SURFACE_FLAG_DESTROY_SCHEDULED;
    VN_MEDIA_CHECK(list->num_destroy < MAX_DESTROY_SIZE, "videosurface destroy list full");
    list->destroy[list->num_destroy++] = s;
}

// A weak reference keeps the record of an original but not its pixels; each filled derivee slot
// accounts for one.
void weak_release(videosurface* s, videosurface_release_list* list)
    VN_REQUIRES(videosurface_surface_lock) {
    VN_MEDIA_CHECK(s->weak_reference_count > 0, "videosurface weak count %d",
                   s->weak_reference_count);
    --s->weak_reference_count;
    if (s->weak_reference_count == 0 && s->strong_reference_count == 0) {
        schedule_destroy(s, list);
    }
}

// Breaks the link between parent and child (the first non-empty slot when
// child is null).
void detach(videosurface* parent, videosurface* child, videosurface_release_list* list)
    VN_REQUIRES(videosurface_surface_lock) {
    int slot = -1;
    for (int i = 0; i < VIDEOSURFACE_MAX_DERIVEES && slot < 0; ++i) {
        if (parent->derivees[i] && (!child || parent->derivees[i] == child)) {
            slot = i;
        }
    }
    VN_MEDIA_CHECK(slot >= 0, "videosurface detach: no slot");
    videosurface* c = parent->derivees[slot];
    VN_MEDIA_CHECK(parent->weak_reference_count > 0 && c->strong_reference_count > 0,
                   "videosurface detach: counts");
    // Both links are cleared before the counts drop, since either drop can queue a surface whose
    // final_destroy demands empty slots and a null derived_from. The two drops undo the pair that
    // videosurface_set_derivation added: strong on the copy, weak on the original.
    parent->derivees[slot] = nullptr;
    c->derived_from = nullptr;
    strong_release(c, list);
    weak_release(parent, list);
}

bool usable_match(videosurface* t, int width, int height, uint32_t fmt)
    VN_REQUIRES(videosurface_surface_lock) {
    // The flag first: a released surface's fields change outside the lock.
    return !(t->surface_flags & SURFACE_FLAG_INVALID_FOR_USE) && t->width == width &&
           t->height == height && t->fmt == fmt;
}

// Each packet needs its own release before the holder's block is freed, so release_memory calls
// this ahead of media_block_free and while s->fmt still says RTP.
void release_packets(videosurface* s) {
    rtp_surface* holder = static_cast<rtp_surface*>(s->memory);
    media_marker_check(&holder->marker, "none");
    VN_MEDIA_CHECK(holder->num_packets <= MAX_RTP_SURFACE_PACKETS, "num_packets<=MAX");
    for (uint32_t i = 0; i < holder->num_packets; ++i) {
        rtp_packet_safe_release(&holder->packets[i]);
    }
    media_marker_destroy(&holder->marker, "none");
}

void release_memory(videosurface* s) VN_EXCLUDES(videosurface_surface_lock) {
    check_markers(s, "videosurface memory release");
    // A producer may still be writing rows into this memory, so the wait comes before anything is
    // freed. It is done without the lock and can last as long as the producer takes.
    videosurface_wait_rows(s, 7);
    videosurface* shared = nullptr;
    {
        VnStdLock hold(videosurface_surface_lock);
        int32_t entered = s->op_count;
        op_enter(s);
        VN_MEDIA_CHECK((s->surface_flags & SURFACE_FLAG_OK_MASK) == SURFACE_FLAG_OK &&
                           (s->surface_flags & SURFACE_FLAG_INVALID_FOR_USE) &&
                           !(s->surface_flags & SURFACE_FLAG_MEMORY_RELEASE_STARTED),
                       "videosurface memory release: flags %x", s->surface_flags);
        s->surface_flags |= SURFACE_FLAG_MEMORY_RELEASE_STARTED;
        // The link is taken out under the lock because plane_owner follows it under the same lock.
        // The reference behind it is dropped at the very end.
        shared = s->shared_derived_from;
        s->shared_derived_from = nullptr;
        op_exit(s, entered);
    }
    videosurface_mhint_release(&s->mh);
    videosurface_layout_release(&s->layout);
    latency_trace_release_ref(&s->latency_trace);
    if (s->memory) {
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RTP) {
            release_packets(s);
        }
        media_block_free(module().pixels, s->memory);
    }
    s->memory = nullptr;
    s->rgb = nullptr;
    s->rgb24 = s->yuv422 = s->y = s->u = s->v = s->alpha = s->uv = s->raw = nullptr;
    s->stride_rgb = s->stride_rgb24 = s->stride_yuv422 = s->stride_y = s->stride_uv = 0;
    s->stride_alpha = 0;
    {
        VnStdLock hold(videosurface_surface_lock);
        s->fmt = VIDEOSURFACE_PIXEL_FORMAT_NONE;
        // Once this flag is visible, a thread in release_wait may go on to free the record, so s
        // must not be touched after this block. That is why shared is kept in a local.
        s->surface_flags |= SURFACE_FLAG_MEMORY_RELEASED;
    }
    // A crop holds a strong reference on the surface that owns its planes. It is dropped outside
    // the lock because videosurface_destroy takes that lock, and this may release the owner in
    // turn.
    if (shared) {
        videosurface_destroy(shared);
    }
}

bool memory_released(videosurface* s) VN_EXCLUDES(videosurface_surface_lock) {
    VnStdLock hold(videosurface_surface_lock);
    return (s->surface_flags & SURFACE_FLAG_MEMORY_RELEASED) != 0;
}

// Waits until another thread has finished the memory release of s. A long
// wait is reported once and waited out: a loaded machine must not stop the
// program for it.
void release_wait(videosurface* s) VN_EXCLUDES(videosurface_surface_lock) {
    uint64_t start = media_time_ms();
    bool reported = false;
    while (!memory_released(s)) {
        uint64_t waited = media_time_ms() - start;
        // The first 2 ms are polled without sleeping, since most of the work may already be done;
        // later passes sleep between looks at the flag.
        if (waited > 2) {
            vn_sleep(1);
        }
        if (waited >= RELEASE_WAIT_REPORT_MS && !reported) {
            reported = true;
            fprintf(stderr,
                    "videosurface %p: final destruction waited %llu ms for a memory release\n",
                    static_cast<void*>(s), static_cast<unsigned long long>(waited));
        }
    }
}

// Ends a surface whose two counts are zero. The dumps come before the matching checks so that the
// state is printed before a failed check stops the program.
void final_destroy(videosurface* s) VN_EXCLUDES(videosurface_surface_lock) {
    if (videosurface_weak_count(s) != 0) {
        videosurface_dump(s, "real destroy weak ref failure");
    }
    {
        VnStdLock hold(videosurface_surface_lock);
        VN_MEDIA_CHECK(s->weak_reference_count == 0 && s->strong_reference_count == 0,
                       "videosurface destroy: counts %d %d", s->strong_reference_count,
                       s->weak_reference_count);
        VN_MEDIA_CHECK(s->surface_flags & SURFACE_FLAG_MEMORY_RELEASE_SCHEDULED,
                       "videosurface destroy: release not scheduled");
    }
    // This must not run under the lock: the releasing thread needs it to set the released flag,
    // and would otherwise be blocked by the very thread that waits for it.
    release_wait(s);
    {
        VnStdLock hold(videosurface_surface_lock);
        for (videosurface* d : s->derivees) {
            VN_MEDIA_CHECK(d == nullptr, "videosurface destroy: derivee left");
        }
        VN_MEDIA_CHECK(!s->shared_derived_from && !s->derived_from, "videosurface destroy: links");
        const uint32_t need = SURFACE_FLAG_MEMORY_RELEASE_SCHEDULED |
                              SURFACE_FLAG_MEMORY_RELEASE_STARTED | SURFACE_FLAG_MEMORY_RELEASED |
                              SURFACE_FLAG_INVALID_FOR_USE;
        VN_MEDIA_CHECK((s->surface_flags & need) == need &&
                           (s->surface_flags & SURFACE_FLAG_OK_MASK) == SURFACE_FLAG_OK,
                       "videosurface destroy: flags %x", s->surface_flags);
        s->surface_flags = SURFACE_FLAG_DEAD;
        s->op_count = -1000;
    }
    if (s->marker != VIDEOSURFACE_MARKER_VALUE || s->marker2 != VIDEOSURFACE_MARKER_VALUE) {
        videosurface_dump(s, "destroy marker error");
    }
    check_markers(s, "videosurface destroy");
    // The callback runs without the lock, after the pixels are gone and before the record is
    // freed.
    if (s->release_callback) {
        s->release_callback(s->release_arg);
    }
    s->marker = s->marker2 = VIDEOSURFACE_MARKER_DEAD;
    media_block_free(module().records, s);
    module().live.fetch_sub(1);
}

}  // namespace

// The caller holds the lock. Dropping the last strong reference with weak count 0 queues pixels
// and record; with weak count 2 it queues the pixels alone, and the record stays for the two
// linked copies.
void strong_release(videosurface* s, videosurface_release_list* list) {
    VN_MEDIA_CHECK(s->strong_reference_count > 0, "videosurface strong count %d",
                   s->strong_reference_count);
    --s->strong_reference_count;
    if (s->strong_reference_count == 0 && s->weak_reference_count == 0) {
        schedule_destroy(s, list);
    } else if (s->strong_reference_count == 0) {
        schedule_release(s, list);
    }
}

// Decides, after a strong reference was dropped, which cache links still serve someone. While the
// original has an outside holder, its copies stay cached, even those held by their slot alone.
// Once it has none, copies without an outside holder are dropped.
void release_derivations(videosurface* s, videosurface_release_list* list) {
    videosurface* p = s->derived_from;
    if (p) {
        // If p is itself a copy, one of its strong references belongs to its own parent's slot: a
        // count of 1 then means no outside holder.
        int outside = p->strong_reference_count - (p->derived_from ? 1 : 0);
        // A copy with a parent and one strong reference is held by the parent's slot alone, so
        // detaching queues its destruction. The recursion then looks at p again, because one
        // sibling may now be left.
        if (outside == 0 && s->strong_reference_count == 1) {
            detach(p, s, list);
            release_derivations(p, list);
            return;
        }
    }
    if (s->strong_reference_count != 0) {
        return;
    }
    int left = 0;
    for (videosurface* d : s->derivees) {
        if (!d) {
            continue;
        }
        if (d->strong_reference_count == 1) {
            detach(s, d, list);
        } else {
            ++left;
        }
    }
    // A single remaining copy has no sibling to find through s, so the link is cut. With copies at
    // counts 2 and 1, the loop drops the second, left is 1, and this detach brings the first to
    // count 1 and the weak count of s to 0, which queues s as well.
    if (left == 1) {
        detach(s, nullptr, list);
    }
}

// Must be called without the lock. All releases run before the first destruction, because
// final_destroy waits for the released flag and would wait forever for a release further down its
// own list.
void run_release_list(videosurface_release_list* list) {
    for (int i = 0; i < list->num_release; ++i) {
        release_memory(list->release[i]);
    }
    for (int i = 0; i < list->num_destroy; ++i) {
        final_destroy(list->destroy[i]);
    }
}

videosurface* plane_owner(videosurface* s) {
    VnStdLock hold(videosurface_surface_lock);
    while (s->shared_derived_from) {
        s = s->shared_derived_from;
    }
    return s;
}

}  // namespace VideoSurface

using namespace VideoSurface;

// The caller must already hold a strong reference: a surface whose count reached zero cannot be
// revived and stops the program.
videosurface* videosurface_reference(videosurface* s) {
    check_markers(s, "videosurface_reference");
    VnStdLock hold(videosurface_surface_lock);
    int32_t entered = s->op_count;
    op_enter(s);
    VN_MEDIA_CHECK(
        s->strong_reference_count > 0 && !(s->surface_flags & SURFACE_FLAG_INVALID_FOR_USE),
        "videosurface_reference: count %d flags %x", s->strong_reference_count, s->surface_flags);
    ++s->strong_reference_count;
    op_exit(s, entered);
    return s;
}

// Counts and links are settled under the lock while the list collects what must go; the slow work
// follows after unlocking. The record is freed no earlier than run_release_list, so op_exit can
// still write to s, but s may be gone on return.
void videosurface_destroy(videosurface* s) {
    if (!s) {
        return;
    }
    check_markers(s, "videosurface_destroy");
    videosurface_release_list list;
    list.num_destroy = list.num_release = 0;
    {
        VnStdLock hold(videosurface_surface_lock);
        VN_MEDIA_CHECK((s->surface_flags & SURFACE_FLAG_OK_MASK) == SURFACE_FLAG_OK,
                       "videosurface_destroy: flags %x", s->surface_flags);
        int32_t entered = s->op_count;
        op_enter(s);
        strong_release(s, &list);
        release_derivations(s, &list);
        op_exit(s, entered);
    }
    run_release_list(&list);
}

void videosurface_safe_destroy(videosurface** s, bool last_holder_check) {
    if (!s || !*s) {
        return;
    }
    if (last_holder_check) {
        VnStdLock hold(videosurface_surface_lock);
        // Both kinds of reference count here, so an original with linked copies fails this check,
        // and so does a copy that sits in a slot, with its strong count of 2.
        VN_MEDIA_CHECK((*s)->strong_reference_count + (*s)->weak_reference_count == 1,
                       "videosurface_safe_destroy: not the last holder");
    }
    videosurface* victim = *s;
    *s = nullptr;
    videosurface_destroy(victim);
}

// A registered copy carries one strong reference from its parent's slot, so a count of 2 with a
// parent still means one outside holder.
bool videosurface_is_sole_owner(videosurface* s) {
    check_markers(s, "videosurface_is_sole_owner");
    VnStdLock hold(videosurface_surface_lock);
    return s->strong_reference_count == 1 || (s->strong_reference_count == 2 && s->derived_from);
}

int videosurface_strong_count(videosurface* s) {
    VnStdLock hold(videosurface_surface_lock);
    return s->strong_reference_count;
}

int videosurface_weak_count(videosurface* s) {
    VnStdLock hold(videosurface_surface_lock);
    return s->weak_reference_count;
}

uint32_t videosurface_flags(videosurface* s) {
    VnStdLock hold(videosurface_surface_lock);
    return s->surface_flags;
}

// The pointer comes without a reference, so the caller needs some other guarantee that the surface
// stays.
videosurface* videosurface_get_derived_from(videosurface* s) {
    VnStdLock hold(videosurface_surface_lock);
    return s->derived_from;
}

videosurface* videosurface_get_shared_derived_from(videosurface* s) {
    VnStdLock hold(videosurface_surface_lock);
    return s->shared_derived_from;
}

void videosurface_set_derivation(videosurface* derived, videosurface* obj) {
    if (!derived || derived == obj || !obj) {
        return;
    }
    VnStdLock hold(videosurface_surface_lock);
    VN_MEDIA_CHECK(derived->strong_reference_count > 0, "videosurface_set_derivation: count");
    if (derived->derived_from) {
        return;
    }
    // Links stay one level deep: a copy made from a copy registers with the first original, so all
    // siblings share one set of slots.
    videosurface* o = obj->derived_from ? obj->derived_from : obj;
    VN_MEDIA_CHECK(o->derived_from == nullptr, "videosurface_set_derivation: chained original");
    if (derived == o || !o->allow_derivations) {
        return;
    }
    int32_t entered = o->op_count;
    op_enter(o);
    // With no empty slot the loop ends without a link, and derived simply lives on uncached.
    for (videosurface*& slot : o->derivees) {
        if (!slot) {
            slot = derived;
            ++o->weak_reference_count;
            derived->derived_from = o;
            ++derived->strong_reference_count;
            break;
        }
    }
    op_exit(o, entered);
}

// The result, which may be s itself, carries a new strong reference that the caller must destroy.
// The search covers t and its copies, then moves to its original. A released original is not
// returned, but its slots are still searched, so its copies keep finding each other.
videosurface* videosurface_find_derived(videosurface* s, int width, int height, uint32_t fmt) {
    if (!s) {
        return nullptr;
    }
    VnStdLock hold(videosurface_surface_lock);
    for (videosurface* t = s; t; t = t->derived_from) {
        videosurface* found = usable_match(t, width, height, fmt) ? t : nullptr;
        for (int i = 0; !found && i < VIDEOSURFACE_MAX_DERIVEES; ++i) {
            videosurface* d = t->derivees[i];
            if (d && usable_match(d, width, height, fmt)) {
                found = d;
            }
        }
        if (found) {
            VN_MEDIA_CHECK(found->strong_reference_count > 0, "videosurface_find_derived: count");
            ++found->strong_reference_count;
            return found;
        }
    }
    return nullptr;
}

// Stops later registrations with s as the original; links that exist already stay.
void videosurface_disable_derivations(videosurface* s) {
    check_markers(s, "videosurface_disable_derivations");
    VnStdLock hold(videosurface_surface_lock);
    s->allow_derivations = 0;
}
