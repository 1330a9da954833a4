/*
 * Holds a short list of SRTP keys for one direction and runs packets through an srtp_transform
 * session built from them. Installing a key copies it in and rebuilds the session over the whole
 * list; clearing drops both. Raw buffers enter through vn_srtp_process and packet objects through
 * srtp_encrypt, which works on a duplicate; both end in process_locked, where the direction picks
 * protect or unprotect. One mutex covers keys and session, because the transform does no locking
 * itself. Without a key vn_srtp_process fails, while srtp_encrypt hands the packet on unencrypted.
 */
#include "media/media_common/encryption/vn_srtp.h"

#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/encryption/src/srtp_transform.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Room a sender asks for after the packet (longer than any tag of ours), and
// the longest packet that carries a clear trailer.
constexpr int kMaxTag = 16;
constexpr int kMaxPacket = 16384;

}  // namespace

// The lock guards the session, the policies and the keys; direction and context are set at
// creation and only read afterwards. Each policy's key pointer leads into the keys array of the
// same object, so a vn_srtp must not be copied or moved in memory.
struct vn_srtp {
    uint32_t marker1 = 0;
    VnStdMutex lock;
    srtp_transform* session = nullptr;
    srtp_transform_key policy[VN_SRTP_MAX_POLICIES];
    uint8_t keys[VN_SRTP_MAX_POLICIES][VN_SRTP_MAX_KEYLEN];
    uint32_t marker2 = 0;
    int num_policies = 0;
    uint8_t direction = 0;
    bool wildcard = false;
    rtp_context* context = nullptr;
};

const char* vn_srtp_error_text(int code) {
    switch (code) {
        case VN_SRTP_OK:
            return "ok";
        case VN_SRTP_E_PROFILE:
            return "unknown SRTP profile";
        case VN_SRTP_E_KEY_LENGTH:
            return "SRTP key material of the wrong length";
        case VN_SRTP_E_FULL:
            return "four SRTP keys installed already";
        case VN_SRTP_E_SESSION:
            return "SRTP session could not be created";
        default:
            return "unknown SRTP error";
    }
}

// Matches either spelling of a profile exactly, case included, and gives -1 for null or an unknown
// name. SRTP_NONE has no second spelling, hence the null test before the second strcmp.
int vn_srtp_profile_from_name(const char* name) {
    static const struct {
        const char* message_name;
        const char* sdes_name;
        int profile;
    } names[] = {
        {"SRTP_NONE", nullptr, VN_SRTP_NONE},
        {"SRTP_AES_128_CM_SHA1_80", "AES_CM_128_HMAC_SHA1_80", VN_SRTP_AES_128_CM_SHA1_80},
        {"SRTP_AES_128_CM_SHA1_32", "AES_CM_128_HMAC_SHA1_32", VN_SRTP_AES_128_CM_SHA1_32},
        {"SRTP_AES_256_CM_SHA1_80", "AES_256_CM_HMAC_SHA1_80", VN_SRTP_AES_256_CM_SHA1_80},
        {"SRTP_AES_256_CM_SHA1_32", "AES_256_CM_HMAC_SHA1_32", VN_SRTP_AES_256_CM_SHA1_32},
        {"SRTP_AES_NULL_SHA1_80", "NULL_HMAC_SHA1_80", VN_SRTP_AES_NULL_SHA1_80},
        {"SRTP_AES_NULL_SHA1_32", "NULL_HMAC_SHA1_32", VN_SRTP_AES_NULL_SHA1_32},
    };
    if (!name) {
        return -1;
    }
    for (const auto& n : names) {
        if (strcmp(name, n.message_name) == 0 || (n.sdes_name && strcmp(name, n.sdes_name) == 0)) {
            return n.profile;
        }
    }
    return -1;
}

