// The authenticated channel remote input events travel in: RTP packets of
// the "X-IO" payload type, header extension element 1 holding the sharer's
// stream key, protected by an SRTP context of their own that is keyed from
// the session's media keys (the SSRC and first sequence number come from the
// CSPRNG, apart from the media's, so the keystreams never meet).
//
// RemoteInputSender (viewer): builds and protects one packet per event.
// RemoteInputReceiver (sharer): an event counts only when control is granted
// (a remote-input key is set), the packet came from the selected peer, SRTP
// authenticates it, its extension carries the granted key, and fewer than
// 200 events were accepted in the last second.
//
// Threads: each object serialises itself with one mutex; key and grant
// changes may come from any thread while packets flow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/media/rtp_session_media/remote_input.h"
#include "common/session_description/session_description.h"
#include "platform/annotations/annotated_mutex.h"

struct vn_srtp;

namespace ClientCore {
namespace Media {
namespace RemoteControl {

// RTP header (12) + extension (12) + the largest event + the SRTP tag (10).
constexpr size_t REMOTE_INPUT_MAX_PACKET = 12 + 12 + 996 + 10;
constexpr uint32_t REMOTE_INPUT_MAX_PER_SECOND = 200;

class RemoteInputSender {
public:
    RemoteInputSender();
    ~RemoteInputSender();
    RemoteInputSender(const RemoteInputSender&) = delete;
    RemoteInputSender& operator=(const RemoteInputSender&) = delete;

    // The transmit keys (null: none, nothing is sent).
    void setKey(const CryptoAttribute* transmit);
    // The "X-IO" payload type of the remote description (0: none).
    void setPayloadType(uint8_t payloadType);
    // The sharer's stream key that grants control (0: none).
    void setRemoteInputKey(uint32_t key);

    // The protected packet of one event; its length, or -1 without payload
    // type, key or SRTP key, or when it does not fit.
    int build(const RemoteInputEvent& event, uint32_t timestamp, uint8_t* out, size_t capacity);

private:
    VnStdMutex m_mutex;
    vn_srtp* m_srtp VN_GUARDED_BY(m_mutex);
    bool m_keyed VN_GUARDED_BY(m_mutex) = false;
    uint8_t m_payloadType VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_remoteInputKey VN_GUARDED_BY(m_mutex) = 0;
    uint16_t m_sequence VN_GUARDED_BY(m_mutex);
    uint32_t m_ssrc VN_GUARDED_BY(m_mutex);
};

enum RemoteInputVerdict : int {
    REMOTE_INPUT_ACCEPTED = 0,
    REMOTE_INPUT_NOT_GRANTED,
    REMOTE_INPUT_FOREIGN,
    REMOTE_INPUT_UNAUTHENTICATED,
    REMOTE_INPUT_WRONG_KEY,
    REMOTE_INPUT_OVER_RATE,
    REMOTE_INPUT_MALFORMED,
    REMOTE_INPUT_VERDICTS
};

class RemoteInputReceiver {
public:
    RemoteInputReceiver();
    ~RemoteInputReceiver();
    RemoteInputReceiver(const RemoteInputReceiver&) = delete;
    RemoteInputReceiver& operator=(const RemoteInputReceiver&) = delete;

    // The receive keys (null: none, every packet fails authentication).
    void setKey(const CryptoAttribute* receive);
    // Control granted to the holder of key (0 revokes).
    void grant(uint32_t remoteInputKey);

    // One received packet (unprotected in place; capacity not needed). On
    // REMOTE_INPUT_ACCEPTED *out holds the event.
    RemoteInputVerdict receive(uint8_t* packet, size_t length, bool fromSelectedPeer,
                               uint64_t nowMs, RemoteInputEvent* out,
                               std::string* logLine = nullptr);
    uint64_t count(RemoteInputVerdict verdict) const;

private:
    bool withinRate(uint64_t nowMs) VN_REQUIRES(m_mutex);

    mutable VnStdMutex m_mutex;
    vn_srtp* m_srtp VN_GUARDED_BY(m_mutex);
    bool m_keyed VN_GUARDED_BY(m_mutex) = false;
    uint32_t m_granted VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_accepted[REMOTE_INPUT_MAX_PER_SECOND] VN_GUARDED_BY(m_mutex){};
    uint32_t m_acceptedNext VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_acceptedCount VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_counts[REMOTE_INPUT_VERDICTS] VN_GUARDED_BY(m_mutex){};
};

}  // namespace RemoteControl
}  // namespace Media
}  // namespace ClientCore
