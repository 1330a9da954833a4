// The stage loop of the video tests (video_stage_loop_support.h).
#include "media/video/video_decoder/tests/video_stage_loop_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/snr/snr.h"
#include "media/video/video_decoder/video_decoder.h"
#include "media/video/video_encoder/video_encoder.h"

namespace VideoStageLoopTest {

namespace {

// Drives an encoder and a decoder stage in a closed loop on one thread, with a simulated clock
// instead of real waiting. Each numbered picture goes through the encoder, the RTP sender and the
// network emulator to the decoder, whose output is judged on delivery; refresh requests and
// feedback go straight back to the encoder. The number painted into the luma tells which source a
// delivered picture must be compared with, and checkLoop draws its verdict from that list. The
// clock, the media time counter and the frame skipping default are global, so only one Loop may
// exist at a time.
constexpr int kCodeBits = 10;
constexpr int kBlock = 32;
// Frames 0 to 2 travel without loss; a run of three frames or fewer never switches it on.
constexpr int kLossFromFrame = 3;

// Simulated time in microseconds, advanced only by Loop::step. It is not reset between loops, so
// time never runs backwards from one case to the next.
uint64_t g_loop_us = 5000000;
uint64_t loopCounter() {
    return g_loop_us;
}
uint64_t loopNowMs(void*) {
    return g_loop_us / 1000;
}

// A moving picture whose top row of blocks spells the frame number.
videosurface* codedPicture(int width, int height, int frame) {
    std::vector<uint8_t> y(static_cast<size_t>(width) * height);
    std::vector<uint8_t> u(static_cast<size_t>(width / 2) * (height / 2));
    std::vector<uint8_t> v(u.size());
    // The ramp shifts two pixels per frame, so successive pictures differ outside the code too.
    // Its values stay within 64 to 174, between the two code levels.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            y[static_cast<size_t>(r) * width + c] =
                static_cast<uint8_t>(64 + ((c + 2 * frame) % 128) / 2 + (r % 96) / 2);
    // Bit n is a 32x32 block at x = 64n, bright for 1 and dark for 0, with 32 pixels of picture
    // between blocks. Frame 5 (binary 101) has bright blocks at x = 0 and 128 and a dark one at
    // 64. Ten bits need a picture at least 608 wide and 32 high, and numbers repeat from frame
    // 1024 on.
    for (int bit = 0; bit < kCodeBits; ++bit) {
        const uint8_t level = (frame >> bit) & 1 ? 235 : 16;
        for (int r = 0; r < kBlock; ++r)
            memset(&y[static_cast<size_t>(r) * width + bit * kBlock * 2], level, kBlock);
    }
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(128 + (i % 40));
        v[i] = static_cast<uint8_t>(110 + (i / 97) % 30);
    }
    // 3000 ticks per frame are 33.3 ms at 90 kHz, close to the 33 ms that run() lets pass between
    // pictures.
    const uint64_t ts = 3000ull * static_cast<uint64_t>(frame) + 90000;
    return videosurface_create_yuv420_from_planes(width, height, y.data(), u.data(), v.data(),
                                                  width, width / 2, width / 2, &ts, nullptr);
}

// Averages the inner 16x16 pixels of each block and compares with 128, about midway between 16 and
// 235. The margin of 8 pixels keeps coding errors at the block edges out of the sum.
int readCode(const videosurface* s) {
    int code = 0;
    for (int bit = 0; bit < kCodeBits; ++bit) {
        int sum = 0;
        for (int r = 8; r < kBlock - 8; ++r)
            for (int c = 8; c < kBlock - 8; ++c)
                sum += s->y[r * s->stride_y + bit * kBlock * 2 + c];
        if (sum / ((kBlock - 16) * (kBlock - 16)) > 128) code |= 1 << bit;
    }
    return code;
}

// The luma of a picture, row by row without padding.
std::vector<uint8_t> lumaOf(const videosurface* s) {
    std::vector<uint8_t> y(static_cast<size_t>(s->width) * s->height);
    for (int r = 0; r < s->height; ++r)
        memcpy(&y[static_cast<size_t>(r) * s->width], s->y + r * s->stride_y,
               static_cast<size_t>(s->width));
    return y;
}

// One delivered picture, judged when it arrives: the decoder may reuse its
// buffer once the consumer has seen it.
struct Shown {
    // The number read from the picture, or -2 if it matches no frame sent so far.
    int code;
    float psnr;
    bool held;  // repeats the previous picture (the decoder froze)
};

struct Loop {
    // Members are initialised in the order of declaration, so the context has to stand before the
    // sender made from it.
    rtp_context* context = rtp_create_context(nullptr, "stage loop");
    struct rtp_tx* tx = rtp_tx_create(context);
    network_emulator* net = nullptr;
    video_encoder* enc = nullptr;
    video_decoder* dec = nullptr;
    mf_video_input_connection consumer{};
    // Owns each source picture by frame number until the destructor, since a delivery may come
    // long after the encoding.
    std::map<int, videosurface*> sent;
    std::vector<Shown> received;
    // Luma of the previous delivery. It starts empty, so the first picture is never taken for a
    // repeat.
    std::vector<uint8_t> lastLuma;
    uint32_t datagrams = 0;
    uint32_t refreshes = 0;
    uint32_t messages = 0;
    int loss = 0;

