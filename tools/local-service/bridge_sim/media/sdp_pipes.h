// A participant that trades session descriptions with the bridge over two
// named pipes in its folder (FOLDER/offer, FOLDER/answer; SDP text ended by
// a line "."), as media-peer's --sdp-out/--sdp-in do: the bridge's demo and
// benchmarks start media-peer processes as clients this way.
//
// Threads: any thread; one call per participant at a time.
#pragma once

#include <string>

namespace BridgeSim {
namespace Media {

class Endpoint;

// Makes both pipes in folder (which exists); false when either cannot be made.
bool makeSdpPipes(const std::string& folder);
// Reads the participant's offer, has the endpoint answer it and writes the
// answer back (with the ICE passwords the SDP writer masks: the pipe is the
// participant's alone). False when a step failed.
bool answerOverPipes(Endpoint& endpoint, const std::string& participant, const std::string& folder);

}  // namespace Media
}  // namespace BridgeSim
