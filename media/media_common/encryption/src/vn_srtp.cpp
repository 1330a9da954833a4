#include "media/media_common/encryption/vn_srtp.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Longest tag of our profiles; the scratch copy of a trailer protect and the
// saved tail of a trailer unprotect are bounded by packet size + this.
constexpr int kMaxTag = 16;
constexpr int kMaxPacket = 16384;

std::once_flag g_library_once;
bool g_library_ok = false;

// True when libsrtp makes a session: after a repeated srtp_init, which
// reports bad_param yet leaves the library as the first call set it up.
bool library_usable() {
    uint8_t key[30] = {};
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = key;
    policy.window_size = 128;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) {
        return false;
    }
    srtp_dealloc(session);
    return true;
}

// Other parts of the process (the RTCP session) initialise libsrtp too, and
// whichever comes second is told the library is set up already.
void library_init() {
    std::call_once(g_library_once, [] {
        g_library_ok = srtp_init() == srtp_err_status_ok || library_usable();
        if (!g_library_ok) {
            media_error_printf("srtp: library initialisation failed\n");
        }
    });
}

}  // namespace

struct vn_srtp {
    uint32_t marker1 = 0;
    std::mutex lock;
    srtp_t session = nullptr;
    srtp_policy_t policy[VN_SRTP_MAX_POLICIES];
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

vn_srtp* vn_srtp_create(int direction, rtp_context* context) {
    library_init();
    if (!g_library_ok) {
        return nullptr;
    }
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

void vn_srtp_destroy(vn_srtp* s) {
    if (!s) {
        return;
    }
    vn_debugout_write("srtp context destroy", 0, 0, 0, 0);
    check_markers(s);
    s->marker1 = MEDIA_MARKER_POISON;
    s->marker2 = MEDIA_MARKER_POISON;
    if (s->session) {
        srtp_err_status_t err = srtp_dealloc(s->session);
        vn_media_assert(err == srtp_err_status_ok, "srtp_dealloc failed %d", static_cast<int>(err));
    }
    // Wipe the key material before the memory goes back.
    volatile uint8_t* k = &s->keys[0][0];
    for (size_t i = 0; i < sizeof(s->keys); ++i) {
        k[i] = 0;
    }
    delete s;
    vn_debugout_write("srtp context destroy ok", 0, 0, 0, 0);
}

// RTCP always keeps the 80-bit tag, as libsrtp's profiles do.
static void set_crypto(srtp_policy_t* p, int profile) {
    switch (profile) {
        case VN_SRTP_AES_128_CM_SHA1_80:
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtcp);
            break;
        case VN_SRTP_AES_128_CM_SHA1_32:
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p->rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtcp);
            break;
        case VN_SRTP_AES_256_CM_SHA1_80:
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p->rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p->rtcp);
            break;
        case VN_SRTP_AES_256_CM_SHA1_32:
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&p->rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p->rtcp);
            break;
        case VN_SRTP_AES_NULL_SHA1_80:
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&p->rtp);
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&p->rtcp);
            break;
        case VN_SRTP_AES_NULL_SHA1_32:
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&p->rtp);
            p->rtp.auth_tag_len = 4;
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&p->rtcp);
            break;
        default:
            vn_media_fatal("srtp policy from profile failed");
    }
}

