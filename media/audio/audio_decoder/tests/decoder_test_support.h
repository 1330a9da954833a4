// Start-up of the codec modules the decoder tests use, once per process.
#pragma once

namespace DecoderTestSupport {
// The kit (with its allocator), Opus, comfort noise and telephone events.
void installCodecModules();
}  // namespace DecoderTestSupport