    // The used prefix lies directly in front of data and belongs to the datagram, so the start
    // moves back and the length grows by the same number of bytes.
    static void toNetwork(void* user, rtp_packet* p) {
        auto* l = static_cast<Loop*>(user);
        ++l->datagrams;
        network_emulator_send(l->net, p->data - p->used_prefix_bytes,
                              static_cast<uint32_t>(p->length + p->used_prefix_bytes), nullptr, 0,
                              NETWORK_EMULATOR_CLASS_MEDIA | NETWORK_EMULATOR_CLASS_VIDEO);
    }
    // The far end of the emulator, called for datagrams that survive the loss. Bytes that do not
    // make a packet are not passed to the decoder.
    static void arrived(void* owner, const void* bytes, uint32_t length, const void*, uint32_t) {
        auto* l = static_cast<Loop*>(owner);
        rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes, length, "loop rx", false);
        if (p) video_decoder_packet_rx(l->dec, p);
        rtp_packet_release(p);
    }
    static void delivered(void* user, void* surface) {
        auto* l = static_cast<Loop*>(user);
        auto* s = static_cast<videosurface*>(surface);
        Shown shown{readCode(s), 0.0f, false};
        std::vector<uint8_t> luma = lumaOf(s);
        // A frozen picture is recognised by luma equal in every byte. The moving ramp keeps two
        // different source frames from looking alike here.
        shown.held = luma == l->lastLuma;
        l->lastLuma = std::move(luma);
        auto source = l->sent.find(shown.code);
        if (source != l->sent.end())
            videosurface_psnr(source->second, s, &shown.psnr, nullptr, nullptr, 0);
        else
            shown.code = -2;  // no such frame was sent
        l->received.push_back(shown);
    }
    // Turns the decoder's request for a refresh into an I-frame hint to the encoder. It is a
    // direct call, so the request itself is never lost or delayed.
    static void refresh(void* arg, uint8_t, uint32_t, uint32_t, bool) {
        auto* l = static_cast<Loop*>(arg);
        ++l->refreshes;
        video_encoder_hint_record h{};
        h.flags = VIDEO_ENCODER_HINT_IFRAME;
        video_encoder_send_hint(l->enc, &h);
    }
    // The decoder's media-control messages (hello, out of sync) reach the
    // far encoder directly; its answers come back inside the stream.
    static int toEncoder(void* user, const uint8_t* message, size_t length) {
        auto* l = static_cast<Loop*>(user);
        ++l->messages;
        return video_encoder_receive_feedback(l->enc, message, length);
    }

