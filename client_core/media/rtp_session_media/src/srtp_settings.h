// How the receive and transmit bases give their decoder or encoder object
// its SRTP settings: only when the chosen crypto changed, the key and salt
// wiped from the stack once sent.
#pragma once

#include <cstdint>

#include "client_core/media/rtp_session_media/media_statistics.h"
#include "common/session_description/session_description.h"

namespace ClientCore {
namespace Media {

// Whether the crypto just chosen (have: whether any was) differs from what
// the object was last given; records it as given when it does. The caller
// holds the lock that guards *programmed and *has_programmed.
bool recordSrtpChoice(bool have, const CryptoAttribute& chosen, CryptoAttribute* programmed,
                      bool* has_programmed);

// Sends the object ("decoder" or "encoder", for the log line) its SRTP
// settings: "srtp_reset" when none was chosen, else the profile with the key
// and salt. Wipes *chosen.
void sendSrtpSettings(MediaControlChannel& control, uint64_t object, const char* role, bool have,
                      CryptoAttribute* chosen);

}  // namespace Media
}  // namespace ClientCore
