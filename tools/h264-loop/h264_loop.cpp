// h264-loop: our encoder -> the network emulator -> our decoder, with the
// receiver's side of the control messages played by the tool.
//   h264-loop in.yuv WxH --loss P --seed S [--uc N] [--frames N] [--qp N] [--rps 0|1]
// The encoder writes RTP packets (1200 bytes at most); P percent of them are
// lost (seeded). The receiver says hello with SPR, HLLO and RPS, its
// decoder's repair reports go back to the encoder, and while it is out of
// sync it asks for a refresh (a type-3 report with 0x100, at most every
// 250 ms). Prints the negotiated features and one summary line: frames,
// frames out of sync, IDRs, repair pictures and the bits sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder.h"

namespace {

const char kUsage[] =
    "usage: h264-loop in.yuv WxH --loss P --seed S [--uc 1..3] [--frames N] [--qp N] "
    "[--rps 0|1]\n";
const char kAbout[] =
    "Our encoder -> the network emulator (P percent of the RTP packets lost,\n"
    "seeded) -> our decoder, the decoder's hello, refresh and repair reports\n"
    "carried back to the encoder. Prints the negotiated features, frames, frames\n"
    "out of sync, IDRs, repairs and bits (--rps 0: IDR-only recovery, for\n"
    "comparison).\n";

// The receiver's capabilities; --rps 0 leaves the repair protocol out, so
// that every loss ends in an IDR (for comparing the two).
constexpr uint32_t kReceiverCaps = VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO;
// One picture at 30 per second on the 90 kHz clock: 90000 / 30 = 3000.
constexpr uint64_t kTicksPerFrame = 3000;
constexpr uint32_t kSsrc = 0x10095EEDu;
constexpr uint64_t kRefreshGap = 22500;  // 250 ms

// Zero has a meaning of its own in two fields: layers 0 selects plain h264 instead of h264uc, and
// frames 0 reads the input to its end.
struct Options {
    const char* in = nullptr;
    int width = 0, height = 0;
    int loss_percent = 0;
    uint32_t seed = 1;
    int layers = 0;
    int frames = 0;
    int qp = 28;
    uint32_t caps = kReceiverCaps | VN_MEDIA_CONTROL_CAP_RPS;
};

// Every option here takes a number, so names and values are read strictly in pairs. A name left
// over at the end is not seen by the loop and is caught by the count in the return expression.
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
        } else if (name == "--rps") {
            // Replaces the whole mask rather than setting one bit, so the last --rps on the
            // command line decides.
            o->caps = value ? kReceiverCaps | VN_MEDIA_CONTROL_CAP_RPS : kReceiverCaps;
        } else {
            return false;
        }
    }
    // With three fixed words (program, input and size) the rest must be even: argc 7 leaves two
    // full pairs, argc 6 leaves a name without its value and is refused.
    return (argc - 3) % 2 == 0 && o->width > 0 && o->height > 0 && o->loss_percent >= 0 &&
           o->loss_percent <= 100 && o->layers >= 0 && o->layers <= 3 && o->qp > 0 && o->qp <= 51;
}

// Holds both ends and the link between them. The static callbacks get this object's address as
// their user pointer, so it must stay in place from start() to stop(). Encoding fills packets
// through onPacket, carry() sends them through the emulator, and deliveries drive the decoder,
// whose callbacks fill to_encoder and in_sync.
struct Loop {
    Options opt;
    // The only time in the loop: the encoder, the emulator and the arrival stamps all read it, so
    // a run does not depend on the wall clock. It starts at ten seconds, which is well above the
    // refresh gap, so the first refresh is not held back.
    uint64_t now = 900000;  // 90 kHz
    rtp_packet_builder* pb = nullptr;
    h264_encoder* enc = nullptr;
    h264_decoder* dec = nullptr;
    network_emulator* net = nullptr;
    std::vector<std::vector<uint8_t>> packets;     // the frame's RTP packets
    std::vector<std::vector<uint8_t>> to_encoder;  // the decoder's reports
    bool in_sync = false;  // as the receiving stage sees it from the pictures

