/*
 * Moves whole files between disk and memory in binary mode, and regroups raw bytes into 16-bit
 * samples.
 */
#include "tools/test_support/test_files.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace TestSupport {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFile(path, bytes.data(), bytes.size());
}

std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    // Five bytes make two samples, so four bytes are copied.
    if (!samples.empty()) memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

}  // namespace TestSupport
