// Type-30 units. Header fields after the NAL header byte, in bits: reserved
// 1, I 1, priority id 6, N 1, dependency id 3, quality id 4, temporal id 3,
// U 1, D 1, O 1, reserved 2; then a flag byte (bit 6: 24 bits of first
// extension follow, bit 5: 16 bits of second extension), then contained
// units, each a 16-bit big-endian size and its bytes.
#include "media/video/h264/decoder/h264_uc_layer.h"

#include <cstdio>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

const uint8_t kLayoutUuid[16] = {0x13, 0x9F, 0xB1, 0xA9, 0x44, 0x6A, 0x4D, 0xEC,
                                 0x8C, 0xBF, 0x65, 0xB1, 0xE1, 0x2D, 0x2C, 0xFD};
const uint8_t kInfoUuid[16] = {0x05, 0xFB, 0xC6, 0xB9, 0x5A, 0x80, 0x40, 0xE5,
                               0xA2, 0x2A, 0xAB, 0x40, 0x20, 0x26, 0x7E, 0x26};

// Reads a bitmap of the priority ids present, then 16-byte layer descriptions. Either of map and
// info may be null: info gets only the answer for its own priority id, map gets the layer table.
void read_layout(bitstream_reader* r, h264_uc_layer_map* map, h264_uc_packet_info* info) {
    uint8_t bitmap[8];
    for (uint8_t& b : bitmap) {
        b = uint8_t(bitstream_read_bits(r, 8));
    }
    // One bit for each priority id, lowest bit first: id 10 is bit 2 of byte 1. The ids are 6 bits
    // wide, so 8 bytes hold them all.
    auto present = [&](uint32_t p) { return (bitmap[(p / 8) & 7] >> (p & 7)) & 1; };
    if (info) {
        info->layout_seen = 1;
        info->layer_present = uint8_t(present(info->priority_id));
    }
    bitstream_skip_bits(r, 7);
    if (bitstream_read_bits(r, 1)) {
        bitstream_skip_bits(r, 8);
    }
    if (!map) {
        return;
    }
    map->layout_known = 1;
    // An entry this layout does not describe takes no new SSRC in h264_uc_layer_map_update, but
    // keeps the binding it has.
    for (h264_uc_layer_entry& e : map->layers) {
        e.described = 0;
    }
    // One description is 96 + 8 + 6 + 1 + 1 + 16 = 128 bits; a shorter rest ends the loop.
    for (int n = 0; bitstream_bits_left(r) >= 128; ++n) {
        bitstream_skip_bits(r, 32);
        bitstream_skip_bits(r, 32);
        bitstream_skip_bits(r, 32);
        bitstream_skip_bits(r, 8);
        uint32_t priority_id = bitstream_read_bits(r, 6);
        bitstream_skip_bits(r, 1);
        bool end = bitstream_read_bits(r, 1);
        uint32_t last = bitstream_read_bits(r, 16);
        // The description that meets this test is itself not stored.
        if (end || (last & 0xFF) != 0) {
            break;
        }
        if (n < H264_UC_MAX_LAYERS) {
            h264_uc_layer_entry& e = map->layers[n];
            // A slot that changes its priority id loses its SSRC binding, while a repeated layout
            // keeps it, so packets go on finding their layer.
            if (e.priority_id != priority_id) {
                e.active = 0;
            }
            e.priority_id = priority_id;
            e.described = 1;
            e.present = uint8_t(present(priority_id));
        }
    }
    // Binds the SSRC of the packet that carried the layout. The caller's own update ran before
    // these entries were described and could not do it.
    h264_uc_layer_map_update(map, map->last_priority_id, map->last_ssrc, map->last_temporal_id);
}

