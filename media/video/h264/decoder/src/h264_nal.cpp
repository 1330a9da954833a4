// Annex B start codes and emulation prevention (H.264 7.4.1, B.1).
#include "media/video/h264/decoder/h264_nal.h"

#include <cstdlib>

void h264_nal_buffer_free(h264_nal_buffer* buffer) {
    if (!buffer) {
        return;
    }
    std::free(buffer->data);
    *buffer = h264_nal_buffer{};
}

bool h264_nal_unescape(h264_nal_buffer* buffer, const uint8_t* unit, size_t length) {
    if (!buffer) {
        return false;
    }
    buffer->length = 0;
    if (length > H264_NAL_MAX_BYTES || (!unit && length)) {
        return false;
    }
    // A few spare bytes let bit readers load whole words past the end.
    size_t needed = length + 8;
    if (needed > buffer->capacity) {
        void* grown = std::realloc(buffer->data, needed);
        if (!grown) {
            return false;
        }
        buffer->data = static_cast<uint8_t*>(grown);
        buffer->capacity = needed;
    }
    uint8_t* out = buffer->data;
    size_t n = 0;
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = unit[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[n++] = b;
    }
    for (size_t i = n; i < n + 8; ++i) {
        out[i] = 0;
    }
    buffer->length = n;
    return true;
}

namespace {

// The offset of the next 00 00 01 at or after from, or length.
size_t find_start_code(const uint8_t* data, size_t length, size_t from) {
    for (size_t i = from; i + 3 <= length; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // none of the next two offsets can start a code
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return length;
}

}  // namespace

int h264_annexb_split(const uint8_t* data, size_t length, h264_annexb_unit_fn unit, void* user) {
    if (!data || !unit) {
        return 0;
    }
    int count = 0;
    size_t code = find_start_code(data, length, 0);
    while (code < length) {
        size_t begin = code + 3;
        size_t next = find_start_code(data, length, begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0) {
            --end;  // trailing_zero_8bits and the first byte of a 4-byte code
        }
        if (end > begin) {
            unit(user, data + begin, end - begin);
            ++count;
        }
        code = next;
    }
    return count;
}
