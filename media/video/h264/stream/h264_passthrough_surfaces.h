// Reads the RTP-format surfaces the passthrough table hands a joined encoder
// into the frame records of h264_passthrough_try: each packet's payload (RTP
// header and trailer left out) and marker, the key-frame flags and the
// motion hint the parser attached. The records point into the surfaces and
// their packets: they are valid while the caller holds the surfaces.
// Any thread (the caller's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video/h264/stream/h264_passthrough.h"

struct videosurface;

struct h264_passthrough_frames {
    std::vector<h264_passthrough_frame> frames;
    std::vector<h264_passthrough_packet> packets;
};

// surfaces[i] with its 64-bit timestamp times[i]; count at most
// H264_PASSTHROUGH_MAX_FRAMES is read. Surfaces of another format come out
// with rtp_format false and no packets.
void h264_passthrough_describe(videosurface* const* surfaces, const uint64_t* times, int count,
                               h264_passthrough_frames* out);
