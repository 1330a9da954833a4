// Packed layouts from the far end (versions 3 and 4, any bytes): a record or
// null, never a stop. A record that is read back is packed again in its
// version and must read back to the same hash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/records/layout/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    layout_info* li = layout_info_deserialize(data, static_cast<int>(size), false);
    if (!li) return 0;
    if (!li->incompatible_version) {
        li->preferred_tx_version = (data[0] >> 4) == 3 ? 3 : 4;
        uint8_t out[8192];
        const int n = layout_info_serialize(li, out, sizeof out, nullptr, 0);
        if (n > 0 && !layout_info_serialize_verify(li, out, n)) abort();
    }
    layout_info_release(li);
    return 0;
}
