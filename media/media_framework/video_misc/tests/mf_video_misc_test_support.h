// The video misc test program's framework instance: the module's object
// types plus "video_test_sink", a consumer that records every surface it is
// given and answers its producer's requirements query with the size a test
// asked for. Also ffmpeg's test pattern as raw files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_framework/testing/mf_test_client.h"

struct videosurface;

namespace MiscTest {

// One surface as the sink saw it.
struct SinkFrame {
    int width;
    int height;
    int frame_code;  // -1 when none could be read
    uint16_t source_width;
    uint16_t source_height;
    uint64_t timestamp;
    uint32_t luma_hash;         // of the luma plane without the frame codes
    std::vector<uint8_t> luma;  // the whole luma plane, row after row
};

// The sink of the handle answers size_given with width x height from now on
// (0 x 0: no size given); bit_rate given when not 0.
void setSinkWish(mf_object_handle_t sink, int width, int height, uint32_t bit_rate = 0);
std::vector<SinkFrame> sinkFrames(mf_object_handle_t sink);
// Waits until the sink holds at least count frames; false at the deadline.
bool waitSinkFrames(mf_object_handle_t sink, size_t count);

// The record a sink keeps of a surface (also for surfaces a test holds).
SinkFrame describe(videosurface* surface);

// Runs ffmpeg (its errors into the test's failure text); 0 when it succeeded.
int ffmpeg(const std::string& arguments);
// A raw file of ffmpeg's testsrc2 pattern at 25 frames per second in a fresh
// folder: "<folder>/pattern_<W>x<H>_25.yuv". Empty on failure.
std::string makePatternFile(int width, int height, int frames);

}  // namespace MiscTest