int vn_srtp_set_key(vn_srtp* s, uint32_t ssrc, bool wildcard, int profile, const uint8_t* key,
                    int key_length) {
    check_markers(s);
    if (profile == VN_SRTP_NONE) {
        vn_srtp_clear_key(s);
        return VN_SRTP_OK;
    }
    int needed = vn_srtp_key_material_length(profile);
    if (needed < 0) {
        return VN_SRTP_E_PROFILE;
    }
    if (!key || key_length < needed || key_length >= VN_SRTP_MAX_KEYLEN) {
        return VN_SRTP_E_KEY_LENGTH;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    if (wildcard && s->wildcard && s->num_policies > 0) {
        s->num_policies--;
    } else if (!wildcard && s->wildcard) {
        media_error_printf("srtp: fixed SSRC after wildcard SSRC, resetting\n");
        s->num_policies = 0;
    }
    if (s->num_policies >= VN_SRTP_MAX_POLICIES) {
        return VN_SRTP_E_FULL;
    }
    if (s->session) {
        srtp_err_status_t err = srtp_dealloc(s->session);
        vn_media_assert(err == srtp_err_status_ok, "srtp_dealloc failed %d", static_cast<int>(err));
        s->session = nullptr;
    }
    int n = s->num_policies;
    srtp_policy_t* p = &s->policy[n];
    memset(p, 0, sizeof(*p));
    set_crypto(p, profile);
    if (wildcard) {
        p->ssrc.type = s->direction ? ssrc_any_outbound : ssrc_any_inbound;
    } else {
        p->ssrc.type = ssrc_specific;
        p->ssrc.value = ssrc;
    }
    memcpy(s->keys[n], key, static_cast<size_t>(key_length));
    p->key = s->keys[n];
    p->window_size = 128;
    // A sender protects a scratch copy at the same index to learn the
    // keystream under a clear trailer (see the header); receivers keep replay
    // protection.
    p->allow_repeat_tx = s->direction ? 1 : 0;
    p->next = nullptr;
    if (n > 0) {
        s->policy[n - 1].next = p;
    }
    s->num_policies = n + 1;
    s->wildcard = wildcard;
    srtp_err_status_t err = srtp_create(&s->session, &s->policy[0]);
    if (err != srtp_err_status_ok) {
        media_error_printf("srtp create failed err=%d session=%p\n", static_cast<int>(err),
                           static_cast<void*>(s->session));
        s->session = nullptr;
        return VN_SRTP_E_SESSION;
    }
    return VN_SRTP_OK;
}

void vn_srtp_clear_key(vn_srtp* s) {
    check_markers(s);
    std::lock_guard<std::mutex> guard(s->lock);
    s->num_policies = 0;
    s->wildcard = false;
}

int vn_srtp_policy_count(vn_srtp* s) {
    check_markers(s);
    std::lock_guard<std::mutex> guard(s->lock);
    return s->num_policies;
}

int vn_srtp_trailer_length(vn_srtp* s) {
    check_markers(s);
    std::lock_guard<std::mutex> guard(s->lock);
    return s->num_policies > 0 ? 10 : 0;
}

bool vn_srtp_get_roc(vn_srtp* s, uint32_t ssrc, uint32_t* roc) {
    check_markers(s);
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->session || s->num_policies == 0 || !roc) {
        return false;
    }
    return srtp_get_stream_roc(s->session, ssrc, roc) == srtp_err_status_ok;
}

bool vn_srtp_set_roc(vn_srtp* s, uint32_t ssrc, uint32_t roc) {
    check_markers(s);
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->session || s->num_policies == 0) {
        return false;
    }
    return srtp_set_stream_roc(s->session, ssrc, roc) == srtp_err_status_ok;
}

// Offset of the payload (after fixed header, CSRCs and extension) or -1.
static int payload_offset(const uint8_t* d, int length) {
    if (length < 12) {
        return -1;
    }
    int off = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & 0x10) {
        if (length < off + 4) {
            return -1;
        }
        off += 4 + 4 * ((d[off + 2] << 8) | d[off + 3]);
    }
    return off <= length ? off : -1;
}