void read_info(bitstream_reader* r, size_t size, h264_uc_layer_map* map) {
    // A size of 16 is the UUID alone, with no counter behind it.
    if (size == 16 || !map) {
        return;
    }
    map->info_seen = 1;
    // The sender counts every picture that is not discardable, of any
    // layer: a base-layer picture follows the last such picture seen.
    uint32_t counter = bitstream_read_bits(r, 8);
    // last_discardable and last_temporal_id come from the header of the unit around this message.
    // Pictures of higher temporal layers move the counter on but raise no gap: after 8, a
    // base-layer 9 is in order and 10 is a gap; after 255 comes 0.
    if (!map->last_discardable) {
        if (map->last_temporal_id == 0 && counter != ((map->base_layer_counter + 1) & 0xFF)) {
            map->base_layer_gap = 1;
        }
        map->base_layer_counter = counter;
    }
    map->info_second_byte = uint8_t(bitstream_read_bits(r, 8));
}

// Takes one contained unit with its NAL header byte and reads its first message only, with the
// size coded as in h264_sei_first_message.
void read_sei(const uint8_t* unit, size_t length, h264_uc_layer_map* map,
              h264_uc_packet_info* info) {
    if (length < 3) {
        return;
    }
    const uint8_t* p = unit + 1;
    size_t left = length - 1, offset = 0;
    uint32_t type = p[offset++];
    size_t size = 0;
    uint8_t byte;
    do {
        if (offset >= left) {
            return;
        }
        byte = p[offset++];
        size += byte;
    } while (byte == 255);
    if (size > left - offset) {
        return;
    }
    if (type != 5) {
        std::printf("h264_decoder: received unknown SEI %d\n", int(type));
        return;
    }
    if (size < 16) {
        return;
    }
    const uint8_t* uuid = p + offset;
    bitstream_reader r;
    bitstream_reader_init(&r, uuid + 16, int64_t(size - 16) * 8);
    if (std::memcmp(uuid, kInfoUuid, 16) == 0) {
        read_info(&r, size, map);
    } else if (std::memcmp(uuid, kLayoutUuid, 16) == 0) {
        read_layout(&r, map, info);
    }
}

}  // namespace

// payload starts after the NAL header byte. The fixed fields and the flag byte take 32 bits, hence
// the minimum of 4 bytes. The map's last_ fields must be set before the contained units are read,
// since read_info and read_layout work from them.
void h264_uc_parse_pacsi(const uint8_t* payload, size_t length, uint32_t ssrc, uint64_t timestamp,
                         h264_uc_layer_map* map, h264_uc_packet_info* info) {
    if (!payload || length < 4) {
        return;
    }
    bitstream_reader r;
    bitstream_reader_init(&r, payload, int64_t(length) * 8);
    bitstream_skip_bits(&r, 1);
    uint32_t idr = bitstream_read_bits(&r, 1);
    uint32_t priority_id = bitstream_read_bits(&r, 6);
    bitstream_skip_bits(&r, 1);
    uint32_t dependency_id = bitstream_read_bits(&r, 3);
    uint32_t quality_id = bitstream_read_bits(&r, 4);
    uint32_t temporal_id = bitstream_read_bits(&r, 3);
    bitstream_skip_bits(&r, 1);  // use_ref_base_pic_flag
    uint32_t discardable = bitstream_read_bits(&r, 1);
    bitstream_skip_bits(&r, 3);
    uint32_t flags = bitstream_read_bits(&r, 8);
    if (info) {
        info->valid = 1;
        info->idr = uint8_t(idr);
        info->base_layer = dependency_id == 0 && quality_id == 0 && temporal_id == 0;
        info->priority_id = uint8_t(priority_id);
    }
    if (map) {
        map->last_ssrc = ssrc;
        map->last_priority_id = priority_id;
        map->last_temporal_id = temporal_id;
        map->last_discardable = uint8_t(discardable);
        map->last_timestamp = timestamp;
        // Cleared for each unit, so info_seen tells whether this one carried the info message.
        map->info_seen = map->info_second_byte = map->info_third_byte = 0;
        h264_uc_layer_map_update(map, priority_id, ssrc, temporal_id);
        // The count only grows here: temporal id 2 makes it 3, and h264_uc_layer_map_single_layer
        // then answers false until the map is cleared.
        if (temporal_id + 1 > map->layer_count) {
            map->layer_count = temporal_id + 1;
        }
        if (temporal_id == 0) {
            map->base_layer_priority_id = priority_id;
        }
    }
    if (flags & 0x40) {
        if (bitstream_bits_left(&r) < 24) {
            return;
        }
        bitstream_skip_bits(&r, 24);
    }
    if (flags & 0x20) {
        if (bitstream_bits_left(&r) < 16) {
            return;
        }
        bitstream_skip_bits(&r, 16);
    }
    while (bitstream_bits_left(&r) > 15) {
        size_t size = bitstream_read_bits(&r, 16);
        if (int64_t(size) * 8 > bitstream_bits_left(&r)) {
            return;
        }
        // Every field so far adds up to whole bytes, so the division is exact.
        size_t at = size_t(bitstream_bits_read(&r) / 8);
        const uint8_t* unit = payload + at;
        // Moves the reader over the unit in steps of at most 32 bits, ready for the next size
        // field; 6 bytes are skipped as 32 and then 16 bits.
        for (size_t skipped = 0; skipped < size; skipped += 4) {
            bitstream_skip_bits(&r, int(size - skipped >= 4 ? 32 : (size - skipped) * 8));
        }
        // The size is tested first, so an empty unit's header byte is never read. Anything but an
        // SEI unit (type 6) ends the walk.
        if (size == 0 || (unit[0] & 0x1F) != 6) {
            return;
        }
        read_sei(unit, size, map, info);
    }
}

