// h264-enc: codes a raw I420 file with the own H.264 encoder.
//   h264-enc in.yuv WxH out.264 [--bitrate N|--qp N] [--fps N] [--slice-rows N]
//            [--slice-bytes N] [--mode h264|h264hp|h264uc|h264_tip] [--cabac]
//            [--recon r.yuv]
// Prints one line per picture: its number, type, bits and quantiser.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"

namespace {

// Zero stands for "not given" in qp and bitrate. A nonzero bitrate is what switches run() to rate
// control, and when both are zero parse() falls back to a fixed quantiser.
struct Options {
    const char* in = nullptr;
    const char* out = nullptr;
    const char* recon = nullptr;
    int width = 0, height = 0;
    int qp = 0;
    long bitrate = 0;
    int fps = 30;
    int slice_rows = 0;
    int slice_bytes = 0;
    std::string mode = "h264";
    bool cabac = false;
};

const char kUsage[] =
    "usage: h264-enc in.yuv WxH out.264 [--bitrate N|--qp N] [--fps N] "
    "[--slice-rows N] [--slice-bytes N] [--mode h264|h264hp|h264uc|h264_tip] "
    "[--cabac] [--recon r.yuv]\n";
const char kAbout[] =
    "Codes raw I420 with our own encoder into an Annex B stream and prints, per\n"
    "picture, its type, bits, QP, skipped, intra and split macroblocks and\n"
    "slices. --recon writes the encoder's reconstruction, which ffmpeg's decoding\n"
    "of the stream equals.\n";

// Returns the exit status for bad usage, so that main() can print and leave in one statement.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Takes the input, size and output from fixed positions, then reads options as name and value
// pairs. False means bad usage: an unknown name, a name without its value, a size not of the form
// WxH, or a value outside the ranges tested at the end.
bool parse(int argc, char** argv, Options* o) {
    if (argc < 4 || std::sscanf(argv[2], "%dx%d", &o->width, &o->height) != 2) return false;
    o->in = argv[1];
    o->out = argv[3];
    for (int i = 4; i < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--cabac") {
            o->cabac = true;
            // The loop steps by two but this option has no value, so one step is taken back: found
            // at index 4, i becomes 3 and the next turn reads index 5.
            --i;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[i + 1];
        if (name == "--bitrate") {
            o->bitrate = std::atol(value);
        } else if (name == "--qp") {
            o->qp = std::atoi(value);
        } else if (name == "--fps") {
            o->fps = std::atoi(value);
        } else if (name == "--slice-rows") {
            o->slice_rows = std::atoi(value);
        } else if (name == "--slice-bytes") {
            o->slice_bytes = std::atoi(value);
        } else if (name == "--mode") {
            o->mode = value;
        } else if (name == "--recon") {
            o->recon = value;
        } else {
            return false;
        }
    }
    // An explicit --qp 0 looks the same as no --qp here, so without a bitrate it also codes at 26.
    // With a bitrate alone qp stays 0.
    if (o->qp == 0 && o->bitrate == 0) o->qp = 26;
    bool mode_ok =
        o->mode == "h264" || o->mode == "h264hp" || o->mode == "h264uc" || o->mode == "h264_tip";
    return mode_ok && o->fps > 0 && o->bitrate >= 0 && o->qp >= 0 && o->qp <= 51 &&
           o->slice_bytes >= 0;
}

// Writes row by row because a stride may be larger than the picture's width. The order Y, U, V
// with halved chroma sizes gives I420 again, the layout of the input.
void writeRecon(FILE* f, const h264_yuv_planes& p, int w, int h) {
    for (int y = 0; y < h; ++y) std::fwrite(p.y + y * p.stride_y, 1, static_cast<size_t>(w), f);
    for (const uint8_t* plane : {p.u, p.v}) {
        for (int y = 0; y < h / 2; ++y) {
            std::fwrite(plane + y * p.stride_uv, 1, static_cast<size_t>(w / 2), f);
        }
    }
}

int run(const Options& o, FILE* in, FILE* out, FILE* recon) {
    h264_picture_coder_config config{};
    config.width = o.width;
    config.height = o.height;
    // The coder gets a nominal 2000000 when no bitrate was asked for. The quantiser is still fixed
    // in that case, as the encode call below then gets no rate control.
    config.bitrate = static_cast<uint32_t>(o.bitrate ? o.bitrate : 2000000);
    config.slice_rows = o.slice_rows;
    config.cabac = o.cabac;
    config.high_profile = o.mode == "h264hp";
    config.uc_mode = o.mode == "h264uc";
    config.tip_mode = o.mode == "h264_tip";
    h264_picture_coder* coder = nullptr;
    int rc_code = h264_picture_coder_create(&config, &coder);
    if (rc_code != 0) {
        std::fprintf(stderr, "h264-enc: %s\n", h264_encoder_error_text(rc_code));
        return 1;
    }
    h264_picture_coder_set_slice_budget(coder, o.slice_bytes);
    // The same batch value goes to the coder here and to the rate control at each picture's start,
    // so change both together.
    const int batch = h264_picture_coder_batch_for_width(24, o.width);
    h264_picture_coder_set_batch(coder, batch);
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    rc.target_bitrate = static_cast<float>(o.bitrate);
    // A tenth of a second of bits: at 1000000 bits per second the target is 100000.
    rc.buffer_target = rc.target_bitrate / 10;
    // Luma plus two quarter-size chroma planes: 640x360 gives 345600 bytes. The casts come first
    // so that the product is formed in size_t and not in int.
    size_t frame_bytes = static_cast<size_t>(o.width) * static_cast<size_t>(o.height) * 3 / 2;
    std::vector<uint8_t> frame(frame_bytes);
    int status = 0;
    // A short read ends the loop, so an incomplete picture at the end of the file is dropped
    // without an error.
    for (int n = 0; std::fread(frame.data(), 1, frame_bytes, in) == frame_bytes; ++n) {
        const uint8_t* y = frame.data();
        const uint8_t* u = y + o.width * o.height;
        // The planes point into the frame buffer, which the next read overwrites. For 640x360, U
        // starts at byte 230400 and V at 288000.
        h264_yuv_planes planes{y, u, u + (o.width / 2) * (o.height / 2), o.width, o.width / 2};
        // With a bitrate, each picture runs through update_rate, start_frame, encode, end_frame
        // and spend, in that order. The first picture is marked by n == 0.
        if (o.bitrate) {
            h264_ratecontrol_update_rate(&rc, 1.0f / static_cast<float>(o.fps), 0, false, 0);
            h264_ratecontrol_start_frame(&rc, o.width, o.height, n == 0, false, 0, false, batch);
        }
        h264_coded_picture pic{};
        int code =
            h264_picture_coder_encode(coder, &planes, false, o.qp, o.bitrate ? &rc : nullptr, &pic);
        if (code != 0) {
            std::fprintf(stderr, "h264-enc: picture %d: %s\n", n, h264_encoder_error_text(code));
            status = 1;
            // Leaves the loop instead of returning, so that the rate control and the coder are
            // still destroyed below. Pictures already written stay in the output.
            break;
        }
        if (o.bitrate) {
            h264_ratecontrol_end_frame(&rc);
            // The length is in bytes and the rate control counts bits, hence the factor 8.
            h264_ratecontrol_spend(&rc, 8.0f * static_cast<float>(pic.length));
        }
        std::fwrite(pic.data, 1, pic.length, out);
        // Must follow this picture's encode and come before the next one, so that the
        // reconstruction file keeps step with the stream.
        if (recon) writeRecon(recon, h264_picture_coder_reconstruction(coder), o.width, o.height);
        std::printf("%d %s bits %zu qp %d skip %d intra %d split %d slices %d\n", n,
                    pic.idr ? "I" : "P", pic.length * 8, pic.qp, pic.skipped_mbs, pic.intra_mbs,
                    pic.partitioned_mbs, pic.slices);
    }
    h264_ratecontrol_destroy(&rc);
    h264_picture_coder_destroy(coder);
    return status;
}

}  // namespace

// Exit status 0 means every complete picture was coded, 1 that a file, the coder or a picture
// failed, and 2 bad usage.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, &o)) return usage();
    FILE* in = std::fopen(o.in, "rb");
    FILE* out = std::fopen(o.out, "wb");
    FILE* recon = o.recon ? std::fopen(o.recon, "wb") : nullptr;
    if (!in || !out || (o.recon && !recon)) {
        std::fprintf(stderr, "h264-enc: cannot open the files\n");
        return 1;
    }
    int status = run(o, in, out, recon);
    std::fclose(in);
    std::fclose(out);
    if (recon) std::fclose(recon);
    return status;
}
