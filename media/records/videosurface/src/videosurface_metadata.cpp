// Metadata that follows a picture from surface to surface, passthrough ids
// on the root of a chain, and the reference-history hash.
#include <cstdio>

#include "common/text_utils/vn_string.h"
#include "media/records/videosurface/src/videosurface_internal.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// The reason reported when no surface of a chain carries an id or a reason.
const uint32_t PASSTHROUGH_REASON_NONE = 64;

// Follows the links until a surface has neither. The lock must be held for the whole walk, and a
// loop in the links would never end.
videosurface* chain_root(videosurface* s) VN_REQUIRES(videosurface_surface_lock) {
    for (;;) {
        if (s->shared_derived_from) {
            s = s->shared_derived_from;
        } else if (s->derived_from) {
            s = s->derived_from;
        } else {
            return s;
        }
    }
}

}  // namespace

// Stores the id on the root of the chain, not on s, so that all surfaces derived from it can find
// it. The first nonzero id wins: a different one changes nothing, not even the reason bits, and
// only prints a message. Repeating the same id keeps the first timestamp and flag and adds the
// reason bits.
void videosurface_set_passthrough_id(videosurface* s, uint64_t id, uint64_t timestamp, uint8_t flag,
                                     uint32_t reason) {
    if (!s) {
        return;
    }
    bool changed = false;
    {
        VnStdLock hold(videosurface_surface_lock);
        videosurface* root = chain_root(s);
        if (root->passthrough_id != 0 && root->passthrough_id != id) {
            changed = true;
        } else {
            if (root->passthrough_id == 0) {
                root->passthrough_id = id;
                root->passthrough_timestamp = timestamp;
                root->passthrough_flag = flag;
            }
            root->passthrough_reason |= reason;
        }
    }
    // Printing waits until the lock is released, so that slow output does not hold up other users
    // of the surfaces.
    if (changed) {
        printf("videosurface: change passthrough id\n");
    }
}

// The nearest surface on the way to the root that has an id supplies the result. timestamp and
// flag are written only when an id is found, and reason only when none is. Reason bits are added
// to what the caller already has there, so it should be set to 0 first.
uint64_t videosurface_get_passthrough_id(videosurface* s, uint64_t* timestamp, uint8_t* flag,
                                         uint32_t* reason) {
    if (!s) {
        return 0;
    }
    VnStdLock hold(videosurface_surface_lock);
    uint32_t collected = 0;
    videosurface* t = s;
    while (t && t->passthrough_id == 0) {
        // Reasons add up along the chain: bits 1 and 4 on two surfaces are reported as 5. When
        // none are found, PASSTHROUGH_REASON_NONE is reported instead.
        collected |= t->passthrough_reason;
        t = t->derived_from ? t->derived_from : t->shared_derived_from;
    }
    if (t) {
        if (timestamp) {
            *timestamp = t->passthrough_timestamp;
        }
        if (flag) {
            *flag = t->passthrough_flag;
        }
        return t->passthrough_id;
    }
    if (reason) {
        *reason |= collected ? collected : PASSTHROUGH_REASON_NONE;
    }
    return 0;
}

void videosurface_copy_passthrough_id(videosurface* src, videosurface* dst, bool keep_flag) {
    if (!src || !dst) {
        return;
    }
    // The starting zeros matter, since the lookup leaves some of these untouched. Without an id in
    // the source, id 0 is passed on and just the reason bits build up on the root of dst.
    uint64_t timestamp = 0;
    uint8_t flag = 0;
    uint32_t reason = 0;
    uint64_t id = videosurface_get_passthrough_id(src, &timestamp, &flag, &reason);
    videosurface_set_passthrough_id(dst, id, timestamp, (keep_flag && flag) ? flag : 0, reason);
}

// Fields are copied one by one, so a new metadata field has to be added here by hand. The surface
// lock is not held for these copies.
void videosurface_copy_metadata(const videosurface* src, videosurface* dst) {
    if (!src || !dst) {
        return;
    }
    dst->timestamp = src->timestamp;
    dst->origin_time = src->origin_time;
    dst->ntp_time = src->ntp_time;
    dst->decoder_word0 = src->decoder_word0;
    dst->decoder_word1 = src->decoder_word1;
    dst->lipsync_error = src->lipsync_error;
    dst->decoder_word2 = src->decoder_word2;
    dst->source_id = src->source_id;
    dst->mflags = src->mflags;
    dst->history_hash = src->history_hash;
    dst->source_width = src->source_width;
    dst->source_height = src->source_height;
    dst->bit_rate = src->bit_rate;
    dst->source_par[0] = src->source_par[0];
    dst->source_par[1] = src->source_par[1];
    dst->compose_word = src->compose_word;
    dst->frame_period = src->frame_period;
    dst->encode_rates[0] = src->encode_rates[0];
    dst->encode_rates[1] = src->encode_rates[1];
    dst->rate_limit = src->rate_limit;
    dst->frame_period_divisor = src->frame_period_divisor;
    dst->par[0] = src->par[0];
    dst->par[1] = src->par[1];
    dst->bitrate_cap = src->bitrate_cap;
    dst->bitrate_cap_present = src->bitrate_cap_present;
    for (int i = 0; i < 8; ++i) {
        dst->stage_bytes[i] = src->stage_bytes[i];
    }
    dst->stage_word16 = src->stage_word16;
    // An empty source label leaves the label of dst as it was.
    if (src->label[0]) {
        vn_string_copy(dst->label, sizeof(dst->label), src->label);
    }
    // The passthrough step only reads the source (under the surface lock).
    videosurface_copy_passthrough_id(const_cast<videosurface*>(src), dst, true);
}

void videosurface_init_source_info(videosurface* s) {
    if (!s) {
        return;
    }
    // A source size that came with the metadata is kept, and width 0 means that none is known. The
    // source par below is overwritten either way.
    if (s->source_width == 0) {
        s->source_width = static_cast<uint16_t>(s->width & 0xFFFF);
        s->source_height = static_cast<uint16_t>(s->height & 0xFFFF);
    }
    s->source_par[0] = s->par[0];
    s->source_par[1] = s->par[1];
}

// The upper 24 bits are rotated by three before the timestamp is mixed in, so the order of the
// timestamps matters. Only the low 24 bits of a timestamp take part. From hash 0x105 and timestamp
// 2, the rotation gives 0x800, the exclusive or with 0x200 gives 0xA00, and the low byte goes from
// 5 to 6, which makes 0xA06.
uint32_t videosurface_history_hash(uint32_t hash, uint32_t timestamp, const char*) {
    uint32_t high = hash & ~0xFFu;
    uint32_t rotated = (high << 3) | (high >> 29);
    return (rotated ^ (timestamp << 8)) | ((hash + 1) & 0xFFu);
}
