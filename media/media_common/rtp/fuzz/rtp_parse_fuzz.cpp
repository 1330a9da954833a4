// Received datagrams as the receive path sees them: classified, unwrapped
// from TURN ChannelData, parsed into an rtp_packet (pool copy and wrapped
// external bytes), header extensions and CSRCs read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_common/rtp/packet_classify.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

void parse(const uint8_t* data, size_t size, bool keep_padding) {
    rtp_packet* p = rtp_packet_create_from_data(nullptr, data, size, "fuzz", keep_padding);
    if (p->flags & RTP_PACKET_VALID) {
        if (p->header_length > p->length || p->length < 0) {
            __builtin_trap();
        }
    }
    uint32_t csrcs[RTP_MAX_CSRCS];
    // The answers do not matter: the target only exercises the readers and writers.
    (void)rtp_packet_get_csrcs(p, csrcs);
    uint8_t element[16];
    for (int id = 0; id < 16; ++id) {
        (void)rtp_packet_get_header_extension(p, id, element, sizeof(element));
    }
    const uint8_t value[4] = {1, 2, 3, 4};
    (void)rtp_packet_set_header_extension(p, 1, value, sizeof(value));
    rtp_packet* copy = rtp_packet_duplicate(nullptr, p, "fuzz");
    rtp_packet_release(copy);
    rtp_packet_release(p);

    // Wrapped caller bytes are parsed in place (padding is removed there).
    if (size == 0) {
        return;  // a wrapped packet needs bytes to point at
    }
    std::vector<uint8_t> own(data, data + size);
    rtp_packet external;
    rtp_packet_init_external(&external, own.data(), own.size());
    (void)rtp_packet_get_header_extension(&external, 1, element, sizeof(element));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    packet_classify(data, size);
    size_t header = rtp_header_length(data, size);
    if (header > size) {
        __builtin_trap();
    }
    uint8_t element[8];
    for (int id = 0; id < 16; ++id) {
        int n = rtp_header_extension_read(data, size, id, element, sizeof(element));
        if (n > 255) {
            __builtin_trap();
        }
    }
    turn_channel_data channel;
    if (packet_parse_turn_channel_data(data, size, &channel) && !channel.incomplete) {
        if (channel.inner_length + channel.header_size > size) {
            __builtin_trap();
        }
        const uint8_t* inner = data + channel.header_size;
        packet_classify(inner, channel.inner_length);
        parse(inner, channel.inner_length, false);
    }
    uint32_t prefix;
    (void)packet_read_prefix_value(data, size, &prefix);
    parse(data, size, false);
    parse(data, size, true);
    return 0;
}
