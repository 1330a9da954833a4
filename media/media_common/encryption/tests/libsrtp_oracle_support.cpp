/*
 * Runs SRTP protection through libsrtp so that another transform can be compared with it call by
 * call. Each accepted key extends or replaces a chain of policies, and the whole session is then
 * rebuilt from that chain. Packets are changed in place, with an optional run of trailing payload
 * bytes kept readable but still covered by the tag. Packet and rollover calls are refused until a
 * key has been set.
 */
#include "media/media_common/encryption/tests/libsrtp_oracle_support.h"

#include <cstring>
#include <mutex>

#include "media/media_common/encryption/vn_srtp.h"

namespace {

constexpr int kMaxTag = 16;
constexpr int kMaxPacket = 16384;

// RTP gets the tag length of the profile, while RTCP keeps the 80-bit tag even where RTP uses 32
// bits.
void setCrypto(srtp_policy_t* p, int profile) {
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
        default:
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&p->rtp);
            // Starts from the 80-bit setting and cuts the RTP tag to 4 bytes, giving a null cipher
            // with a 32-bit tag.
            p->rtp.auth_tag_len = 4;
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&p->rtcp);
            break;
    }
}

// Finds where the payload starts, or returns -1 when the header does not fit. With two CSRCs and a
// one-word extension it is 12 + 8 + 4 + 4 = 28.
int payloadOffset(const uint8_t* d, int length) {
    if (length < 12) {
        return -1;
    }
    int off = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & 0x10) {
        // The four extension header bytes must be present before their length field is read.
        if (length < off + 4) {
            return -1;
        }
        off += 4 + 4 * ((d[off + 2] << 8) | d[off + 3]);
    }
    return off <= length ? off : -1;
}

}  // namespace

LibsrtpOracle::LibsrtpOracle(bool sender) : m_sender(sender) {
    static std::once_flag once;
    std::call_once(once, [] { srtp_init(); });
    memset(m_policy, 0, sizeof(m_policy));
    memset(m_keys, 0, sizeof(m_keys));
}

LibsrtpOracle::~LibsrtpOracle() {
    if (m_session) {
        srtp_dealloc(m_session);
    }
}

int LibsrtpOracle::setKey(uint32_t ssrc, bool wildcard, int profile, const uint8_t* key,
                          int key_length) {
    if (profile == VN_SRTP_NONE) {
        clearKey();
        return VN_SRTP_OK;
    }
    int needed = vn_srtp_key_material_length(profile);
    if (needed < 0) {
        return VN_SRTP_E_PROFILE;
    }
    // A key row holds 64 bytes, so longer input is refused before the copy. Surplus bytes up to 63
    // are accepted.
    if (!key || key_length < needed || key_length >= 64) {
        return VN_SRTP_E_KEY_LENGTH;
    }
    // A new wildcard takes the slot of the previous one, while a fixed SSRC after a wildcard
    // empties the chain. Fixed, fixed, wildcard gives 3 policies; another wildcard keeps 3, and a
    // fixed key then leaves 1.
    if (wildcard && m_wildcard && m_count > 0) {
        m_count--;
    } else if (!wildcard && m_wildcard) {
        m_count = 0;
    }
    if (m_count >= kMaxPolicies) {
        return VN_SRTP_E_FULL;
    }
    // The new session starts with fresh rollover counters and replay windows for every stream,
    // including those whose key did not change.
    if (m_session) {
        srtp_dealloc(m_session);
        m_session = nullptr;
    }
    int n = m_count;
    srtp_policy_t* p = &m_policy[n];
    memset(p, 0, sizeof(*p));
    setCrypto(p, profile);
    if (wildcard) {
        p->ssrc.type = m_sender ? ssrc_any_outbound : ssrc_any_inbound;
    } else {
        p->ssrc.type = ssrc_specific;
        p->ssrc.value = ssrc;
    }
    memcpy(m_keys[n], key, static_cast<size_t>(key_length));
    // The policy points into this object's own key row, which must stay in place because later
    // calls build the session from the whole chain again.
    p->key = m_keys[n];
    p->window_size = 128;
    // Senders need repeats because the trailer path protects the same sequence number twice.
    p->allow_repeat_tx = m_sender ? 1 : 0;
    p->next = nullptr;
    if (n > 0) {
        m_policy[n - 1].next = p;
    }
    m_count = n + 1;
    m_wildcard = wildcard;
    if (srtp_create(&m_session, &m_policy[0]) != srtp_err_status_ok) {
        m_session = nullptr;
        return VN_SRTP_E_SESSION;
    }
    return VN_SRTP_OK;
}