int vn_srtp_key_material_length(int profile) {
    switch (profile) {
        case VN_SRTP_NONE:
            return 0;
        case VN_SRTP_AES_128_CM_SHA1_80:
        case VN_SRTP_AES_128_CM_SHA1_32:
        case VN_SRTP_AES_NULL_SHA1_80:
        case VN_SRTP_AES_NULL_SHA1_32:
            // 16 bytes of master key plus 14 of salt. The profiles without a cipher need the same,
            // because their authentication key is still derived with AES-128; the 256-bit profiles
            // take 32 + 14 = 46.
            return 30;
        case VN_SRTP_AES_256_CM_SHA1_80:
        case VN_SRTP_AES_256_CM_SHA1_32:
            return 46;
        default:
            return -1;
    }
}

static void check_markers(const vn_srtp* s) {
    media_marker_check(&s->marker1, "vn_srtp marker1");
    media_marker_check(&s->marker2, "vn_srtp marker2");
}

// Returns null when memory runs out. The context is borrowed: it is handed to rtp_packet_duplicate
// later and vn_srtp_destroy does not release it.
vn_srtp* vn_srtp_create(int direction, rtp_context* context) {
    vn_srtp* s = new (std::nothrow) vn_srtp;
    if (!s) {
        return nullptr;
    }
    memset(s->policy, 0, sizeof(s->policy));
    memset(s->keys, 0, sizeof(s->keys));
    s->direction = direction ? 1 : 0;
    s->context = context;
    media_marker_set(&s->marker1);
    media_marker_set(&s->marker2);
    return s;
}

// Takes no lock, so no other call on the object may be running or follow.
void vn_srtp_destroy(vn_srtp* s) {
    if (!s) {
        return;
    }
    vn_debugout_write("srtp context destroy", 0, 0, 0, 0);
    media_marker_destroy(&s->marker1, "vn_srtp marker1");
    media_marker_destroy(&s->marker2, "vn_srtp marker2");
    srtp_transform_destroy(s->session);
    // Wipe the key material before the memory goes back.
    volatile uint8_t* k = &s->keys[0][0];
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead
    // just before the delete.
    for (size_t i = 0; i < sizeof(s->keys); ++i) {
        k[i] = 0;
    }
    delete s;
    vn_debugout_write("srtp context destroy ok", 0, 0, 0, 0);
}

int vn_srtp_set_key(vn_srtp* s, uint32_t ssrc, bool wildcard, int profile, const uint8_t* key,
                    int key_length) {
    check_markers(s);
    if (profile == VN_SRTP_NONE) {
        // vn_srtp_clear_key takes the lock itself, so this has to come before the guard below.
        vn_srtp_clear_key(s);
        return VN_SRTP_OK;
    }
    int needed = vn_srtp_key_material_length(profile);
    if (needed < 0) {
        return VN_SRTP_E_PROFILE;
    }
    // Material longer than needed is accepted and copied, but the transform reads only the needed
    // bytes. The upper bound keeps the memcpy inside one row of keys.
    if (!key || key_length < needed || key_length >= VN_SRTP_MAX_KEYLEN) {
        return VN_SRTP_E_KEY_LENGTH;
    }
    VnStdLock guard(s->lock);
    // Keeps at most one wildcard key, in the last slot, as srtp_transform_create refuses two. With
    // fixed A and wildcard W installed, a new wildcard lowers the count from 2 to 1 and overwrites
    // W, leaving A; a new fixed key instead drops both and starts at slot 0.
    if (wildcard && s->wildcard && s->num_policies > 0) {
        s->num_policies--;
    } else if (!wildcard && s->wildcard) {
        media_error_printf("srtp: fixed SSRC after wildcard SSRC, resetting\n");
        s->num_policies = 0;
    }
    if (s->num_policies >= VN_SRTP_MAX_POLICIES) {
        return VN_SRTP_E_FULL;
    }
    srtp_transform_destroy(s->session);
    s->session = nullptr;
    int n = s->num_policies;
    memcpy(s->keys[n], key, static_cast<size_t>(key_length));
    s->policy[n] = srtp_transform_key{profile, wildcard, ssrc, s->keys[n]};
    s->num_policies = n + 1;
    s->wildcard = wildcard;
    // Every key change starts all streams afresh (rollover counters, replay
    // windows), as a new session over the whole key list.
    int err = srtp_transform_create(s->direction != 0, s->policy, s->num_policies, &s->session);
    if (err != SRTP_TRANSFORM_OK) {
        media_error_printf("srtp create failed err=%d\n", err);
        // The policy count stays raised, so with no session srtp_encrypt returns null instead of
        // letting packets out in the clear.
        s->session = nullptr;
        return VN_SRTP_E_SESSION;
    }
    return VN_SRTP_OK;
}

