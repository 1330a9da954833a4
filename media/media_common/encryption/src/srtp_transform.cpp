// SRTP packet (RFC 3711 section 3.1), after the RTP header, CSRCs and
// header extension:
//
//   | RTP header | encrypted payload (clear tail) | authentication tag |
//
// Keystream (section 4.1.1): AES-CM with IV = (salt * 2^16) XOR (SSRC * 2^64)
// XOR (index * 2^16), index = ROC * 2^16 + SEQ. Tag (section 4.2): HMAC-SHA1
// over the packet without the tag, then the ROC in network order, cut to the
// profile's length. Key derivation (section 4.3.1, rate 0): AES-CM under the
// master key with IV = (salt XOR label * 2^48) * 2^16 on a zero input.
#define OPENSSL_SUPPRESS_DEPRECATED 1  // SHA_CTX: the HMAC pads are hashed once and copied

#include "media/media_common/encryption/src/srtp_transform.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"

namespace {

// OpenSSL's own exit handler frees its global locks while threads the
// program leaves running at its end may still free a cipher: the media
// framework's workers finish an object's destroy after the caller has gone
// on, and a program may end meanwhile. The library is set up without that
// handler, at start-up so that no earlier use sets it up with it; the
// system takes its state back with the process.
[[maybe_unused]] const bool g_noExitHandler =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

constexpr int kSaltLength = 14;
constexpr int kAuthKeyLength = 20;
constexpr int kWindow = 128;
constexpr uint32_t kSeqMedian = 1u << 15;
constexpr int64_t kSeqCount = 1 << 16;

enum Label : uint8_t { kLabelEncryption = 0, kLabelAuthentication = 1, kLabelSalt = 2 };

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Session keys of one master key.
struct SessionKey {
    bool wildcard = false;
    uint32_t ssrc = 0;
    int tag_length = 10;
    CipherPtr cipher;  // null for the profiles without encryption
    uint8_t salt[kSaltLength] = {};
    SHA_CTX inner;  // HMAC state after the key XOR ipad block
    SHA_CTX outer;  // ... and after the key XOR opad block
};

// 128 packets below and at the highest index seen: bit n stands for index - n.
struct ReplayWindow {
    uint64_t index = 0;  // ROC * 2^16 + SEQ
    uint64_t seen[2] = {0, 0};