void LibsrtpOracle::clearKey() {
    // The session itself stays allocated; a count of zero is what makes the other calls refuse.
    m_count = 0;
    m_wildcard = false;
}

bool LibsrtpOracle::getRoc(uint32_t ssrc, uint32_t* roc) {
    return m_session && m_count > 0 &&
           srtp_get_stream_roc(m_session, ssrc, roc) == srtp_err_status_ok;
}

bool LibsrtpOracle::setRoc(uint32_t ssrc, uint32_t roc) {
    return m_session && m_count > 0 &&
           srtp_set_stream_roc(m_session, ssrc, roc) == srtp_err_status_ok;
}

int LibsrtpOracle::process(uint8_t* data, int* length, int capacity, int trailer_bytes) {
    // A sender needs 16 spare bytes for the tag. Refusals made here return -1, while libsrtp
    // failures return its own status number.
    if (!data || !length || *length < 12 || capacity < *length + (m_sender ? kMaxTag : 0)) {
        return -1;
    }
    if (!m_session || m_count == 0) {
        return -1;
    }
    return processLocked(data, length, trailer_bytes);
}

int LibsrtpOracle::processLocked(uint8_t* data, int* length, int trailer) {
    int len = *length;
    if (trailer <= 0) {
        srtp_err_status_t err =
            m_sender ? srtp_protect(m_session, data, &len) : srtp_unprotect(m_session, data, &len);
        if (err != srtp_err_status_ok) {
            return static_cast<int>(err);
        }
        *length = len;
        return 0;
    }
    int off = payloadOffset(data, len);
    if (off < 0 || len > kMaxPacket) {
        return -1;
    }
    if (m_sender) {
        if (trailer > len - off) {
            return -1;
        }
        // Protecting a copy with a zeroed trailer leaves the bare keystream there. XORing that
        // into the real trailer cancels the encryption of the second protect, so the trailer
        // leaves clear and the tag covers it.
        static uint8_t scratch[kMaxPacket + kMaxTag];
        memcpy(scratch, data, static_cast<size_t>(len));
        memset(scratch + len - trailer, 0, static_cast<size_t>(trailer));
        int scratch_len = len;
        srtp_err_status_t err = srtp_protect(m_session, scratch, &scratch_len);
        if (err != srtp_err_status_ok) {
            return static_cast<int>(err);
        }
        for (int i = len - trailer; i < len; ++i) {
            data[i] ^= scratch[i];
        }
        err = srtp_protect(m_session, data, &len);
        if (err != srtp_err_status_ok) {
            return static_cast<int>(err);
        }
        *length = len;
        return 0;
    }
    // The tag length is not known yet, so the trailer plus the largest tag is saved before
    // decryption garbles it.
    int tail = trailer + kMaxTag;
    if (tail > len - off) {
        tail = len - off;
    }
    static uint8_t saved[kMaxPacket];
    memcpy(saved, data + len - tail, static_cast<size_t>(tail));
    int old_len = len;
    srtp_err_status_t err = srtp_unprotect(m_session, data, &len);
    if (err != srtp_err_status_ok) {
        return static_cast<int>(err);
    }
    int tag = old_len - len;
    if (trailer + tag > tail || len - trailer < off) {
        return -1;
    }
    // With a trailer of 4, a tag of 10 and 20 saved bytes, the clear trailer starts at saved
    // offset 6.
    memcpy(data + len - trailer, saved + (tail - tag - trailer), static_cast<size_t>(trailer));
    *length = len;
    return 0;
}