    // Copies the bytes into the frame's list, so nothing here depends on the packet after the
    // callback returns.
    static void onPacket(void* user, rtp_packet* p) {
        static_cast<Loop*>(user)->packets.emplace_back(p->data, p->data + p->length);
    }
    // Called by the emulator for a packet that got through. It rebuilds an RTP packet from the raw
    // bytes and decodes it at once; bytes that do not make a packet are dropped.
    static void onDelivery(void* owner, const void* bytes, uint32_t length, const void*, uint32_t) {
        auto* l = static_cast<Loop*>(owner);
        rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes, length, "h264-loop", false);
        if (!p) return;
        p->x_timestamp = p->timestamp;
        // Stamped with the simulated clock, which carry() has already moved on by the time packets
        // are delivered.
        p->arrival_time = l->now;
        // The further streams of the sender (a layer each in UC mode) are
        // marked as the receiver marks them.
        if (p->ssrc != kSsrc) p->flags |= RTP_PACKET_STREAM_INDEX;
        h264_decoder_input in{};
        in.packet = p;
        h264_decoder_decode(l->dec, &in);
        // Gives back the reference taken by the create call above, once the decoder call has
        // returned.
        rtp_packet_release(p);
    }
    // Sync is lost by any picture with a nonzero status and regained only at a sync point with
    // status 0. A good picture that is no sync point leaves the state as it was, so pictures after
    // a loss still count as out of sync. Calls without a picture change nothing.
    static void onPicture(void* user, const h264_decoder_output* out) {
        auto* l = static_cast<Loop*>(user);
        if (out->no_picture) return;
        if (out->status != 0) l->in_sync = false;
        if (out->sync_point && out->status == 0) l->in_sync = true;
    }
    // Runs inside the decoder's call, so the report is only queued. carry() hands it to the
    // encoder once the deliveries are over.
    static void onReport(void* user, const uint8_t* m, size_t length, uint32_t) {
        static_cast<Loop*>(user)->to_encoder.emplace_back(m, m + length);
    }
    static uint64_t clockNow(void* user) { return static_cast<Loop*>(user)->now; }
    // The emulator counts milliseconds, 90 ticks each: the start value 900000 reads as 10000.
    static uint64_t clockMs(void* user) { return static_cast<Loop*>(user)->now / 90; }

    // Needs opt filled in beforehand. The packet builder comes first because the encoder is
    // created with a pointer to it.
    bool start() {
        pb = rtp_packet_builder_create(nullptr);
        if (!pb) return false;
        rtp_packet_builder_set_ssrc(pb, kSsrc);
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_max_packet_size(pb, 1200);
        rtp_packet_builder_set_output(pb, this, onPacket);
        h264_encoder_create_params ep{};
        ep.codec_name = opt.layers ? "h264uc" : "h264";
        ep.packet_builder = pb;
        ep.clock = clockNow;
        ep.clock_user = this;
        enc = h264_encoder_ops.create(&ep);
        h264_decoder_params dp{};
        // The decoder takes the encoder's name, so the two ends cannot disagree about the mode.
        dp.codec_name = ep.codec_name;
        dp.stream_name = "h264-loop";
        dp.output = onPicture;
        dp.output_user = this;
        dp.control_send = onReport;
        dp.control_send_user = this;
        dec = h264_decoder_create(&dp);
        // A manual emulator reads time from clockMs and delivers when asked. With the seed given
        // here, the same input and options can be run again under the same simulated time.
        network_emulator_manual manual{clockMs, this, opt.seed};
        net = network_emulator_create_manual(this, onDelivery, manual);
        if (!enc || !dec || !net) return false;
        network_emulator_set_enabled(net, true);
        // The option is in percent and the emulator is configured in tenths of one: --loss 5
        // becomes "50".
        std::string permille = std::to_string(opt.loss_percent * 10);
        const char* words[] = {"packetloss", permille.c_str()};
        if (!network_emulator_configure(net, 2, words)) return false;
        h264_encoder_rc_params rc{static_cast<uint32_t>(opt.qp), 0};
        h264_encoder_ops.ratecontrol(enc, &rc);
        // Only the h264uc codec is told a layer count; plain h264 gets no control call.
        if (opt.layers) {
            h264_encoder_control_params cp{};
            cp.layers_present = 1;
            cp.layers = static_cast<uint8_t>(opt.layers);
            h264_encoder_ops.control(enc, &cp);
        }
        return true;
    }
    // The emulator goes first, since its deliveries call into the decoder, and the packet builder
    // last, since the encoder was given it.
    void stop() {
        network_emulator_destroy(net);
        h264_decoder_destroy(dec);
        h264_encoder_ops.destroy(enc);
        rtp_packet_builder_destroy(pb);
    }
    // The receiver's hello, repeated while the encoder's reflection is wrong.
    void hello() {
        h264_decoder_counters c = h264_decoder_get_counters(dec);
        // Carries the 64-bit clock as its low and high halves, our capabilities, and what the
        // decoder has learned of the encoder's. The message goes straight to the encoder, so the
        // emulator's loss never touches it.
        vn_media_control_hello h{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32),
                                 opt.caps, c.remote_capabilities};
        uint8_t m[24];
        size_t n = vn_media_control_build_hello(m, sizeof(m), VN_MEDIA_CONTROL_HELLO, &h);
        h264_encoder_ops.media_control(enc, m, n);
    }
    // Reports only the out-of-sync flag, with the other fields zero. It bypasses the emulator as
    // hello() does, and main() limits how often it is sent.
    void refresh() {
        vn_media_control_repair r{VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0};
        uint8_t m[24];
        size_t n = vn_media_control_build_repair(m, sizeof(m), &r);
        h264_encoder_ops.media_control(enc, m, n);
    }
    // The packets of the coded frame over the emulator; the decoder's
    // reports back to the encoder.
    void carry() {
        for (const std::vector<uint8_t>& p : packets) {
            network_emulator_send(net, p.data(), static_cast<uint32_t>(p.size()), nullptr, 0,
                                  NETWORK_EMULATOR_CLASS_VIDEO);
        }
        packets.clear();
        // 90 ticks are one millisecond. With the step in main(), a coded picture moves the clock
        // by 3090 ticks. The step must come before deliver_due, which goes by this clock.
        now += 90;  // let the emulator's delay pass
        network_emulator_deliver_due(net);
        // The reports reach the encoder before the next picture is coded, so that picture is the
        // first that can react to them.
        for (const std::vector<uint8_t>& m : to_encoder)
            h264_encoder_ops.media_control(enc, m.data(), m.size());
        to_encoder.clear();
    }
};

