// A session's keying behind a count of its destruction, and the teardown that
// waits for it. A session frees its keying last, once its threads have left:
// the count says the session is gone. Owner: the session (through its
// makeKeying hook); the counter is the test's and outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session_common/rtp_session_hooks.h"

namespace ClientMediaTesting {

class CountedKeying final : public ClientCore::Media::RtpSessionKeying {
public:
    // inner null: a keying that keys nothing (no DTLS, keys always in).
    CountedKeying(std::unique_ptr<ClientCore::Media::RtpSessionKeying> inner,
                  std::atomic<int>* freed);
    ~CountedKeying() override;

    void dtlsReceived(bool isMedia, const uint8_t* data, size_t length) override;
    void transportReady() override;
    void writeDump(TextWriter* writer) override;
    ClientCore::Media::RtpSessionKeyingEngine* engine() override;
    bool securityRequired() override;
    bool keysIn() override;

private:
    std::unique_ptr<ClientCore::Media::RtpSessionKeying> m_inner;
    std::atomic<int>* m_freed;  // the test's
};

// Destroys the sessions, whose keyings each count their destruction in freed,
// and waits until every one of them is counted. True when the count rose by
// exactly the number of sessions before the deadline. On the test's thread.
[[nodiscard]] bool destroyAndWait(
    const std::vector<ClientCore::Media::RtpSessionImplementation*>& sessions,
    std::atomic<int>& freed, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The sessions a test made, ended however the test ends: those still kept
// when the guard leaves scope (a failed ASSERT returns at once) are
// destroyed and waited for, a deadline each, so that their threads are gone
// before what they use (the environment, owners and stream media declared
// before the guard) is. On the test's thread.
class SessionGuard {
public:
    SessionGuard() = default;
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;
    ~SessionGuard();
    // Keeps session (null is ignored), whose keying counts its destruction
    // in freed; returns it.
    ClientCore::Media::RtpSessionImplementation* keep(
        ClientCore::Media::RtpSessionImplementation* session, std::atomic<int>& freed);
    // destroyAndWait for one kept session, which the guard then lets go.
    [[nodiscard]] bool destroyAndWait(
        ClientCore::Media::RtpSessionImplementation* session,
        std::chrono::milliseconds deadline = std::chrono::seconds(20));

private:
    struct Kept {
        ClientCore::Media::RtpSessionImplementation* session;
        std::atomic<int>* freed;  // the test's
    };
    std::vector<Kept> m_kept;
};

}  // namespace ClientMediaTesting
