// A stranger's media for the call check: clear RTP that neither ICE nor
// the keys let in, sent to a peer's port before ICE has selected anything
// (what anyone who learns the port can send). Peer b sends it to peer a's
// audio port before answering a's description; peer a must not play it.
// On the caller's thread.
#pragma once

#include <cstdint>

#include "common/network_interface/network_interface.h"

namespace MediaPeer {

// Sends `seconds` of a tone at hz as Opus (48 kHz, 20 ms packets paced in
// real time) on payloadType from a socket of its own on `from` to to:port.
// Answers the packets sent (0 when the socket or the encoder cannot be
// made: the Opus module must be installed).
int sendStrangerTone(const IpAddress& from, const IpAddress& to, uint16_t port, uint8_t payloadType,
                     double hz, double seconds);

}  // namespace MediaPeer
