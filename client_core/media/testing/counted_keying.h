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

}  // namespace ClientMediaTesting