    Loop(const char* codec, uint32_t bitRate, int lossPerMille) {
        // The counter runs at 1000000 ticks per second, matching g_loop_us, and the emulator reads
        // the same clock in milliseconds. Stages and network therefore agree on the time.
        media_time_set_counter(loopCounter, 1000000);
        // A seed whose losses fall after the exchange, on several pictures.
        network_emulator_manual manual{loopNowMs, nullptr, 5};
        net = network_emulator_create_manual(this, arrived, manual);
        network_emulator_set_enabled(net, true);
        loss = lossPerMille;
        rtp_tx_set_output(tx, this, toNetwork);
        rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
        rtp_packet_builder_set_max_packet_size(pb, 1200);
        rtp_tx_set_ssrc(tx, 0x51);
        // Every frame is coded, so that a missing code means a lost packet.
        video_encoder_set_frame_skipping_default(false);
        enc = video_encoder_create(get_default_block_allocator(), pb, "loop enc");
        video_encoder_configure_record r{};
        video_encoder_default_configuration(codec, &r);
        r.bit_rate = bitRate;
        EXPECT_EQ(0, video_encoder_configure(enc, 100, &r));
        if (std::string(codec) == "docv") {
            const video_encoder_control_record quality{75, bitRate};
            video_encoder_send_control(enc, &quality);
        }
        video_decoder_callbacks callbacks{};
        // The return path calls into enc, so the encoder has to exist before the decoder is given
        // these callbacks.
        callbacks.refresh = refresh;
        callbacks.refresh_arg = this;
        callbacks.send = toEncoder;
        callbacks.send_arg = this;
        dec = video_decoder_create(get_default_block_allocator(), nullptr, &callbacks, "loop dec");
        video_decoder_codec_record record{};
        snprintf(record.codec_name, sizeof record.codec_name, "%s", codec);
        // Payload type 100 must be the one the encoder was configured with above.
        EXPECT_EQ(0, video_decoder_set_payload_type(dec, 100, 0, &record));
        mf_video_input_connection_init(&consumer);
        consumer.user = this;
        consumer.frame_entry = delivered;
        video_connection_connect(video_decoder_get_output(dec, 0), &consumer);
    }
    // Takes the chain apart from its receiving end: the output is disconnected before the consumer
    // and decoder go, the encoder goes before the sender whose packet builder it uses, and the
    // sender before the emulator it feeds.
    ~Loop() {
        video_connection_disconnect(video_decoder_get_output(dec, 0));
        mf_video_input_connection_release(&consumer);
        video_decoder_destroy(dec);
        video_encoder_destroy(enc);
        rtp_tx_destroy(tx);
        network_emulator_destroy(net);
        for (auto& s : sent) videosurface_destroy(s.second);
        rtp_destroy_context(context);
        // The clock and the frame skipping default outlive this object, so both are put back for
        // later tests.
        media_time_set_counter(nullptr, 0);
        video_encoder_set_frame_skipping_default(true);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void run(int width, int height, int frames) {
        for (int f = 0; f < frames; ++f) {
            // Losses start once the stages have exchanged their capabilities:
            // until the hello is answered the decoder shows whatever it could
            // make of a picture, concealed parts included.
            if (f == kLossFromFrame) {
                const std::string text = std::to_string(loss);
                const char* words[] = {"packetloss", text.c_str()};
                EXPECT_TRUE(network_emulator_configure(net, 2, words));
            }
            videosurface* s = codedPicture(width, height, f);
            // Entered before the encoder sees the picture, so that delivered() can find its source
            // whenever it arrives.
            sent[f] = s;
            video_encoder_add_surface(enc, s);
            video_encoder_process(enc, 0);
            step(33);
        }
        // Two more simulated seconds without new pictures, in which packets still under way can
        // arrive and be decoded.
        step(2000);
        if (getenv("VN_LOOP_VERBOSE")) {
            char text[4096];
            video_encoder_write_stats(enc, text, sizeof text, false);
            printf("%s\n", text);
            video_decoder_write_stats(dec, text, sizeof text, false);
            printf("%s\n", text);
        }
    }
    // Moves the clock on in steps of 1 ms, delivering what is due at each, and runs the decoder
    // every fifth step and once at the end. step(33) runs it at i = 0, 5, up to 30, and then once
    // more: eight times.
    void step(int ms) {
        for (int i = 0; i < ms; ++i) {
            g_loop_us += 1000;
            network_emulator_deliver_due(net);
            if (i % 5 == 0) video_decoder_run(dec);
        }
        video_decoder_run(dec);
    }
};

}  // namespace

// Plays one case and checks order, quality and completeness. Repeats are allowed if they show the
// same number as the picture before; any other picture must carry a higher number, so going back
// to an older frame fails.
void checkLoop(const LoopCase& c) {
    Loop loop(c.codec, c.bitRate, c.lossPerMille);
    loop.run(c.width, c.height, c.frames);
    ASSERT_FALSE(loop.received.empty());
    // Starts below frame 0, so that the first picture passes the check for a rising number.
    int previous = -1;
    int unique = 0;
    float worst = 1000;
    for (const Shown& r : loop.received) {
        if (getenv("VN_LOOP_VERBOSE"))
            printf("  code %d psnr %.1f%s\n", r.code, r.psnr, r.held ? " held" : "");
        if (r.held) {
            EXPECT_EQ(r.code, previous);
            continue;
        }
        ++unique;
        EXPECT_GT(r.code, previous);
        previous = r.code;
        worst = std::min(worst, r.psnr);
    }
    printf(
        "%s loop: %zu of %d frames, worst PSNR %.1f dB, %u datagrams, %u refreshes, %u messages\n",
        c.codec, loop.received.size(), c.frames, worst, loop.datagrams, loop.refreshes,
        loop.messages);
    EXPECT_GE(worst, c.minPsnr);
    // Repeats count here as well: with 30 frames, more than 15 deliveries are needed, frozen ones
    // included.
    EXPECT_GT(loop.received.size(), static_cast<size_t>(c.frames / 2));
    if (c.lossPerMille == 0) {
        // Numbers that only rise, end at frames - 1 and are as many as the frames leave no gap:
        // with 10 frames they can only be 0 to 9.
        EXPECT_EQ(previous, c.frames - 1);
        EXPECT_EQ(unique, c.frames);
    } else {
        EXPECT_LT(unique, c.frames);  // the losses did hit pictures
    }
}

}  // namespace VideoStageLoopTest
