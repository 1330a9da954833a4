// The motion-hint parser's packet entry: the input is a run of RTP payloads,
// each a 16-bit big-endian length then its bytes; the first byte picks the
// SSRC and timestamp steps so that restarts are reached too.
#include <cstddef>
#include <cstdint>

#include "media/video/h264/decoder/h264_parser.h"
#include "media/video/mhint/mhint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint8_t mode = data[0];
    size_t offset = 1;
    h264_parser* parser = h264_parser_create();
    uint64_t time = 90000;
    uint16_t sequence = 0;
    while (offset + 2 <= size) {
        size_t length = size_t(data[offset]) << 8 | data[offset + 1];
        offset += 2;
        if (length > size - offset) {
            length = size - offset;
        }
        h264_parser_packet p{};
        p.payload = data + offset;
        p.length = length;
        p.ssrc = (mode & 1) ? uint32_t(sequence / 16) : 1u;
        p.x_timestamp = time;
        p.sequence = sequence++;
        p.no_reference = (mode & 2) != 0;
        h264_parser_parse_packet(parser, &p);
        mhint* map = h264_parser_take_map(parser);
        mhint_safe_destroy(&map);
        time += (mode & 4) ? 300000 : 3000;
        offset += length;
    }
    h264_parser_destroy(parser);
    return 0;
}
