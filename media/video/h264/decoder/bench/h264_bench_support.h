// What the h264 decoder module's benchmarks share: the libx264 test stream
// made by the ffmpeg command line, and libavcodec's one-thread h264 decode
// of it as the reference (and, where the benchmark peer libopenh264 is
// installed, libopenh264's decode of the same access units).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace H264Bench {

using Bytes = std::vector<uint8_t>;

// A libx264 Annex B stream of testsrc: `frames` pictures at `size`
// ("1280x720"), one IDR, `references` reference pictures, no B pictures;
// CABAC (main profile) or CAVLC (baseline). Empty when ffmpeg made none.
Bytes makeX264Stream(const std::string& size, int frames, int references, bool cabac);

// libavcodec's h264 with one thread over a stream cut into access units by
// its parser (once, in the constructor, outside the timing).
class LibavcodecDecode {
public:
    LibavcodecDecode(const Bytes& stream, int expected_pictures);
    // Decodes every access unit; true when it gave the expected pictures.
    bool run();
    // The access units its parser cut.
    const std::vector<Bytes>& units() const { return units_; }

private:
    std::vector<Bytes> units_;
    int expected_pictures_;
};

#if VN_BENCH_OPENH264
// libopenh264's decoder (one thread, no concealment) over access units:
// each run creates a decoder, decodes every unit with no delay, drains
// what it still holds and destroys it.
class Openh264Decode {
public:
    Openh264Decode(const std::vector<Bytes>& units, int expected_pictures);
    // True when it gave the expected pictures.
    bool run();

private:
    const std::vector<Bytes>& units_;
    int expected_pictures_;
};
#endif

}  // namespace H264Bench