void vn_srtp_clear_key(vn_srtp* s) {
    check_markers(s);
    VnStdLock guard(s->lock);
    s->num_policies = 0;
    s->wildcard = false;
    // The session's key schedules go with the keys.
    srtp_transform_destroy(s->session);
    s->session = nullptr;
}

int vn_srtp_policy_count(vn_srtp* s) {
    check_markers(s);
    VnStdLock guard(s->lock);
    return s->num_policies;
}

int vn_srtp_trailer_length(vn_srtp* s) {
    check_markers(s);
    VnStdLock guard(s->lock);
    // The longest tag the transform adds; the SHA1_32 profiles add only 4 bytes but get the same
    // answer.
    return s->num_policies > 0 ? 10 : 0;
}

bool vn_srtp_get_roc(vn_srtp* s, uint32_t ssrc, uint32_t* roc) {
    check_markers(s);
    VnStdLock guard(s->lock);
    if (!s->session || s->num_policies == 0 || !roc) {
        return false;
    }
    return srtp_transform_get_roc(s->session, ssrc, roc);
}

// The transform only notes the value and applies it to a later packet, so vn_srtp_get_roc still
// reports the old counter until then. False also when the SSRC has no stream yet, as under a
// wildcard key before its first accepted packet.
bool vn_srtp_set_roc(vn_srtp* s, uint32_t ssrc, uint32_t roc) {
    check_markers(s);
    VnStdLock guard(s->lock);
    if (!s->session || s->num_policies == 0) {
        return false;
    }
    return srtp_transform_set_roc(s->session, ssrc, roc);
}

// Offset of the payload (after fixed header, CSRCs and extension) or -1.
static int payload_offset(const uint8_t* d, int length) {
    if (length < 12) {
        return -1;
    }
    // With two CSRCs and a one-word extension: 12 + 8 = 20, then 4 + 4 more, giving 28. An offset
    // equal to length is valid and means an empty payload.
    int off = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & 0x10) {
        if (length < off + 4) {
            return -1;
        }
        off += 4 + 4 * ((d[off + 2] << 8) | d[off + 3]);
    }
    return off <= length ? off : -1;
}

// Caller holds the lock and has a session. A trailer stays clear: the
// transform leaves the last payload bytes alone yet covers them by the tag.
static int process_locked(vn_srtp* s, uint8_t* data, int* length, int capacity, int trailer) {
    (void)capacity;
    // Work on a local length so that the caller's value changes only on success; the buffer itself
    // may already be altered on failure.
    int len = *length;
    if (trailer <= 0) {
        int err = s->direction ? srtp_transform_protect(s->session, data, &len, 0)
                               : srtp_transform_unprotect(s->session, data, &len, 0);
        if (err != SRTP_TRANSFORM_OK) {
            return err;
        }
        *length = len;
        return 0;
    }
    int off = payload_offset(data, len);
    if (off < 0 || len > kMaxPacket) {
        return -1;
    }
    if (s->direction) {
        // For 100 bytes with a 12-byte header and a trailer of 10, 78 bytes are encrypted and the
        // tag goes after the trailer.
        if (trailer > len - off) {
            return -1;
        }
        int err = srtp_transform_protect(s->session, data, &len, trailer);
        if (err != SRTP_TRANSFORM_OK) {
            return err;
        }
        *length = len;
        return 0;
    }
    // The packet counts as received even when it is too short for its
    // trailer: it authenticated.
    int err = srtp_transform_unprotect(s->session, data, &len, trailer);
    if (err != SRTP_TRANSFORM_OK) {
        return err;
    }
    // The tag is already off len here. With 20 bytes left, a 12-byte header and a trailer of 10,
    // 10 < 12 fails, and passing the packet in again would be refused as a replay.
    if (len - trailer < off) {
        return -1;
    }
    *length = len;
    return 0;
}