void h264_uc_parse_pacsi_into_map(const uint8_t* payload, size_t length, h264_uc_layer_map* map,
                                  uint32_t ssrc, uint64_t timestamp) {
    h264_uc_parse_pacsi(payload, length, ssrc, timestamp, map, nullptr);
}

// Except for a packet marked as not RTP, which clears valid, a packet without a type-30 unit in
// front leaves info as the caller set it.
void h264_uc_packet_inspect(const rtp_packet* packet, h264_uc_packet_info* info) {
    if (!packet || !info || !packet->data || packet->length - packet->header_length <= 5) {
        return;
    }
    if (packet->flags & RTP_PACKET_NOT_RTP) {
        info->valid = 0;
        return;
    }
    const uint8_t* p = packet->data + packet->header_length;
    size_t length = size_t(packet->length - packet->header_length);
    // In a STAP-A (type 24) the header byte and the first unit's 16-bit size are stepped over, so
    // p stands on that unit's header. At least 6 payload bytes were required above, so 3 or more
    // remain.
    if ((p[0] & 0x1F) == 24) {
        p += 3;
        length -= 3;
    }
    if ((p[0] & 0x1F) == 30) {
        // With a null map only info is filled and no layer state changes.
        h264_uc_parse_pacsi(p + 1, length - 1, packet->ssrc, packet->x_timestamp, nullptr, info);
    }
}

// Answers the temporal layer bound to the SSRC, capped at 3. An unbound SSRC gives 0 while no
// layout has been seen, and -1 once one is known.
int h264_decode_uc_ssrc_to_layer(const h264_uc_layer_map* map, uint32_t ssrc) {
    if (!map) {
        return 0;
    }
    for (const h264_uc_layer_entry& e : map->layers) {
        if (e.active && e.present && e.ssrc == ssrc) {
            return e.temporal_id > 3 ? 3 : int(e.temporal_id);
        }
    }
    if (map->layout_known) {
        std::printf("h264_decode_uc_ssrc_to_layer: **** failed **** for ssrc %x\n", ssrc);
        return -1;
    }
    return 0;
}

void h264_uc_layer_map_update(h264_uc_layer_map* map, uint32_t priority_id, uint32_t ssrc,
                              uint32_t temporal_id) {
    if (!map) {
        return;
    }
    for (h264_uc_layer_entry& e : map->layers) {
        // Only described entries can be bound, so before the first layout this changes nothing.
        if (e.described && e.priority_id == priority_id) {
            e.ssrc = ssrc;
            e.temporal_id = temporal_id;
            e.active = 1;
        }
    }
}

bool h264_uc_layer_map_single_layer(const h264_uc_layer_map* map) {
    return !map || map->layer_count < 2;
}

void h264_uc_layer_map_clear(h264_uc_layer_map* map) {
    if (map) {
        *map = h264_uc_layer_map{};
    }
}
