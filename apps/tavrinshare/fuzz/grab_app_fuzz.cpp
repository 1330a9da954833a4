// The helper's reading of the block the main program steers it through:
// the input's first 64 bytes are the block's header (stop request,
// identifier, heartbeats, parameters, frame ready), the next 12 the tick's
// clock and the capture size asked for, 2 more a picture size up to 96 x
// 80, and the rest its pixels. A frame the helper writes of at least 16 x
// 16 must pass the main program's check; the last argument's reading takes
// the input as text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/tavrinshare/grab_app.h"
#include "apps/tavrinshare/grab_convert.h"
#include "media/video/screen_grab/screen_grab_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> block(SCREEN_GRAB_BLOCK_SIZE);
    static grab_frame_store store;
    static FILE* sink = std::fopen("/dev/null", "w");
    if (!store.pixels) grab_frame_store_init(&store, GRAB_CONVERT_SSE2);
    grab_app_parse_id(std::string(reinterpret_cast<const char*>(data), size).c_str());
    if (size < SCREEN_GRAB_BLOCK_Y_PLANE + 14) return 0;
    uint32_t own_id;
    std::memcpy(&own_id, data + SCREEN_GRAB_BLOCK_SHARED_ID, 4);
    grab_app_state state;
    grab_app_start(&state, block.data(), own_id, 0);
    std::memcpy(block.data(), data, SCREEN_GRAB_BLOCK_Y_PLANE);
    const uint8_t* tail = data + SCREEN_GRAB_BLOCK_Y_PLANE;
    int32_t now, capture_width, capture_height;
    std::memcpy(&now, tail, 4);
    std::memcpy(&capture_width, tail + 4, 4);
    std::memcpy(&capture_height, tail + 8, 4);
    const int width = tail[12] % 97, height = tail[13] % 81;
    std::vector<uint8_t> pixels(4 * (size_t)width * height);
    size_t rest = size - SCREEN_GRAB_BLOCK_Y_PLANE - 14;
    std::memcpy(pixels.data(), tail + 14, rest < pixels.size() ? rest : pixels.size());
    if (grab_app_tick(&state, block.data(), (int64_t)now * 1000, sink) != GRAB_APP_CAPTURE)
        return 0;
    const grab_picture picture{pixels.data(), width, height, 4 * (size_t)width};
    if (grab_frame_write(block.data(), &store, &picture, capture_width, capture_height) != 0)
        return 0;
    uint32_t frame_width, frame_height;
    std::memcpy(&frame_width, &block[SCREEN_GRAB_BLOCK_WIDTH], 4);
    std::memcpy(&frame_height, &block[SCREEN_GRAB_BLOCK_HEIGHT], 4);
    screen_grab_frame_header header{};
    if (frame_width >= 16 && frame_height >= 16 &&
        screen_grab_block_check(block.data(), block.size(), &header) != 0) {
        __builtin_trap();  // the helper wrote a frame the main program drops
    }
    return 0;
}
