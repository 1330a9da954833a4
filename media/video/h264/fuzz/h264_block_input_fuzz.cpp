// Stream-controlled words through the block routines: motion words, block
// positions, QPs, quantiser parameters and intra modes taken from the input.
// Every one must give a defined block without reading outside a surface or
// buffer (AddressSanitizer watches the surface's allocation).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_intra.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_transform.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

// Consumes the input front to back. When fewer bytes are left than T needs, the rest of the value
// stays zero, so a routine cut off by the end of the input still runs to completion on zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T take() {
        T v{};
        size_t n = size < sizeof(T) ? size : sizeof(T);
        memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// Built on the first call and kept for the whole process, since making surfaces for each input
// would be slow. Entry 1 doubles as the mark that the set exists.
videosurface** references() {
    static videosurface* refs[16] = {};
    if (!refs[1]) {
        // A small picture (clamping happens often) and a larger one; the
        // other entries stay empty.
        refs[1] = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
        refs[2] = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 48, 32, 0);
        for (int i : {1, 2}) {
            memset(refs[i]->y, 90, static_cast<size_t>(refs[i]->stride_y) * refs[i]->height);
            // Has to follow the fill, because the margins are copied from the picture's edge
            // samples.
            videosurface_extend_margins(refs[i]);
        }
    }
    return refs;
}

void motion(Reader& in) {
    uint32_t word = in.take<uint32_t>() & 0x2FFFFFFFu;  // indices 0..2
    int x = in.take<int16_t>();
    int y = in.take<int16_t>();
    // Sizes run from 0 to 17, so empty, odd and one-too-large blocks reach the callees as well;
    // the buffers below are sized for 16.
    int w = in.take<uint8_t>() % 18;
    int h = in.take<uint8_t>() % 18;
    uint8_t luma[16 * 16];
    uint8_t u[8 * 8];
    uint8_t v[8 * 8];
    h264_mc_luma(references(), x, y, word, luma, 16, w, h);
    h264_mc_chroma(references(), x, y, word, u, v, 8, w / 2, h / 2);
    // The SSSE3 form is called directly, so the processor must be asked first or the call could
    // stop on an illegal instruction.
    if (__builtin_cpu_supports("ssse3")) {
        h264_mc_chroma_ssse3(references(), x, y, word, u, v, 8, w / 2, h / 2);
    }
}

void residual(Reader& in) {
    alignas(16) int16_t blocks[16 * 16];
    uint32_t mask = in.take<uint16_t>();
    // Taken at full width, so negative and huge QPs occur, far outside the 0..51 of a stream.
    int qp = in.take<int32_t>();
    for (int16_t& c : blocks) c = in.take<int16_t>();
    uint8_t picture[16 * 16];
    memset(picture, 128, sizeof picture);
    h264_reconstruct_luma_4x4(picture, 16, blocks, mask, qp);
    uint16_t scale[16];
    for (uint16_t& s : scale) s = in.take<uint16_t>();
    int bits = in.take<int8_t>();
    h264_quantise_4x4(blocks, bits, scale, in.take<uint32_t>(), in.take<int8_t>(), mask, mask & 1);
}

void intra(Reader& in) {
    uint8_t area[32 * 32];
    memset(area, 77, sizeof area);
    int mode = in.take<int8_t>();
    uint8_t flags = in.take<uint8_t>();
    // Row 8, column 8 of the area: a 16x16 block there spans 8 to 23, leaving 8 samples on each
    // side for neighbour reads.
    uint8_t* block = area + 8 * 32 + 8;
    // One mode value serves all three predictors although their valid ranges differ, so a mode
    // valid for 4x4 blocks, such as 8, is out of range for the others.
    h264_intra_pred_16x16(block, 32, mode, flags & 1, flags & 2, flags & 4);
    h264_intra_pred_4x4(block, 32, mode, flags & 1, flags & 2, flags & 4, flags & 8);
    h264_intra_chroma_cost(block, 32, block - 32, mode, flags & 1, flags & 2, flags & 4, area, 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    // The selector takes at least one byte per round, so the loop ends for every input.
    while (in.size > 0) {
        switch (in.take<uint8_t>() % 3) {
            case 0:
                motion(in);
                break;
            case 1:
                residual(in);
                break;
            default:
                intra(in);
                break;
        }
    }
    return 0;
}
