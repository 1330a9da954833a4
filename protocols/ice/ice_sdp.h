// SDP attribute lines of ICE (RFC 5245 section 15): "a=candidate:",
// "a=ice-ufrag:" and "a=ice-pwd:". Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/ice/ice_agent.h"

namespace Ice {

// "a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host" (with raddr/rport
// for other types).
std::string candidateToSdp(const Candidate& candidate, uint32_t componentId);
// Accepts the line with or without "a=" and a trailing CR. False for
// anything but a UDP candidate with a valid address, port and type.
bool candidateFromSdp(const std::string& line, Candidate* out, uint32_t* componentId);

}  // namespace Ice
