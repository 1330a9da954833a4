// Packed pane-usage tables from the far end: any bytes fill at most 32
// entries, and a table read back packs to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/records/layout/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    layout_pane_usage usage;
    memset(&usage, 0xEE, sizeof usage);
    layout_unpack_pane_entries(data, static_cast<int>(size), &usage);
    if (usage.count > LAYOUT_PANE_USAGE_MAX) abort();
    if (usage.count == 0) return 0;
    uint8_t packed[2 + 9 * LAYOUT_PANE_USAGE_MAX + 3];
    const int n = layout_pack_pane_entries(&usage, packed, sizeof packed);
    layout_pane_usage again{};
    layout_unpack_pane_entries(packed, n, &again);
    if (again.count != usage.count) abort();
    for (int i = 0; i < usage.count; ++i) {
        if (again.entries[i].uid != usage.entries[i].uid ||
            again.entries[i].width != usage.entries[i].width) {
            abort();
        }
    }
    layout_find_pane_entry(&usage, usage.entries[0].uid);
    return 0;
}
