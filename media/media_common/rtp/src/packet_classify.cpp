/*
 * Tells STUN, DTLS, TURN ChannelData, RTCP, RTP and prefixed packets apart from their raw bytes
 * and reads a few header fields. packet_classify branches on ranges of the first byte and then
 * asks for a minimum length or calls one of the narrower tests. The other functions can be called
 * alone and keep no state. Multi-byte fields are read in network order, and only packet_classify
 * accepts a null data pointer at any length.
 */
#include "media/media_common/rtp/packet_classify.h"

#include <cstring>

// Looser on length and tighter on the first byte than packet_classify, which takes 0 to 3 but
// wants the full 20-byte STUN header.
bool packet_is_stun(const uint8_t* data, size_t length) {
    return length >= 4 && (data[0] == 0 || data[0] == 1);
}

bool packet_is_dtls(const uint8_t* data, size_t length) {
    return length != 0 && data[0] >= 20 && data[0] <= 63;
}

bool packet_is_rtcp(const uint8_t* data, size_t length) {
    return length >= 2 && data[0] >= 128 && data[0] <= 191 && data[1] >= 192 && data[1] <= 223;
}

bool packet_is_rtp(const uint8_t* data, size_t length) {
    if (length < 12 || data[0] < 128 || data[0] > 191) {
        return false;
    }
    // Masking off the marker bit maps RTCP types 192 to 223 onto 64 to 95 (200 becomes 72), so
    // that range is refused as a payload type.
    int payload_type = data[1] & 0x7F;
    return payload_type < 64 || payload_type > 95;
}

bool packet_is_prefixed(const uint8_t* data, size_t length) {
    return length >= 5 && data[0] >= 192;
}

// The first byte is not tested, so the caller settles whether a prefix is there. On false, the
// value is left untouched.
bool packet_read_prefix_value(const uint8_t* data, size_t length, uint32_t* value) {
    if (length < 5) {
        return false;
    }
    *value = static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
             static_cast<uint32_t>(data[3]) << 8 | data[4];
    return true;
}

bool packet_has_first_byte_3(const uint8_t* data, size_t length) {
    return length >= 4 && data[0] == 3;
}

uint16_t packet_read_length_at_2(const uint8_t* data, size_t length) {
    return length >= 4 ? static_cast<uint16_t>(data[2] << 8 | data[3]) : 0;
}

// True means the channel number is in range, not that the data is all there: a header announcing
// 100 bytes in a 60-byte packet gives incomplete 1 and inner_length 0. Extra bytes after the inner
// data are accepted.
bool packet_parse_turn_channel_data(const uint8_t* data, size_t length, turn_channel_data* out) {
    if (length < 4) {
        return false;
    }
    out->header_size = 4;
    out->channel = static_cast<uint16_t>(data[0] << 8 | data[1]);
    // 0x5000 still counts: relays of the older, wider channel range can use it.
    if (out->channel < 0x4000 || out->channel > 0x5000) {
        return false;
    }
    uint32_t inner = static_cast<uint32_t>(data[2] << 8 | data[3]);
    if (length < inner + 4) {
        out->incomplete = 1;
        out->inner_length = 0;
    } else {
        out->incomplete = 0;
        out->inner_length = inner;
    }
    return true;
}

size_t rtp_header_length(const uint8_t* data, size_t length) {
    if (length < 12) {
        return 0;
    }
    // A first byte of 0x92 means two CSRCs and an extension: 12 + 8 = 20, and an extension of 3
    // words adds 4 + 12, giving 36. Zero stands for a truncated header.
    size_t total = 12 + 4 * static_cast<size_t>(data[0] & 0x0F);
    if (data[0] & 0x10) {
        if (length < total + 4) {
            return 0;
        }
        total += 4 + 4 * static_cast<size_t>(data[total + 2] << 8 | data[total + 3]);
    }
    return length < total ? 0 : total;
}

