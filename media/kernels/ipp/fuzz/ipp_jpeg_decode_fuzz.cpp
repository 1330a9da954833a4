// JPEG decoding of files from outside into video surfaces: any bytes must
// give a surface of even size within 4096 or none, never a stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_interface_image.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/videosurface/videosurface.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    videosurface_ensure_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);  // exact-size heap copy
    videosurface* s = ipp_jpeg_decode_to_surface(file.data(), file.size());
    if (s) {
        if ((s->width & 1) || (s->height & 1) || s->width > 4096 || s->height > 4096)
            __builtin_trap();
        videosurface_destroy(s);
    }
    return 0;
}
