// One host-link record from an arbitrary host: the receive side must refuse
// whatever does not add up without reading outside the record. Debug
// commands (type 4) are left out: they would run the console's commands,
// some of which force failures on purpose.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/media_framework/mf_remote.h"

namespace {

void drop(int, const uint8_t*, size_t) {}

void backchannel(mf_framework_handle_t, mf_object_handle_t, const uint32_t values[3],
                 const uint8_t record[16]) {
    volatile uint32_t sum = values[0] + values[1] + values[2];
    for (int i = 0; i < 16; ++i) sum = sum + record[i];
}

}  // namespace

// Input: one byte of host index, then the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static const bool ready = [] {
        mf_remote_set_link_tap(drop);
        mf_remote_set_backchannel_handler(backchannel);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t* record = input + 1;
    const size_t length = size - 1;
    if (length >= 4 && record[0] == MF_REMOTE_DEBUG && record[1] == 0 && record[2] == 0 &&
        record[3] == 0) {
        return 0;
    }
    // A copy of exactly the record's size, so that a read past it is caught.
    uint8_t* copy = new uint8_t[length ? length : 1];
    if (length) memcpy(copy, record, length);
    // A refused record is an answer like any other here.
    (void)mf_remote_receive(static_cast<int>(input[0]), copy, length);
    delete[] copy;
    return 0;
}
