// Another program's _NET_WM_ICON value, as 32-bit items, picked for three
// wanted sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/window_icon/window_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> items(size / sizeof(uint32_t));
    // An empty vector may return a null data(), which memcpy must not be given even for 0 bytes.
    if (!items.empty()) memcpy(items.data(), data, items.size() * sizeof(uint32_t));
    // With 0 any icon reaches the wanted size; with 4096 none can, sides being capped at 1024.
    for (uint32_t wanted : {0u, 24u, 4096u}) {
        VnWindowIcon icon;
        if (vn_window_icon_pick(items.data(), items.size(), wanted, &icon) &&
            icon.argb.size() != static_cast<size_t>(icon.width) * icon.height) {
            __builtin_trap();
        }
    }
    return 0;
}
