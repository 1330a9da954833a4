// The consumer's header check and plane read over hostile helper blocks: the
// input's first 64 bytes are the header, the rest lands in the change map
// and the plane starts.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/screen_grab_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> block(SCREEN_GRAB_BLOCK_SIZE);
    std::memset(block.data(), 0, SCREEN_GRAB_BLOCK_Y_PLANE);
    size_t header = size < SCREEN_GRAB_BLOCK_Y_PLANE ? size : SCREEN_GRAB_BLOCK_Y_PLANE;
    std::memcpy(block.data(), data, header);
    size_t rest = size - header;
    size_t room = SCREEN_GRAB_BLOCK_SIZE - SCREEN_GRAB_BLOCK_CHANGE_MAP;
    std::memcpy(block.data() + SCREEN_GRAB_BLOCK_CHANGE_MAP, data + header,
                rest < room ? rest : room);
    static uint8_t hints[160 * 100];
    videosurface* surface = nullptr;
    uint32_t changed = 0;
    if (screen_grab_block_read(block.data(), block.size(), 7, &surface, hints, &changed) == 0 &&
        surface) {
        videosurface_destroy(surface);
    }
    screen_grab_pace_ms(changed);
    return 0;
}
