// Builders and helpers shared by the session description tests.
#pragma once

#include <memory>
#include <string>

#include "common/session_description/session_description.h"

namespace SdescTest {

struct SessionDeleter {
    void operator()(SessionDescription* d) const { SessionDescription::destroy(d); }
};
using SessionPtr = std::unique_ptr<SessionDescription, SessionDeleter>;

IpAddress address(const char* text);
MediaCodec* codec(uint8_t payloadType, const char* name, uint32_t clockRate = 0,
                  uint32_t channels = 0);
IceCandidate candidate(const char* foundation, const char* ip, uint16_t port, uint32_t type,
                       uint32_t priority);
CryptoAttribute crypto(uint32_t tag, uint32_t suite, uint8_t firstKeyByte);

// Audio (PCMU, opus, telephone-event) + video (H264, VP8) over ICE with
// SSRCs, header extensions, crypto, fingerprint and per-codec feedback.
SessionPtr makeTwoContentDescription();

// Reads Jingle XML placed inside <jingle xmlns='urn:xmpp:jingle:1'>; the
// reader's stdout lines go to *log when given.
SessionPtr readJingle(const std::string& inner, std::string* log = nullptr);
std::string writeJingle(const SessionDescription* d);
std::string writeSdp(const SessionDescription* d);

// How many times piece occurs in text (overlapping ones counted).
size_t occurrences(const std::string& text, const std::string& piece);

}  // namespace SdescTest
