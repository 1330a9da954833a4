// h264-dec: runs the own H.264 decoder over an Annex B file or a file of RTP
// packets and prints one line per output record: framemd5-style lines for
// pictures (the MD5 of the cropped yuv420p picture, as ffmpeg's framemd5
// muxer writes it) and "# status" lines for statuses, then the counters.
// --out writes the pictures back to back.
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
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_decoder_status.h"

namespace {

const char kUsage[] = "usage: h264-dec in.264 | --rtp-file f.rtp [--out o.yuv]\n";
const char kAbout[] =
    "Runs our decoder over an Annex B file or a file of RTP packets and prints\n"
    "one framemd5-style line per picture (the MD5 of the cropped yuv420p\n"
    "picture, comparable with ffmpeg -threads 1 -i in.264 -f framemd5 -), the\n"
    "statuses (\"# status\" lines) and the counters. --out writes the pictures\n"
    "back to back. An RTP file is packets back to back, each a 16-bit big-endian\n"
    "length and the datagram.\n";

// MD5 (RFC 1321) of a byte string, as 32 lowercase hex digits.
std::string md5_hex(const std::vector<uint8_t>& data) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    // Rotation amounts, four for each group of 16 steps and used in turn. Step 21 is in the second
    // group at position 1, so it reads entry 1 * 4 + 1, which is 9.
    static const int r[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    std::vector<uint8_t> m = data;
    // The length is taken from the data before padding, in bits.
    uint64_t bits = uint64_t(data.size()) * 8;
    m.push_back(0x80);
    // Pads to 56 bytes past a multiple of 64, leaving room for the 8 length bytes. Three bytes of
    // data become 4 with the marker, 56 with zeros and 64 with the length; 56 bytes of data spill
    // into a second block and end at 128.
    while (m.size() % 64 != 56) {
        m.push_back(0);
    }
    for (int i = 0; i < 8; ++i) {
        // The length goes in lowest byte first, as MD5 requires.
        m.push_back(uint8_t(bits >> (8 * i)));
    }
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* b = &m[block + size_t(i) * 4];
            // Putting the word together from bytes gives the same little-endian value on any host
            // and needs no alignment.
            w[i] =
                uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        // Works on copies, because the state from before the block is added back after the 64
        // steps.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // Each group of steps visits the 16 words in another order: here step 16 reads
                // word 1 and step 17 reads word 6.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The four values move along by one place. The old d is saved first because it becomes
            // a, and x must be computed before a is overwritten at the end.
            uint32_t t = d;
            d = c;
            c = b;
            uint32_t x = a + f + k[i] + w[g];
            int s = r[(i / 16) * 4 + i % 4];
            // A left rotation by s. The amounts run from 4 to 23, so neither shift reaches 32,
            // which would be undefined; the additions wrap modulo 2^32 as MD5 expects.
            b = b + (x << s | x >> (32 - s));
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string hex;
    char digits[3];
    for (uint32_t word : h) {
        for (int i = 0; i < 4; ++i) {
            // Each word is printed lowest byte first: 0x67452301 would come out as 01234567. The
            // buffer holds two digits and the terminator.
            std::snprintf(digits, sizeof(digits), "%02x", unsigned(word >> (8 * i) & 0xFF));
            hex += digits;
        }
    }
    return hex;
}

// Filled by parse_arguments; rtp tells main how to read the one input file, and an empty out means
// that no pictures are written.
struct Options {
    std::string input;
    bool rtp = false;
    std::string out;
};

// Returns false for an unknown option, an option without its value, a second plain file name or no
// input at all. A plain name is accepted only while input is empty, whereas --rtp-file replaces a
// name given before it.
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

// Appends the file's contents to *bytes. It returns false when the file cannot be opened; an empty
// file gives true and adds nothing.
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

// The state that print_record keeps between calls, reached through the decoder's user pointer. It
// must live as long as the decoder can deliver output.
struct Printer {
    FILE* out = nullptr;  // --out, may be null
    int frames = 0;
};

// The picture's yuv420p samples, rows without padding.
std::vector<uint8_t> picture_bytes(const videosurface* s) {
    std::vector<uint8_t> bytes;
    int w = s->width, h = s->height;
    for (int row = 0; row < h; ++row) {
        // Rows start stride_y bytes apart but only w of them are picture, so copying row by row
        // leaves the padding out of the MD5 and the output file.
        bytes.insert(bytes.end(), s->y + row * s->stride_y, s->y + row * s->stride_y + w);
    }
    for (const uint8_t* plane : {s->u, s->v}) {
        // Chroma has half the size in both directions, rounded up for odd sizes. A 5x3 picture
        // gives 15 luma bytes and two planes of 3x2, 27 bytes in all.
        for (int row = 0; row < (h + 1) / 2; ++row) {
            const uint8_t* at = plane + row * s->stride_uv;
            bytes.insert(bytes.end(), at, at + (w + 1) / 2);
        }
    }
    return bytes;
}

// The decoder's output callback. One record can carry a status and a picture: the status line
// comes first, and the picture is then handled as usual.
void print_record(void* user, const h264_decoder_output* out) {
    auto* printer = static_cast<Printer*>(user);
    if (out->status) {
        std::printf("# status %u (%s)\n", out->status, h264_decoder_status_text(out->status));
    }
    // Records without a picture leave here, before the counter moves, so the frame numbers have no
    // gaps.
    if (out->no_picture || !out->surface) {
        return;
    }
    std::vector<uint8_t> bytes = picture_bytes(out->surface);
    int n = printer->frames++;
    // The frame number fills both time columns and the duration is 1, so the lines count pictures
    // and do not show real timing.
    std::printf("0, %10d, %10d, %8d, %8zu, %s\n", n, n, 1, bytes.size(), md5_hex(bytes).c_str());
    if (printer->out) {
        std::fwrite(bytes.data(), 1, bytes.size(), printer->out);
    }
}

// Takes the packets out of the file one after the other and hands each to the decoder by itself.
// The bytes 00 03 aa bb cc are one packet of three bytes.
void decode_rtp(h264_decoder* decoder, const std::vector<uint8_t>& file) {
    size_t offset = 0;
    uint64_t time = 0;
    std::vector<uint8_t> datagram;
    // Goes on while a whole length field is left; a single byte at the end is ignored.
    while (offset + 2 <= file.size()) {
        // The high byte comes first: 01 2C means 300 bytes.
        size_t length = size_t(file[offset]) << 8 | file[offset + 1];
        offset += 2;
        // Compares with what is left instead of adding length to offset. The subtraction cannot
        // wrap, because the loop condition ensured that the two length bytes were there. The
        // message gives the position of the length field, hence the - 2.
        if (length > file.size() - offset) {
            std::printf("# truncated packet at byte %zu\n", offset - 2);
            return;
        }
        // The packet is set up over this buffer, which the next round fills again.
        datagram.assign(file.begin() + long(offset), file.begin() + long(offset + length));
        offset += length;
        if (length == 0) {
            continue;  // no datagram to wrap
        }
        rtp_packet packet;
        rtp_packet_init_external(&packet, datagram.data(), datagram.size());
        // The file stores no arrival times, so they are made up: the first packet gets 3000 and
        // each later one 3000 more. Empty entries do not advance the time.
        packet.arrival_time = time += 3000;
        // RTP input carries a packet and no byte range; main's Annex B call does the reverse.
        h264_decoder_input input{nullptr, 0, &packet};
        h264_decoder_decode(decoder, &input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    Options options;
    if (!parse_arguments(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> file;
    if (!read_file(options.input, &file)) {
        std::fprintf(stderr, "h264-dec: cannot read %s\n", options.input.c_str());
        return 1;
    }
    Printer printer;
    // Opened after the input was read, so an unreadable input does not empty an existing output
    // file, and before the decoder exists, because its callback writes here.
    if (!options.out.empty() && !(printer.out = std::fopen(options.out.c_str(), "wb"))) {
        std::fprintf(stderr, "h264-dec: cannot write %s\n", options.out.c_str());
        return 1;
    }
    // The braces zero the fields that are not set below.
    h264_decoder_params params{};
    params.codec_name = "h264";
    params.stream_name = "h264-dec";
    params.output = print_record;
    // The printer is a local of main declared before the decoder is created, so it is still there
    // when the decoder is destroyed.
    params.output_user = &printer;
    h264_decoder* decoder = h264_decoder_create(&params);
    if (!decoder) {
        std::fprintf(stderr, "h264-dec: no decoder\n");
        return 1;
    }
    if (options.rtp) {
        decode_rtp(decoder, file);
    } else {
        // The whole file goes in with a single call; the pictures come back through print_record.
        h264_decoder_input input{file.data(), file.size(), nullptr};
        h264_decoder_decode(decoder, &input);
    }
    // Read while the decoder still exists; c is a copy that can be printed at any time.
    h264_decoder_counters c = h264_decoder_get_counters(decoder);
    std::printf("# slices %u sps %u pps %u resets %u lost %u\n", c.slices, c.sps_stored,
                c.pps_stored, c.resets, c.lost_packets);
    // Destroyed before the output file is closed, so no callback can write to a closed file.
    h264_decoder_destroy(decoder);
    if (printer.out) {
        std::fclose(printer.out);
    }
    return 0;
}