// Caller holds the lock and has a session.
static int process_locked(vn_srtp* s, uint8_t* data, int* length, int capacity, int trailer) {
    int len = *length;
    if (trailer <= 0) {
        srtp_err_status_t err = s->direction ? srtp_protect(s->session, data, &len)
                                             : srtp_unprotect(s->session, data, &len);
        if (err != srtp_err_status_ok) {
            return static_cast<int>(err);
        }
        *length = len;
        return 0;
    }
    int off = payload_offset(data, len);
    if (off < 0 || len > kMaxPacket) {
        return -1;
    }
    if (s->direction) {
        if (trailer > len - off) {
            return -1;
        }
        uint8_t scratch[kMaxPacket + kMaxTag];
        memcpy(scratch, data, static_cast<size_t>(len));
        memset(scratch + len - trailer, 0, static_cast<size_t>(trailer));
        int scratch_len = len;
        srtp_err_status_t err = srtp_protect(s->session, scratch, &scratch_len);
        if (err != srtp_err_status_ok) {
            return static_cast<int>(err);
        }
        for (int i = len - trailer; i < len; ++i) {
            data[i] ^= scratch[i];
        }
        err = srtp_protect(s->session, data, &len);
        if (err != srtp_err_status_ok) {
            return static_cast<int>(err);
        }
        *length = len;
        return 0;
    }
    // Receive: the clear trailer sits just before the tag, whose length is
    // known only after libsrtp took it off; save the whole tail.
    int tail = trailer + kMaxTag;
    if (tail > len - off) {
        tail = len - off;
    }
    uint8_t saved[kMaxPacket];
    memcpy(saved, data + len - tail, static_cast<size_t>(tail));
    int old_len = len;
    srtp_err_status_t err = srtp_unprotect(s->session, data, &len);
    if (err != srtp_err_status_ok) {
        return static_cast<int>(err);
    }
    int tag = old_len - len;
    if (trailer + tag > tail || len - trailer < off) {
        return -1;
    }
    memcpy(data + len - trailer, saved + (tail - tag - trailer), static_cast<size_t>(trailer));
    *length = len;
    (void)capacity;
    return 0;
}

int vn_srtp_process(vn_srtp* s, uint8_t* data, int* length, int capacity, int trailer_bytes) {
    check_markers(s);
    if (!data || !length || *length < 12 || capacity < *length + (s->direction ? kMaxTag : 0)) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->session || s->num_policies == 0) {
        return -1;
    }
    return process_locked(s, data, length, capacity, trailer_bytes);
}

rtp_packet* srtp_encrypt(vn_srtp* s, rtp_packet* packet) {
    if (!s || !packet) {
        return nullptr;
    }
    check_markers(s);
    std::unique_lock<std::mutex> guard(s->lock);
    if (s->num_policies == 0 || (packet->flags & RTP_PACKET_SRTP_DONE)) {
        guard.unlock();
        packet->flags |= RTP_PACKET_SRTP_DONE;
        return rtp_packet_reference(packet);
    }
    if (!s->session) {
        return nullptr;
    }
    rtp_packet* copy = rtp_packet_duplicate(s->context, packet, "srtp");
    int result = 0;
    if (s->direction) {
        if (copy->length < 0 || copy->capacity < copy->length + 12) {
            media_error_printf("srtp encrypt fail bad length %d/%d\n", copy->length,
                               copy->capacity);
            result = -1;
        } else if (!copy->data) {
            media_error_printf("srtp encrypt null data\n");
            result = -1;
        } else {
            int len = copy->length;
            result = process_locked(s, copy->data, &len, copy->capacity, packet->trailer_bytes);
            if (result != 0) {
                media_error_printf("srtp encryption failed err %d\n", result);
            } else {
                VN_MEDIA_CHECK(len <= copy->capacity, "srtp_encrypt: length error %d %d\n", len,
                               copy->capacity);
                copy->length = len;
            }
        }
    } else {
        int len = copy->length;
        result = process_locked(s, copy->data, &len, copy->capacity, packet->trailer_bytes);
        if (result == 0) {
            copy->length = len;
        }
    }
    guard.unlock();
    if (result != 0) {
        rtp_packet_release(copy);
        return nullptr;
    }
    copy->flags |= RTP_PACKET_SRTP_DONE;
    return copy;
}
