// Runs the deblocking queue and the plain edge filters over arbitrary
// macroblock records and motion words (what a decoder copies from a stream:
// flags, coded-block masks, QPs, vectors), pushing every macroblock of a
// small picture and flushing each row. Input: byte 0 width in macroblocks
// (1..8), byte 1 height (1..4), byte 2 mode (0..2), bytes 3 and 4 the
// filter offset halves, byte 5 chroma_qp_index_offset; then the 4-byte
// records, then the motion words (missing bytes read as 0).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblocking.h"

namespace {

struct Surfaces {
    videosurface* by_size[8][4] = {};
    ~Surfaces() {
        for (auto& row : by_size) {
            for (videosurface* s : row) {
                if (s) {
                    videosurface_destroy(s);
                }
            }
        }
    }
    videosurface* get(int w, int h) {
        videosurface*& s = by_size[w - 1][h - 1];
        if (!s) {
            s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16 * w, 16 * h, 0);
        }
        return s;
    }
};

int clampOffset(uint8_t byte) {
    return static_cast<int>(static_cast<int8_t>(byte)) % 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Surfaces surfaces;
    if (size < 6) {
        return 0;
    }
    int w = 1 + data[0] % 8, h = 1 + data[1] % 4;
    videosurface* picture = surfaces.get(w, h);
    if (!picture) {
        return 0;
    }
    std::vector<uint8_t> records(static_cast<size_t>(4 * w * h), 0);
    std::vector<uint32_t> mv(static_cast<size_t>(16 * w * h), 0);
    size_t at = 6;
    size_t take = std::min(records.size(), size - at);
    memcpy(records.data(), data + at, take);
    at += take;
    take = std::min(mv.size() * 4, size - at);
    memcpy(mv.data(), data + at, take);
    // The samples: the input again, so that thresholds pass somewhere.
    for (int r = 0; r < 16 * h; ++r) {
        for (int c = 0; c < 16 * w; ++c) {
            picture->y[r * picture->stride_y + c] = data[(static_cast<size_t>(r) * 7 + c) % size];
        }
    }
    h264_deblock_context s;
    h264_deblocking_init(&s, picture, "FUZZ", 0);
    h264_deblocking_configure(&s, data[2] % 3, clampOffset(data[3]), clampOffset(data[4]),
                              static_cast<int8_t>(data[5]) % 13);
    h264_deblocking_start_slice(&s, 0, 0, mv.data(), 4 * w, records.data(), nullptr, 4 * w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            h264_deblocking_push(&s, x, y, s.offset_a_half, s.offset_b_half);
        }
    }
    h264_deblocking_update(&s, data[0] % (w + 1), h - 1);
    h264_deblocking_flush(&s);
    return 0;
}
