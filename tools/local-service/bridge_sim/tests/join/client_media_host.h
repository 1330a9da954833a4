// The client media layer of a test process, as desko starts it (status
// reports, the factory's RTP sessions and call halves, the audio side, the
// video sources, then the layer's start-up), over stand-ins for the
// machine: an in-memory audio platform whose microphone hears a tone and
// whose speaker keeps what it played, and the platform's fake camera with
// frame codes, fed a frame every 33 ms. Once per process; everything lives
// until the process ends, as the framework does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BridgeJoin {

// False when a part did not start (no IPv4 address but loopback, no TLS,
// no framework). folder: the media layer's data folder.
bool startClientMedia(const std::string& folder, uint32_t toneHz, uint32_t firstFrameCode);
// The speaker's played samples so far (48 kHz, its first channel); each
// call reads only what was played since the one before. The test's thread.
const std::vector<int16_t>& playedSamples();
// The fake camera's frames delivered so far.
uint32_t cameraFrames();

// The share of a tone in the samples from `skip` on: the median over the
// 0.1 s blocks that sound (mean square at least 1/1000 of the loudest
// block's) of the Goertzel power at hz over the block's mean square, 0 to
// about 1. -1 without a sounding block.
double toneShare(const std::vector<int16_t>& samples, int rate, double hz, size_t skip);

}  // namespace BridgeJoin
