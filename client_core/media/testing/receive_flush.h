// What stands in for "wait, then see that nothing came" in the media layer's
// tests: a datagram sent after the one that must not arrive, waited for. UDP
// on loopback keeps the order of one socket's queue, so once the session has
// taken the later datagram it has routed every earlier one. On the test's
// thread.
#pragma once

#include <chrono>

#include "client_core/media/rtp_session/rtp_session.h"

namespace ClientMediaTesting {

// Sends one RTP datagram from a socket of its own (on 127.0.0.1) to the
// media port of the session's active pair and waits until the session has
// dropped it as a stranger's. The session's remote address must be
// configured, and the pair bound on loopback. False when it never counted it.
[[nodiscard]] bool flushMediaReceive(ClientCore::Media::RtpSessionImplementation& session,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace ClientMediaTesting