    bool test(int age) const { return (seen[age >> 6] >> (age & 63)) & 1; }
    void set(int age) { seen[age >> 6] |= uint64_t{1} << (age & 63); }
    void advance(int delta) {
        index += static_cast<uint64_t>(delta);
        if (delta >= kWindow) {
            seen[0] = seen[1] = 0;
        } else if (delta >= 64) {
            seen[1] = seen[0] << (delta - 64);
            seen[0] = 0;
        } else if (delta > 0) {
            seen[1] = (seen[1] << delta) | (seen[0] >> (64 - delta));
            seen[0] <<= delta;
        }
    }
};

struct Stream {
    uint32_t ssrc = 0;
    int key = 0;  // index into srtp_transform::keys
    ReplayWindow window;
    // A rollover counter set from outside (0: none), taken up by the next
    // packet that authenticates.
    uint32_t pending_roc = 0;
};

const EVP_CIPHER* cipher_for(int profile) {
    switch (profile) {
        case VN_SRTP_AES_128_CM_SHA1_80:
        case VN_SRTP_AES_128_CM_SHA1_32:
            return EVP_aes_128_ctr();
        case VN_SRTP_AES_256_CM_SHA1_80:
        case VN_SRTP_AES_256_CM_SHA1_32:
            return EVP_aes_256_ctr();
        default:
            return nullptr;
    }
}

int tag_length_for(int profile) {
    switch (profile) {
        case VN_SRTP_AES_128_CM_SHA1_32:
        case VN_SRTP_AES_256_CM_SHA1_32:
        case VN_SRTP_AES_NULL_SHA1_32:
            return 4;
        default:
            return 10;
    }
}

// Keystream for one label: out is zero on entry and the keystream on return.
bool derive(EVP_CIPHER_CTX* kdf, const uint8_t* master_salt, uint8_t label, uint8_t* out,
            int length) {
    uint8_t iv[16] = {};
    memcpy(iv, master_salt, kSaltLength);
    iv[7] ^= label;
    int produced = 0;
    return EVP_EncryptInit_ex(kdf, nullptr, nullptr, nullptr, iv) == 1 &&
           EVP_EncryptUpdate(kdf, out, &produced, out, length) == 1 && produced == length;
}

void hash_pad(SHA_CTX* ctx, const uint8_t* auth_key, uint8_t pad) {
    uint8_t block[SHA_CBLOCK];
    memset(block, pad, sizeof(block));
    for (int i = 0; i < kAuthKeyLength; ++i) {
        block[i] ^= auth_key[i];
    }
    SHA1_Init(ctx);
    SHA1_Update(ctx, block, sizeof(block));
    OPENSSL_cleanse(block, sizeof(block));
}

// Master keys of the profiles without a cipher are derived as AES-128 ones.
bool init_key(SessionKey* k, const srtp_transform_key& in) {
    const EVP_CIPHER* cipher = cipher_for(in.profile);
    const EVP_CIPHER* kdf_cipher = cipher ? cipher : EVP_aes_128_ctr();
    int master_length = EVP_CIPHER_key_length(kdf_cipher);
    CipherPtr kdf(EVP_CIPHER_CTX_new());
    if (!kdf || EVP_EncryptInit_ex(kdf.get(), kdf_cipher, nullptr, in.key, nullptr) != 1) {
        return false;
    }
    const uint8_t* master_salt = in.key + master_length;
    uint8_t material[32 + kAuthKeyLength] = {};
    uint8_t* enc_key = material;
    uint8_t* auth_key = material + 32;
    bool ok = derive(kdf.get(), master_salt, kLabelAuthentication, auth_key, kAuthKeyLength) &&
              derive(kdf.get(), master_salt, kLabelSalt, k->salt, kSaltLength);
    if (ok && cipher) {
        k->cipher.reset(EVP_CIPHER_CTX_new());
        ok = k->cipher &&
             derive(kdf.get(), master_salt, kLabelEncryption, enc_key, master_length) &&
             EVP_EncryptInit_ex(k->cipher.get(), cipher, nullptr, enc_key, nullptr) == 1;
    }
    if (ok) {
        hash_pad(&k->inner, auth_key, 0x36);
        hash_pad(&k->outer, auth_key, 0x5c);
    }
    OPENSSL_cleanse(material, sizeof(material));
    k->wildcard = in.wildcard;
    k->ssrc = in.ssrc;
    k->tag_length = tag_length_for(in.profile);
    return ok;
}

uint32_t load32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Offset of the payload, or -1 when the header does not fit in length.
int header_length(const uint8_t* d, int length) {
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

// Index of a packet with sequence number seq on a stream whose highest index
// is highest (RFC 3711 appendix A); returns how far ahead of it the packet is.
// The rollover counter is only guessed back once the stream is past the
// first half of its first cycle.
int estimate_index(uint64_t highest, uint16_t seq, uint64_t* index) {
    uint32_t roc = static_cast<uint32_t>(highest >> 16);
    uint32_t last = static_cast<uint16_t>(highest);
    int64_t delta = static_cast<int64_t>(seq) - last;
    if (highest > kSeqMedian) {
        if (last < kSeqMedian && delta > static_cast<int64_t>(kSeqMedian)) {
            roc -= 1;
            delta -= kSeqCount;
        } else if (last >= kSeqMedian && last - kSeqMedian > seq) {
            roc += 1;
            delta += kSeqCount;
        }
    }
    *index = (static_cast<uint64_t>(roc) << 16) | seq;
    return static_cast<int>(delta);
}

// Index of a packet under a rollover counter set from outside; jump is set
// when the packet lies more than half a cycle ahead of the window.
int estimate_with_roc(const Stream& s, uint16_t seq, uint64_t* index, int* delta, bool* jump) {
    *index = (static_cast<uint64_t>(s.pending_roc) << 16) | seq;
    *delta = static_cast<int>(*index - s.window.index);
    *jump = false;
    if (*index > s.window.index && *index - s.window.index > kSeqMedian) {
        *delta = 0;
        *jump = true;
    } else if (*index < s.window.index && s.window.index - *index > kSeqMedian) {
        *delta = 0;
        return SRTP_TRANSFORM_PKT_IDX_OLD;
    }
    return SRTP_TRANSFORM_OK;
}

int replay_check(const ReplayWindow& w, int delta) {
    if (delta > 0) {
        return SRTP_TRANSFORM_OK;
    }
    if (-delta >= kWindow) {
        return SRTP_TRANSFORM_REPLAY_OLD;
    }
    return w.test(-delta) ? SRTP_TRANSFORM_REPLAY_FAIL : SRTP_TRANSFORM_OK;
}

void replay_add(Stream* s, uint64_t index, int delta, bool jump) {
    ReplayWindow* w = &s->window;
    if (jump) {
        w->index = index;
        w->seen[0] = w->seen[1] = 0;
        s->pending_roc = 0;
        w->set(0);
    } else if (delta > 0) {
        w->advance(delta);
        w->set(0);
    } else {
        w->set(-delta);
    }
}

// Index of a packet on a known stream and whether the replay window lets it
// through.
int locate(const Stream& s, uint16_t seq, uint64_t* index, int* delta, bool* jump) {
    *jump = false;
    if (s.pending_roc != 0) {
        int status = estimate_with_roc(s, seq, index, delta, jump);
        if (status != SRTP_TRANSFORM_OK || *jump) {
            return status;
        }
    } else {
        *delta = estimate_index(s.window.index, seq, index);
    }
    return replay_check(s.window, *delta);
}

}  // namespace

struct srtp_transform {
    bool sender = false;
    std::vector<SessionKey> keys;
    int wildcard_key = -1;
    std::vector<Stream> streams;
    // The stream used last: a session mostly carries one SSRC. Never an
    // older stream of an SSRC that has a newer one.
    size_t last = 0;

