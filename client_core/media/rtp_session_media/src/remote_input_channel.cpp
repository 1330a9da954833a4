/*
 * Packs an input event into a protected RTP packet on one side and, on the other, unpacks a packet
 * and gives a verdict on it. build and receive share a fixed layout, 12 bytes of RTP header, 12 of
 * extension and then the encoded event, so a change to one needs the same change to the other.
 * Both stay closed until setKey has installed a usable key; build also needs a payload type and a
 * control key, and receive a grant. receive stops at the first check that fails and adds one to a
 * single verdict counter per call.
 */
#include "client_core/media/rtp_session_media/remote_input_channel.h"

#include <cstring>

#include "common/vn_random/vn_random.h"
#include "media/media_common/encryption/vn_srtp.h"

namespace ClientCore {
namespace Media {
namespace RemoteControl {

namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kExtension = 12;
// The longer tag of the two suites: the other adds only 4 bytes, so this reserve is enough for
// both.
constexpr size_t kTag = 10;

int profileOf(uint32_t suite) {
    switch (suite) {
        case CRYPTO_AES_CM_128_HMAC_SHA1_80:
            return VN_SRTP_AES_128_CM_SHA1_80;
        case CRYPTO_AES_CM_128_HMAC_SHA1_32:
            return VN_SRTP_AES_128_CM_SHA1_32;
        default:
            return VN_SRTP_NONE;
    }
}

// Installs the key; false (context cleared) when the suite does not protect.
bool installKey(vn_srtp* srtp, const CryptoAttribute* key) {
    // Cleared first, so that a null, unsupported or refused key cannot leave the previous one in
    // use.
    vn_srtp_clear_key(srtp);
    if (!key) return false;
    const int profile = profileOf(key->suite);
    if (profile == VN_SRTP_NONE) return false;
    return vn_srtp_set_key(srtp, 0, true, profile, key->keySalt,
                           static_cast<int>(CRYPTO_KEY_SALT_SIZE)) == VN_SRTP_OK;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

RemoteInputSender::RemoteInputSender()
    : m_srtp(vn_srtp_create(1, nullptr)), m_sequence(vn_random_u16()), m_ssrc(vn_random_u32()) {}

RemoteInputSender::~RemoteInputSender() {
    VnStdLock hold(m_mutex);
    vn_srtp_destroy(m_srtp);
}

void RemoteInputSender::setKey(const CryptoAttribute* transmit) {
    VnStdLock hold(m_mutex);
    // Without a context m_keyed stays false, and build tests it before touching m_srtp.
    m_keyed = m_srtp && installKey(m_srtp, transmit);
}

void RemoteInputSender::setPayloadType(uint8_t payloadType) {
    VnStdLock hold(m_mutex);
    // RTP payload types have 7 bits; a larger value would set the marker bit in out[1]. It becomes
    // 0, which build takes as none.
    m_payloadType = payloadType < 128 ? payloadType : 0;
}

void RemoteInputSender::setRemoteInputKey(uint32_t key) {
    VnStdLock hold(m_mutex);
    m_remoteInputKey = key;
}

int RemoteInputSender::build(const RemoteInputEvent& event, uint32_t timestamp, uint8_t* out,
                             size_t capacity) {
    VnStdLock hold(m_mutex);
    if (!out || !m_keyed || !m_payloadType || !m_remoteInputKey) return -1;
    if (capacity < kRtpHeader + kExtension + kTag) return -1;
    out[0] = 0x90;  // version 2, extension present
    out[1] = m_payloadType;
    out[2] = static_cast<uint8_t>(m_sequence >> 8);
    out[3] = static_cast<uint8_t>(m_sequence);
    put32(out + 4, timestamp);
    put32(out + 8, m_ssrc);
    uint8_t* ext = out + kRtpHeader;
    // 0xBEDE marks RTP's one-byte-header extensions. The two words are 1 element byte + 4 key
    // bytes + 3 of padding. The element byte holds the id in its upper half and the length minus
    // one in its lower, so 0x13 is id 1 with 4 bytes.
    ext[0] = 0xBE;
    ext[1] = 0xDE;
    ext[2] = 0;
    ext[3] = 2;     // words
    ext[4] = 0x13;  // element 1, 4 bytes
    put32(ext + 5, m_remoteInputKey);
    ext[9] = ext[10] = ext[11] = 0;
    // Cannot wrap after the capacity check above. A capacity of 100 leaves 66 bytes for the event.
    // The cap of 996 keeps the packet within the size receive accepts.
    const size_t room = capacity - kRtpHeader - kExtension - kTag;
    const int encoded =
        encodeRemoteInputEvent(out + kRtpHeader + kExtension, room < 996 ? room : 996, &event);
    if (encoded < 0) return -1;
    int length = static_cast<int>(kRtpHeader + kExtension) + encoded;
    // length goes in without the tag and comes back with it: a key event of 24 + 14 = 38 bytes
    // becomes 48 with the 80-bit tag.
    if (vn_srtp_process(m_srtp, out, &length, static_cast<int>(capacity), 0) != 0) return -1;
    // Moves on only after success, so a failed build leaves no gap in the numbers. It wraps from
    // 65535 to 0.
    ++m_sequence;
    return length;
}

RemoteInputReceiver::RemoteInputReceiver() : m_srtp(vn_srtp_create(0, nullptr)) {}

RemoteInputReceiver::~RemoteInputReceiver() {
    VnStdLock hold(m_mutex);
    vn_srtp_destroy(m_srtp);
}

void RemoteInputReceiver::setKey(const CryptoAttribute* receive) {
    VnStdLock hold(m_mutex);
    m_keyed = m_srtp && installKey(m_srtp, receive);
}

void RemoteInputReceiver::grant(uint32_t remoteInputKey) {
    VnStdLock hold(m_mutex);
    // Counts from the next packet on. The counters and the rate window carry over from the
    // previous grant.
    m_granted = remoteInputKey;
}

uint64_t RemoteInputReceiver::count(RemoteInputVerdict verdict) const {
    VnStdLock hold(m_mutex);
    return verdict >= 0 && verdict < REMOTE_INPUT_VERDICTS ? m_counts[verdict] : 0;
}

bool RemoteInputReceiver::withinRate(uint64_t nowMs) {
    // The times form a ring: once it is full, the next slot to write is also the oldest entry.
    // After 200 events at 5000 ms, one at 5999 is refused and one at 6000 passes.
    if (m_acceptedCount == REMOTE_INPUT_MAX_PER_SECOND) {
        // The oldest of the last 200 must be a second old.
        if (nowMs < m_accepted[m_acceptedNext] + 1000) return false;
    } else {
        ++m_acceptedCount;
    }
    // Reached only by an event that passes, so refused ones do not lengthen the wait.
    m_accepted[m_acceptedNext] = nowMs;
    m_acceptedNext = (m_acceptedNext + 1) % REMOTE_INPUT_MAX_PER_SECOND;
    return true;
}

RemoteInputVerdict RemoteInputReceiver::receive(uint8_t* packet, size_t length,
                                                bool fromSelectedPeer, uint64_t nowMs,
                                                RemoteInputEvent* out, std::string* logLine) {
    VnStdLock hold(m_mutex);
    RemoteInputVerdict verdict = REMOTE_INPUT_ACCEPTED;
    int plainLength = static_cast<int>(length);
    // Grant and peer are tested before the packet is touched, so these packets never reach the
    // SRTP context.
    if (!m_granted) {
        verdict = REMOTE_INPUT_NOT_GRANTED;
    } else if (!fromSelectedPeer) {
        verdict = REMOTE_INPUT_FOREIGN;
    } else if (!packet || !out || length < kRtpHeader + kExtension + kTag ||
               length > REMOTE_INPUT_MAX_PACKET) {
        verdict = REMOTE_INPUT_MALFORMED;
    } else if (!m_keyed ||
               vn_srtp_process(m_srtp, packet, &plainLength, static_cast<int>(length), 0) != 0) {
        verdict = REMOTE_INPUT_UNAUTHENTICATED;
    } else if ((packet[0] & 0xF0) != 0x90 ||
               static_cast<size_t>(plainLength) < kRtpHeader + kExtension + 2) {
        verdict = REMOTE_INPUT_MALFORMED;  // needs version 2, no CSRC, the extension
    } else {
        const uint8_t* ext = packet + kRtpHeader;
        const bool keyMatches = ext[0] == 0xBE && ext[1] == 0xDE && ext[2] == 0 && ext[3] == 2 &&
                                ext[4] == 0x13 && get32(ext + 5) == m_granted;
        if (!keyMatches) {
            verdict = REMOTE_INPUT_WRONG_KEY;
        } else if (!decodeRemoteInputEvent(
                       out, packet + kRtpHeader + kExtension,
                       static_cast<size_t>(plainLength) - kRtpHeader - kExtension, logLine)) {
            verdict = REMOTE_INPUT_MALFORMED;
        } else if (!withinRate(nowMs)) {
            // Tested last, so that only an event that passed everything else takes one of the 200
            // places. *out is already filled here, but the caller must ignore it.
            verdict = REMOTE_INPUT_OVER_RATE;
        }
    }
    ++m_counts[verdict];
    return verdict;
}

}  // namespace RemoteControl
}  // namespace Media
}  // namespace ClientCore
