// Texture records: one image with its owner-side device words, counted
// atomically so that the owner may release them outside its lock.
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/src/csc_internal.h"

namespace {

// Manages counted image records that pair a videosurface with whatever the owner's upload callback
// made from it. take_surface fills the image side for both create and update. An update only marks
// the record stale; the next prepare purges the old device side and uploads again. The last
// release purges first and then gives up the surface and the memory.
void take_surface(client_side_compose_texture* t, videosurface* surface) {
    t->surface = videosurface_reference(surface);
    t->width = surface->width;
    t->height = surface->height;
    // If either part of the pixel aspect is zero, square pixels, 1:1, are used.
    const bool has_par = surface->par[0] != 0 && surface->par[1] != 0;
    t->aspect_num = has_par ? surface->par[0] : 1;
    t->aspect_den = has_par ? surface->par[1] : 1;
}

}  // namespace

client_side_compose_texture* client_side_compose_texture_create(client_side_compose* csc,
                                                                videosurface* surface, int video,
                                                                int flag2, int owner_byte,
                                                                float scale) {
    if (!surface) return nullptr;
    auto* t = static_cast<client_side_compose_texture*>(
        vn_calloc(sizeof(client_side_compose_texture), "vn_malloc"));
    // The caller owns this first reference. The csc pointer below is stored without one, so the
    // composer has to outlive the record's callbacks.
    t->reference_count = 1;
    media_marker_set(&t->marker);
    t->type = CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY;
    t->video = static_cast<uint8_t>(video);
    t->flag2 = static_cast<uint8_t>(flag2);
    t->owner_byte = static_cast<uint8_t>(owner_byte);
    t->csc = csc;
    t->scale = scale;
    take_surface(t, surface);
    return t;
}

client_side_compose_texture* client_side_compose_texture_reference(client_side_compose_texture* t) {
    VN_MEDIA_CHECK(t != nullptr, "csc texture reference: null");
    media_marker_check(&t->marker, "client_side_compose_texture");
    __atomic_add_fetch(&t->reference_count, 1, __ATOMIC_RELAXED);
    return t;
}

void client_side_compose_texture_release(client_side_compose_texture* t) {
    if (!t) return;
    media_marker_check(&t->marker, "client_side_compose_texture");
    // The acquire-release order makes writes by other holders visible to the thread that drops the
    // last reference before it frees the record.
    const int32_t left = __atomic_sub_fetch(&t->reference_count, 1, __ATOMIC_ACQ_REL);
    VN_MEDIA_CHECK(left >= 0, "csc texture reference count %d", left);
    if (left != 0) return;
    // The purge callback receives the whole record, so it must run while the marker and surface
    // still exist.
    client_side_compose_texture_purge(t);
    media_marker_destroy(&t->marker, "client_side_compose_texture");
    videosurface_destroy(t->surface);
    vn_free(t);
}

void client_side_compose_texture_safe_destroy(client_side_compose_texture** holder) {
    if (!holder || !*holder) return;
    // The holder is cleared before the release, so it does not point at freed memory afterwards.
    client_side_compose_texture* t = *holder;
    *holder = nullptr;
    client_side_compose_texture_release(t);
}

void client_side_compose_texture_update(client_side_compose_texture* t, videosurface* surface,
                                        float scale) {
    VN_MEDIA_CHECK(t != nullptr && surface != nullptr, "csc texture update: null");
    media_marker_check(&t->marker, "client_side_compose_texture");
    // The old surface is destroyed only after the new one is referenced, so passing the same
    // surface again is harmless.
    videosurface* old = t->surface;
    take_surface(t, surface);
    videosurface_destroy(old);
    t->stale = 1;
    t->scale = scale;
}

bool client_side_compose_texture_prepare(client_side_compose_texture* t, int kind) {
    if (!t) return false;
    media_marker_check(&t->marker, "client_side_compose_texture");
    if (t->stale) client_side_compose_texture_purge(t);
    // The upload callback reports success by changing the type. If it leaves the type as it was, a
    // stale mark remains and kind 0 returns false.
    if (t->type == CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY && t->csc && t->csc->upload) {
        t->csc->upload(t);
        if (t->type != CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY) t->stale = 0;
    }
    // Kind 0 accepts any uploaded type; another kind must match exactly.
    if (kind == 0) return t->type != CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY;
    return t->type == kind;
}

void client_side_compose_texture_purge(client_side_compose_texture* t) {
    if (!t) return;
    // Nothing has been uploaded yet, so the owner has nothing to give back.
    if (t->type == CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY) return;
    if (t->csc && t->csc->purge) t->csc->purge(t);
}
