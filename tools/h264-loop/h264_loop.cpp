// h264-loop: our encoder -> the network emulator -> our decoder, with the
// receiver's side of the control messages played by the tool.
//   h264-loop in.yuv WxH --loss P --seed S [--uc N] [--frames N] [--qp N]
// Each NAL unit travels as one packet; P percent of them are lost (seeded).
// The receiver says hello with SPR, HLLO and RPS, and when a lost unit
// leaves it out of sync it asks for a refresh (a type-3 report with 0x100,
// at most every 250 ms). Prints the negotiated features and one summary
// line: frames, frames out of sync, IDRs, repairs and the bits sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/network_emulator.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/videosurface/videosurface.h"

namespace {

constexpr uint32_t kReceiverCaps =
    VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_RPS;
constexpr uint64_t kTicksPerFrame = 3000;
constexpr uint64_t kRefreshGap = 22500;  // 250 ms
const uint8_t kControlUuid[16] = {189, 141, 8,   12, 100, 117, 69,  90,
                                  148, 138, 195, 76, 27,  190, 156, 204};

struct Options {
    const char* in = nullptr;
    int width = 0, height = 0;
    int loss_percent = 0;
    uint32_t seed = 1;
    int layers = 0;
    int frames = 0;
    int qp = 28;
};

bool parse(int argc, char** argv, Options* o) {
    if (argc < 3 || std::sscanf(argv[2], "%dx%d", &o->width, &o->height) != 2) return false;
    o->in = argv[1];
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (name == "--loss") {
            o->loss_percent = value;
        } else if (name == "--seed") {
            o->seed = static_cast<uint32_t>(value);
        } else if (name == "--uc") {
            o->layers = value;
        } else if (name == "--frames") {
            o->frames = value;
        } else if (name == "--qp") {
            o->qp = value;
        } else {
            return false;
        }
    }
    return (argc - 3) % 2 == 0 && o->width > 0 && o->height > 0 && o->loss_percent >= 0 &&
           o->loss_percent <= 100 && o->layers >= 0 && o->layers <= 3 && o->qp > 0 && o->qp <= 51;
}

struct Unit {
    std::vector<uint8_t> bytes;  // one NAL unit, header byte first
};

// Splits one Annex B buffer into its NAL units.
std::vector<Unit> splitAnnexB(const std::vector<uint8_t>& s) {
    std::vector<Unit> out;
    size_t i = 0, start = 0;
    bool open = false;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (open) {
                size_t end = i;
                while (end > start && s[end - 1] == 0) --end;
                out.push_back(Unit{std::vector<uint8_t>(s.begin() + start, s.begin() + end)});
            }
            i += 3;
            start = i;
            open = true;
        } else {
            ++i;
        }
    }
    if (open && start < s.size())
        out.push_back(Unit{std::vector<uint8_t>(s.begin() + start, s.end())});
    return out;
}

// Counts the repair messages (type 3, flag 0x008) in a control SEI unit.
int repairsIn(const std::vector<uint8_t>& unit) {
    for (size_t at = 0; at + 16 <= unit.size(); ++at) {
        if (std::memcmp(unit.data() + at, kControlUuid, 16) != 0) continue;
        std::vector<uint8_t> rbsp;
        int zeros = 0;
        for (size_t i = at + 16; i < unit.size(); ++i) {
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(unit[i]);
        }
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, rbsp.data(), rbsp.size());
        vn_media_control_message m;
        vn_media_control_repair r;
        int repairs = 0;
        while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE) {
            if (vn_media_control_read_repair(&m, &r) && (r.flags & VN_RPB_FLAG_REPAIR)) ++repairs;
        }
        return repairs;
    }
    return 0;
}

struct Loop {
    Options opt;
    uint64_t now = 900000;  // 90 kHz
    h264_encoder* enc = nullptr;
    h264_decoder* dec = nullptr;
    network_emulator* net = nullptr;
    std::vector<uint8_t> coded;  // the frame's Annex B output
    std::vector<uint8_t> received;
    int delivered = 0;

    static void onOutput(void* user, const h264_encoder_output* out) {
        auto* l = static_cast<Loop*>(user);
        l->coded.insert(l->coded.end(), out->data, out->data + out->length);
    }
    static void onDelivery(void* owner, const void* packet, uint32_t length, const void*,
                           uint32_t) {
        auto* l = static_cast<Loop*>(owner);
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        auto* p = static_cast<const uint8_t*>(packet);
        l->received.insert(l->received.end(), kStart, kStart + 4);
        l->received.insert(l->received.end(), p, p + length);
        ++l->delivered;
    }
    static uint64_t clockNow(void* user) { return static_cast<Loop*>(user)->now; }
    static uint64_t clockMs(void* user) { return static_cast<Loop*>(user)->now / 90; }