    Stream* find(uint32_t ssrc) {
        if (last < streams.size() && streams[last].ssrc == ssrc) {
            return &streams[last];
        }
        // A key given twice for one SSRC: the later one holds.
        for (size_t i = streams.size(); i-- > 0;) {
            if (streams[i].ssrc == ssrc) {
                last = i;
                return &streams[i];
            }
        }
        return nullptr;
    }
    Stream* add(uint32_t ssrc, int key) {
        Stream s;
        s.ssrc = ssrc;
        s.key = key;
        streams.push_back(s);
        last = streams.size() - 1;
        return &streams.back();
    }
};

int srtp_transform_create(bool sender, const srtp_transform_key* keys, int count,
                          srtp_transform** out) {
    if (!out || !keys || count <= 0) {
        return SRTP_TRANSFORM_BAD_PARAM;
    }
    *out = nullptr;
    auto t = std::unique_ptr<srtp_transform>(new (std::nothrow) srtp_transform);
    if (!t) {
        return SRTP_TRANSFORM_ALLOC_FAIL;
    }
    t->sender = sender;
    t->keys.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const srtp_transform_key& k = keys[i];
        if (k.wildcard && t->wildcard_key >= 0) {
            return SRTP_TRANSFORM_BAD_PARAM;
        }
        if (!k.key || !init_key(&t->keys[static_cast<size_t>(i)], k)) {
            return SRTP_TRANSFORM_FAIL;
        }
        if (k.wildcard) {
            t->wildcard_key = i;
        } else {
            t->add(k.ssrc, i);
        }
    }
    *out = t.release();
    return SRTP_TRANSFORM_OK;
}

void srtp_transform_destroy(srtp_transform* t) {
    if (t) {
        for (SessionKey& k : t->keys) {
            OPENSSL_cleanse(&k.inner, sizeof(k.inner));
            OPENSSL_cleanse(&k.outer, sizeof(k.outer));
            OPENSSL_cleanse(k.salt, sizeof(k.salt));
        }
    }
    delete t;
}