// Returns the element's full length even when the copy was cut to size, so a null buffer can be
// used to ask for the length. An empty element gives 0, a missing one -1.
int rtp_header_extension_read(const uint8_t* data, size_t length, int id, uint8_t* buffer,
                              size_t size) {
    if (length < 12 || !(data[0] & 0x10)) {
        return -1;
    }
    size_t c = 4 * static_cast<size_t>(data[0] & 0x0F);
    if (length < c + 16) {
        return -1;
    }
    const uint8_t* header = data + 12 + c;
    size_t w = 4 * static_cast<size_t>(header[2] << 8 | header[3]);
    if (length < c + 16 + w) {
        return -1;
    }
    const uint8_t* p = header + 4;
    const uint8_t* found = nullptr;
    size_t found_length = 0;
    uint16_t profile = static_cast<uint16_t>(header[0] << 8 | header[1]);
    if (profile == 0xBEDE) {
        size_t pos = 0;
        while (pos < w) {
            int element_id = p[pos] >> 4;
            if (element_id == 0 || element_id == 15) {
                return -1;
            }
            // The low four bits hold the length less one: 0x32 is ID 3 with 3 data bytes, so the
            // next element is 4 bytes on.
            size_t n = static_cast<size_t>(p[pos] & 0x0F) + 1;
            if (w - pos < n + 1) {
                return -1;
            }
            if (element_id == id) {
                found = p + pos + 1;
                found_length = n;
                break;
            }
            pos += n + 1;
        }
    } else if ((profile >> 4) == 0x100) {
        size_t pos = 0;
        while (w - pos > 1) {
            int element_id = p[pos];
            size_t n = p[pos + 1];
            // Refusing an element that overruns the block also keeps pos at or below w, so the
            // unsigned w - pos cannot wrap.
            if (element_id == 0 || w - pos < n + 2) {
                return -1;
            }
            if (element_id == id) {
                found = p + pos + 2;
                found_length = n;
                break;
            }
            pos += n + 2;
        }
    }
    if (!found) {
        return -1;
    }
    if (buffer && size) {
        memcpy(buffer, found, found_length < size ? found_length : size);
    }
    return static_cast<int>(found_length);
}

packet_kind packet_classify(const uint8_t* data, size_t length) {
    if (!data || length == 0) {
        return PACKET_KIND_UNKNOWN;
    }
    uint8_t b = data[0];
    if (b <= 3) {
        return length >= 20 ? PACKET_KIND_STUN : PACKET_KIND_UNKNOWN;
    }
    if (b >= 20 && b <= 63) {
        return length >= 13 ? PACKET_KIND_DTLS : PACKET_KIND_UNKNOWN;
    }
    if (b >= 64 && b <= 79) {
        turn_channel_data channel;
        // Channel data with a missing tail still counts as TURN here, because the parser returns
        // true for it.
        return packet_parse_turn_channel_data(data, length, &channel) ? PACKET_KIND_TURN_CHANNEL
                                                                      : PACKET_KIND_UNKNOWN;
    }
    if (b >= 128 && b <= 191) {
        // A short RTCP packet ends as unknown; it does not fall through to the RTP test.
        if (packet_is_rtcp(data, length)) {
            return length >= 8 ? PACKET_KIND_RTCP : PACKET_KIND_UNKNOWN;
        }
        return packet_is_rtp(data, length) ? PACKET_KIND_RTP : PACKET_KIND_UNKNOWN;
    }
    if (b >= 192) {
        return packet_is_prefixed(data, length) ? PACKET_KIND_FEC_PREFIXED : PACKET_KIND_UNKNOWN;
    }
    return PACKET_KIND_UNKNOWN;  // ZRTP (16..19) and unassigned ranges
}

const char* packet_kind_name(packet_kind kind) {
    switch (kind) {
        case PACKET_KIND_STUN:
            return "STUN";
        case PACKET_KIND_DTLS:
            return "DTLS";
        case PACKET_KIND_TURN_CHANNEL:
            return "TURN ChannelData";
        case PACKET_KIND_RTCP:
            return "RTCP";
        case PACKET_KIND_RTP:
            return "RTP";
        case PACKET_KIND_FEC_PREFIXED:
            return "FEC prefixed";
        default:
            return "unknown";
    }
}
