// A received RTP payload split for forwarding: every packet that goes out
// lies inside the input, is not an SEI or type-30 unit and fits the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/video/h264/stream/h264_passthrough.h"

namespace {

struct Bounds {
    const uint8_t* begin;
    const uint8_t* end;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bounds b{data, data + size};
    h264_passthrough_ops ops{};
    ops.user = &b;
    ops.send = [](void* u, const uint8_t* p, size_t n, bool, uint64_t) {
        auto* bounds = static_cast<Bounds*>(u);
        if (p < bounds->begin || p + n > bounds->end || n > 1200 || n == 0) abort();
        int type = p[0] & 0x1F;
        if (type == 6 || type == 30) abort();
    };
    h264_passthrough_forward_nal(data, size, 1200, true, 0, &ops);
    return 0;
}
