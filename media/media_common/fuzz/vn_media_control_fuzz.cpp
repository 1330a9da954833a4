// Walks a far end's control-message buffer and reads every message at the
// lengths its type is used at.
#include <cstddef>
#include <cstdint>

#include "media/media_common/include/vn_media_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, data, size);
    vn_media_control_message m;
    while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE) {
        vn_media_control_hello hello;
        vn_media_control_repair repair;
        vn_media_control_retransmission_request request;
        vn_media_control_usage usage;
        vn_media_control_usage_info info;
        vn_media_control_retransmission_status status;
        // The readers' answers do not matter: the target only exercises them.
        (void)vn_media_control_read_hello(&m, &hello);
        (void)vn_media_control_read_repair(&m, &repair);
        (void)vn_media_control_read_retransmission_request(&m, &request);
        (void)vn_media_control_read_usage(&m, &usage);
        (void)vn_media_control_read_usage_info(&m, &info);
        (void)vn_media_control_read_retransmission_status(&m, &status);
        if (m.length_ok && m.payload_length) {
            volatile uint8_t last = m.payload[m.payload_length - 1];
            (void)last;
        }
    }
    char text[256];
    if (size >= 8)
        vn_media_control_features_text(vn_media_control_le32(data), vn_media_control_le32(data + 4),
                                       text, sizeof(text));
    return 0;
}
