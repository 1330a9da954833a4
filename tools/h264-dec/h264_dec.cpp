// h264-dec: runs the own H.264 decoder over an Annex B file or a file of RTP
// packets and prints one line per output record: framemd5-style lines for
// pictures and "# status" lines for statuses, then the counters.
//
//   h264-dec in.264 | --rtp-file f.rtp [--out o.yuv]
//
// An RTP file holds packets back to back, each a 16-bit big-endian length
// and that many bytes of datagram.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_decoder_status.h"

namespace {

struct Options {
    std::string input;
    bool rtp = false;
    std::string out;
};

bool parse_arguments(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rtp-file" && i + 1 < argc) {
            o->rtp = true;
            o->input = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            o->out = argv[++i];
        } else if (!a.empty() && a[0] != '-' && o->input.empty()) {
            o->input = a;
        } else {
            return false;
        }
    }
    return !o->input.empty();
}

bool read_file(const std::string& name, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        return false;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    std::fclose(f);
    return true;
}

void print_record(void*, const h264_decoder_output* out) {
    if (out->status) {
        std::printf("# status %u (%s)\n", out->status, h264_decoder_status_text(out->status));
    }
}

void decode_rtp(h264_decoder* decoder, const std::vector<uint8_t>& file) {
    size_t offset = 0;
    uint64_t time = 0;
    std::vector<uint8_t> datagram;
    while (offset + 2 <= file.size()) {
        size_t length = size_t(file[offset]) << 8 | file[offset + 1];
        offset += 2;
        if (length > file.size() - offset) {
            std::printf("# truncated packet at byte %zu\n", offset - 2);
            return;
        }
        datagram.assign(file.begin() + long(offset), file.begin() + long(offset + length));
        offset += length;
        if (length == 0) {
            continue;  // no datagram to wrap
        }
        rtp_packet packet;
        rtp_packet_init_external(&packet, datagram.data(), datagram.size());
        packet.arrival_time = time += 3000;
        h264_decoder_input input{nullptr, 0, &packet};
        h264_decoder_decode(decoder, &input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_arguments(argc, argv, &options)) {
        std::fprintf(stderr, "usage: h264-dec in.264 | --rtp-file f.rtp [--out o.yuv]\n");
        return 2;
    }
    std::vector<uint8_t> file;
    if (!read_file(options.input, &file)) {
        std::fprintf(stderr, "h264-dec: cannot read %s\n", options.input.c_str());
        return 1;
    }
    h264_decoder_params params{};
    params.codec_name = "h264";
    params.stream_name = "h264-dec";
    params.output = print_record;
    h264_decoder* decoder = h264_decoder_create(&params);
    if (!decoder) {
        std::fprintf(stderr, "h264-dec: no decoder\n");
        return 1;
    }
    if (options.rtp) {
        decode_rtp(decoder, file);
    } else {
        h264_decoder_input input{file.data(), file.size(), nullptr};
        h264_decoder_decode(decoder, &input);
    }
    h264_decoder_counters c = h264_decoder_get_counters(decoder);
    std::printf("# slices %u sps %u pps %u resets %u lost %u\n", c.slices, c.sps_stored,
                c.pps_stored, c.resets, c.lost_packets);
    h264_decoder_destroy(decoder);
    if (!options.out.empty()) {
        std::fprintf(stderr, "h264-dec: no pictures yet; %s not written\n", options.out.c_str());
    }
    return 0;
}