int vn_srtp_process(vn_srtp* s, uint8_t* data, int* length, int capacity, int trailer_bytes) {
    check_markers(s);
    // A sender needs 16 spare bytes, so a 100-byte packet takes a capacity of 116; a receiver only
    // shrinks the packet.
    if (!data || !length || *length < 12 || capacity < *length + (s->direction ? kMaxTag : 0)) {
        return -1;
    }
    VnStdLock guard(s->lock);
    if (!s->session || s->num_policies == 0) {
        return -1;
    }
    return process_locked(s, data, length, capacity, trailer_bytes);
}

// Protects or unprotects the copy of a packet in place; 0 when it worked.
static int process_copy_locked(vn_srtp* s, const rtp_packet* packet, rtp_packet* copy) {
    int len = copy->length;
    if (s->direction) {
        // process_locked ignores capacity, so this check is what keeps the tag inside the buffer:
        // 12 spare bytes cover the longest tag of 10.
        if (copy->length < 0 || copy->capacity < copy->length + 12) {
            media_error_printf("srtp encrypt fail bad length %d/%d\n", copy->length,
                               copy->capacity);
            return -1;
        }
        if (!copy->data) {
            media_error_printf("srtp encrypt null data\n");
            return -1;
        }
        int result = process_locked(s, copy->data, &len, copy->capacity, packet->trailer_bytes);
        if (result != 0) {
            media_error_printf("srtp encryption failed err %d\n", result);
            return result;
        }
        VN_MEDIA_CHECK(len <= copy->capacity, "srtp_encrypt: length error %d %d\n", len,
                       copy->capacity);
        copy->length = len;
        return 0;
    }
    int result = process_locked(s, copy->data, &len, copy->capacity, packet->trailer_bytes);
    if (result == 0) {
        copy->length = len;
    }
    return result;
}

// Returns a processed duplicate, or a reference to the packet itself when there is nothing to do;
// null means failure and the packet must not be sent. The caller's own reference to the input is
// not released. The object's direction decides the operation, so a receiver would unprotect here.
rtp_packet* srtp_encrypt(vn_srtp* s, rtp_packet* packet) {
    if (!s || !packet) {
        return nullptr;
    }
    check_markers(s);
    bool passthrough = false;
    rtp_packet* copy = nullptr;
    int result = -1;
    {
        VnStdLock guard(s->lock);
        if (s->num_policies == 0 || (packet->flags & RTP_PACKET_SRTP_DONE)) {
            passthrough = true;
        } else if (s->session) {
            copy = rtp_packet_duplicate(s->context, packet, "srtp");
            if (copy) {
                result = process_copy_locked(s, packet, copy);
            }
        }
    }
    if (passthrough) {
        // Marks the original, so a later call passes it through again even if a key was installed
        // in between.
        packet->flags |= RTP_PACKET_SRTP_DONE;
        return rtp_packet_reference(packet);
    }
    if (!copy) {
        return nullptr;
    }
    if (result != 0) {
        rtp_packet_release(copy);
        return nullptr;
    }
    copy->flags |= RTP_PACKET_SRTP_DONE;
    return copy;
}
