// SRTP context of one RTP sender or receiver: one SRTP session for one
// direction with up to four keys (one of them may match any SSRC), per-SSRC
// rollover counters and replay windows, and trailing payload bytes that
// travel in the clear but stay covered by the authentication tag. The
// transform is our own on OpenSSL libcrypto; its wire bytes, answers and
// status codes are those of libsrtp2 for the same policies (tests compare
// the two packet by packet).
//
// Owner: the sender or receiver that created it. Every function may be called
// from any thread: the context's own lock serialises key changes against
// protect and unprotect. Keys and salts are never logged or reported.
//
// Clear trailer: with a trailer count of 0 the wire is standard SRTP. Else
// the last trailer payload bytes are neither encrypted nor decrypted, while
// the tag covers them as they are on the wire.
#pragma once

#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct vn_srtp;

// Profiles as the "srtp_configure" messages name them, numbered as libsrtp2 does.
enum vn_srtp_profile : int {
    VN_SRTP_NONE = 0,
    VN_SRTP_AES_128_CM_SHA1_80 = 1,
    VN_SRTP_AES_128_CM_SHA1_32 = 2,
    VN_SRTP_AES_256_CM_SHA1_80 = 3,
    VN_SRTP_AES_256_CM_SHA1_32 = 4,
    VN_SRTP_AES_NULL_SHA1_80 = 5,
    VN_SRTP_AES_NULL_SHA1_32 = 6,
};

#define VN_SRTP_MAX_POLICIES 4
#define VN_SRTP_MAX_KEYLEN 64

// Result codes of vn_srtp_set_key, in -200..-299
// (common/vn_error_codes/vn_error_ranges.h).
enum : int {
    VN_SRTP_OK = 0,
    VN_SRTP_E_PROFILE = -201,     // unknown profile
    VN_SRTP_E_KEY_LENGTH = -202,  // material shorter than the profile needs, or 64 bytes or more
    VN_SRTP_E_FULL = -203,        // four policies installed already: nothing changed
    VN_SRTP_E_SESSION =
        -204,  // the session could not be made: packets are refused until the next key
};
// A fixed text for each code above ("unknown SRTP error" for any other).
const char* vn_srtp_error_text(int code);

// "SRTP_AES_128_CM_SHA1_80" ... and the SDES crypto-suite names
// ("AES_CM_128_HMAC_SHA1_80" ...); -1 when unknown.
int vn_srtp_profile_from_name(const char* name);
// Master key + master salt bytes the profile needs (0 for VN_SRTP_NONE, -1 unknown).
int vn_srtp_key_material_length(int profile);

// direction: 1 sender (protect), 0 receiver (unprotect). context: pool of the
// copies srtp_encrypt makes (null = the default context).
vn_srtp* vn_srtp_create(int direction, rtp_context* context);
void vn_srtp_destroy(vn_srtp* srtp);  // null is fine

// Installs a key: a wildcard key replaces a previous wildcard; a fixed-SSRC
// key after a wildcard starts again from no policies. The key material is the
// master key followed by the master salt. VN_SRTP_NONE clears all keys.
[[nodiscard]] int vn_srtp_set_key(vn_srtp* srtp, uint32_t ssrc, bool wildcard, int profile,
                                  const uint8_t* key, int key_length);
void vn_srtp_clear_key(vn_srtp* srtp);
int vn_srtp_policy_count(vn_srtp* srtp);
// 10 while any policy is installed, else 0 (the room a sender keeps for the tag).
int vn_srtp_trailer_length(vn_srtp* srtp);
// Rollover counter of the stream with that SSRC (host order); false without
// a session or when the session knows no such stream. A counter set waits
// for the next packet that passes; until then the read gives the old one.
bool vn_srtp_get_roc(vn_srtp* srtp, uint32_t ssrc, uint32_t* roc);
[[nodiscard]] bool vn_srtp_set_roc(vn_srtp* srtp, uint32_t ssrc, uint32_t roc);

// Protects (sender) or unprotects (receiver) a copy of the packet, keeping
// its trailer_bytes last payload bytes clear. Without a key, or for a packet
// already flagged RTP_PACKET_SRTP_DONE, answers a new reference to the same
// packet flagged RTP_PACKET_SRTP_DONE. Null on failure (the packet is kept).
rtp_packet* srtp_encrypt(vn_srtp* srtp, rtp_packet* packet);

// The same on raw bytes: data holds length bytes and has room for capacity;
// 0 on success with *length updated, else an SRTP status code (> 0,
// numbered as libsrtp2 numbers them) or -1.
[[nodiscard]] int vn_srtp_process(vn_srtp* srtp, uint8_t* data, int* length, int capacity,
                                  int trailer_bytes);
