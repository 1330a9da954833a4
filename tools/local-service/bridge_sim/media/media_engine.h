// The media engine of the bridge's process: the client media layer's start-up
// (its framework instance and object types) with the audio codec modules,
// and the framework's status texts the bridge reads: the encoders' answers to
// the key barrier and the mixer's loudest speaker.
//
// Threads: startMediaEngine once, on the main thread, before the first media
// endpoint; the rest from any thread (one internal mutex).
#pragma once

#include <cstdint>

#include "platform/ip_address/ip_address.h"

namespace BridgeSim {
namespace Media {

// Starts the layer on the given local address (the host candidates' one),
// with the framework's H.264 passthrough off: the bridge codes every picture
// it sends. False when the framework did not start. Repeating it changes
// nothing.
bool startMediaEngine(const IpAddress& hostAddress);
bool mediaEngineStarted();

// The word of the control message an encoder (video or audio) answers with
// one error text, the parser's, once it has carried out every message before
// it; the message itself changes nothing.
extern const char kKeyBarrier[];
// Sends the barrier; barrierPassed answers true once its error came back.
void sendKeyBarrier(uint64_t encoder);
bool barrierPassed(uint64_t encoder);
void forgetObject(uint64_t object);
// The error texts of an object the engine printed (the barrier's are not).
uint32_t errorTextsShown(uint64_t object);

// The mixer's last loudest speaker index (-1: none yet).
int loudestIndex(uint64_t mixer);

}  // namespace Media
}  // namespace BridgeSim
