// SRTP packet transform (RFC 3711) on OpenSSL libcrypto for one direction:
// AES counter mode with a 128- or 256-bit key, or no cipher, and HMAC-SHA1
// tags of 80 or 32 bits. Session keys are derived once per key (key derivation
// rate 0); each key keeps its cipher context and the hashed HMAC pads for the
// session's lifetime. Streams are found by SSRC; a wildcard key makes a new
// stream for an unknown SSRC (a receiver only once its packet authenticated).
// Each stream keeps its rollover counter and a 128-packet replay window.
//
// Owner: vn_srtp. Not thread-safe: the owner serialises every call.
// Results are 0 or one of the status codes below, numbered as the SRTP
// library this transform stands in for numbers them.
#pragma once

#include <cstdint>

struct srtp_transform;

enum : int {
    SRTP_TRANSFORM_OK = 0,
    SRTP_TRANSFORM_FAIL = 1,
    SRTP_TRANSFORM_BAD_PARAM = 2,
    SRTP_TRANSFORM_ALLOC_FAIL = 3,
    SRTP_TRANSFORM_AUTH_FAIL = 7,
    SRTP_TRANSFORM_CIPHER_FAIL = 8,
    SRTP_TRANSFORM_REPLAY_FAIL = 9,
    SRTP_TRANSFORM_REPLAY_OLD = 10,
    SRTP_TRANSFORM_NO_CTX = 13,
    SRTP_TRANSFORM_PARSE_ERR = 21,
    SRTP_TRANSFORM_PKT_IDX_OLD = 26,
};

struct srtp_transform_key {
    int profile;         // a vn_srtp_profile other than VN_SRTP_NONE
    bool wildcard;       // any SSRC, else only ssrc
    uint32_t ssrc;       // host order
    const uint8_t* key;  // master key then master salt, as the profile needs
};

// A sender allows an index to be protected again (the owner relies on it);
// a receiver refuses replays.
int srtp_transform_create(bool sender, const srtp_transform_key* keys, int count,
                          srtp_transform** out);
void srtp_transform_destroy(srtp_transform* transform);  // null is fine

// Protect: data holds *length bytes of an RTP packet and has room for the tag
// after them. Unprotect: *length includes the tag, which is taken off. The
// last clear_tail payload bytes (before the tag) are left as they are, yet
// covered by the tag.
int srtp_transform_protect(srtp_transform* transform, uint8_t* data, int* length, int clear_tail);
int srtp_transform_unprotect(srtp_transform* transform, uint8_t* data, int* length, int clear_tail);

// Rollover counter of a known stream. Setting one clears the stream's replay
// window and never moves it back.
bool srtp_transform_get_roc(srtp_transform* transform, uint32_t ssrc, uint32_t* roc);
bool srtp_transform_set_roc(srtp_transform* transform, uint32_t ssrc, uint32_t roc);
