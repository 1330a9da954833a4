/*
 * Runs the passthrough state machine, which forwards a source's H.264 packets in place of
 * encoding, against recorded operations. Most tests start from an input that meets the conditions
 * for joining, change one of them and check the resulting state, reason and calls. The
 * h264_passthrough object carries state from one h264_passthrough_try to the next, so the order of
 * calls within a test matters. The last test calls the forwarding of a single payload directly.
 */
#include "media/video/h264/stream/h264_passthrough.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/include/vn_media_control.h"

namespace {

// What the state machine did through its operations.
struct Effects {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> hello_acks;
    int key_requests = 0;
    int leaves = 0;
    int layouts = 0;
    h264_passthrough_ops ops{};

    // The callbacks reach the counters through ops.user, so a copy of this object would go on
    // reporting to the original.
    Effects() {
        ops.user = this;
        ops.leave = [](void* u, uint64_t) { ++static_cast<Effects*>(u)->leaves; };
        ops.hello_ack = [](void* u, uint32_t caps) {
            static_cast<Effects*>(u)->hello_acks.push_back(caps);
        };
        ops.request_key_frame = [](void* u) { ++static_cast<Effects*>(u)->key_requests; };
        ops.layout = [](void* u, uint64_t, bool) { ++static_cast<Effects*>(u)->layouts; };
        // The bytes are copied because the pointer belongs to the caller; marker and timestamp are
        // not recorded.
        ops.send = [](void* u, const uint8_t* p, size_t n, bool, uint64_t) {
            static_cast<Effects*>(u)->packets.emplace_back(p, p + n);
        };
    }
};

// The low five bits of the first byte are the NAL unit type: 0x41 gives 1, an ordinary slice, and
// 0x65 gives 5, an IDR slice. Tests tell forwarded frames apart by this byte.
const uint8_t kSlice[] = {0x41, 0x9A, 0x01, 0x02};
const uint8_t kIdrSlice[] = {0x65, 0x88, 0x01, 0x02};
const h264_passthrough_packet kP[] = {{kSlice, sizeof(kSlice), true}};
const h264_passthrough_packet kI[] = {{kIdrSlice, sizeof(kIdrSlice), true}};

h264_passthrough_frame frame(uint64_t ts, bool key) {
    h264_passthrough_frame f{};
    f.timestamp = ts;
    f.rtp_format = true;
    f.key = key;
    // Points at the constant arrays above, so a returned frame stays valid however it is copied.
    f.packets = key ? kI : kP;
    f.packet_count = 1;
    return f;
}

// Sets up an input that can be forwarded at once if it has a key frame. It stores a pointer into
// frames, so the vector must outlive the input, and a vector given new contents needs a new input.
h264_passthrough_input input(const std::vector<h264_passthrough_frame>& frames, uint64_t ts) {
    h264_passthrough_input in{};
    in.allowed = true;
    in.has_id = true;
    in.id = 77;
    in.source_timestamp = ts;
    in.frame_flags = 1;
    in.joined = true;
    in.entry_forwardable = true;
    in.frames = frames.data();
    in.frame_count = frames.size();
    in.peer_caps = VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_LAYI;
    in.peer_reflected_caps = VN_MEDIA_CONTROL_CAPS_PASSTHROUGH;
    return in;
}

TEST(H264Passthrough, WaitsForAKeyFrameThenJoinsThere) {
    Effects e;
    h264_passthrough pt{};
    std::vector<h264_passthrough_frame> fs = {frame(3000, false), frame(6000, false)};
    h264_passthrough_input in = input(fs, 6000);
    // With no key frame to start from, the attempt is not handled, sends nothing and asks the
    // source once for a key frame.
    h264_passthrough_result r = h264_passthrough_try(&pt, &in, &e.ops);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(pt.state, H264_PT_WAIT_IDR);
    EXPECT_EQ(pt.reason & H264_PT_REASON_WAIT_IDR, H264_PT_REASON_WAIT_IDR);
    EXPECT_EQ(r.own_caps, VN_MEDIA_CONTROL_CAPS_PASSTHROUGH);
    EXPECT_EQ(e.key_requests, 1);
    EXPECT_TRUE(e.packets.empty());

    // Joining happens at 12000: the frame at 9000 depends on pictures the receiver never got, so
    // the key frame and the one after it make the two packets.
    fs = {frame(9000, false), frame(12000, true), frame(15000, false)};
    in = input(fs, 15000);
    r = h264_passthrough_try(&pt, &in, &e.ops);
    EXPECT_TRUE(r.handled);
    EXPECT_TRUE(r.clear_idr);
    EXPECT_EQ(pt.state, H264_PT_JOINED);
    EXPECT_EQ(pt.joins, 1);
    ASSERT_EQ(e.packets.size(), 2u) << "the frame before the key frame is skipped";
    EXPECT_EQ(e.packets[0][0], 0x65);
    EXPECT_EQ(e.layouts, 0);  // no layout_info on the input
}

// A key frame is present from the start, so the missing reflection is all that holds the join
// back. The three failed attempts send an ack apiece; the fourth finds the right reflection, joins
// and sends none.
TEST(H264Passthrough, OneHelloAckPerAttemptUntilReflected) {
    Effects e;
    h264_passthrough pt{};
    std::vector<h264_passthrough_frame> fs = {frame(3000, true)};
    h264_passthrough_input in = input(fs, 3000);
    in.peer_reflected_caps = VN_MEDIA_CONTROL_CAPS_ENCODER;
    for (int i = 0; i < 3; ++i) {
        h264_passthrough_result r = h264_passthrough_try(&pt, &in, &e.ops);
        EXPECT_FALSE(r.handled);
        EXPECT_EQ(pt.state, H264_PT_HELLO_ACK_SENT);
        EXPECT_EQ(r.own_caps, VN_MEDIA_CONTROL_CAPS_PASSTHROUGH);
    }
    EXPECT_EQ(e.hello_acks, std::vector<uint32_t>(3, VN_MEDIA_CONTROL_CAPS_PASSTHROUGH));
    in.peer_reflected_caps = VN_MEDIA_CONTROL_CAPS_PASSTHROUGH;
    EXPECT_TRUE(h264_passthrough_try(&pt, &in, &e.ops).handled);
    EXPECT_EQ(e.hello_acks.size(), 3u);
}

TEST(H264Passthrough, LeavingTheJoinedStateAsksForAnIdr) {
    Effects e;
    h264_passthrough pt{};
    std::vector<h264_passthrough_frame> fs = {frame(3000, true)};
    h264_passthrough_input in = input(fs, 3000);
    ASSERT_TRUE(h264_passthrough_try(&pt, &in, &e.ops).handled);
    in.frame_flags = 0;  // the picture is no longer the source's
    h264_passthrough_result r = h264_passthrough_try(&pt, &in, &e.ops);
    EXPECT_FALSE(r.handled);
    // The receiver has been decoding forwarded pictures, so the encoder has to take over with a
    // picture that refers to none of them.
    EXPECT_TRUE(r.request_idr);
    EXPECT_EQ(pt.state, H264_PT_FAILED_NO_HINT);
    EXPECT_EQ(pt.reason, H264_PT_REASON_NOT_FORWARDABLE | H264_PT_REASON_NO_HINT);
    EXPECT_EQ(r.own_caps, VN_MEDIA_CONTROL_CAPS_ENCODER);
    r = h264_passthrough_try(&pt, &in, &e.ops);
    EXPECT_FALSE(r.request_idr) << "only the fall from state 4";
}

TEST(H264Passthrough, NotAllowedOrAnotherIdLeavesTheEntry) {
    Effects e;
    h264_passthrough pt{};
    std::vector<h264_passthrough_frame> fs = {frame(3000, true)};
    h264_passthrough_input in = input(fs, 3000);
    ASSERT_TRUE(h264_passthrough_try(&pt, &in, &e.ops).handled);
    in.id = 78;
    h264_passthrough_try(&pt, &in, &e.ops);
    // The new id counts as another entry, so the old one is left once.
    EXPECT_EQ(e.leaves, 1);
    in.allowed = false;
    in.allowed_reason = H264_PT_REASON_UC;
    h264_passthrough_result r = h264_passthrough_try(&pt, &in, &e.ops);
    EXPECT_EQ(pt.state, H264_PT_NONE);
    // When passthrough is not allowed, the caller's reason is passed on unchanged.
    EXPECT_EQ(pt.reason, H264_PT_REASON_UC);
    EXPECT_FALSE(r.handled);
}

TEST(H264Passthrough, HintOfTheSourcePictureIsHeld) {
    Effects e;
    h264_passthrough pt{};
    // The hint must fit the history: it is for the current picture at 6000 and refers to 3000, the
    // last source picture. With frame_flags 0 the frame cannot be forwarded, but the hint leads to
    // H264_PT_FAILED_HINT and not to the no-hint state.
    pt.last_source = 3000;
    std::vector<h264_passthrough_frame> fs = {frame(6000, false)};
    fs[0].has_hint = true;
    fs[0].hint_timestamp = 6000;
    fs[0].hint_reference_timestamp = 3000;
    h264_passthrough_input in = input(fs, 6000);
    in.frame_flags = 0;
    h264_passthrough_try(&pt, &in, &e.ops);
    EXPECT_EQ(pt.state, H264_PT_FAILED_HINT);
    EXPECT_TRUE(pt.hint_held);
}

TEST(H264Passthrough, SeiAndType30UnitsAreNeverForwarded) {
    Effects e;
    // STAP-A of SPS, PPS and SEI: two packets.
    const uint8_t stap[] = {0x18, 0, 4, 0x67, 1, 2, 3, 0, 3, 0x68, 4, 5, 0, 3, 0x06, 5, 1};
    // After the 0x18 byte, each unit follows a two-byte length, here 4, 3 and 3. The return value
    // counts packets sent, and the SEI, type 6, is left out.
    EXPECT_EQ(h264_passthrough_forward_nal(stap, sizeof(stap), 1400, false, 0, &e.ops), 2);
    ASSERT_EQ(e.packets.size(), 2u);
    EXPECT_EQ(e.packets[0], (std::vector<uint8_t>{0x67, 1, 2, 3}));
    EXPECT_EQ(e.packets[1], (std::vector<uint8_t>{0x68, 4, 5}));
    const uint8_t sei[] = {0x06, 5, 1, 0x80};
    const uint8_t pacsi[] = {0x7E, 0x80, 0x80, 0x07};
    EXPECT_EQ(h264_passthrough_forward_nal(sei, sizeof(sei), 1400, true, 0, &e.ops), 0);
    EXPECT_EQ(h264_passthrough_forward_nal(pacsi, sizeof(pacsi), 1400, true, 0, &e.ops), 0);
    // An FU-A inside the aggregation takes the rest of the payload with it.
    const uint8_t mixed[] = {0x18, 0, 2, 0x68, 4, 0, 9, 0x7C, 0x85, 1, 2, 3};
    // The second length says 9 but 5 bytes remain. As 0x7C is type 28, an FU-A, the length is
    // ignored and all 5 bytes are sent.
    EXPECT_EQ(h264_passthrough_forward_nal(mixed, sizeof(mixed), 1400, false, 0, &e.ops), 2);
    EXPECT_EQ(e.packets.back(), (std::vector<uint8_t>{0x7C, 0x85, 1, 2, 3}));
    // Overruns and oversize units end quietly.
    const uint8_t overrun[] = {0x18, 0, 40, 0x67, 1};
    // An ordinary unit gets no such treatment: 40 bytes are claimed, 2 are there, and nothing is
    // sent.
    EXPECT_EQ(h264_passthrough_forward_nal(overrun, sizeof(overrun), 1400, false, 0, &e.ops), 0);
    // The third argument is the size limit, and a 4-byte slice does not fit into 3.
    EXPECT_EQ(h264_passthrough_forward_nal(kSlice, sizeof(kSlice), 3, false, 0, &e.ops), 0);
}

}  // namespace