    bool start() {
        h264_encoder_create_params ep{};
        ep.output = onOutput;
        ep.output_user = this;
        ep.codec_name = opt.layers ? "h264uc" : "h264";
        ep.clock = clockNow;
        ep.clock_user = this;
        enc = h264_encoder_ops.create(&ep);
        h264_decoder_params dp{};
        dp.codec_name = ep.codec_name;
        dp.output = [](void*, const h264_decoder_output*) {};
        dec = h264_decoder_create(&dp);
        network_emulator_manual manual{clockMs, this, opt.seed};
        net = network_emulator_create_manual(this, onDelivery, manual);
        if (!enc || !dec || !net) return false;
        network_emulator_set_enabled(net, true);
        std::string permille = std::to_string(opt.loss_percent * 10);
        const char* words[] = {"packetloss", permille.c_str()};
        network_emulator_configure(net, 2, words);
        h264_encoder_rc_params rc{static_cast<uint32_t>(opt.qp), 0};
        h264_encoder_ops.ratecontrol(enc, &rc);
        if (opt.layers) {
            h264_encoder_control_params cp{};
            cp.layers_present = 1;
            cp.layers = static_cast<uint8_t>(opt.layers);
            h264_encoder_ops.control(enc, &cp);
        }
        return true;
    }
    void stop() {
        network_emulator_destroy(net);
        h264_decoder_destroy(dec);
        h264_encoder_ops.destroy(enc);
    }
    // The receiver's hello, repeated while the encoder's reflection is wrong.
    void hello() {
        h264_decoder_counters c = h264_decoder_get_counters(dec);
        vn_media_control_hello h{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32),
                                 kReceiverCaps, c.remote_capabilities};
        uint8_t m[24];
        size_t n = vn_media_control_build_hello(m, sizeof(m), VN_MEDIA_CONTROL_HELLO, &h);
        h264_encoder_ops.media_control(enc, m, n);
    }
    void refresh() {
        vn_media_control_repair r{VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0};
        uint8_t m[24];
        size_t n = vn_media_control_build_repair(m, sizeof(m), &r);
        h264_encoder_ops.media_control(enc, m, n);
    }
};

std::unique_ptr<videosurface, void (*)(videosurface*)> readFrame(FILE* f, int w, int h) {
    std::unique_ptr<videosurface, void (*)(videosurface*)> s(
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0), videosurface_destroy);
    if (!s) return s;
    bool ok = true;
    for (int y = 0; y < h && ok; ++y)
        ok = std::fread(s->y + y * s->stride_y, 1, static_cast<size_t>(w), f) == size_t(w);
    for (uint8_t* plane : {s->u, s->v}) {
        for (int y = 0; y < h / 2 && ok; ++y)
            ok = std::fread(plane + y * s->stride_uv, 1, static_cast<size_t>(w / 2), f) ==
                 size_t(w / 2);
    }
    if (!ok) s.reset();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fprintf(stderr,
                     "usage: h264-loop in.yuv WxH --loss P --seed S [--uc 1..3] [--frames N] "
                     "[--qp N]\n");
        return 2;
    }
    FILE* in = std::fopen(opt.in, "rb");
    if (!in) {
        std::fprintf(stderr, "h264-loop: cannot open %s\n", opt.in);
        return 1;
    }
    Loop loop;
    loop.opt = opt;
    if (!loop.start()) {
        std::fprintf(stderr, "h264-loop: could not set up the loop\n");
        std::fclose(in);
        return 1;
    }
    int frames = 0, out_of_sync = 0, idrs = 0, repairs = 0;
    uint64_t bits = 0;
    bool in_sync = false;
    uint64_t last_refresh = 0;
    for (;;) {
        if (opt.frames && frames >= opt.frames) break;
        auto s = readFrame(in, opt.width, opt.height);
        if (!s) break;
        loop.now += kTicksPerFrame;
        h264_decoder_counters c = h264_decoder_get_counters(loop.dec);
        if (c.reflected_capabilities != kReceiverCaps) loop.hello();
        s->timestamp = loop.now;
        s->source_id = 1;
        loop.coded.clear();
        h264_encoder_input input{s.get(), 0};
        h264_encoder_ops.encode(loop.enc, &input);
        h264_encoder_frame_report report = h264_encoder_last_frame(loop.enc);
        if (report.outcome != H264_FRAME_CODED) continue;
        ++frames;
        idrs += report.idr;
        bits += 8 * static_cast<uint64_t>(loop.coded.size());
        std::vector<Unit> units = splitAnnexB(loop.coded);
        loop.delivered = 0;
        for (const Unit& u : units) {
            repairs += (u.bytes[0] & 0x1F) == 6 ? repairsIn(u.bytes) : 0;
            network_emulator_send(loop.net, u.bytes.data(), static_cast<uint32_t>(u.bytes.size()),
                                  nullptr, 0, NETWORK_EMULATOR_CLASS_VIDEO);
        }
        loop.now += 90;  // let the emulator's delay pass
        network_emulator_deliver_due(loop.net);
        bool whole = loop.delivered == static_cast<int>(units.size());
        if (report.idr && whole) in_sync = true;
        if (!whole && !report.discardable) in_sync = false;
        h264_decoder_input di{loop.received.data(), loop.received.size(), nullptr};
        h264_decoder_decode(loop.dec, &di);
        loop.received.clear();
        if (!in_sync || !whole) {
            ++out_of_sync;
            if (loop.now - last_refresh >= kRefreshGap) {
                loop.refresh();
                last_refresh = loop.now;
            }
        }
    }
    std::fclose(in);
    h264_decoder_counters c = h264_decoder_get_counters(loop.dec);
    char features[256];
    vn_media_control_features_text(kReceiverCaps, c.remote_capabilities, features,
                                   sizeof(features));
    std::printf("%s\n", features);
    std::printf("frames %d out_of_sync %d idrs %d repairs %d bits %llu\n", frames, out_of_sync,
                idrs, repairs, static_cast<unsigned long long>(bits));
    loop.stop();
    return 0;
}