namespace {

bool apply_keystream(const SessionKey& k, uint32_t ssrc, uint64_t index, uint8_t* data,
                     int length) {
    if (!k.cipher || length <= 0) {
        return true;
    }
    uint8_t iv[16] = {};
    memcpy(iv, k.salt, kSaltLength);
    for (int i = 0; i < 4; ++i) {
        iv[4 + i] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    for (int i = 0; i < 6; ++i) {
        iv[8 + i] ^= static_cast<uint8_t>(index >> (40 - 8 * i));
    }
    int produced = 0;
    return EVP_EncryptInit_ex(k.cipher.get(), nullptr, nullptr, nullptr, iv) == 1 &&
           EVP_EncryptUpdate(k.cipher.get(), data, &produced, data, length) == 1 &&
           produced == length;
}

// Full 20-byte HMAC-SHA1 of data then roc.
void compute_tag(const SessionKey& k, const uint8_t* data, int length, uint32_t roc, uint8_t* tag) {
    uint8_t roc_bytes[4] = {static_cast<uint8_t>(roc >> 24), static_cast<uint8_t>(roc >> 16),
                            static_cast<uint8_t>(roc >> 8), static_cast<uint8_t>(roc)};
    SHA_CTX c = k.inner;
    SHA1_Update(&c, data, static_cast<size_t>(length));
    SHA1_Update(&c, roc_bytes, sizeof(roc_bytes));
    uint8_t inner[SHA_DIGEST_LENGTH];
    SHA1_Final(inner, &c);
    c = k.outer;
    SHA1_Update(&c, inner, sizeof(inner));
    SHA1_Final(tag, &c);
}

int clamp_tail(int clear_tail, int payload) {
    return clear_tail < 0 ? 0 : (clear_tail > payload ? payload : clear_tail);
}

}  // namespace

int srtp_transform_protect(srtp_transform* t, uint8_t* data, int* length, int clear_tail) {
    int len = *length;
    int off = header_length(data, len);
    if (off < 0) {
        return SRTP_TRANSFORM_BAD_PARAM;
    }
    uint32_t ssrc = load32(data + 8);
    Stream* s = t->find(ssrc);
    if (!s) {
        if (t->wildcard_key < 0) {
            return SRTP_TRANSFORM_NO_CTX;
        }
        s = t->add(ssrc, t->wildcard_key);
    }
    const SessionKey& k = t->keys[static_cast<size_t>(s->key)];
    uint64_t index = 0;
    int delta = 0;
    bool jump = false;
    int status = locate(*s, static_cast<uint16_t>((data[2] << 8) | data[3]), &index, &delta, &jump);
    if (status == SRTP_TRANSFORM_OK) {
        replay_add(s, index, delta, jump);
    } else if (status != SRTP_TRANSFORM_REPLAY_FAIL || !t->sender) {
        return status;
    }
    int payload = len - off;
    if (!apply_keystream(k, ssrc, index, data + off, payload - clamp_tail(clear_tail, payload))) {
        return SRTP_TRANSFORM_CIPHER_FAIL;
    }
    uint8_t tag[SHA_DIGEST_LENGTH];
    compute_tag(k, data, len, static_cast<uint32_t>(index >> 16), tag);
    memcpy(data + len, tag, static_cast<size_t>(k.tag_length));
    *length = len + k.tag_length;
    return SRTP_TRANSFORM_OK;
}

int srtp_transform_unprotect(srtp_transform* t, uint8_t* data, int* length, int clear_tail) {
    int len = *length;
    int off = header_length(data, len);
    if (off < 0) {
        return SRTP_TRANSFORM_BAD_PARAM;
    }
    uint32_t ssrc = load32(data + 8);
    uint16_t seq = static_cast<uint16_t>((data[2] << 8) | data[3]);
    Stream* s = t->find(ssrc);
    int key = s ? s->key : t->wildcard_key;
    if (key < 0) {
        return SRTP_TRANSFORM_NO_CTX;
    }
    uint64_t index = seq;
    int delta = seq;
    bool jump = false;
    if (s) {
        int status = locate(*s, seq, &index, &delta, &jump);
        if (status != SRTP_TRANSFORM_OK) {
            return status;
        }
    }
    const SessionKey& k = t->keys[static_cast<size_t>(key)];
    int end = len - k.tag_length;
    // Without a cipher nothing reads the payload: only the tag must fit.
    if (end < 0 || (k.cipher && off > end)) {
        return SRTP_TRANSFORM_PARSE_ERR;
    }
    uint8_t tag[SHA_DIGEST_LENGTH];
    compute_tag(k, data, end, static_cast<uint32_t>(index >> 16), tag);
    if (CRYPTO_memcmp(tag, data + end, static_cast<size_t>(k.tag_length)) != 0) {
        return SRTP_TRANSFORM_AUTH_FAIL;
    }
    int payload = end - off;
    if (payload > 0 &&
        !apply_keystream(k, ssrc, index, data + off, payload - clamp_tail(clear_tail, payload))) {
        return SRTP_TRANSFORM_CIPHER_FAIL;
    }
    if (!s) {
        s = t->add(ssrc, key);
    }
    replay_add(s, index, delta, jump);
    *length = end;
    return SRTP_TRANSFORM_OK;
}

bool srtp_transform_get_roc(srtp_transform* t, uint32_t ssrc, uint32_t* roc) {
    const Stream* s = t->find(ssrc);
    if (!s) {
        return false;
    }
    *roc = static_cast<uint32_t>(s->window.index >> 16);
    return true;
}

bool srtp_transform_set_roc(srtp_transform* t, uint32_t ssrc, uint32_t roc) {
    Stream* s = t->find(ssrc);
    if (!s) {
        return false;
    }
    s->pending_roc = roc;
    return true;
}
