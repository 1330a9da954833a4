// A stand-in for the screen-grab helper program that keeps the block rules:
// "--block NAME ID" (the identifier last, in hexadecimal), a 20 ms tick with
// the stop request, identifier and main-heartbeat checks, and frames of a
// coded pattern written with frame_ready last. VN_GRAB_HELPER_MODE makes it
// misbehave: "stall" (never beats nor writes), "bad" (every other frame has
// a stride that is not a multiple of 32), "fail" (sets helper_failed and
// leaves). VN_GRAB_HELPER_SIZE is "WxH" (default 640x360).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "media/video/screen_grab/screen_grab_block.h"
#include "platform/ipc/shared_block.h"

namespace {

std::atomic<uint32_t>* word(uint8_t* b, size_t offset) {
    return reinterpret_cast<std::atomic<uint32_t>*>(b + offset);
}
std::atomic<uint8_t>* flag(uint8_t* b, size_t offset) {
    return reinterpret_cast<std::atomic<uint8_t>*>(b + offset);
}

constexpr size_t kStopRequest = 45;
constexpr size_t kHelperExited = 46;

void write_frame(uint8_t* b, uint32_t w, uint32_t h, uint32_t n, bool bad) {
    uint32_t y_stride = (w + 31) / 32 * 32;
    if (bad) y_stride = w + 2;
    const uint32_t fields[] = {w, h, n, y_stride, y_stride / 2, (w + 15) / 16};
    std::memcpy(b, fields, sizeof fields);
    for (uint32_t y = 0; y < h && y * y_stride + w <= 4096000; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            b[SCREEN_GRAB_BLOCK_Y_PLANE + y * y_stride + x] = (uint8_t)(x + 2 * y + n);
        }
    }
    std::memset(b + SCREEN_GRAB_BLOCK_CHANGE_MAP, 0, 16000);
    flag(b, SCREEN_GRAB_BLOCK_FRAME_UNCHANGED)->store(0, std::memory_order_relaxed);
    word(b, SCREEN_GRAB_BLOCK_FRAME_READY)->store(1, std::memory_order_release);
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--block") == 0) name = argv[i + 1];
    }
    if (!name || argc < 2) return 2;
    uint32_t id = (uint32_t)std::strtoul(argv[argc - 1], nullptr, 16);
    ipc_shared_block block{};
    if (!ipc_shared_block_open(name, SCREEN_GRAB_BLOCK_SIZE, &block)) return 3;
    uint8_t* b = block.data;
    const char* mode_env = std::getenv("VN_GRAB_HELPER_MODE");
    std::string mode = mode_env ? mode_env : "";
    uint32_t w = 640, h = 360;
    if (const char* size = std::getenv("VN_GRAB_HELPER_SIZE")) std::sscanf(size, "%ux%u", &w, &h);
    word(b, SCREEN_GRAB_BLOCK_FRAME_READY)->store(0, std::memory_order_release);
    if (word(b, SCREEN_GRAB_BLOCK_SHARED_ID)->load(std::memory_order_acquire) != id ||
        mode == "fail") {
        if (mode == "fail") flag(b, 48)->store(1, std::memory_order_relaxed);
        flag(b, kHelperExited)->store(1, std::memory_order_release);
        ipc_shared_block_close(&block);
        return 0;
    }
    auto main_changed = std::chrono::steady_clock::now();
    uint32_t main_beat = word(b, SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT)->load();
    for (uint32_t n = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (flag(b, kStopRequest)->load(std::memory_order_acquire) ||
            word(b, SCREEN_GRAB_BLOCK_SHARED_ID)->load(std::memory_order_acquire) != id) {
            break;
        }
        if (mode == "stall") continue;
        word(b, SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT)->fetch_add(1, std::memory_order_release);
        auto now = std::chrono::steady_clock::now();
        uint32_t beat = word(b, SCREEN_GRAB_BLOCK_MAIN_HEARTBEAT)->load(std::memory_order_acquire);
        if (beat != main_beat) {
            main_beat = beat;
            main_changed = now;
        } else if (now - main_changed > std::chrono::seconds(5)) {
            break;
        }
        flag(b, SCREEN_GRAB_BLOCK_PARAMS_CHANGED)->store(0, std::memory_order_release);
        if (word(b, SCREEN_GRAB_BLOCK_FRAME_READY)->load(std::memory_order_acquire)) continue;
        ++n;
        write_frame(b, w, h, n, mode == "bad" && (n & 1));
    }
    flag(b, kHelperExited)->store(1, std::memory_order_release);
    ipc_shared_block_close(&block);
    return 0;
}
