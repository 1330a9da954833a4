// Whole files as bytes, and raw 16-bit samples, for tests that trade files
// with reference tools (ffmpeg, x264). Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);

// Writes the bytes, replacing the file; false when it cannot be written whole.
bool writeFile(const std::string& path, const void* data, size_t size);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Native-endian 16-bit samples of raw s16 bytes (a trailing odd byte is left out).
std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes);

}  // namespace TestSupport