// Answers null at the end of the file, on an incomplete picture or when no surface could be made;
// main() ends its loop on each of these. Rows are read singly because the surface's strides may
// exceed the width, and after the first short read nothing more is read.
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
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fputs(kUsage, stderr);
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
    uint64_t last_refresh = 0;
    for (;;) {
        // Counts coded pictures, not pictures read: one the encoder did not code does not use up
        // the limit.
        if (opt.frames && frames >= opt.frames) break;
        auto s = readFrame(in, opt.width, opt.height);
        if (!s) break;
        // Advances for every picture read, even if the encoder then drops it, so the timestamps
        // follow the source.
        loop.now += kTicksPerFrame;
        h264_decoder_counters c = h264_decoder_get_counters(loop.dec);
        // Checked before encoding, so that the hello goes out ahead of the picture. It is repeated
        // each turn until the decoder has seen exactly our capabilities reflected.
        if (c.reflected_capabilities != opt.caps) loop.hello();
        s->timestamp = loop.now;
        s->source_id = 1;
        loop.packets.clear();
        h264_encoder_input input{s.get(), 0};
        h264_encoder_ops.encode(loop.enc, &input);
        h264_encoder_frame_report report = h264_encoder_last_frame(loop.enc);
        // A picture that was not coded sends nothing and is left out of the totals, the
        // out-of-sync count included.
        if (report.outcome != H264_FRAME_CODED) {
            loop.packets.clear();
            continue;
        }
        ++frames;
        idrs += report.idr;
        repairs += report.repair;
        // Has to come before carry(), which empties the list. It counts whole RTP packets, headers
        // included, and also those the emulator will lose.
        for (const std::vector<uint8_t>& p : loop.packets) bits += 8 * p.size();
        loop.carry();
        // carry() has delivered and decoded by now, so the flag already reflects this picture.
        if (!loop.in_sync) {
            ++out_of_sync;
            // While sync stays lost and every picture is coded, this passes on each eighth one:
            // seven steps of 3090 ticks are 21630, eight are 24720.
            if (loop.now - last_refresh >= kRefreshGap) {
                loop.refresh();
                last_refresh = loop.now;
            }
        }
    }
    std::fclose(in);
    // Read before stop() destroys the decoder. The encoder's capabilities are taken as the decoder
    // learned them, so the printed features are the negotiated ones.
    h264_decoder_counters c = h264_decoder_get_counters(loop.dec);
    char features[256];
    vn_media_control_features_text(opt.caps, c.remote_capabilities, features, sizeof(features));
    std::printf("%s\n", features);
    std::printf("frames %d out_of_sync %d idrs %d repairs %d bits %llu\n", frames, out_of_sync,
                idrs, repairs, static_cast<unsigned long long>(bits));
    loop.stop();
    return 0;
}
